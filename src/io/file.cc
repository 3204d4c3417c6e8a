#include "io/file.h"

#include <algorithm>
#include <cerrno>

#include "base/failure.h"
#include "base/shown_name.h"
#include "platform/platform.h"

namespace sonlink {
File File::open_regular(const std::string& name) {
  OpenedOperand operand = open_operand(name);
  if (!operand.file) throw *operand.failure;
  return std::move(*operand.file);
}

OpenedOperand File::open_operand(const std::string& name) {
  OpenedOperand operand;
  platform::OpenedFile opened;
  const int fd = platform::open_for_reading(name, opened);
  if (fd < 0) {
    const int error_number = errno;
    // Where a directory cannot be opened like a file, the platform's own
    // test still tells it.
    operand.directory = platform::is_directory(name);
    operand.failure = Failure{FAILURE_STATUS, system_error_text(name, error_number), {}};
  } else if (!opened.regular) {
    platform::close_file(fd);
    operand.directory = opened.directory;
    operand.failure = Failure{FAILURE_STATUS, name_on_stderr(name) + ": not a regular file\n", {}};
  } else {
    operand.file.emplace(File(fd, name, opened.length, opened.id));
  }
  return operand;
}

std::optional<File> File::open_regular_if_there(const std::string& name) {
  platform::OpenedFile opened;
  const int fd = platform::open_for_reading(name, opened);
  if (fd >= 0 && opened.regular) return File(fd, name, opened.length, opened.id);
  if (fd >= 0) platform::close_file(fd);
  return std::nullopt;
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

OutputFile OutputFile::create(const std::string& name, Creation how, const std::string& report_name,
                              const std::string& write_name) {
  // A FIFO under the name is refused, never written into.
  bool fit_for_output = false;
  const int fd = platform::create_file(
      name,
      how == Creation::exclusive ? platform::Creation::exclusive : platform::Creation::truncate,
      fit_for_output);
  if (fd < 0) fail_system(report_name);
  if (!fit_for_output) {
    platform::close_file(fd);
    fail(name_on_stderr(name) + ": not a regular file\n");
  }
  return OutputFile(fd, name, write_name.empty() ? name : write_name);
}

std::optional<OutputFile> OutputFile::create_new(const std::string& name,
                                                 const std::string& write_name) {
  bool fit_for_output = false;
  const int fd = platform::create_file(name, platform::Creation::exclusive, fit_for_output);
  if (fd < 0) return std::nullopt;
  return OutputFile(fd, name, write_name);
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
  release_reservation();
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

void OutputFile::release_reservation() {
  if (reserved_ > position_) platform::release_space_past_end(fd_);
  reserved_ = 0;
}

void OutputFile::fail_write(int error_number) {
  release_mapping();
  release_reservation();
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
  // In steps large enough that the calls cost nothing next to the writes.
  constexpr std::uint64_t WRITE_BACK_STEP = std::uint64_t{8} << 20;
  if (write_back_ && position_ - written_back_ >= WRITE_BACK_STEP) {
    platform::start_writeback(fd_, written_back_, position_ - written_back_);
    written_back_ = position_;
  }
}

void OutputFile::write_back_early() {
  write_back_ = true;
  written_back_ = position_;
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

void OutputFile::advise_in_order() {
  if (mapping_.data != nullptr) platform::advise_sequential(mapping_.data, mapping_.size);
}

void OutputFile::reserve(std::uint64_t final_size) {
  if (mapping_.data != nullptr || final_size <= position_) return;
  if (platform::reserve_space(fd_, position_, final_size - position_)) {
    reserved_ = final_size;
  } else {
    // A full disk may have set aside part of it.
    platform::release_space_past_end(fd_);
  }
}

void OutputFile::close(bool sync_to_disk) {
  if (const int error_number = release_mapping(); error_number != 0) fail_write(error_number);
  release_reservation();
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

void make_directories(const std::string& path) {
  if (directory_status(path) == 0) return;
  std::size_t end = 0;
  while (end < path.size()) {
    while (end < path.size() && is_path_separator(path[end]))
      ++end;
    while (end < path.size() && !is_path_separator(path[end]))
      ++end;
    const std::string part = path.substr(0, end);
    if (platform::make_directory(part)) continue;
    const int error_number = errno;
    const int status = directory_status(part);
    if (status < 0) fail(name_on_stderr(part) + ": not a directory\n");
    if (status > 0) fail_system(part, error_number == EEXIST ? status : error_number);
  }
}

Directory Directory::open(const std::string& path) {
  platform::DirectoryHandle handle;
  if (!platform::open_directory(path, handle)) {
    if (errno == ENOTDIR) fail(name_on_stderr(path) + ": not a directory\n");
    fail_system(path);
  }
  // "p/" shows its members as "p/x.mp3"; a root ("/", "C:/") stays one.
  std::string& shown = handle.path;
  std::replace(shown.begin(), shown.end(), '/', PATH_SEPARATOR);
  while (shown.size() > 1 && is_path_separator(shown.back()) && shown[shown.size() - 2] != ':')
    shown.pop_back();
  return Directory(std::move(handle));
}

Directory::~Directory() {
  platform::close_directory(handle_);
}

std::string Directory::path_of(const std::string& name) const {
  const std::string& path = handle_.path;
  std::string shown = path.empty() || is_path_separator(path.back()) ? path : path + PATH_SEPARATOR;
  for (char c : name)
    shown += c == '/' ? PATH_SEPARATOR : c;
  return shown;
}

Directory::Entry Directory::entry(const std::string& name) const {
  switch (platform::entry_kind_in(handle_, name)) {
    case platform::EntryKind::none:
      return Entry::none;
    case platform::EntryKind::directory:
      return Entry::directory;
    case platform::EntryKind::link:
      return Entry::link;
    case platform::EntryKind::dangling_link:
      return Entry::dangling_link;
    case platform::EntryKind::other:
      return Entry::other;
    case platform::EntryKind::failed:
      break;
  }
  fail_system(path_of(name));
}

Directory Directory::child(const std::string& name, bool create) const {
  if (create && !platform::make_directory_in(handle_, name) && errno != EEXIST) {
    fail_system(path_of(name));
  }
  platform::DirectoryHandle handle;
  if (!platform::open_directory_in(handle_, name, handle)) {
    if (errno == ELOOP) fail(name_on_stderr(path_of(name)) + ": a link, not followed\n");
    if (errno == ENOTDIR) fail(name_on_stderr(path_of(name)) + ": not a directory\n");
    fail_system(path_of(name));
  }
  handle.path = path_of(name);
  return Directory(std::move(handle));
}

OutputFile Directory::create_unique(const std::string& prefix, mode_t mode,
                                    const std::string& report_name) const {
  std::string name;
  const int fd = platform::create_unique_in(handle_, prefix, mode, name);
  if (fd < 0) fail_system(report_name);
  return OutputFile(fd, name, report_name);
}

bool Directory::rename(const std::string& from, const std::string& to, bool replace,
                       const std::string& report_name) const {
  if (platform::rename_in(handle_, from, to, replace)) return true;
  if (!replace && errno == EEXIST) return false;
  fail_system(report_name);
}

void Directory::remove(const std::string& name) const {
  platform::remove_in(handle_, name);
}

std::optional<FileId> Directory::id_of(const std::string& name) const {
  return platform::file_id_in(handle_, name);
}

std::vector<std::string> Directory::names() const {
  std::optional<std::vector<std::string>> names = platform::names_in(handle_);
  if (!names) fail_system(path());
  return std::move(*names);
}

int directory_status(const std::string& name) {
  return platform::directory_status(name);
}

std::optional<std::vector<DirectoryEntry>> directory_entries(const std::string& name) {
  return platform::directory_entries(name);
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

std::optional<FileId> own_file_id(const std::string& name) {
  return platform::own_file_id(name);
}

std::optional<FileState> file_state(const std::string& name) {
  return platform::file_state(name);
}

NameKind name_kind(const std::string& name) {
  return platform::name_kind(name);
}

std::string directory_prefix(std::string_view path) {
  const std::size_t cut = path.find_last_of(platform::WINDOWS_FILE_NAMES ? "/\\:" : "/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

mode_t default_file_mode() {
  return platform::default_file_mode();
}

std::uint64_t open_files_limit() {
  return platform::open_files_limit();
}

std::uint64_t open_descriptors() {
  return platform::open_descriptors();
}

}  // namespace sonlink
