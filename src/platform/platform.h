// The operating system under the file layer and the entries: one interface,
// with a Linux side (platform_linux.cc), a Windows side (platform_win32.cc)
// and the WebAssembly module's (platform_wasm.cc, on the Linux side's
// code); no_mapping.cc has the mapped-output calls where there are none.
// No other file calls the system directly.
//
// Names are UTF-8 everywhere; the Windows side converts them to UTF-16 at
// its calls. A call that can fail returns a Status or a Result (result.h)
// with the error number, which error_text() turns into the system's text;
// the calls that only tell whether the system can do a thing here
// (map_output, reserve_space) answer with a plain value. Offsets
// and lengths are 64-bit on both sides.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_types.h"
#include "platform/process.h"
#include "platform/result.h"

namespace sonlink::platform {

// The system's text for an error number that these functions left.
std::string error_text(int error_number);

// --- Descriptors

// A file opened for reading, and what opening it found out about it.
struct OpenedFile {
  int fd = -1;
  bool regular = false;  // a regular file (length and id are set only then)
  bool directory = false;
  std::uint64_t length = 0;
  FileId id{};
};

// Opens an existing file for reading without waiting on a FIFO or a device.
Result<OpenedFile> open_for_reading(const std::string& name);

// A file opened for writing: `fit_for_output` tells whether it is a regular
// file or a character device (which takes the bytes as they come).
struct CreatedFile {
  int fd = -1;
  bool fit_for_output = false;
};

// Opens a file for reading and writing in binary mode, without waiting on
// a FIFO.
Result<CreatedFile> create_file(const std::string& name, Creation creation);

// A new file under a name made for it.
struct UniqueFile {
  int fd = -1;
  std::string name;
};

// Creates `prefix` followed by six characters that make a new name, with
// the permission bits `mode` where files have them.
Result<UniqueFile> create_unique(const std::string& prefix, mode_t mode);

// Some of the bytes, at the current position or at `position` (which
// leaves the current position alone): the count, 0 at the end when
// reading. Interrupted calls are retried.
Result<std::size_t> read_some_at(int fd, void* data, std::size_t size, std::uint64_t position);
// Reads at `position` until `size` bytes arrived, the file ends or a read
// fails.
inline ReadResult read_full_at(int fd, void* data, std::size_t size, std::uint64_t position) {
  auto* bytes = static_cast<unsigned char*>(data);
  ReadResult result;
  while (result.size < size) {
    const Result<std::size_t> n =
        read_some_at(fd, bytes + result.size, size - result.size, position + result.size);
    if (!n) result.error = n.error();
    if (!n || *n == 0) break;
    result.size += *n;
  }
  return result;
}

Result<std::size_t> write_some(int fd, const void* data, std::size_t size);
Result<std::size_t> write_some_at(int fd, const void* data, std::size_t size,
                                  std::uint64_t position);
// Writes all of `data` at `position`; a write that stored nothing fails
// with ENOSPC.
inline Status write_full_at(int fd, const void* data, std::size_t size, std::uint64_t position) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const Result<std::size_t> n = write_some_at(fd, bytes, size, position);
    if (!n) return Error{n.error()};
    if (*n == 0) return Error{ENOSPC};
    bytes += *n;
    size -= *n;
    position += *n;
  }
  return {};
}

// Puts the file's data on the disk; files that cannot be synced (devices,
// pipes) succeed.
Status sync_to_disk(int fd);

// Starts writing the bytes [offset, offset + length) of the file to the disk
// without waiting for them, so that a later sync_to_disk has less to wait
// for. Where the system cannot, nothing happens.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

Status close_file(int fd);

Result<FileId> file_id(int fd);

// How many descriptors the process may have open at once.
std::uint64_t open_files_limit();

// How many descriptors the process has open now (those it inherited too).
std::uint64_t open_descriptors();

// An exclusive advisory lock, held until the descriptor is closed: taken,
// held by another process, or a failure where no lock can be had.
Result<Locking> try_lock(int fd);

// Owner, group and permission bits, where files have them.
struct Ownership {
  long long owner = -1;
  long long group = -1;
  unsigned mode = 0;
};
Result<Ownership> ownership(int fd);

// Gives the file the permission bits, and the owner and group as far as the
// process may set them (a refusal of those leaves the creator's). Fails
// when the bits cannot be set; a file system that has no such bits to keep
// (FAT) counts as success.
Status take_ownership(int fd, const Ownership& ownership);

// --- Mapped output and processors, for the parallel copy

// True where passes over large files may run on several threads (the
// WebAssembly module is built for one).
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
inline constexpr bool PARALLEL_PASSES = false;
#else
inline constexpr bool PARALLEL_PASSES = true;
#endif

// The processors this process may run on (at least 1).
unsigned processors();

// The size of a memory page: mappings are handled in whole pages.
std::uint64_t page_size();

// True where an output file can be mapped for stores from several threads.
bool mapped_outputs();

// True where the process's address space is limited (ulimit -v), so that
// mapped outputs take room its memory needs.
bool address_space_limited();

FileSystemKind file_system_kind(int fd);

// Grows the regular file `fd` from `current_size` to `final_size` bytes and
// maps it shared and writable, when its file system has room for all of it;
// nullptr, with the file unchanged, otherwise. On a disk the new blocks are
// allocated at once (fallocate), so that stores into the mapping find them.
std::uint8_t* map_output(int fd, std::uint64_t current_size, std::uint64_t final_size);
void unmap_output(std::uint8_t* data, std::uint64_t size);

// Advises that the mapping [data, data + size) is used front to back.
void advise_sequential(std::uint8_t* data, std::uint64_t size);

// Drops mapped pages from the process; their bytes stay in the file.
void drop_pages(std::uint8_t* data, std::size_t size);

// Sets disk blocks aside for the bytes [offset, offset + length) of the
// regular file `fd` without changing its length, so that the writes that
// follow find them allocated; false where the file system cannot do that.
bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length);
// Gives back the blocks set aside behind the file's end.
void release_space_past_end(int fd);

// Sets the file's length.
Status set_file_length(int fd, std::uint64_t length);

// --- Names

// The identity of the file a name leads to (links followed), and its
// length now, in one look-up.
Result<FileState> file_state(const std::string& name);

// What a name leads to, links followed.
Result<NameKind> name_kind(const std::string& name);

// The identity of what stands under the name itself: a link is not followed.
Result<FileId> own_file_id(const std::string& name);

// True when the name can be opened as a directory.
bool is_directory(const std::string& name);

// The names in the directory `name` ("." and ".." left out, in no order).
Result<std::vector<DirectoryEntry>> directory_entries(const std::string& name);

// Whether the name leads to a directory (following links); fails when it
// cannot be looked up.
Result<bool> leads_to_directory(const std::string& name);

// True when something stands under the name (a dangling link counts).
bool name_exists(const std::string& name);

Status remove_file(const std::string& name);

Status make_directory(const std::string& name);

// The path of the file `name` leads to, with every symbolic link on the way
// resolved (POSIX: an absolute path), or `name` itself where that cannot be
// resolved (a missing file) or links are not followed (Windows).
std::string resolved_path(const std::string& name);

// An exclusive advisory lock on the directory `name`, held until
// unlock_directory or the end of the process.
struct DirectoryLockToken {
  Locking locking = Locking::held_elsewhere;
  long long token = -1;  // to unlock_directory, when taken
};
// Fails when no lock can be had (the directory cannot be opened, or its
// file system takes no locks).
Result<DirectoryLockToken> lock_directory(const std::string& name);
void unlock_directory(long long token);

// Gives `from` the name `to` in one step, replacing a file standing there
// (on Windows the move is written through before it returns).
Status replace_file(const std::string& from, const std::string& to);

// The same, but fails with EEXIST when `to` exists, even if it appeared
// just now.
Status rename_no_replace(const std::string& from, const std::string& to);

// 0666 less the umask; 0666 where there is none.
mode_t default_file_mode();

// --- Directories held open, for names that must not pass through a link

// Opens the directory `name`, following links (the user named it).
Result<DirectoryHandle> open_directory(const std::string& name);

// Opens the directory `name` inside `parent` without following a link:
// fails with ELOOP for a link (a reparse point on Windows) and ENOTDIR for
// anything else that is not a directory.
Result<DirectoryHandle> open_directory_in(const DirectoryHandle& parent, const std::string& name);

void close_directory(DirectoryHandle& handle);

// What stands under `name` inside `parent`, the name itself looked at (a
// link is not followed).
Result<EntryKind> entry_kind_in(const DirectoryHandle& parent, const std::string& name);

Status make_directory_in(const DirectoryHandle& parent, const std::string& name);

// As create_unique, inside `parent` and never through a link; the name is
// the new one within `parent`.
Result<UniqueFile> create_unique_in(const DirectoryHandle& parent, const std::string& prefix,
                                    mode_t mode);

// Renames `from` to `to`, both inside `parent`. With `replace` whatever file
// stands under `to` is replaced (a link there itself, never its target);
// otherwise fails with EEXIST when `to` exists, even if it appeared just now.
// Where the file system has neither a rename that refuses an existing name
// nor hard links (FAT), `to` is first created exclusively as an empty file
// that the rename then replaces: a run killed in between leaves that empty
// file.
Status rename_in(const DirectoryHandle& parent, const std::string& from, const std::string& to,
                 bool replace);

Status remove_in(const DirectoryHandle& parent, const std::string& name);

// The identity of the file `name` inside `parent` leads to.
Result<FileId> file_id_in(const DirectoryHandle& parent, const std::string& name);

// The names `parent` holds as it stores them ("." and ".." left out), in no
// particular order.
Result<std::vector<std::string>> names_in(const DirectoryHandle& parent);

}  // namespace sonlink::platform
