// The fixed-size numbers of the formats this program reads and writes, each
// encoding beside its decoding: pure functions on byte buffers. Every
// multi-byte number of a wrapped file is big-endian; ID3v2 also has
// synchsafe numbers (seven bits a byte), APE tags little-endian ones, and
// UTF-16 text comes in either byte order.
#pragma once

#include <cstdint>

namespace sonlink {

// Stores `value` most significant byte first at out[0..3].
constexpr void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// The number stored most significant byte first at in[0..3].
constexpr std::uint32_t get_be32(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 |
         std::uint32_t{in[3]};
}

// The number stored most significant byte first at in[0..2] (ID3v2.2 sizes).
constexpr std::uint32_t get_be24(const std::uint8_t* in) {
  return std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]};
}

// The number stored most significant byte first at in[0..1].
constexpr std::uint16_t get_be16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] << 8 | in[1]);
}

// Stores `value` least significant byte first at out[0..1].
constexpr void put_le16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// The number stored least significant byte first at in[0..1].
constexpr std::uint16_t get_le16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[1] << 8 | in[0]);
}

// The number stored least significant byte first at in[0..3].
constexpr std::uint32_t get_le32(const std::uint8_t* in) {
  return std::uint32_t{in[3]} << 24 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[1]} << 8 |
         std::uint32_t{in[0]};
}

// The largest number a synchsafe field holds: 28 bits.
constexpr std::uint32_t MAX_SYNCHSAFE32 = (std::uint32_t{1} << 28) - 1;

// Stores the low 28 bits of `value` as an ID3v2 synchsafe number at
// out[0..3]: seven bits a byte, most significant first, bit 7 always zero.
constexpr void put_synchsafe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<std::uint8_t>(value >> (21 - 7 * i) & 0x7F);
}

// The synchsafe number at in[0..3]: b0 * 2^21 + b1 * 2^14 + b2 * 2^7 + b3.
// Bit 7 is zero in every byte of a valid one; where it is not, the bytes
// still count by that sum.
constexpr std::uint32_t get_synchsafe32(const std::uint8_t* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value = (value << 7) + in[i];
  return value;
}

}  // namespace sonlink
