#include "format/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

namespace sonlink {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

std::uint32_t crc32_concat(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  // zlib takes the length as z_off_t, which is 32 bits wide on some systems.
  // Appending zero bytes only shifts the first CRC, so long ranges are
  // shifted in pieces.
  constexpr std::uint64_t PIECE = std::uint64_t{1} << 30;
  uLong crc = first;
  for (; second_length > PIECE; second_length -= PIECE)
    crc = ::crc32_combine(crc, 0, static_cast<z_off_t>(PIECE));
  return static_cast<std::uint32_t>(
      ::crc32_combine(crc, second, static_cast<z_off_t>(second_length)));
}

}  // namespace sonlink
