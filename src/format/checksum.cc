#include "format/checksum.h"

#include <libdeflate.h>

#include <algorithm>

#include "cli/run_end.h"
#include "format/stream.h"

namespace sonlink {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

std::uint32_t range_crc32(std::FILE* stream, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return 0;
  if (fseeko(stream, static_cast<off_t>(start), SEEK_SET) != 0) fail_system("fseek");
  std::uint32_t crc = 0;
  auto extend = [&](const std::uint8_t* data, std::size_t size) {
    crc = crc32_update(crc, data, size);
  };
  // Read up to a block boundary first, so that every later read is aligned in the file.
  const std::uint64_t head =
      std::min<std::uint64_t>(end - start, COPY_BLOCK_SIZE - start % COPY_BLOCK_SIZE);
  if (read_blocks(stream, head, extend) == head) read_blocks(stream, end - start - head, extend);
  return crc;
}

}  // namespace sonlink
