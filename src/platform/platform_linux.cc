// The Linux side of the platform layer (renameat2, fallocate and statfs are
// Linux calls).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sched.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "base/console.h"
#include "platform/platform.h"

namespace sonlink::platform {
namespace {

// Device and inode together name a file: inode numbers repeat from one file system to the next, so
// neither is enough alone. The file, directory and name look-ups below build their identities
// here, which keeps them comparable with one another.
FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Renames within the directory `dir` (AT_FDCWD: names as given) unless `to`
// exists.
Status rename_no_replace_at(int dir, const std::string& from, const std::string& to) {
  // Three ways are tried in turn, each only when the one before it is not supported here: the
  // flagged rename, a hard link, an exclusive create. An existing `to` gives EEXIST, which is not
  // among the errors that lead on, so it ends the attempt at once.
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without that rename: a hard link also refuses an existing name.
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    // After linkat the file has both names; dropping `from` completes the move. Unlike the flagged
    // rename this takes two steps, so a run stopped between them leaves the file under both names.
    unlinkat(dir, from.c_str(), 0);
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return last_error();
  // Nor links (FAT): the name is claimed by an exclusive create, and the
  // plain rename then replaces that empty file of our own and nothing else.
  const int fd =
      openat(dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  struct stat claimed;
  const bool known = fstat(fd, &claimed) == 0;
  ::close(fd);
  // The claim holds while `to` is the very inode created above and still empty. Identity alone
  // would miss a writer that has since opened that file and put bytes in it.
  const auto still_claimed = [&] {
    struct stat st;
    return known && fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           id_of(st) == id_of(claimed) && st.st_size == 0;
  };
  if (!still_claimed()) return Error{EEXIST};
  if (renameat(dir, from.c_str(), dir, to.c_str()) == 0) return {};
  // The error is kept before still_claimed() runs, since its fstatat may overwrite errno. The
  // empty file is removed only if it is still the one created here.
  const Error error = last_error();
  if (still_claimed()) unlinkat(dir, to.c_str(), 0);
  return error;
}

int descriptor(const DirectoryHandle& handle) {
  return static_cast<int>(handle.token);
}

// The call is repeated with the same arguments as long as a signal interrupts it before any byte
// has moved. A short count is not an error and goes back as it is; read_full_at and write_full_at
// do the looping over the remainder.
template <typename Call>
Result<std::size_t> retried(Call&& call) {
  ssize_t result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  if (result < 0) return last_error();
  return static_cast<std::size_t>(result);
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void prepare_process() {
  // A closed pipe and a file-size limit make the write fail (EPIPE, EFBIG),
  // so that the run reports it and removes what it had begun, instead of
  // ending at once with half a file.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // The test is handed over as a function, so the console code needs no system call of its own.
  set_terminal_test([](int descriptor) { return isatty(descriptor) == 1; });
}

std::string settings_program_path(const char* argument0) {
  return argument0;
}

// A terminal's window does not close with the program in it.
bool alone_on_console() {
  return false;
}
void discard_console_input() {}
void wait_for_enter() {}

// This moves the whole process: each relative name used afterwards starts from the new directory,
// while handles from open_directory keep pointing where they did.
Status change_directory(const std::string& name) {
  return status_of(chdir(name.c_str()) == 0);
}

std::string error_text(int error_number) {
  return std::strerror(error_number);
}

Result<OpenedFile> open_for_reading(const std::string& name) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting for one.
  // The facts are then taken from the descriptor, not the name, so they describe the file that was
  // opened even if the name has changed hands since.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const Error error = last_error();
    ::close(fd);
    return error;
  }
  OpenedFile opened;
  opened.fd = fd;
  opened.regular = S_ISREG(st.st_mode);
  opened.directory = S_ISDIR(st.st_mode);
  // Length and identity are filled in for other kinds too, but st_size is a byte count of contents
  // only for a regular file, so `regular` has to be looked at first.
  opened.length = static_cast<std::uint64_t>(st.st_size);
  opened.id = id_of(st);
  // The flag means nothing to a regular file; elsewhere reads must wait again.
  if (!opened.regular) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return opened;
}

Result<CreatedFile> create_file(const std::string& name, Creation creation) {
  // O_EXCL refuses any existing name, links included. The truncating form follows a link and
  // empties the file it leads to.
  const int how =
      creation == Creation::exclusive ? O_CREAT | O_EXCL | O_NOFOLLOW : O_CREAT | O_TRUNC;
  // Read access is needed besides write access because map_output maps the descriptor shared for
  // both. It also lets a FIFO without a reader open on Linux, where a write-only non-blocking open
  // would fail with ENXIO.
  const int fd = open(name.c_str(), O_RDWR | how | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    const Error error = last_error();
    if (fd >= 0) ::close(fd);
    return error;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // An unfit file, such as a FIFO, is no error here: the descriptor comes back open with the flag
  // false, and closing it is up to the caller.
  return CreatedFile{fd, S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)};
}

Result<UniqueFile> create_unique(const std::string& prefix, mode_t mode) {
  UniqueFile file{-1, prefix + "XXXXXX"};
  // mkostemp writes the six characters over the X's in place, so `file.name` holds the final name
  // afterwards. It creates the file with mode 0600; the fchmod then sets exactly `mode`, which the
  // umask does not reduce.
  file.fd = mkostemp(file.name.data(), O_CLOEXEC);
  if (file.fd < 0) return last_error();
  fchmod(file.fd, mode);
  return file;
}

Result<std::size_t> read_some_at(int fd, void* data, std::size_t size, std::uint64_t position) {
  return retried([&] { return pread(fd, data, size, static_cast<off_t>(position)); });
}

Result<std::size_t> write_some(int fd, const void* data, std::size_t size) {
  // This one writes at the current position and advances it, so it also serves pipes and
  // terminals, where pwrite fails with ESPIPE.
  return retried([&] { return ::write(fd, data, size); });
}

Result<std::size_t> write_some_at(int fd, const void* data, std::size_t size,
                                  std::uint64_t position) {
  // The descriptor must not be in append mode: Linux's pwrite then ignores the position and adds
  // at the end. create_file opens without O_APPEND.
  return retried([&] { return pwrite(fd, data, size, static_cast<off_t>(position)); });
}

// Only the pages' write-out is started; neither the file's metadata nor the disk's cache is
// flushed, so this never replaces sync_to_disk. A `length` of 0 means everything from `offset` to
// the end of the file.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                        SYNC_FILE_RANGE_WRITE);
}

Status sync_to_disk(int fd) {
  // Devices and pipes cannot be synced; only a real failure counts.
  return status_of(fsync(fd) == 0 || errno == EINVAL || errno == EROFS);
}

Status close_file(int fd) {
  // A failed close is not repeated, not even after EINTR: Linux has released the number by then,
  // and a second close could hit a descriptor another thread has just opened. The result still
  // matters, as some file systems report a failed write only here.
  return status_of(::close(fd) == 0);
}

Result<FileId> file_id(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return last_error();
  return id_of(st);
}

std::uint64_t open_files_limit() {
  struct rlimit limit;
  // The soft limit is the one in force. Unlimited and unknown both give the largest value, so a
  // caller can compare against it without a special case.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t open_descriptors() {
  if (DIR* dir = opendir("/proc/self/fd")) {
    std::uint64_t count = 0;
    while (const dirent* entry = readdir(dir))
      count += entry->d_name[0] != '.';
    closedir(dir);
    // With 0, 1 and 2 open, the listing shows 0, 1, 2 and its own 3: four entries counted, three
    // reported. The names "." and ".." were left out by their first character.
    return count > 0 ? count - 1 : 0;  // the listing's own descriptor
  }
  // Without /proc, each descriptor below the limit is asked.
  const std::uint64_t limit = std::min<std::uint64_t>(open_files_limit(), 1 << 16);
  std::uint64_t count = 0;
  for (std::uint64_t fd = 0; fd < limit; ++fd)
    count += fcntl(static_cast<int>(fd), F_GETFD) != -1;
  return count;
}

Result<Locking> try_lock(int fd) {
  // A flock lock belongs to the open file, not to the process: a second open of the same file in
  // this process also finds it held, while a duplicated descriptor shares it.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Locking::taken;
  if (errno == EWOULDBLOCK) return Locking::held_elsewhere;
  return last_error();
}

Result<Ownership> ownership(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return last_error();
  // The mask drops the file type and keeps the permission bits with set-user-id, set-group-id and
  // sticky.
  return Ownership{st.st_uid, st.st_gid, st.st_mode & 07777u};
}

Status take_ownership(int fd, const Ownership& ownership) {
  // The owner first: changing it may clear the set-id bits set below. Only a
  // privileged process may give the file away; the group alone is tried
  // next, and a refusal of either leaves the creator's.
  const auto owner = static_cast<uid_t>(ownership.owner);
  // An owner or group of -1, the default in Ownership, becomes the value that fchown reads as
  // "leave unchanged".
  const auto group = static_cast<gid_t>(ownership.group);
  if (fchown(fd, owner, group) != 0) {
    [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), group);
  }
  // A file system without permission bits (FAT, exFAT) refuses to keep them
  // in one of these ways; its files have none to lose.
  return status_of(fchmod(fd, static_cast<mode_t>(ownership.mode)) == 0 || errno == ENOSYS ||
                   errno == EPERM || errno == EOPNOTSUPP);
}

void open_standard_descriptors() {
  // A later open could otherwise land on 0, 1 or 2, and messages would go into a data file.
  // Descriptor 0 is filled write-only and 1 and 2 read-only, so reading from the one or writing to
  // the others still fails with EBADF, as on a closed descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the lowest free one is `fd`.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

Result<FileState> file_state(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return last_error();
  return FileState{id_of(st), static_cast<std::uint64_t>(st.st_size)};
}

Result<NameKind> name_kind(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    // A dangling link gives ENOENT as well and so counts as none. Other failures, such as a folder
    // that may not be searched, are passed on as errors and not taken for a missing file.
    if (errno == ENOENT) return NameKind::none;
    return last_error();
  }
  if (S_ISREG(st.st_mode)) return NameKind::regular;
  if (S_ISDIR(st.st_mode)) return NameKind::directory;
  return S_ISCHR(st.st_mode) ? NameKind::device : NameKind::other;
}

Result<FileId> own_file_id(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return last_error();
  return id_of(st);
}

bool is_directory(const std::string& name) {
  // Only a directory can be opened as one: the cheap look-up settles the rest.
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
  // Opening also tests for read permission, so a directory that may not be listed gives false
  // here, while leads_to_directory, which only looks it up, says true.
  DIR* dir = opendir(name.c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

Result<std::vector<DirectoryEntry>> directory_entries(const std::string& name) {
  DIR* dir = opendir(name.c_str());
  if (dir == nullptr) return last_error();
  std::vector<DirectoryEntry> entries;
  // readdir returns null both at the end and on a failure, and only errno tells them apart. It is
  // cleared before the first call and again after each entry, because the work on an entry may set
  // it.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    // Some file systems do not give the type with the name, so it is looked up. An entry that
    // vanished in the meantime stays in the list as something other than a directory.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      directory =
          fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(DirectoryEntry{child, directory});
    errno = 0;
  }
  const int error_number = errno;
  closedir(dir);
  if (error_number != 0) return Error{error_number};
  return entries;
}

Result<bool> leads_to_directory(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return last_error();
  return S_ISDIR(st.st_mode);
}

bool name_exists(const std::string& name) {
  struct stat st;
  // Any failure counts as nothing there, a folder that may not be searched included.
  return lstat(name.c_str(), &st) == 0;
}

Status remove_file(const std::string& name) {
  return status_of(unlink(name.c_str()) == 0);
}

Status make_directory(const std::string& name) {
  return status_of(mkdir(name.c_str(), 0777) == 0);
}

std::string resolved_path(const std::string& name) {
  // realpath allocates its result with malloc, so free has to release it.
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(name.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : name;
}

Result<DirectoryLockToken> lock_directory(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  // The open descriptor is the lock: it becomes the token and must stay open until
  // unlock_directory closes it.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return DirectoryLockToken{Locking::taken, fd};
  const Error error = last_error();
  ::close(fd);
  if (error.number == EWOULDBLOCK) return DirectoryLockToken{Locking::held_elsewhere, -1};
  return error;
}

void unlock_directory(long long token) {
  ::close(static_cast<int>(token));
}

Status replace_file(const std::string& from, const std::string& to) {
  return status_of(std::rename(from.c_str(), to.c_str()) == 0);
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  return rename_no_replace_at(AT_FDCWD, from, to);
}

Result<DirectoryHandle> open_directory(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  // The path is kept as text only; the calls inside the directory go by the descriptor, so they
  // still reach it after it has been renamed.
  return DirectoryHandle{fd, name};
}

Result<DirectoryHandle> open_directory_in(const DirectoryHandle& parent, const std::string& name) {
  const int fd =
      openat(descriptor(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link there fails with ELOOP, or with ENOTDIR where O_DIRECTORY is
    // looked at first.
    struct stat st;
    if (errno == ENOTDIR &&
        fstatat(descriptor(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return Error{ELOOP};
    }
    return last_error();
  }
  return DirectoryHandle{fd, parent.path + "/" + name};
}

void close_directory(DirectoryHandle& handle) {
  if (handle.token >= 0) ::close(descriptor(handle));
  // The reset makes a second close harmless; without it the number might by then belong to another
  // file.
  handle.token = -1;
}

Result<EntryKind> entry_kind_in(const DirectoryHandle& parent, const std::string& name) {
  struct stat st;
  if (fstatat(descriptor(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::none;
    return last_error();
  }
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (!S_ISLNK(st.st_mode)) return EntryKind::other;
  // This second look follows the link. Only ENOENT makes it dangling: a target that cannot be
  // reached for another reason, such as missing permission or a loop of links, still counts as a
  // link.
  return fstatat(descriptor(parent), name.c_str(), &st, 0) != 0 && errno == ENOENT
             ? EntryKind::dangling_link
             : EntryKind::link;
}

Status make_directory_in(const DirectoryHandle& parent, const std::string& name) {
  return status_of(mkdirat(descriptor(parent), name.c_str(), 0777) == 0);
}

Result<UniqueFile> create_unique_in(const DirectoryHandle& parent, const std::string& prefix,
                                    mode_t mode) {
  // The process number and the time seed one sequence, which later calls continue instead of
  // starting over.
  static std::uint64_t state = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^
                               static_cast<std::uint64_t>(time(nullptr));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a generator repeat after short cycles, so 16 are dropped. The 48 left
    // are ample for six digits in base 62, about 5.7e10 endings. The lowest digit comes first: a
    // value of 1000 gives 8, then 16 ('g'), then zeros, so "8g0000".
    std::uint64_t value = state >> 16;
    std::string ending(6, '0');
    for (char& c : ending) {
      c = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 62];
      value /= 62;
    }
    std::string name = prefix + ending;
    const int fd = openat(descriptor(parent), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The file starts as 0600, so other users cannot open it before its final bits are set.
      fchmod(fd, mode);
      return UniqueFile{fd, std::move(name)};
    }
    // Only a name already in use is worth another try; a full disk or a missing permission would
    // fail the same way each time.
    if (errno != EEXIST) return last_error();
  }
  return Error{EEXIST};
}

Status rename_in(const DirectoryHandle& parent, const std::string& from, const std::string& to,
                 bool replace) {
  const int dir = descriptor(parent);
  if (!replace) return rename_no_replace_at(dir, from, to);
  return status_of(renameat(dir, from.c_str(), dir, to.c_str()) == 0);
}

Status remove_in(const DirectoryHandle& parent, const std::string& name) {
  return status_of(unlinkat(descriptor(parent), name.c_str(), 0) == 0);
}

Result<FileId> file_id_in(const DirectoryHandle& parent, const std::string& name) {
  struct stat st;
  // Links are followed here, unlike in entry_kind_in, so a link gives its target's identity.
  if (fstatat(descriptor(parent), name.c_str(), &st, 0) != 0) return last_error();
  return id_of(st);
}

Result<std::vector<std::string>> names_in(const DirectoryHandle& parent) {
  // A descriptor of its own, so that reading moves no position of the parent's.
  const int fd = openat(descriptor(parent), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here the stream owns `fd` and closedir closes it too; only when fdopendir fails must it
  // be closed by hand.
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    const Error error = last_error();
    if (fd >= 0) ::close(fd);
    return error;
  }
  std::vector<std::string> names;
  int error_number = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error_number = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  if (error_number != 0) return Error{error_number};
  return names;
}

mode_t default_file_mode() {
  // The mask can be read only by setting it, so it is 0 for a moment, for the whole process, and
  // then put back. A umask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

unsigned processors() {
#ifdef __linux__
  cpu_set_t set;
  // The affinity mask counts the processors this process is allowed, which may be fewer than the
  // machine has. If the call fails, the library's figure is used, and its 0 for "unknown" is
  // raised to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t page_size() {
  static const auto size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Mapped outputs are Linux's; elsewhere no_mapping.cc stands in.
#ifdef __linux__

namespace {

// The file system type of an open file, 0 when unknown.
unsigned long file_system_type(int fd) {
  struct statfs fs;
  // 0 matches neither type tested below, so an unknown file system is treated as an ordinary disk.
  return fstatfs(fd, &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
}

}  // namespace

bool mapped_outputs() {
  return true;
}

bool address_space_limited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

FileSystemKind file_system_kind(int fd) {
  switch (file_system_type(fd)) {
    case TMPFS_MAGIC:
      return FileSystemKind::memory;
    // ext2 and ext3 carry the same magic number and so count as ext4 here.
    case EXT4_SUPER_MAGIC:
      return FileSystemKind::ext4;
    default:
      return FileSystemKind::other;
  }
}

std::uint8_t* map_output(int fd, std::uint64_t current_size, std::uint64_t final_size) {
  struct stat st;
  struct statvfs vfs;
  // The first test also keeps the later subtraction from wrapping below zero. Room is what an
  // unprivileged process may use: 1000 free blocks of 4096 bytes are 4096000 bytes, so growing an
  // empty file to 5000000 is refused.
  if (final_size <= current_size || final_size > SIZE_MAX / 2 || fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode) || fstatvfs(fd, &vfs) != 0 ||
      static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < final_size - current_size) {
    return nullptr;
  }
  // Mapping comes before growing, so a failure here leaves the file untouched. Pages past the
  // file's end can be mapped, but a store into them raises SIGBUS, so the pointer is given out
  // only once the file has its full length. It starts at offset 0, so file offsets index it
  // directly.
  void* data = mmap(nullptr, static_cast<std::size_t>(final_size), PROT_READ | PROT_WRITE,
                    MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return nullptr;
  // On a disk the blocks are allocated now, so that the threads' stores find
  // them; a disk without the room (or without fallocate) is not mapped, and
  // the plain writes report a full disk as they always do.
  const bool grown = file_system_type(fd) == TMPFS_MAGIC
                         ? ftruncate(fd, static_cast<off_t>(final_size)) == 0
                         : fallocate(fd, 0, static_cast<off_t>(current_size),
                                     static_cast<off_t>(final_size - current_size)) == 0;
  if (!grown) {
    // A failed growth may have got part of the way, so the old length is set again.
    munmap(data, static_cast<std::size_t>(final_size));
    (void)ftruncate(fd, static_cast<off_t>(current_size));
    return nullptr;
  }
  return static_cast<std::uint8_t*>(data);
}

void unmap_output(std::uint8_t* data, std::uint64_t size) {
  munmap(data, static_cast<std::size_t>(size));
}

void drop_pages(std::uint8_t* data, std::size_t size) {
  // This is harmless to the data only because the mapping is shared: the page cache keeps the
  // stores, and the next access maps the page again. `data` must lie on a page boundary, or the
  // call does nothing.
  madvise(data, size, MADV_DONTNEED);
}

void advise_sequential(std::uint8_t* data, std::uint64_t size) {
  madvise(data, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
}

bool reserve_space(int fd, std::uint64_t offset, std::uint64_t length) {
  // KEEP_SIZE leaves the length alone, so blocks that are never written stay behind the end until
  // release_space_past_end frees them.
  return fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                   static_cast<off_t>(length)) == 0;
}

void release_space_past_end(int fd) {
  // Cutting a file to its own length frees what lies behind it.
  struct stat st;
  // The length is read first and then set, so nobody may be extending the file meanwhile: bytes
  // added between the two calls would be cut off.
  if (fstat(fd, &st) == 0) (void)ftruncate(fd, st.st_size);
}

#endif

Status set_file_length(int fd, std::uint64_t length) {
  // A shorter length discards the bytes behind it; a longer one adds bytes that read as zero,
  // without setting blocks aside as reserve_space does.
  return status_of(ftruncate(fd, static_cast<off_t>(length)) == 0);
}

}  // namespace sonlink::platform
