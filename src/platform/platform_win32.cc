// The Windows side of the platform layer: Win32 calls on UTF-16 names, with
// CRT descriptors on top of the handles so that the rest of the program
// keeps one kind of descriptor.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/console.h"
#include "base/failure.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/utf16.h"

namespace sonlink::platform {
namespace {

// Win32 errors without an errno of their own travel as this base plus their
// code; error_text() asks the system for their text.
constexpr int WIN32_ERROR_BASE = 0x10000;

// Largest single ReadFile or WriteFile request.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

std::wstring wide(const std::string& name) {
  const std::u16string utf16 = utf8_to_utf16(name);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(const wchar_t* text, std::size_t length) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

int errno_from_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return WIN32_ERROR_BASE + static_cast<int>(code);
  }
}

// The last Win32 error as the platform's error number.
Error last_win32_error() {
  return Error{errno_from_win32(GetLastError())};
}

OVERLAPPED overlapped_at(std::uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A CRT descriptor that owns `handle` (or the handle closed).
Result<int> descriptor_for(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return last_win32_error();
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return Error{EMFILE};
  }
  return fd;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(wide(name).c_str(), access, SHARE_ALL, nullptr, disposition, flags, nullptr);
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::uint64_t length_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

Result<FileId> id_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return last_win32_error();
  return id_of(info);
}

std::string executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return narrow(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::vector<std::string>> list_directory(const std::string& directory) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(wide(directory + "*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    // The long name only: a pattern never matches the generated short name.
    names.push_back(narrow(entry.cFileName, wcslen(entry.cFileName)));
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  return expand_arguments(split_command_line(narrow(line, wcslen(line))), list_directory);
}

void prepare_process() {
  _fmode = _O_BINARY;
  for (int fd = 0; fd <= 2; ++fd)
    _setmode(fd, _O_BINARY);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  set_error_text_source(error_text);
  set_name_problem_source(command_line_name_problem);
  set_terminal_test([](int descriptor) { return _isatty(descriptor) != 0; });
}

std::string settings_program_path(const char* argument0) {
  std::string path = executable_path();
  return path.empty() ? argument0 : path;
}

bool alone_on_console() {
  DWORD processes[2];
  DWORD mode;
  return GetConsoleProcessList(processes, 2) == 1 &&
         GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
         GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

void discard_console_input() {
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

void wait_for_enter() {
  // Key by key, past the line that the console may still hold of an answer.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(input, &record, 1, &got) && got == 1) {
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (record.EventType == KEY_EVENT && key.bKeyDown && key.wVirtualKeyCode == VK_RETURN) return;
  }
}

Status change_directory(const std::string& name) {
  if (SetCurrentDirectoryW(wide(name).c_str())) return {};
  return last_win32_error();
}

std::string error_text(int error_number) {
  if (error_number < WIN32_ERROR_BASE) return std::strerror(error_number);
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number - WIN32_ERROR_BASE), 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length == 0 ? "" : narrow(text, length);
  LocalFree(text);
  // The system's texts end in a full stop and a line end; the reports add their own.
  while (!message.empty() && std::string_view("\r\n .").find(message.back()) != std::string::npos)
    message.pop_back();
  if (message.empty()) message = "system error " + std::to_string(error_number - WIN32_ERROR_BASE);
  return message;
}

Result<OpenedFile> open_for_reading(const std::string& name) {
  // Backup semantics let a directory open too, so that it is refused as not
  // being a regular file rather than with "access denied".
  HANDLE handle = open_handle(name, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  OpenedFile opened;
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool on_disk =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
    opened.directory = on_disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    opened.regular = on_disk && !opened.directory;
    if (opened.regular) {
      opened.length = length_of(info);
      opened.id = id_of(info);
    }
  }
  const Result<int> fd = descriptor_for(handle, _O_RDONLY);
  if (!fd) return Error{fd.error()};
  opened.fd = *fd;
  return opened;
}

Result<CreatedFile> create_file(const std::string& name, Creation creation) {
  const DWORD disposition = creation == Creation::exclusive ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE handle =
      open_handle(name, GENERIC_READ | GENERIC_WRITE, disposition, FILE_ATTRIBUTE_NORMAL);
  CreatedFile created;
  if (handle != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(handle);
    created.fit_for_output = type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR;
  }
  const Result<int> fd = descriptor_for(handle, _O_RDWR);
  if (!fd) return Error{fd.error()};
  created.fd = *fd;
  return created;
}

Result<UniqueFile> create_unique(const std::string& prefix, mode_t) {
  static unsigned counter = 0;
  const unsigned seed = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned value = seed + 7919u * ++counter;
    std::string ending(6, '0');
    for (char& c : ending) {
      c = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
      value /= 36;
    }
    std::string name = prefix + ending;
    HANDLE handle =
        open_handle(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
      const Result<int> fd = descriptor_for(handle, _O_RDWR);
      if (!fd) return Error{fd.error()};
      return UniqueFile{*fd, std::move(name)};
    }
  }
  return Error{EEXIST};
}

Result<std::size_t> read_some_at(int fd, void* data, std::size_t size, std::uint64_t position) {
  // Files are read only at given positions, so the file pointer that this
  // moves is of no concern.
  OVERLAPPED at = overlapped_at(position);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), data, static_cast<DWORD>(std::min(size, MAX_TRANSFER)), &got, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return std::size_t{0};
    return Error{errno_from_win32(error)};
  }
  return std::size_t{got};
}

Result<std::size_t> write_some(int fd, const void* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(handle_of(fd), data, static_cast<DWORD>(std::min(size, MAX_TRANSFER)), &written,
                 nullptr)) {
    return last_win32_error();
  }
  return std::size_t{written};
}

Result<std::size_t> write_some_at(int fd, const void* data, std::size_t size,
                                  std::uint64_t position) {
  HANDLE handle = handle_of(fd);
  LARGE_INTEGER zero{}, current;
  if (!SetFilePointerEx(handle, zero, &current, FILE_CURRENT)) return last_win32_error();
  // A positioned write on a synchronous handle moves the file pointer; it is
  // put back afterwards.
  OVERLAPPED at = overlapped_at(position);
  DWORD written = 0;
  const BOOL ok =
      WriteFile(handle, data, static_cast<DWORD>(std::min(size, MAX_TRANSFER)), &written, &at);
  const DWORD write_error = GetLastError();
  const BOOL restored = SetFilePointerEx(handle, current, nullptr, FILE_BEGIN);
  if (ok && restored) return std::size_t{written};
  return Error{errno_from_win32(ok ? GetLastError() : write_error)};
}

void start_writeback(int, std::uint64_t, std::uint64_t) {}

Status sync_to_disk(int fd) {
  if (FlushFileBuffers(handle_of(fd))) return {};
  const DWORD error = GetLastError();
  // Consoles, devices and pipes cannot be flushed to a disk.
  if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION) return {};
  return Error{errno_from_win32(error)};
}

Status close_file(int fd) {
  return status_of(_close(fd) == 0);
}

Result<FileId> file_id(int fd) {
  return id_of_handle(handle_of(fd));
}

std::uint64_t open_files_limit() {
  return 8192;  // the C runtime's table of descriptors
}

std::uint64_t open_descriptors() {
  return 3;  // the standard streams: handles are not inherited as descriptors there
}

Result<Locking> try_lock(int fd) {
  // Locks on Windows are mandatory for the bytes they cover: one byte far
  // beyond any end of file is locked, which keeps every byte readable.
  OVERLAPPED at = overlapped_at(std::uint64_t{1} << 62);
  if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    return Locking::taken;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Locking::held_elsewhere;
  return Error{errno_from_win32(error)};
}

// Files there have no owner or permission bits of this kind to carry over.
Result<Ownership> ownership(int) {
  return Ownership{-1, -1, 0666};
}
Status take_ownership(int, const Ownership&) {
  return {};
}

// The C runtime gives every standard stream a descriptor of its own, open or not.
void open_standard_descriptors() {}

Result<FileState> file_state(const std::string& name) {
  HANDLE handle = open_handle(name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return last_win32_error();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  const Error error = last_win32_error();
  CloseHandle(handle);
  if (!known) return error;
  return FileState{id_of(info), length_of(info)};
}

Result<NameKind> name_kind(const std::string& name) {
  HANDLE handle = open_handle(name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameKind::none;
    // A file that another process holds without sharing is still a file.
    if (error == ERROR_SHARING_VIOLATION) return NameKind::regular;
    return Error{errno_from_win32(error)};
  }
  NameKind kind = NameKind::other;
  BY_HANDLE_FILE_INFORMATION info;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      kind = GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? NameKind::directory
                 : NameKind::regular;
      break;
    case FILE_TYPE_CHAR:
      kind = NameKind::device;
      break;
    default:
      break;
  }
  CloseHandle(handle);
  return kind;
}

Result<FileId> own_file_id(const std::string& name) {
  HANDLE handle = open_handle(name, 0, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return last_win32_error();
  const Result<FileId> id = id_of_handle(handle);
  CloseHandle(handle);
  return id;
}

bool is_directory(const std::string& name) {
  const Result<bool> directory = leads_to_directory(name);
  return directory && *directory;
}

Result<std::vector<DirectoryEntry>> directory_entries(const std::string& name) {
  std::string pattern = name;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(wide(pattern + "*").c_str(), FindExInfoBasic, &entry,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return last_win32_error();
  std::vector<DirectoryEntry> entries;
  do {
    const std::string child = narrow(entry.cFileName, wcslen(entry.cFileName));
    if (child == "." || child == "..") continue;
    // A reparse point (link or junction) is not entered.
    const DWORD attributes = entry.dwFileAttributes;
    entries.push_back(DirectoryEntry{child, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return entries;
}

Result<bool> leads_to_directory(const std::string& name) {
  const DWORD attributes = GetFileAttributesW(wide(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_win32_error();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool name_exists(const std::string& name) {
  return GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status remove_file(const std::string& name) {
  if (DeleteFileW(wide(name).c_str())) return {};
  return last_win32_error();
}

Status make_directory(const std::string& name) {
  if (CreateDirectoryW(wide(name).c_str(), nullptr)) return {};
  return last_win32_error();
}

// Links are rare there and a rename replaces the link itself.
std::string resolved_path(const std::string& name) {
  return name;
}

Result<DirectoryLockToken> lock_directory(const std::string& name) {
  // A named mutex of the session stands for the directory's lock; the
  // system releases it when the process ends.
  const Result<FileState> state = file_state(name);
  if (!state) return Error{state.error()};
  const std::string mutex_name = "Local\\sonlink-directory-" + std::to_string(state->id.volume) +
                                 "-" + std::to_string(state->id.index);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(mutex_name).c_str());
  if (mutex == nullptr) return last_win32_error();
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    return DirectoryLockToken{Locking::taken,
                              static_cast<long long>(reinterpret_cast<intptr_t>(mutex))};
  }
  CloseHandle(mutex);
  return DirectoryLockToken{Locking::held_elsewhere, -1};
}

void unlock_directory(long long token) {
  HANDLE mutex = reinterpret_cast<HANDLE>(static_cast<intptr_t>(token));
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

Status replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return last_win32_error();
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return last_win32_error();
}

mode_t default_file_mode() {
  return 0666;
}

namespace {

std::string path_in(const DirectoryHandle& parent, const std::string& name) {
  const bool separated =
      !parent.path.empty() && (parent.path.back() == '\\' || parent.path.back() == '/');
  return separated ? parent.path + name : parent.path + "\\" + name;
}

// Held without delete sharing, the directory cannot be moved or replaced
// (by a junction, say) while names inside it are in use.
Result<DirectoryHandle> hold_directory(const std::string& path, DWORD flags) {
  HANDLE held =
      CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (held == INVALID_HANDLE_VALUE) return last_win32_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(held, &info)) {
    const Error error = last_win32_error();
    CloseHandle(held);
    return error;
  }
  const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((reparse && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) || !directory) {
    CloseHandle(held);
    return Error{reparse ? ELOOP : ENOTDIR};
  }
  return DirectoryHandle{static_cast<long long>(reinterpret_cast<intptr_t>(held)), path};
}

}  // namespace

Result<DirectoryHandle> open_directory(const std::string& name) {
  return hold_directory(name, 0);
}

Result<DirectoryHandle> open_directory_in(const DirectoryHandle& parent, const std::string& name) {
  return hold_directory(path_in(parent, name), FILE_FLAG_OPEN_REPARSE_POINT);
}

void close_directory(DirectoryHandle& handle) {
  if (handle.token >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle.token)));
  handle.token = -1;
}

Result<EntryKind> entry_kind_in(const DirectoryHandle& parent, const std::string& name) {
  const std::wstring path = wide(path_in(parent, name));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::none;
    return Error{errno_from_win32(error)};
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    HANDLE target = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return EntryKind::dangling_link;
    CloseHandle(target);
    return EntryKind::link;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory : EntryKind::other;
}

Status make_directory_in(const DirectoryHandle& parent, const std::string& name) {
  return make_directory(path_in(parent, name));
}

Result<UniqueFile> create_unique_in(const DirectoryHandle& parent, const std::string& prefix,
                                    mode_t mode) {
  Result<UniqueFile> file = create_unique(path_in(parent, prefix), mode);
  if (file) file->name = file->name.substr(file->name.size() - prefix.size() - 6);
  return file;
}

Status rename_in(const DirectoryHandle& parent, const std::string& from, const std::string& to,
                 bool replace) {
  const std::string source = path_in(parent, from), target = path_in(parent, to);
  return replace ? replace_file(source, target) : rename_no_replace(source, target);
}

Status remove_in(const DirectoryHandle& parent, const std::string& name) {
  return remove_file(path_in(parent, name));
}

Result<FileId> file_id_in(const DirectoryHandle& parent, const std::string& name) {
  const Result<FileState> state = file_state(path_in(parent, name));
  if (!state) return Error{state.error()};
  return state->id;
}

Result<std::vector<std::string>> names_in(const DirectoryHandle& parent) {
  std::optional<std::vector<std::string>> names = list_directory(path_in(parent, ""));
  if (!names) return last_win32_error();
  std::erase_if(*names, [](const std::string& name) { return name == "." || name == ".."; });
  return std::move(*names);
}

unsigned processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<unsigned>(1, info.dwNumberOfProcessors);
}

std::uint64_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

Status set_file_length(int fd, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &end, sizeof end)) return {};
  return last_win32_error();
}

}  // namespace sonlink::platform
