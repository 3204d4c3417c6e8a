// The platform's plain values that the file layer's interface passes on:
// identities, kinds and states of files and names, and the rules names
// follow here. No call is declared here; the calls are in platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sonlink::platform {

// What identifies a file: device and inode, or volume serial number and
// file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// True where file names follow the Windows rules: no device names (CON,
// NUL, COM1, ...), none of < > : " | ? *, no trailing dots or spaces.
#ifdef _WIN32
inline constexpr bool WINDOWS_FILE_NAMES = true;
#else
inline constexpr bool WINDOWS_FILE_NAMES = false;
#endif

// True where a file that is open (here or in another process) cannot be
// replaced by a rename.
#ifdef _WIN32
inline constexpr bool OPEN_FILES_BLOCK_REPLACING = true;
#else
inline constexpr bool OPEN_FILES_BLOCK_REPLACING = false;
#endif

// Outcome of a read: `size` bytes arrived; fewer than asked with `error` 0
// means the file ended there, `error` is the errno of a failed read.
struct ReadResult {
  std::size_t size = 0;
  int error = 0;
};

// How a file for writing is created.
enum class Creation {
  truncate,   // create or truncate
  exclusive,  // a new file only: fails with EEXIST when anything stands under
              // the name (a link included, which is never followed)
};

// The kind of file system a file is on, as far as the copy cares.
enum class FileSystemKind {
  memory,  // tmpfs: mapped stores scale to many threads
  ext4,    // plain writes pay once the blocks are set aside up front
  other,
};

// A file's identity and its length now, in one look-up.
struct FileState {
  FileId id;
  std::uint64_t length = 0;
};

// What a name leads to, links followed.
enum class NameKind { none, regular, directory, device, other };

// One name in a directory: whether it is a directory itself (not through a
// link: a link to a directory counts as something else).
struct DirectoryEntry {
  std::string name;
  bool directory = false;
};

// An open directory: the names below are looked up, created and renamed
// inside it and nowhere else, whatever later happens to the path it was
// opened by. The POSIX side holds a descriptor; the Windows side a handle
// that keeps the directory from being moved or replaced, and its path.
struct DirectoryHandle {
  long long token = -1;
  std::string path;  // as it was opened
};

// What stands under a name inside a directory, the name itself looked at (a
// link is not followed).
enum class EntryKind { none, directory, link, dangling_link, other };

// What an attempt to take an advisory lock came to, where locks can be had.
enum class Locking {
  taken,
  held_elsewhere,  // another process holds it
};

}  // namespace sonlink::platform
