#include "io/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/failure.h"

namespace sonlink {

File File::open_regular(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int error_number = errno;
    if (fd >= 0) ::close(fd);
    fail_system(name, error_number);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(name + ": not a regular file\n");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return File(fd, name);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t File::length() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) fail_system(name_);
  return static_cast<std::uint64_t>(st.st_size);
}

FileId File::id() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) fail_system(name_);
  return FileId{st.st_dev, st.st_ino};
}

ReadResult File::read_at(std::uint64_t position, void* data, std::size_t size) const {
  ReadResult result;
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (result.size < size) {
    const ssize_t got = pread(fd_, bytes + result.size, size - result.size,
                              static_cast<off_t>(position + result.size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = errno;
      break;
    }
    if (got == 0) break;
    result.size += static_cast<std::size_t>(got);
  }
  return result;
}

bool File::try_lock() const {
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  fail_system(name_);
}

OutputFile OutputFile::create(const std::string& name, Creation how,
                              const std::string& report_name) {
  // Opened without waiting: a FIFO under the name is refused below, never
  // written into.
  int fd;
  if (how == Creation::fresh) {
    // Whatever stands under the name is unlinked (a link is removed, never
    // written through), and the exclusive creation fails rather than open a
    // file someone put back.
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(name.c_str());
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } else {
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  }
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int error_number = errno;
    if (fd >= 0) ::close(fd);
    fail_system(report_name, error_number);
  }
  // A character device (/dev/null) is a fine place for the bytes; anything
  // else that is not a regular file would block or lose them.
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    ::close(fd);
    fail(name + ": not a regular file\n");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OutputFile(fd, name);
}

std::optional<OutputFile> OutputFile::create_unique(const std::string& prefix, mode_t mode,
                                                    int& error_number) {
  std::string name = prefix + "XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error_number = errno;
    return std::nullopt;
  }
  fchmod(fd, mode);
  return OutputFile(fd, name);
}

void OutputFile::copy_owner_and_mode(const File& model) {
  struct stat st;
  if (fstat(model.descriptor(), &st) != 0) fail_system(model.name());
  // The owner first: changing it may clear the set-id bits set below. Only
  // a privileged process may give the file away; the group alone is tried
  // next, and a refusal of either leaves the creator's.
  if (fchown(fd_, st.st_uid, st.st_gid) != 0) {
    [[maybe_unused]] const int ignored = fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
  }
  if (fchmod(fd_, st.st_mode & 07777) != 0) fail_write();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::fail_write() {
  const int error_number = errno;
  ::close(fd_);
  fd_ = -1;
  fail_system(name_, error_number);
}

void OutputFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail_write();
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void OutputFile::write_at(std::uint64_t position, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd_, bytes, size, static_cast<off_t>(position));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail_write();
    bytes += written;
    size -= static_cast<std::size_t>(written);
    position += static_cast<std::uint64_t>(written);
  }
}

void OutputFile::close(bool sync_to_disk) {
  // Devices and pipes cannot be synced; only a real failure counts.
  if (sync_to_disk && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail_write();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail_system(name_);
}

std::optional<DirectoryLock> DirectoryLock::try_take(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_system(name);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return DirectoryLock(fd);
  const int error_number = errno;
  ::close(fd);
  if (error_number == EWOULDBLOCK) return std::nullopt;
  fail_system(name, error_number);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

void open_standard_descriptors() {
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

std::string link_target_path(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(name.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : name;
}

std::string make_directories(const std::string& base, const std::string& parents) {
  std::string path = base;
  std::size_t start = 0;
  while (start < parents.size()) {
    std::size_t slash = parents.find('/', start);
    if (slash == std::string::npos) slash = parents.size();
    path += "/" + parents.substr(start, slash - start);
    start = slash + 1;
    if (mkdir(path.c_str(), 0777) == 0) continue;
    const int error_number = errno;
    const int status = directory_status(path);
    if (status < 0) return path + ": not a directory\n";
    if (status > 0) return system_error_text(path, error_number == EEXIST ? status : error_number);
  }
  return {};
}

bool is_directory(const std::string& name) {
  DIR* dir = opendir(name.c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

int directory_status(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : -1;
}

bool can_open_for_reading(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<FileId> file_id(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool name_exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

bool rename_replacing(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without that rename: a hard link also refuses an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

void remove_name(const std::string& name) {
  unlink(name.c_str());
}

mode_t default_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace sonlink
