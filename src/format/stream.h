// Stream primitives on files that the caller opened and owns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sonlink {

// Block size of every bulk copy and checksum pass.
constexpr std::size_t COPY_BLOCK_SIZE = std::size_t{128} * 1024;

// Opens `name` for reading in binary mode without waiting on a FIFO or a
// device, and only when it is a regular file. Otherwise returns nullptr and
// sets `problem` to the report: "name: <system error>\n" or
// "name: not a regular file\n".
std::FILE* open_regular_file(const std::string& name, std::string& problem);

// True when `name` can be opened for reading (without waiting on a FIFO).
bool can_open_for_reading(const std::string& name);

// Reads four bytes at the current position, most significant first.
// Returns 0xFFFFFFFF when the stream ends before the fourth byte.
std::uint32_t read_be32(std::FILE* stream);

// Seeks to the end and returns the length in bytes, or -1 when the tell fails.
std::int64_t stream_length(std::FILE* stream);

// The synchsafe size field of an ID3v2 tag starting at `offset`, or 0 when the
// bytes there do not begin with "ID3". The stream position is left undefined.
std::uint32_t id3v2_body_size(std::FILE* stream, std::int64_t offset);

// -128 when the last 128 bytes begin with "TAG" (an ID3v1 tag), else 0.
// The stream position is left undefined.
int id3v1_tail_adjust(std::FILE* stream);

// The byte of `text` at `position`, or 255 when position is past its end.
std::uint8_t version_digit(std::string_view text, std::size_t position);

// Stores `value` big-endian at `out[0..3]`.
void put_be32(std::uint8_t* out, std::uint32_t value);

// Reads up to `count` bytes from `in` in large blocks, handing each block to
// `sink(data, size)`. Returns the number of bytes read; fewer than `count`
// means the input ended or failed (ferror tells which).
template <typename Sink>
std::uint64_t read_blocks(std::FILE* in, std::uint64_t count, Sink&& sink);

// An output file written with plain system calls, so that large blocks go
// to the file as they are. Every write, positioning and close is checked: a
// failure reports "name: error" and ends the run with -1.
class OutputFile {
 public:
  OutputFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(const void* data, std::size_t size);
  // Overwrites bytes at `position` without moving the write position.
  void write_at(std::int64_t position, const void* data, std::size_t size);
  // Closes the file; with `sync_to_disk` its data reaches the disk first.
  void close(bool sync_to_disk = false);

 private:
  [[noreturn]] void fail_write();

  int fd_;
  std::string name_;
};

// Implementation of the template above.
std::uint8_t* copy_block_buffer();

template <typename Sink>
std::uint64_t read_blocks(std::FILE* in, std::uint64_t count, Sink&& sink) {
  std::uint8_t* block = copy_block_buffer();
  std::uint64_t done = 0;
  while (done < count) {
    std::size_t want = count - done < COPY_BLOCK_SIZE ? count - done : COPY_BLOCK_SIZE;
    std::size_t got = std::fread(block, 1, want, in);
    if (got > 0) {
      sink(block, got);
      done += got;
    }
    if (got < want) break;
  }
  return done;
}

}  // namespace sonlink
