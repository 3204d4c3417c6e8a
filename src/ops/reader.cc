#include "ops/reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/console.h"
#include "base/failure.h"
#include "copy/copy.h"
#include "format/checksum.h"
#include "format/id3.h"

namespace sonlink {
namespace {

// Up to `size` bytes at `position`; a read error fails with the file's name.
std::vector<std::uint8_t> read_window(const File& file, std::uint64_t position,
                                      std::uint64_t length, std::size_t size) {
  const std::size_t wanted =
      position >= length
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(size, length - position));
  std::vector<std::uint8_t> bytes(wanted);
  const ReadResult got = file.read_at(position, bytes.data(), wanted);
  if (got.error != 0) fail_system(file.name(), got.error);
  bytes.resize(got.size);
  return bytes;
}

void verify_payload_checksum(WrappedFile& wrapped, std::uint32_t stored,
                             const ReadOptions& options) {
  const std::uint64_t start = wrapped.index_start + FIRST_OFFSET_POS;
  const std::uint64_t tail_start =
      wrapped.length >= ID3V1_TAG_SIZE ? wrapped.length - ID3V1_TAG_SIZE : 0;
  const std::vector<std::uint8_t> tail =
      read_window(wrapped.file, tail_start, wrapped.length, ID3V1_TAG_SIZE);
  const std::uint64_t end = wrapped.length - id3v1_tail_size(tail);
  if (options.show_progress) err("Calculating CRC, please wait... ");
  std::uint32_t crc = range_crc32(wrapped.file, start, end);
  // A last member whose own final bytes begin with "TAG" looks like an
  // appended tag: the checksum over the whole range counts as well.
  if (crc != stored && end < wrapped.length) {
    crc = end >= start ? crc32_update(crc, tail.data(), tail.size())
                       : range_crc32(wrapped.file, start, wrapped.length);
  }
  if (crc == stored) {
    if (options.show_progress) err("OK\n");
    return;
  }
  wrapped.payload_checksum_failed = true;
  if (options.on_mismatch) {
    options.on_mismatch();
  } else {
    ask_to_continue_after_bad_checksum();
  }
}

// Between opening and locking, a finished update may have put a new file
// under the path: the opened one is then not the file to update.
void lock_for_update(const WrappedFile& wrapped, const ReadOptions& options) {
  const File& file = wrapped.file;
  const std::string& path = wrapped.path;
  int error_number = 0;
  switch (file.try_lock(error_number)) {
    case Locking::taken:
      break;
    case Locking::held_elsewhere:
      fail("Error: " + path +
           " is being changed by another sonlink; try again when it has finished!\n");
    case Locking::unavailable:
      if (!options.on_lock_unavailable) fail_system(path, error_number);
      options.on_lock_unavailable(error_number);
      break;
  }
  require_same_file(path, file.id(), path);
}

}  // namespace

void require_same_file(const std::string& path, const FileId& id, const std::string& operand) {
  if (file_id(path) != id) {
    fail("Error: " + operand + " was replaced while it was opened; try again!\n");
  }
}

void WrappedFile::require_sound() const {
  if (!decoded.damage.empty()) fail(decoded.damage);
}

void ask_to_continue_after_bad_checksum() {
  err("\nWARNING: Bad CRC. File might be damaged. Continue anyway? (y/n) ");
  if (!answer_is_yes()) throw Failure{1, {}, {}};
}

WrappedFile open_wrapped_file(const std::string& path, const ReadOptions& options) {
  WrappedFile wrapped{path, File::open_regular(path), 0, 0, {}};
  if (options.lock_for_update) lock_for_update(wrapped, options);
  wrapped.length = wrapped.file.length();
  if (wrapped.length == 0) fail("Error: file is empty!\n");

  // The scan begins ten bytes before the end of a leading ID3v2 tag.
  const std::uint32_t scan_start =
      id3v2_body_size(read_window(wrapped.file, 0, wrapped.length, ID3V2_HEADER_SIZE));
  const std::optional<std::size_t> magic =
      find_index_magic(read_window(wrapped.file, scan_start, wrapped.length, MAGIC_SCAN_BYTES));
  if (!magic) fail("Error: this is not a valid sonlink file!\n");
  wrapped.index_start = scan_start + *magic;

  const std::vector<std::uint8_t> block =
      read_window(wrapped.file, wrapped.index_start, wrapped.length, MAX_INDEX_BLOCK_SIZE);
  if (options.warn_old_format && block.size() > INDEX_FORMAT_POS && block[INDEX_FORMAT_POS] == 0) {
    err("Warning: old index version. Updating to new version...\n");
  }
  const IndexHeader header = decode_index_header(block);
  if (header.format == INDEX_FORMAT_VERSION)
    verify_payload_checksum(wrapped, header.checksum, options);
  wrapped.decoded = decode_index(block, wrapped.length - wrapped.index_start);
  return wrapped;
}

}  // namespace sonlink
