// The payload checksum: the standard CRC-32 (IEEE 802.3, as in gzip and PNG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace sonlink {

// Extends `crc` (0 for an empty range) over `size` bytes of `data`.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

// CRC-32 of the stream's bytes from `start` up to `end` (exclusive), read in
// large blocks; 0 when start >= end. A failed positioning reports "fseek"
// and ends the run.
std::uint32_t range_crc32(std::FILE* stream, std::uint64_t start, std::uint64_t end);

}  // namespace sonlink
