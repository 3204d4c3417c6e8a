#include "format/checksum.h"

#include <libdeflate.h>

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
  read_blocks(stream, end - start, [&](const std::uint8_t* data, std::size_t size) {
    crc = crc32_update(crc, data, size);
  });
  return crc;
}

}  // namespace sonlink
