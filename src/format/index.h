// The index block behind the header tag, as one value with its encoding and
// decoding side by side. Format 1:
//
//   0   "LINK"                      magic
//   4   version digits "0" "5"      informative only
//   6   index-format byte           1 (0: old layout without the checksum)
//   7   member count N              0..255
//   8   payload CRC-32, big-endian  over the file from block offset 12 to its end
//   12  offset[0], name[0] NUL, offset[1], name[1] NUL, ..., offset[N]
//   B-4 four zero bytes
//
// Format 0 has no checksum field: its offsets start at block offset 8, and
// its offset[0] still leaves four bytes between offset[N] and member 0.
// Offsets are big-endian and count from the first byte of the block (the
// magic), wherever the block stands in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/constants.h"

namespace sonlink {

// Block offsets of the fixed fields.
constexpr std::size_t INDEX_FORMAT_POS = 6;
constexpr std::size_t MEMBER_COUNT_POS = 7;
constexpr std::size_t INDEX_CHECKSUM_POS = 8;
constexpr std::size_t FIRST_OFFSET_POS = 12;  // also where the checksummed range begins
constexpr std::size_t FORMAT0_FIRST_OFFSET_POS = 8;

// File position of the checksum field in a file written by this program.
constexpr std::uint32_t CHECKSUM_OFFSET = HEADER_TAG_SIZE + INDEX_CHECKSUM_POS;  // 468

// The fixed bytes of a block: 12 from the magic to the checksum field, the
// last offset and the 4-byte trailer. A format-0 block lacks the checksum.
constexpr std::size_t INDEX_FIXED_SIZE = 20;
constexpr std::size_t FORMAT0_FIXED_SIZE = 16;

// What an entry of a name of `name_length` bytes takes in a block: its
// offset, the name and the name's terminating NUL.
constexpr std::size_t index_entry_size(std::size_t name_length) {
  return 4 + name_length + 1;
}

// The largest block a valid file can have: 255 names of 511 bytes.
constexpr std::size_t MAX_INDEX_BLOCK_SIZE =
    INDEX_FIXED_SIZE + 255 * index_entry_size(MAX_TEXT_LENGTH);

// The scan for the magic takes at most this many steps of one to four bytes.
constexpr int MAGIC_SCAN_STEPS = 16384;
constexpr std::size_t MAGIC_SCAN_BYTES = std::size_t{MAGIC_SCAN_STEPS} * 4;

struct IndexEntry {
  std::string name;      // stored bytes, no NUL
  std::uint32_t offset;  // where the member starts, from the magic
};

struct Index {
  std::uint8_t format = INDEX_FORMAT_VERSION;
  std::uint32_t checksum = 0;  // stored payload CRC-32 (format 1)
  std::vector<IndexEntry> entries;
  std::uint32_t end_offset = 0;  // offset[N]: where the end byte stands

  int member_count() const { return static_cast<int>(entries.size()); }
  // offset[0]: where member 0 starts, or the end when there is none.
  std::uint32_t first_offset() const { return entries.empty() ? end_offset : entries[0].offset; }
  // offset[k + 1] - offset[k].
  std::uint32_t member_size(std::size_t k) const {
    return (k + 1 < entries.size() ? entries[k + 1].offset : end_offset) - entries[k].offset;
  }
};

// The fixed fields in front of the entries.
struct IndexHeader {
  std::uint8_t format = 0;
  int member_count = 0;
  std::uint32_t checksum = 0xFFFFFFFFu;  // as stored; all ones when the block ends inside it
};

// The byte of `text` at `position`, or 255 when position is past its end:
// the version digits of the block and of the header tag.
std::uint8_t version_digit(std::string_view text, std::size_t position);

// 20 + the sum over the names of index_entry_size: the size B of a
// format-1 block holding exactly these names.
std::size_t index_block_size(std::span<const std::string> names);

// The format-1 block of `index`; `block_size` is the B the file's layout
// needs (offset[0] in a new file). Fails with "Error: index build error!"
// unless the entries end exactly four bytes before it.
std::vector<std::uint8_t> encode(const Index& index, std::size_t block_size);

// The first position in `bytes` where the magic begins, found by the bounded
// scan: each step reads bytes while they match the magic and ends behind the
// first that differs (a partial match consumes the bytes that begin the
// real magic). nullopt when no step within MAGIC_SCAN_STEPS matches.
std::optional<std::size_t> find_index_magic(std::span<const std::uint8_t> bytes);

// Decodes the fixed fields of `block`, which starts at the magic and holds
// everything up to the end of the file (or MAX_INDEX_BLOCK_SIZE bytes).
// Fails for an index-format byte above 1 (a missing one counts as 255) and for
// a block that ends before the member count.
IndexHeader decode_index_header(std::span<const std::uint8_t> block);

// A decoded block. A block damaged behind its first offset still yields the
// members in front of the damage, complete with their sizes, so that a
// listing can show them before it reports the damage; one that cannot be
// read up to its first offset yields no index at all (`unreadable`).
//
// A file cut short (offsets that grow as they should but point past its end)
// is damage too; its index then holds the members that lie wholly inside,
// and `cut` the members behind them.
struct CutMember {
  std::string name;
  std::uint32_t size = 0;     // as the index gives it
  std::uint32_t missing = 0;  // of those bytes, the ones behind the end of the file
};
struct IndexDecoding {
  Index index;                 // end_offset is valid only when `damage` is empty
  std::string damage;          // the failure message, empty for a sound block
  bool unreadable = false;     // the damage (or a newer format) lies in front of member 0
  int declared_count = 0;      // the member count the block states
  std::vector<CutMember> cut;  // a file cut short: the members it cuts
  std::uint64_t missing = 0;   // a file cut short: the bytes it lacks (the end byte included)
};

// Decodes the whole block. `file_rest` is the number of file bytes from the
// magic to the end of the file: no offset may point past it. Never fails:
// what decode_index_header fails for, and any damage (the file ends inside
// the index, a name of more than 511 bytes, offsets that decrease or point
// past the end), is returned in `damage`.
IndexDecoding decode_index(std::span<const std::uint8_t> block, std::uint64_t file_rest);

// The CRC that the members of a format-1 file had when it was written, from
// its stored checksum, which covers the block's bytes from its first offset
// on (their CRC `index_crc`), then the members (`members_length` bytes) and
// the end byte, 0.
std::uint32_t stored_members_crc(std::uint32_t stored, std::uint32_t index_crc,
                                 std::uint64_t members_length);

// Fails when a wrapped file whose index block starts at `index_start` (the
// size of everything in front of it) and whose payload ends `end_offset`
// bytes behind that would reach 4 GiB, which its offsets cannot address.
void check_wrapped_size(std::uint64_t index_start, std::uint64_t end_offset);

}  // namespace sonlink
