// Files: the one door of the program to the file system, on top of the
// platform layer. Reads are positioned, so one handle serves every step of
// a run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/file_types.h"
#include "platform/result.h"

namespace sonlink {

// Identity of a file, to tell whether two names are the same file.
using FileId = platform::FileId;

// Where file names follow the Windows rules, and where an open file cannot
// be replaced by a rename (see platform/file_types.h).
using platform::OPEN_FILES_BLOCK_REPLACING;
using platform::WINDOWS_FILE_NAMES;

// Outcome of a read: `size` bytes arrived; fewer than asked with `error` 0
// means the file ended there, `error` is the errno of a failed read.
using ReadResult = platform::ReadResult;

// The whole of an output file mapped shared and writable, at its final size.
struct MappedRegion {
  std::uint8_t* data = nullptr;  // nullptr: not mapped
  std::uint64_t size = 0;
};

// What an attempt to take an advisory lock came to: taken or held by
// another process; where no lock can be had at all (a file system without
// locks), the attempt fails with the reason.
using Locking = platform::Locking;

struct OpenedOperand;

// A regular file open for reading. Owns its descriptor.
class File {
 public:
  // Opens `name` without waiting on a FIFO or a device, and only when it is a
  // regular file. Fails with "name: <system error>\n" or
  // "name: not a regular file\n".
  static File open_regular(const std::string& name);
  // Looks at what `name` names with one open, failing nowhere: see
  // OpenedOperand.
  static OpenedOperand open_operand(const std::string& name);
  // The same where a missing or unfit file is no failure (an optional
  // settings file): nullopt then, and nothing thrown.
  static std::optional<File> open_regular_if_there(const std::string& name);

  File(File&& other) noexcept
      : fd_(other.fd_), name_(std::move(other.name_)), length_(other.length_), id_(other.id_) {
    other.fd_ = -1;
  }
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  const std::string& name() const { return name_; }
  int descriptor() const { return fd_; }
  // The length and identity the file had when it was opened.
  std::uint64_t length() const { return length_; }
  FileId id() const { return id_; }
  // Reads up to `size` bytes at `position`, retrying short reads until the
  // file ends.
  ReadResult read_at(std::uint64_t position, void* data, std::size_t size) const;
  // Closes the file before the end of the handle's life (a lock it holds
  // ends with it).
  void close();
  // Takes an exclusive advisory lock on the file, held as long as the handle
  // is open.
  platform::Result<Locking> try_lock() const;

 private:
  File(int fd, std::string name, std::uint64_t length, FileId id)
      : fd_(fd), name_(std::move(name)), length_(length), id_(id) {}
  int fd_;
  std::string name_;
  std::uint64_t length_;
  FileId id_;
};

// What an operand names, found with one open: a regular file, opened; a
// directory; or neither. `failure` says why it cannot be read as a file
// whenever `file` is empty.
struct OpenedOperand {
  std::optional<File> file;
  bool directory = false;
  std::optional<Failure> failure;
};

// An output file written with plain system calls, so that large blocks go to
// the file as they are. Every write and the close are checked: a failure
// throws "name: <system error>" (the name given at creation).
//
// Once its final size is known, the file may be mapped: grown to that size,
// so that large copies fill it on several threads. Writes go to the same
// place either way, and a file left unfinished (a failure thrown) keeps
// exactly the bytes written before, as it would without the mapping.
class OutputFile {
 public:
  using Creation = platform::Creation;
  // Creates `name`; a failure reports `report_name` (the operand the user
  // typed), a failed write or close `name`.
  static OutputFile create(const std::string& name, Creation how, const std::string& report_name);
  // A new file under `name`, created exclusively (never through a link);
  // the error where that fails (EEXIST: something stands there).
  static platform::Result<OutputFile> create_new(const std::string& name,
                                                 const std::string& write_name);

  OutputFile(OutputFile&& other) noexcept
      : fd_(other.fd_),
        name_(std::move(other.name_)),
        report_name_(std::move(other.report_name_)),
        position_(other.position_),
        reserved_(other.reserved_),
        mapping_(std::exchange(other.mapping_, {})),
        write_back_(other.write_back_),
        written_back_(other.written_back_) {
    other.fd_ = -1;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  const std::string& name() const { return name_; }
  // Gives the file the permission bits of `model`, and its owner and group
  // as far as the process may set them.
  void copy_owner_and_mode(const File& model);
  void write(const void* data, std::size_t size);
  // Overwrites bytes at `position` without moving the write position.
  void write_at(std::uint64_t position, const void* data, std::size_t size);
  // Grows the file to `final_size` and maps it; false, with the file
  // unchanged, where its file system cannot take that.
  bool map(std::uint64_t final_size);
  // Tells the system that the mapping is written front to back.
  void advise_in_order();
  // Sets disk blocks aside for the file up to `final_size`, so that the
  // writes find them allocated; where the file system cannot, nothing changes.
  // Blocks a failed or shorter file leaves unused are given back.
  void reserve(std::uint64_t final_size);
  // Closes the file; with `sync_to_disk` its data reaches the disk first.
  void close(bool sync_to_disk = false);
  // For a file that will be synced when it is closed: its bytes start going
  // to the disk as they are written, so that the sync has little left to
  // wait for.
  void write_back_early();
  bool writes_back_early() const { return write_back_; }

  // For the copy routine: the descriptor, the write position, the mapping
  // (none unless mapped), and the bytes that stores into it added.
  int descriptor() const { return fd_; }
  std::uint64_t position() const { return position_; }
  MappedRegion mapped() const { return mapping_; }
  void advance(std::uint64_t stored) { position_ += stored; }
  // Ends the file as a failed write does: cut back to the bytes written,
  // closed, and "name: <system error>" thrown.
  [[noreturn]] void fail_write(int error_number);

 private:
  friend class Directory;
  OutputFile(int fd, std::string name, std::string report_name)
      : fd_(fd), name_(std::move(name)), report_name_(std::move(report_name)) {}
  // Unmaps the file and cuts it to the bytes written; 0 or the error number.
  int release_mapping();
  // Gives back the reserved blocks behind the bytes written.
  void release_reservation();

  int fd_;
  std::string name_;
  std::string report_name_;     // named by a failed write or close
  std::uint64_t position_ = 0;  // the write position
  std::uint64_t reserved_ = 0;  // blocks are set aside up to here
  MappedRegion mapping_;
  bool write_back_ = false;
  std::uint64_t written_back_ = 0;  // writeback was started up to here
};

// A directory held open: names inside it are looked up, created and renamed
// there and nowhere else, and a link is never followed below it, so that
// nothing is written outside it or through a link, whatever changes meanwhile.
// Failures throw "path/name: <system error>\n", with the path it is shown by.
class Directory {
 public:
  // The directory `path`, links followed (the user named it).
  static Directory open(const std::string& path);

  Directory(Directory&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory& operator=(Directory&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Directory();

  // The path it is shown by, and that of `name` inside it (a relative path
  // with '/', shown with the system's separator).
  const std::string& path() const { return handle_.path; }
  std::string path_of(const std::string& name) const;

  using Entry = platform::EntryKind;
  // What stands under `name`, the name itself looked at.
  Entry entry(const std::string& name) const;
  // The directory `name` inside this one; with `create` made when nothing
  // stands there. A link, or anything else that is not a directory, fails.
  Directory child(const std::string& name, bool create) const;
  // A new file named `prefix` and six random characters, never through a
  // link; a failure, here or at a write or the close, reports `report_name`.
  OutputFile create_unique(const std::string& prefix, mode_t mode,
                           const std::string& report_name) const;
  // Renames `from` to `to`; with `replace` the file under `to` is replaced
  // (a link there itself, never what it points to). False when `to` exists
  // and may not be replaced; other failures throw, naming `report_name`.
  bool rename(const std::string& from, const std::string& to, bool replace,
              const std::string& report_name) const;
  // Removes `name`; failures are ignored (used for clean-up only).
  void remove(const std::string& name) const;
  // The identity of the file that `name` leads to, if it exists.
  std::optional<FileId> id_of(const std::string& name) const;
  // The names it holds, spelt as it stores them.
  std::vector<std::string> names() const;

 private:
  explicit Directory(platform::DirectoryHandle handle) : handle_(std::move(handle)) {}
  platform::DirectoryHandle handle_;
};

// An exclusive advisory lock on a directory, held until destruction.
class DirectoryLock {
 public:
  // Locks the directory `name`, filling `lock` when it is taken:
  // `held_elsewhere` when another process holds the lock, a failure where no
  // lock can be had, as in a directory that may not be read or on a file
  // system without locks.
  static platform::Result<Locking> try_take(const std::string& name,
                                            std::optional<DirectoryLock>& lock);

  DirectoryLock(DirectoryLock&& other) noexcept : token_(other.token_) { other.token_ = -1; }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(long long token) : token_(token) {}
  long long token_;
};

// The path of the file `name` leads to, every symbolic link on the way
// resolved, so that later steps reach that file even if a link is changed;
// `name` itself where it cannot be resolved.
std::string resolved_path(const std::string& name);

// Creates the directory `path` with every missing parent, as `mkdir -p`
// does; links on the way are followed (the user named the path). Fails with
// "name: <system error>\n" or "name: not a directory\n" for the first
// component that is in the way.
void make_directories(const std::string& path);

// True when `name` leads to a directory (following links); false for
// anything else, and where it cannot be looked up.
bool is_directory(const std::string& name);

// The names in a directory, in no order, each marked when it is a directory
// itself (links are not); or, when it cannot be read, the failure
// "name: <system error>\n".
using DirectoryEntry = platform::DirectoryEntry;
struct DirectoryListing {
  std::vector<DirectoryEntry> entries;
  std::optional<Failure> failure;
};
DirectoryListing read_directory(const std::string& name);

// True when `name` can be opened for reading (without waiting on a FIFO).
bool can_open_for_reading(const std::string& name);

// True when `name` can be opened for reading and is a regular file.
bool is_readable_regular_file(const std::string& name);

// The identity of the file `name` names (following links), if it exists.
std::optional<FileId> file_id(const std::string& name);

// The identity of what stands under `name` itself (a link is not followed).
std::optional<FileId> own_file_id(const std::string& name);

// Its identity and length now, in one look-up.
using FileState = platform::FileState;

// What a name leads to, links followed; a failed look-up throws
// "report_name: <system error>\n".
using NameKind = platform::NameKind;
NameKind name_kind(const std::string& name, const std::string& report_name);

// '/' separates the components of a path, and where names follow the
// Windows rules '\\' does too; paths are shown with PATH_SEPARATOR.
inline constexpr char PATH_SEPARATOR = platform::WINDOWS_FILE_NAMES ? '\\' : '/';
constexpr bool is_path_separator(char c) {
  return c == '/' || (platform::WINDOWS_FILE_NAMES && c == '\\');
}

// The directory part of `path` with its final separator ("music/" of
// "music/a.mp3"), empty for a name without one.
std::string directory_prefix(std::string_view path);

// The permission bits a new file gets by default (0666 less the umask).
mode_t default_file_mode();

// How many more files the process may open now: its limit less the files it
// has open, inherited ones included.
std::uint64_t free_descriptors();

}  // namespace sonlink
