#include "format/checksum.h"

#include <libdeflate.h>

namespace sonlink {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace sonlink
