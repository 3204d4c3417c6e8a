#include "io/file.h"

#include <cerrno>

#include "base/failure.h"
#include "platform/platform.h"

namespace sonlink {

File File::open_regular(const std::string& name) {
  platform::OpenedFile opened;
  const int fd = platform::open_for_reading(name, opened);
  if (fd < 0) fail_system(name);
  if (!opened.regular) {
    platform::close_file(fd);
    fail(name + ": not a regular file\n");
  }
  return File(fd, name, opened.length, opened.id);
}

File::~File() {
  close();
}

void File::close() {
  if (fd_ >= 0) platform::close_file(fd_);
  fd_ = -1;
}

ReadResult File::read_at(std::uint64_t position, void* data, std::size_t size) const {
  return platform::read_full_at(fd_, data, size, position);
}

Locking File::try_lock(int& error_number) const {
  const int locked = platform::try_lock(fd_);
  if (locked < 0) error_number = errno;
  return locked == 1   ? Locking::taken
         : locked == 0 ? Locking::held_elsewhere
                       : Locking::unavailable;
}

OutputFile OutputFile::create(const std::string& name, Creation how,
                              const std::string& report_name) {
  // A fresh file: whatever stands under the name is removed (a link is
  // removed, never written through), and the exclusive creation fails rather
  // than open a file someone put back. A FIFO under the name is refused,
  // never written into.
  bool fit_for_output = false;
  const int fd = platform::create_file(
      name, how == Creation::fresh ? platform::Creation::fresh : platform::Creation::truncate,
      fit_for_output);
  if (fd < 0) fail_system(report_name);
  if (!fit_for_output) {
    platform::close_file(fd);
    fail(name + ": not a regular file\n");
  }
  return OutputFile(fd, name, name);
}

std::optional<OutputFile> OutputFile::create_unique(const std::string& prefix, mode_t mode,
                                                    const std::string& report_name,
                                                    int& error_number) {
  std::string name;
  const int fd = platform::create_unique(prefix, mode, name);
  if (fd < 0) {
    error_number = errno;
    return std::nullopt;
  }
  return OutputFile(fd, name, report_name);
}

void OutputFile::copy_owner_and_mode(const File& model) {
  const std::optional<platform::Ownership> ownership = platform::ownership(model.descriptor());
  if (!ownership) fail_system(model.name());
  if (!platform::take_ownership(fd_, *ownership)) fail_write(errno);
}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  // A file left unfinished by a failure, whose report is under way.
  release_mapping();
  platform::close_file(fd_);
}

int OutputFile::release_mapping() {
  if (mapping_.data == nullptr) return 0;
  const bool complete = position_ == mapping_.size;
  platform::unmap_output(mapping_.data, mapping_.size);
  mapping_ = {};
  if (!complete && !platform::set_file_length(fd_, position_)) return errno;
  return 0;
}

void OutputFile::fail_write(int error_number) {
  release_mapping();
  platform::close_file(fd_);
  fd_ = -1;
  fail_system(report_name_, error_number);
}

void OutputFile::write(const void* data, std::size_t size) {
  if (mapping_.data != nullptr) {
    write_at(position_, data, size);
    position_ += size;
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const long long written = platform::write_some(fd_, bytes, size);
    if (written <= 0) fail_write(written < 0 ? errno : ENOSPC);  // 0: nothing stored
    bytes += written;
    size -= static_cast<std::size_t>(written);
    position_ += static_cast<std::uint64_t>(written);
  }
}

void OutputFile::write_at(std::uint64_t position, const void* data, std::size_t size) {
  if (const int error = platform::write_full_at(fd_, data, size, position); error != 0) {
    fail_write(error);
  }
}

bool OutputFile::map(std::uint64_t final_size) {
  if (mapping_.data != nullptr) return true;
  std::uint8_t* data = platform::map_output(fd_, position_, final_size);
  if (data == nullptr) return false;
  mapping_ = MappedRegion{data, final_size};
  return true;
}

void OutputFile::close(bool sync_to_disk) {
  if (const int error_number = release_mapping(); error_number != 0) fail_write(error_number);
  if (sync_to_disk && !platform::sync_to_disk(fd_)) fail_write(errno);
  const int fd = fd_;
  fd_ = -1;
  if (!platform::close_file(fd)) fail_system(report_name_);
}

Locking DirectoryLock::try_take(const std::string& name, std::optional<DirectoryLock>& lock,
                                int& error_number) {
  const long long token = platform::lock_directory(name);
  if (token == platform::LOCK_HELD_ELSEWHERE) return Locking::held_elsewhere;
  if (token < 0) {
    error_number = errno;
    return Locking::unavailable;
  }
  lock.emplace(DirectoryLock(token));
  return Locking::taken;
}

DirectoryLock::~DirectoryLock() {
  if (token_ >= 0) platform::unlock_directory(token_);
}

void open_standard_descriptors() {
  platform::open_standard_descriptors();
}

std::string resolved_path(const std::string& name) {
  return platform::resolved_path(name);
}

std::string make_directories(const std::string& base, const std::string& parents) {
  std::string path = base;
  std::size_t start = 0;
  while (start < parents.size()) {
    std::size_t slash = parents.find('/', start);
    if (slash == std::string::npos) slash = parents.size();
    path += '/';
    path.append(parents, start, slash - start);
    start = slash + 1;
    if (platform::make_directory(path)) continue;
    const int error_number = errno;
    const int status = directory_status(path);
    if (status < 0) return path + ": not a directory\n";
    if (status > 0) return system_error_text(path, error_number == EEXIST ? status : error_number);
  }
  return {};
}

bool is_directory(const std::string& name) {
  return platform::is_directory(name);
}

int directory_status(const std::string& name) {
  return platform::directory_status(name);
}

namespace {

// Opens `name` for reading and closes it again; false when it does not open.
bool probe_opening(const std::string& name, platform::OpenedFile& opened) {
  const int fd = platform::open_for_reading(name, opened);
  if (fd < 0) return false;
  platform::close_file(fd);
  return true;
}

}  // namespace

bool can_open_for_reading(const std::string& name) {
  platform::OpenedFile opened;
  return probe_opening(name, opened);
}

bool is_readable_regular_file(const std::string& name) {
  platform::OpenedFile opened;
  return probe_opening(name, opened) && opened.regular;
}

std::optional<FileId> file_id(const std::string& name) {
  return platform::file_id(name);
}

bool name_exists(const std::string& name) {
  return platform::name_exists(name);
}

bool rename_replacing(const std::string& from, const std::string& to) {
  return platform::replace_file(from, to);
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  return platform::rename_no_replace(from, to);
}

void remove_name(const std::string& name) {
  platform::remove_file(name);
}

mode_t default_file_mode() {
  return platform::default_file_mode();
}

}  // namespace sonlink
