#include "format/index.h"

#include "format/checksum.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/failure.h"
#include "format/coding.h"

namespace sonlink {
namespace {

std::string damaged(const char* what) {
  return std::string("Error: damaged index: ") + what + "!\n";
}

constexpr const char* ENDS_INSIDE = "the file ends inside the index";
constexpr const char* BAD_OFFSETS = "offsets decrease or point past the end of the file";

// Reads the block field by field, as the file holds it. Each read returns
// what is wrong with the field, or nullptr.
class BlockReader {
 public:
  BlockReader(std::span<const std::uint8_t> block, std::size_t pos) : block_(block), pos_(pos) {}

  // The next offset; damaged when it falls behind `previous` or points past
  // `limit`.
  const char* offset(std::uint32_t previous, std::uint64_t limit, std::uint32_t& value) {
    if (block_.size() - pos_ < 4) return ENDS_INSIDE;
    value = get_be32(&block_[pos_]);
    pos_ += 4;
    return value < previous || value > limit ? BAD_OFFSETS : nullptr;
  }

  // The next NUL-terminated name.
  const char* name(std::string& text) {
    for (;;) {
      if (pos_ == block_.size()) return ENDS_INSIDE;
      const std::uint8_t c = block_[pos_++];
      if (c == 0) return nullptr;
      if (text.size() == MAX_TEXT_LENGTH) return "a stored name is longer than 511 bytes";
      text.push_back(static_cast<char>(c));
    }
  }

 private:
  std::span<const std::uint8_t> block_;
  std::size_t pos_;
};

// The members behind the first one that runs past the end of the file, read
// on from the entry of member `k` (whose offset is `offset`, as far as it
// reaches). Empty when the rest of the index is damaged otherwise.
std::vector<CutMember> cut_members(BlockReader reader, int k, int count, std::string name,
                                   std::uint32_t offset, std::uint64_t file_rest) {
  std::vector<CutMember> cut;
  std::uint32_t next = 0;
  for (;;) {
    if (reader.offset(offset, UINT32_MAX, next) != nullptr) return {};
    const std::uint32_t size = next - offset;
    const std::uint64_t inside =
        file_rest > offset ? std::min<std::uint64_t>(file_rest - offset, size) : 0;
    cut.push_back(CutMember{std::move(name), size, static_cast<std::uint32_t>(size - inside)});
    offset = next;
    if (++k == count) return cut;
    name.clear();
    if (reader.name(name) != nullptr) return {};
  }
}

// What keeps the fixed fields of `block` from being read, or empty; `header`
// gets what they hold.
std::string header_problem(std::span<const std::uint8_t> block, IndexHeader& header) {
  header.format = block.size() > INDEX_FORMAT_POS ? block[INDEX_FORMAT_POS] : 255;
  if (header.format > INDEX_FORMAT_VERSION) {
    return "Error: This version of sonlink is too old for this file.\nGet the latest version at " +
           std::string(PROGRAM_HOME_PAGE) + "!\n";
  }
  if (block.size() <= MEMBER_COUNT_POS) return damaged(ENDS_INSIDE);
  header.member_count = block[MEMBER_COUNT_POS];
  if (header.format == INDEX_FORMAT_VERSION && block.size() >= FIRST_OFFSET_POS) {
    header.checksum = get_be32(&block[INDEX_CHECKSUM_POS]);
  }
  return {};
}

}  // namespace

std::uint8_t version_digit(std::string_view text, std::size_t position) {
  return position < text.size() ? static_cast<std::uint8_t>(text[position]) : 255;
}

std::size_t index_block_size(std::span<const std::string> names) {
  std::size_t size = INDEX_FIXED_SIZE;
  for (const std::string& name : names)
    size += index_entry_size(name.size());
  return size;
}

std::vector<std::uint8_t> encode(const Index& index, std::size_t block_size) {
  std::size_t needed = INDEX_FIXED_SIZE;
  for (const IndexEntry& entry : index.entries)
    needed += index_entry_size(entry.name.size());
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
    p += index_entry_size(entry.name.size());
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
  if (std::string problem = header_problem(block, header); !problem.empty()) fail(problem);
  return header;
}

IndexDecoding decode_index(std::span<const std::uint8_t> block, std::uint64_t file_rest) {
  IndexDecoding result;
  IndexHeader header;
  result.damage = header_problem(block, header);
  if (!result.damage.empty()) {
    result.unreadable = true;
    return result;
  }
  Index& index = result.index;
  index.format = header.format;
  index.checksum = header.checksum;
  result.declared_count = header.member_count;
  const std::size_t first = header.format == 0 ? FORMAT0_FIRST_OFFSET_POS : FIRST_OFFSET_POS;
  // A block cut short by the end of the file has no fields behind it.
  BlockReader reader(block, std::min(first, block.size()));
  std::uint32_t offset = 0;
  if (const char* problem = reader.offset(0, file_rest, offset)) {
    result.damage = damaged(problem);
    result.unreadable = true;
    return result;
  }
  for (int k = 0; k < header.member_count; ++k) {
    std::string name;
    if (const char* problem = reader.name(name)) {
      result.damage = damaged(problem);
      break;
    }
    // Where an offset points past the end, the rest of the index may still
    // be sound: a file cut short.
    const BlockReader at_offset = reader;
    std::uint32_t next = 0;
    if (const char* problem = reader.offset(offset, file_rest, next)) {
      result.damage = damaged(problem);
      if (next > file_rest && next >= offset) {
        result.cut =
            cut_members(at_offset, k, header.member_count, std::move(name), offset, file_rest);
      }
      break;
    }
    index.entries.push_back(IndexEntry{std::move(name), offset});
    offset = next;
  }
  index.end_offset = offset;
  if (!result.cut.empty()) result.missing = 1;  // the end byte
  for (const CutMember& member : result.cut)
    result.missing += member.missing;
  return result;
}

std::uint32_t stored_members_crc(std::uint32_t stored, std::uint32_t index_crc,
                                 std::uint64_t members_length) {
  return crc32_of_second(crc32_without_last_byte(stored, 0), index_crc, members_length);
}

void check_wrapped_size(std::uint64_t index_start, std::uint64_t end_offset) {
  if (index_start + end_offset + 1 > MAX_WRAPPED_FILE_SIZE) {
    fail("Error: the wrapped file would be 4 GiB or larger, more than its index can address!\n");
  }
}

}  // namespace sonlink
