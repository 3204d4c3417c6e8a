// Big-endian numbers in byte buffers, as every multi-byte number of a
// wrapped file is stored.
#pragma once

#include <cstdint>

namespace sonlink {

// Stores `value` most significant byte first at out[0..3].
inline void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// The number stored most significant byte first at in[0..3].
inline std::uint32_t get_be32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
         std::uint32_t{in[3]};
}

}  // namespace sonlink
