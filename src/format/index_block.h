// The index block behind the header tag (format 1):
//
//   0   "LINK"                      magic
//   4   version digits "0" "5"      informative only
//   6   index-format byte           1 (0: old layout without the checksum)
//   7   member count N              0..255
//   8   payload CRC-32, big-endian  over the file from block offset 12 to its end
//   12  offset[0], name[0] NUL, offset[1], name[1] NUL, ..., offset[N]
//   B-4 four zero bytes
//
// Offsets are big-endian and count from the first byte of the block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonlink {

// Block offsets of the fixed fields.
constexpr std::size_t INDEX_FORMAT_POS = 6;
constexpr std::size_t MEMBER_COUNT_POS = 7;
constexpr std::size_t INDEX_CHECKSUM_POS = 8;
constexpr std::size_t FIRST_OFFSET_POS = 12;
constexpr std::size_t INDEX_TRAILER_SIZE = 4;

// Ends the run when a wrapped file whose payload ends `end_offset` bytes
// behind the start of its index block would reach 4 GiB, which its 32-bit
// offsets cannot address.
void check_wrapped_size(std::uint64_t end_offset);

// 20 + the sum over the names of (4 + length + 1): the size of a block
// holding exactly these names.
std::int64_t index_block_size(std::span<const std::string> names);

// Fills `buffer` (zero-filled, sized B) with the block for existing_count kept
// members plus `new_names`. `offsets` holds existing_count + n + 1 final
// offsets. With keep_existing the kept members' names already stand in the
// buffer at their places. Reports "Error: index build error!" and ends the
// run unless the block ends exactly at B - 4.
void build_index_block(std::span<std::uint8_t> buffer, std::span<const std::string> new_names,
                       std::span<const std::uint32_t> offsets, bool keep_existing,
                       int existing_count);

}  // namespace sonlink
