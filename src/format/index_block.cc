/*
 * Lays out the index block in memory and guards the size its offsets can address. The builder
 * moves one cursor through the block, alternating offsets and names, and accepts only an exact
 * fit. It leaves the checksum at bytes 8 to 11 as it finds it; that value covers the bytes from 12
 * on, so it can only be computed after the build.
 */
#include "format/index_block.h"

#include <algorithm>
#include <cstring>

#include "cli/run_end.h"
#include "format/constants.h"
#include "format/stream.h"

namespace sonlink {

void check_wrapped_size(std::uint64_t end_offset) {
  if (HEADER_TAG_SIZE + end_offset + 1 > MAX_WRAPPED_FILE_SIZE) {
    fail("Error: the wrapped file would be 4 GiB or larger, more than its index can address!\n");
  }
}

std::int64_t index_block_size(std::span<const std::string> names) {
  // The 12 fixed bytes, the last offset and the 4-byte trailer make 20; two names of five
  // characters give 20 + 10 + 10 = 40.
  std::int64_t size = 20;
  for (const std::string& name : names)
    size += 4 + static_cast<std::int64_t>(name.size()) + 1;
  return size;
}

void build_index_block(std::span<std::uint8_t> buffer, std::span<const std::string> new_names,
                       std::span<const std::uint32_t> offsets, bool keep_existing,
                       int existing_count) {
  const std::size_t member_count = static_cast<std::size_t>(existing_count) + new_names.size();
  auto build_error = [] { fail("Error: index build error!\n"); };
  if (buffer.size() < FIRST_OFFSET_POS || offsets.size() < member_count + 1) build_error();

  std::memcpy(buffer.data(), INDEX_MAGIC.data(), INDEX_MAGIC.size());
  buffer[4] = version_digit(PROGRAM_VERSION, 0);
  buffer[5] = version_digit(PROGRAM_VERSION, 2);
  buffer[INDEX_FORMAT_POS] = INDEX_FORMAT_VERSION;
  buffer[MEMBER_COUNT_POS] = static_cast<std::uint8_t>(member_count);

  std::size_t p = FIRST_OFFSET_POS;
  for (std::size_t k = 0; k <= member_count; ++k) {
    // Each step checks before it moves p, so p never passes buffer.size() and this unsigned
    // subtraction cannot wrap.
    if (buffer.size() - p < 4) build_error();
    put_be32(&buffer[p], offsets[k]);
    p += 4;
    if (k == member_count) break;
    // Kept members come first in k. Without keep_existing, existing_count has to be 0, or the
    // index into new_names wraps.
    if (keep_existing && k < static_cast<std::size_t>(existing_count)) {
      auto end = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(p), buffer.end(), 0);
      if (end == buffer.end()) build_error();
      p = static_cast<std::size_t>(end - buffer.begin()) + 1;
    } else {
      const std::string& name = new_names[k - static_cast<std::size_t>(existing_count)];
      if (buffer.size() - p < name.size() + 1) build_error();
      std::memcpy(&buffer[p], name.data(), name.size());
      buffer[p + name.size()] = 0;
      p += name.size() + 1;
    }
  }
  // In the 40-byte example p goes from 12 over 22 and 32 to 36, which is 40 - 4.
  if (p != buffer.size() - INDEX_TRAILER_SIZE) build_error();
}

}  // namespace sonlink
