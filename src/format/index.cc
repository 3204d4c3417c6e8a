#include "format/index.h"

#include <cstring>

#include "base/failure.h"
#include "format/coding.h"

namespace sonlink {
namespace {

[[noreturn]] void fail_damaged(const char* what) {
  fail(std::string("Error: damaged index: ") + what + "!\n");
}

// Reads the block field by field, as the file holds it.
class BlockReader {
 public:
  BlockReader(std::span<const std::uint8_t> block, std::size_t pos) : block_(block), pos_(pos) {}

  // The next offset; it must not fall behind `previous` nor point past `limit`.
  std::uint32_t offset(std::uint32_t previous, std::uint64_t limit) {
    if (block_.size() - pos_ < 4) fail_damaged("the file ends inside the index");
    const std::uint32_t value = get_be32(&block_[pos_]);
    pos_ += 4;
    if (value < previous || value > limit) {
      fail_damaged("offsets decrease or point past the end of the file");
    }
    return value;
  }

  // The next NUL-terminated name.
  std::string name() {
    std::string text;
    for (;;) {
      if (pos_ == block_.size()) fail_damaged("the file ends inside the index");
      const std::uint8_t c = block_[pos_++];
      if (c == 0) return text;
      if (text.size() == MAX_TEXT_LENGTH) fail_damaged("a stored name is longer than 511 bytes");
      text.push_back(static_cast<char>(c));
    }
  }

 private:
  std::span<const std::uint8_t> block_;
  std::size_t pos_;
};

}  // namespace

std::uint8_t version_digit(std::string_view text, std::size_t position) {
  return position < text.size() ? static_cast<std::uint8_t>(text[position]) : 255;
}

std::size_t index_block_size(std::span<const std::string> names) {
  std::size_t size = INDEX_FIXED_SIZE;
  for (const std::string& name : names)
    size += 4 + name.size() + 1;
  return size;
}

std::vector<std::uint8_t> encode(const Index& index, std::size_t block_size) {
  std::size_t needed = INDEX_FIXED_SIZE;
  for (const IndexEntry& entry : index.entries)
    needed += 4 + entry.name.size() + 1;
  if (needed != block_size) fail("Error: index build error!\n");

  std::vector<std::uint8_t> block(block_size, 0);
  std::memcpy(block.data(), INDEX_MAGIC.data(), INDEX_MAGIC.size());
  block[4] = version_digit(PROGRAM_VERSION, 0);
  block[5] = version_digit(PROGRAM_VERSION, 2);
  block[INDEX_FORMAT_POS] = INDEX_FORMAT_VERSION;
  block[MEMBER_COUNT_POS] = static_cast<std::uint8_t>(index.entries.size());
  put_be32(&block[INDEX_CHECKSUM_POS], index.checksum);
  std::size_t p = FIRST_OFFSET_POS;
  for (const IndexEntry& entry : index.entries) {
    put_be32(&block[p], entry.offset);
    std::memcpy(&block[p + 4], entry.name.data(), entry.name.size());
    p += 4 + entry.name.size() + 1;
  }
  put_be32(&block[p], index.end_offset);
  return block;  // the trailer stays zero
}

std::optional<std::size_t> find_index_magic(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  for (int step = 0; step < MAGIC_SCAN_STEPS; ++step) {
    const std::size_t start = pos;
    std::size_t matched = 0;
    while (matched < INDEX_MAGIC.size()) {
      if (pos == bytes.size()) return std::nullopt;  // every further step fails the same way
      if (bytes[pos++] != static_cast<std::uint8_t>(INDEX_MAGIC[matched])) break;
      ++matched;
    }
    if (matched == INDEX_MAGIC.size()) return start;
  }
  return std::nullopt;
}

IndexHeader decode_index_header(std::span<const std::uint8_t> block) {
  IndexHeader header;
  header.format = block.size() > INDEX_FORMAT_POS ? block[INDEX_FORMAT_POS] : 255;
  if (header.format > INDEX_FORMAT_VERSION) {
    fail("Error: This version of sonlink is too old for this file.\nGet the latest version at " +
         std::string(PROGRAM_HOME_PAGE) + "!\n");
  }
  if (block.size() <= MEMBER_COUNT_POS) fail_damaged("the file ends inside the index");
  header.member_count = block[MEMBER_COUNT_POS];
  if (header.format == INDEX_FORMAT_VERSION && block.size() >= FIRST_OFFSET_POS) {
    header.checksum = get_be32(&block[INDEX_CHECKSUM_POS]);
  }
  return header;
}

IndexDecoding decode_index(std::span<const std::uint8_t> block, std::uint64_t file_rest) {
  const IndexHeader header = decode_index_header(block);
  IndexDecoding result;
  Index& index = result.index;
  index.format = header.format;
  index.checksum = header.checksum;
  result.declared_count = header.member_count;
  const std::size_t first = header.format == 0 ? FORMAT0_FIRST_OFFSET_POS : FIRST_OFFSET_POS;
  // A block cut short by the end of the file has no fields behind it.
  BlockReader reader(block, std::min(first, block.size()));
  std::uint32_t offset = reader.offset(0, file_rest);
  try {
    for (int k = 0; k < header.member_count; ++k) {
      std::string name = reader.name();
      const std::uint32_t next = reader.offset(offset, file_rest);
      index.entries.push_back(IndexEntry{std::move(name), offset});
      offset = next;
    }
  } catch (Failure& damage) {
    result.damage = std::move(damage.message);
  }
  index.end_offset = offset;
  return result;
}

Index decode(std::span<const std::uint8_t> block, std::uint64_t file_rest) {
  IndexDecoding decoded = decode_index(block, file_rest);
  if (!decoded.damage.empty()) fail(decoded.damage);
  return std::move(decoded.index);
}

void check_wrapped_size(std::uint64_t end_offset) {
  if (HEADER_TAG_SIZE + end_offset + 1 > MAX_WRAPPED_FILE_SIZE) {
    fail("Error: the wrapped file would be 4 GiB or larger, more than its index can address!\n");
  }
}

}  // namespace sonlink
