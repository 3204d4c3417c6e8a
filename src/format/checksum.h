// The payload checksum: the standard CRC-32 (IEEE 802.3, as in gzip and PNG).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonlink {

// Extends `crc` (0 for an empty range) over `size` bytes of `data`.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

// The CRC of two ranges one behind the other, from the CRC of each and the
// length of the second: what lets ranges be checksummed apart.
std::uint32_t crc32_concat(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

// The CRC of the second of two ranges, from the CRC of both together, the
// CRC of the first and the length of the second: crc32_concat undone.
std::uint32_t crc32_of_second(std::uint32_t both, std::uint32_t first, std::uint64_t second_length);

// The CRC of a range without its last byte, from the CRC of the whole range
// and that byte.
std::uint32_t crc32_without_last_byte(std::uint32_t crc, std::uint8_t last);

}  // namespace sonlink
