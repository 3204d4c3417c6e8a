#include "format/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

#include <array>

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

std::uint32_t crc32_of_second(std::uint32_t both, std::uint32_t first,
                              std::uint64_t second_length) {
  // The combination is linear: both = first shifted by the second's length,
  // XOR second.
  return both ^ crc32_concat(first, 0, second_length);
}

std::uint32_t crc32_without_last_byte(std::uint32_t crc, std::uint8_t last) {
  // One byte takes the register r to table[(r ^ byte) & 0xFF] ^ (r >> 8). The
  // top bytes of the 256 table entries all differ, so the register's new top
  // byte names the entry, and the entry gives back the old register.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i;
      for (int bit = 0; bit < 8; ++bit)
        r = (r & 1) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
      entries[i] = r;
    }
    return entries;
  }();
  const std::uint32_t after = ~crc;  // the register behind the last byte
  std::uint32_t index = 0;
  while (table[index] >> 24 != after >> 24)
    ++index;
  const std::uint32_t before = ((after ^ table[index]) << 8) | (index ^ last);
  return ~before;
}

}  // namespace sonlink
