#include "format/checksum.h"

#include <libdeflate.h>

#include <array>

namespace sonlink {
namespace {

// The CRC polynomial, bit-reflected: bit 31 holds the coefficient of x^0.
constexpr std::uint32_t POLYNOMIAL = 0xEDB88320;

// a(x) b(x) modulo the polynomial, both reflected.
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ POLYNOMIAL : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial for k = 0..63.
constexpr std::array<std::uint32_t, 64> SQUARES = [] {
  std::array<std::uint32_t, 64> squares{};
  std::uint32_t p = 1u << 30;  // x^1
  for (std::uint32_t& square : squares) {
    square = p;
    p = multiply(p, p);
  }
  return squares;
}();

// x^(8n) modulo the polynomial: appending n zero bytes multiplies by it.
std::uint32_t shift_for_bytes(std::uint64_t n) {
  std::uint32_t p = 1u << 31;  // x^0
  for (std::size_t k = 3; n != 0 && k < SQUARES.size(); n >>= 1, ++k) {
    if ((n & 1) != 0) p = multiply(SQUARES[k], p);
  }
  return p;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second,
                            std::uint64_t second_length) {
  return multiply(shift_for_bytes(second_length), first) ^ second;
}

}  // namespace sonlink
