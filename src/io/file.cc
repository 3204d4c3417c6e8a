/*
 * Wraps descriptors and handles of the platform layer in owning objects and turns its error
 * results into thrown failures, empty optionals or plain flags, depending on the caller's need. An
 * OutputFile counts the bytes stored in position_, while its mapping and its reserved blocks may
 * reach beyond that; closing, failing and destruction therefore release the mapping, then the
 * reservation, and then close the descriptor. A descriptor or lock token of -1 marks an object
 * that was closed or moved from, so its destructor leaves the resource alone.
 */
#include "io/file.h"

#include <algorithm>
#include <cerrno>

#include "base/failure.h"
#include "base/shown_name.h"
#include "platform/platform.h"

namespace sonlink {
// Relies on open_operand setting `failure` whenever it leaves `file` empty.
File File::open_regular(const std::string& name) {
  OpenedOperand operand = open_operand(name);
  if (!operand.file) throw *operand.failure;
  return std::move(*operand.file);
}

OpenedOperand File::open_operand(const std::string& name) {
  OpenedOperand operand;
  const platform::Result<platform::OpenedFile> opened = platform::open_for_reading(name);
  if (!opened) {
    // Where a directory cannot be opened like a file, the platform's own
    // test still tells it.
    operand.directory = platform::is_directory(name);
    operand.failure = Failure{FAILURE_STATUS, system_error_text(name, opened.error()), {}};
  } else if (!opened->regular) {
    // No File owns the descriptor yet, so it has to be closed here.
    platform::close_file(opened->fd);
    operand.directory = opened->directory;
    operand.failure = Failure{FAILURE_STATUS, name_on_stderr(name) + ": not a regular file\n", {}};
  } else {
    // The temporary File gives up its descriptor when it is moved into the optional, so its
    // destructor does not close the file just opened.
    operand.file.emplace(File(opened->fd, name, opened->length, opened->id));
  }
  return operand;
}

// Every failure to open gives nullopt, a refused permission as well as a missing file.
std::optional<File> File::open_regular_if_there(const std::string& name) {
  const platform::Result<platform::OpenedFile> opened = platform::open_for_reading(name);
  if (!opened) return std::nullopt;
  if (opened->regular) return File(opened->fd, name, opened->length, opened->id);
  platform::close_file(opened->fd);
  return std::nullopt;
}

File::~File() {
  close();
}

// Setting -1 makes a second call, or the destructor after an early close, do nothing.
void File::close() {
  if (fd_ >= 0) platform::close_file(fd_);
  fd_ = -1;
}

// The position goes with each call, so the handle keeps no read offset and the method can be
// const.
ReadResult File::read_at(std::uint64_t position, void* data, std::size_t size) const {
  return platform::read_full_at(fd_, data, size, position);
}

platform::Result<Locking> File::try_lock() const {
  return platform::try_lock(fd_);
}

OutputFile OutputFile::create(const std::string& name, Creation how,
                              const std::string& report_name) {
  // A FIFO under the name is refused, never written into.
  const platform::Result<platform::CreatedFile> created = platform::create_file(name, how);
  // `report_name` serves for this report alone; the object returned below reports later failures
  // under `name`.
  if (!created) fail_system(report_name, created.error());
  if (!created->fit_for_output) {
    platform::close_file(created->fd);
    fail(name_on_stderr(name) + ": not a regular file\n");
  }
  return OutputFile(created->fd, name, name);
}

// A failed creation is returned for the caller to judge, but later write and close failures throw
// and name `write_name`. Exclusive creation succeeds only with a new file, so nothing that stood
// there before has to be ruled out.
platform::Result<OutputFile> OutputFile::create_new(const std::string& name,
                                                    const std::string& write_name) {
  const platform::Result<platform::CreatedFile> created =
      platform::create_file(name, Creation::exclusive);
  if (!created) return platform::Error{created.error()};
  return OutputFile(created->fd, name, write_name);
}

// A failure to read the model names the model; a failure to set the values ends this file through
// fail_write.
void OutputFile::copy_owner_and_mode(const File& model) {
  const platform::Result<platform::Ownership> ownership = platform::ownership(model.descriptor());
  if (!ownership) fail_system(model.name(), ownership.error());
  if (const platform::Status set = platform::take_ownership(fd_, *ownership); !set) {
    fail_write(set.error());
  }
}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  // A file left unfinished by a failure, whose report is under way.
  release_mapping();
  // Errors of the clean-up are dropped here: an exception leaving a destructor would end the
  // program.
  release_reservation();
  platform::close_file(fd_);
}

// Cuts the file back when it was not filled: mapped at 1000 bytes with 600 written, it ends at
// 600. Unmapping comes first, so that no mapped page lies behind the new end of the file. The
// mapping is cleared before the cut, so a second call, as from fail_write after a failed cut in
// close, returns 0 at once.
int OutputFile::release_mapping() {
  if (mapping_.data == nullptr) return 0;
  const bool complete = position_ == mapping_.size;
  platform::unmap_output(mapping_.data, mapping_.size);
  mapping_ = {};
  if (!complete) return platform::set_file_length(fd_, position_).error();
  return 0;
}

// Only a reservation reaching past the written bytes has blocks to give back; clearing reserved_
// makes a repeated call harmless.
void OutputFile::release_reservation() {
  if (reserved_ > position_) platform::release_space_past_end(fd_);
  reserved_ = 0;
}

// The error number was taken before the clean-up, whose own errors are ignored, so the report
// names the first cause. fd_ is set to -1 before the throw, which keeps the destructor from
// closing the descriptor again.
void OutputFile::fail_write(int error_number) {
  release_mapping();
  release_reservation();
  platform::close_file(fd_);
  fd_ = -1;
  fail_system(report_name_, error_number);
}

void OutputFile::write(const void* data, std::size_t size) {
  if (mapping_.data != nullptr) {
    // write_at does not move position_, so it is advanced afterwards; if write_at fails, position_
    // still marks the end of the earlier bytes, and the file is cut there.
    write_at(position_, data, size);
    position_ += size;
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A write may store just part of the block, so the loop continues behind what was stored.
  // position_ follows each step and stays exact if a later one fails.
  while (size > 0) {
    const platform::Result<std::size_t> written = platform::write_some(fd_, bytes, size);
    if (!written) fail_write(written.error());
    // Without this test a write that stores nothing would repeat forever.
    if (*written == 0) fail_write(ENOSPC);  // nothing stored
    bytes += *written;
    size -= *written;
    position_ += *written;
  }
  // In steps large enough that the calls cost nothing next to the writes.
  constexpr std::uint64_t WRITE_BACK_STEP = std::uint64_t{8} << 20;
  // With writes of 3 MiB the third brings the gap to 9 MiB, and writeback starts for all 9. Bytes
  // written to a mapped file have returned above and do not get here.
  if (write_back_ && position_ - written_back_ >= WRITE_BACK_STEP) {
    platform::start_writeback(fd_, written_back_, position_ - written_back_);
    written_back_ = position_;
  }
}

// Bytes written before this call are not counted, so they wait for the sync at the close.
void OutputFile::write_back_early() {
  write_back_ = true;
  written_back_ = position_;
}

// On a mapped file, bytes stored beyond position_ are lost if the file is released before
// position_ reaches the mapped size, since release_mapping cuts it at position_.
void OutputFile::write_at(std::uint64_t position, const void* data, std::size_t size) {
  if (const platform::Status written = platform::write_full_at(fd_, data, size, position);
      !written) {
    fail_write(written.error());
  }
}

// A file already mapped keeps its first size, whatever `final_size` says. When mapping fails
// mapping_ stays empty, and write goes on with plain calls.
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
  // The second test also keeps the subtraction below from wrapping around.
  if (mapping_.data != nullptr || final_size <= position_) return;
  if (platform::reserve_space(fd_, position_, final_size - position_)) {
    reserved_ = final_size;
  } else {
    // A full disk may have set aside part of it.
    platform::release_space_past_end(fd_);
  }
}

// The file gets its final length before the sync, so the sync covers that too. Failures up to the
// sync go through fail_write, which closes the descriptor itself.
void OutputFile::close(bool sync_to_disk) {
  if (const int error_number = release_mapping(); error_number != 0) fail_write(error_number);
  release_reservation();
  if (sync_to_disk) {
    if (const platform::Status synced = platform::sync_to_disk(fd_); !synced) {
      fail_write(synced.error());
    }
  }
  const int fd = fd_;
  // Cleared before the close is tried: if it fails and throws, the destructor must not close a
  // number that may by then belong to another file.
  fd_ = -1;
  if (const platform::Status closed = platform::close_file(fd); !closed) {
    fail_system(report_name_, closed.error());
  }
}

// A lock held by another process is an ordinary result, not an error, and leaves `lock` as it was.
platform::Result<Locking> DirectoryLock::try_take(const std::string& name,
                                                  std::optional<DirectoryLock>& lock) {
  const platform::Result<platform::DirectoryLockToken> locked = platform::lock_directory(name);
  if (!locked) return platform::Error{locked.error()};
  if (locked->locking == Locking::taken) lock.emplace(DirectoryLock(locked->token));
  return locked->locking;
}

DirectoryLock::~DirectoryLock() {
  if (token_ >= 0) platform::unlock_directory(token_);
}

std::string resolved_path(const std::string& name) {
  return platform::resolved_path(name);
}

// Works on ever longer prefixes: "a/b/c" makes "a", "a/b" and "a/b/c". A trailing separator
// repeats the last component, which then passes as an existing directory. An empty path makes
// nothing.
void make_directories(const std::string& path) {
  if (is_directory(path)) return;
  std::size_t end = 0;
  while (end < path.size()) {
    while (end < path.size() && is_path_separator(path[end]))
      ++end;
    while (end < path.size() && !is_path_separator(path[end]))
      ++end;
    const std::string part = path.substr(0, end);
    const platform::Status made = platform::make_directory(part);
    if (made) continue;
    // Any error is forgiven when a directory stands there, whether it existed before or another
    // process made it meanwhile.
    const platform::Result<bool> directory = platform::leads_to_directory(part);
    if (directory && !*directory) fail(name_on_stderr(part) + ": not a directory\n");
    // After EEXIST the look-up's error says more: for a link that leads nowhere it tells that the
    // target is missing, where "exists" would mislead.
    if (!directory) fail_system(part, made.error() == EEXIST ? directory.error() : made.error());
  }
}

Directory Directory::open(const std::string& path) {
  platform::Result<platform::DirectoryHandle> handle = platform::open_directory(path);
  if (!handle) {
    if (handle.error() == ENOTDIR) fail(name_on_stderr(path) + ": not a directory\n");
    fail_system(path, handle.error());
  }
  // "p/" shows its members as "p/x.mp3"; a root ("/", "C:/") stays one.
  std::string& shown = handle->path;
  std::replace(shown.begin(), shown.end(), '/', PATH_SEPARATOR);
  // "p//" becomes "p", so that path_of adds exactly one separator.
  while (shown.size() > 1 && is_path_separator(shown.back()) && shown[shown.size() - 2] != ':')
    shown.pop_back();
  return Directory(std::move(*handle));
}

// Also runs for an object moved from, whose handle is then an empty one, so close_directory has to
// accept that.
Directory::~Directory() {
  platform::close_directory(handle_);
}

// A separator is added only where the path lacks one: "p" and "a" give "p/a", while "/" and "a"
// give "/a". An empty path adds none, so the name stays relative.
std::string Directory::path_of(const std::string& name) const {
  const std::string& path = handle_.path;
  std::string shown = path.empty() || is_path_separator(path.back()) ? path : path + PATH_SEPARATOR;
  for (char c : name)
    shown += c == '/' ? PATH_SEPARATOR : c;
  return shown;
}

Directory::Entry Directory::entry(const std::string& name) const {
  const platform::Result<Entry> kind = platform::entry_kind_in(handle_, name);
  if (!kind) fail_system(path_of(name), kind.error());
  return *kind;
}

Directory Directory::child(const std::string& name, bool create) const {
  if (create) {
    const platform::Status made = platform::make_directory_in(handle_, name);
    // An existing name is no failure yet: the opening below decides whether it is a directory, and
    // refuses a link.
    if (!made && made.error() != EEXIST) fail_system(path_of(name), made.error());
  }
  platform::Result<platform::DirectoryHandle> handle = platform::open_directory_in(handle_, name);
  if (!handle) {
    if (handle.error() == ELOOP) fail(name_on_stderr(path_of(name)) + ": a link, not followed\n");
    if (handle.error() == ENOTDIR) fail(name_on_stderr(path_of(name)) + ": not a directory\n");
    fail_system(path_of(name), handle.error());
  }
  // Gives the child its full shown path, from which its own messages and its children's paths are
  // built.
  handle->path = path_of(name);
  return Directory(std::move(*handle));
}

// name() of the result is the generated name inside this directory, the one to hand to rename or
// remove later.
OutputFile Directory::create_unique(const std::string& prefix, mode_t mode,
                                    const std::string& report_name) const {
  platform::Result<platform::UniqueFile> file = platform::create_unique_in(handle_, prefix, mode);
  if (!file) fail_system(report_name, file.error());
  return OutputFile(file->fd, std::move(file->name), report_name);
}

bool Directory::rename(const std::string& from, const std::string& to, bool replace,
                       const std::string& report_name) const {
  const platform::Status renamed = platform::rename_in(handle_, from, to, replace);
  if (renamed) return true;
  // EEXIST is an answer for the caller only when replacing was not allowed; with `replace` set it
  // throws like other errors.
  if (!replace && renamed.error() == EEXIST) return false;
  fail_system(report_name, renamed.error());
}

void Directory::remove(const std::string& name) const {
  platform::remove_in(handle_, name);
}

// Any failed look-up gives nullopt, so an empty result does not prove that the name is free.
std::optional<FileId> Directory::id_of(const std::string& name) const {
  const platform::Result<FileId> id = platform::file_id_in(handle_, name);
  if (!id) return std::nullopt;
  return *id;
}

std::vector<std::string> Directory::names() const {
  platform::Result<std::vector<std::string>> names = platform::names_in(handle_);
  if (!names) fail_system(path(), names.error());
  return std::move(*names);
}

// A failed look-up and a non-directory look alike here; make_directories asks the platform itself
// where it needs the error.
bool is_directory(const std::string& name) {
  const platform::Result<bool> directory = platform::leads_to_directory(name);
  return directory && *directory;
}

DirectoryListing read_directory(const std::string& name) {
  platform::Result<std::vector<DirectoryEntry>> entries = platform::directory_entries(name);
  if (!entries) return {{}, Failure{FAILURE_STATUS, system_error_text(name, entries.error()), {}}};
  return {std::move(*entries), std::nullopt};
}

namespace {

// Opens `name` for reading and closes it again; nothing when it does not open.
std::optional<platform::OpenedFile> probe_opening(const std::string& name) {
  const platform::Result<platform::OpenedFile> opened = platform::open_for_reading(name);
  if (!opened) return std::nullopt;
  // The result still carries the number of the closed descriptor, so callers may use its other
  // fields only.
  platform::close_file(opened->fd);
  return *opened;
}

}  // namespace

bool can_open_for_reading(const std::string& name) {
  return probe_opening(name).has_value();
}

bool is_readable_regular_file(const std::string& name) {
  const std::optional<platform::OpenedFile> opened = probe_opening(name);
  return opened && opened->regular;
}

std::optional<FileId> file_id(const std::string& name) {
  const platform::Result<FileState> state = platform::file_state(name);
  if (!state) return std::nullopt;
  return state->id;
}

std::optional<FileId> own_file_id(const std::string& name) {
  const platform::Result<FileId> id = platform::own_file_id(name);
  if (!id) return std::nullopt;
  return *id;
}

NameKind name_kind(const std::string& name, const std::string& report_name) {
  const platform::Result<NameKind> kind = platform::name_kind(name);
  if (!kind) fail_system(report_name, kind.error());
  return *kind;
}

std::string directory_prefix(std::string_view path) {
  // Under the Windows rules a drive's colon ends the directory part too: "C:a.mp3" gives "C:".
  const std::size_t cut = path.find_last_of(platform::WINDOWS_FILE_NAMES ? "/\\:" : "/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

mode_t default_file_mode() {
  return platform::default_file_mode();
}

// More descriptors can be open than the limit allows, for instance after it was lowered. With 300
// open and a limit of 256 the result is 0, where a plain unsigned subtraction would wrap to a huge
// number.
std::uint64_t free_descriptors() {
  const std::uint64_t limit = platform::open_files_limit();
  return limit - std::min(platform::open_descriptors(), limit);
}

}  // namespace sonlink
