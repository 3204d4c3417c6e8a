/*
 * Provides the file access the formats build on: opening and probing input, reading big-endian
 * numbers and locating ID3 tags, and writing output in full or ending the run. The reading helpers
 * move the stream position and do not restore it, so callers seek before they read on. OutputFile
 * owns its descriptor and sets fd_ to -1 once it is given up, which keeps the destructor from
 * closing it twice.
 */
#include "format/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/run_end.h"

namespace sonlink {

std::FILE* open_regular_file(const std::string& name, std::string& problem) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
  // checked. The flag is cleared again below.
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // fstat looks at the opened descriptor, not the name, so the check holds for the very file that
  // is read later.
  if (fd < 0 || fstat(fd, &st) != 0) {
    // The text is built before close, which could change errno.
    problem = system_error_text(name, errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = name + ": not a regular file\n";
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    problem = system_error_text(name, errno);
    ::close(fd);
  }
  return file;
}

// Tests access only: a directory or device that opens passes here, though open_regular_file
// refuses it.
bool can_open_for_reading(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A stream that ends early gives 0xFFFFFFFF, the same value as four 0xFF bytes.
std::uint32_t read_be32(std::FILE* stream) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int c = std::getc(stream);
    if (c == EOF) return 0xFFFFFFFFu;
    value = (value << 8) | static_cast<std::uint32_t>(c);
  }
  return value;
}

std::int64_t stream_length(std::FILE* stream) {
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  return ftello(stream);
}

// Each size byte carries seven bits, so 00 00 02 01 means 2 * 128 + 1 = 257. The 10-byte tag
// header is not included, and 0 also stands for no tag.
std::uint32_t id3v2_body_size(std::FILE* stream, std::int64_t offset) {
  if (fseeko(stream, offset, SEEK_SET) != 0) return 0;
  for (char expected : {'I', 'D', '3'}) {
    if (std::getc(stream) != expected) return 0;
  }
  for (int i = 0; i < 3; ++i)
    std::getc(stream);  // version and flags
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    int c = std::getc(stream);
    // A header cut short counts as size bytes of zero; only the scan start depends on it.
    size = (size << 7) + static_cast<std::uint32_t>(c == EOF ? 0 : c);
  }
  return size;
}

// The result is meant to be added to the end position: -128 leaves out a trailing ID3v1 tag.
int id3v1_tail_adjust(std::FILE* stream) {
  std::int64_t length = stream_length(stream);
  if (length < static_cast<std::int64_t>(128)) return 0;
  if (fseeko(stream, -128, SEEK_END) != 0) return 0;
  for (char expected : {'T', 'A', 'G'}) {
    if (std::getc(stream) != expected) return 0;
  }
  return -128;
}

// Returns the character code, not the digit's value: "0.5" at position 2 gives 0x35.
std::uint8_t version_digit(std::string_view text, std::size_t position) {
  return position < text.size() ? static_cast<std::uint8_t>(text[position]) : 255;
}

void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// All callers share this one block, so its content lasts only until the next use.
std::uint8_t* copy_block_buffer() {
  // Page-aligned: the kernel copies to and from aligned memory much faster.
  alignas(4096) static std::uint8_t block[COPY_BLOCK_SIZE];
  return block;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::fail_write() {
  // Saved first, because close may overwrite the errno to be reported.
  int error_number = errno;
  ::close(fd_);
  fd_ = -1;
  fail_system(name_, error_number);
}

void OutputFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd_, bytes, size);
    // An interrupted call wrote nothing and is repeated; a short write continues with the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail_write();
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// pwrite leaves the file offset alone, so later write calls go on where they were. The file must
// be seekable.
void OutputFile::write_at(std::int64_t position, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t written = ::pwrite(fd_, bytes, size, position);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail_write();
    bytes += written;
    size -= static_cast<std::size_t>(written);
    position += written;
  }
}

void OutputFile::close(bool sync_to_disk) {
  // Devices and pipes cannot be synced; only a real failure counts.
  if (sync_to_disk && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail_write();
  int fd = fd_;
  fd_ = -1;
  // Some write errors surface only at close, so this result is checked, unlike in the destructor.
  if (::close(fd) != 0) fail_system(name_);
}

}  // namespace sonlink
