// The two ID3 tags a wrapped file meets: an ID3v2 tag in front (the header
// tag, or one a tag editor put there) and an ID3v1 tag appended at the end.
#pragma once

#include <cstdint>
#include <span>

namespace sonlink {

constexpr std::size_t ID3V2_HEADER_SIZE = 10;
constexpr std::size_t ID3V1_TAG_SIZE = 128;

// The synchsafe size field of an ID3v2 tag whose header starts `head` (the
// bytes behind its ten-byte header), or 0 unless `head` begins with "ID3".
// Size bytes missing from a short `head` count as zero.
std::uint32_t id3v2_body_size(std::span<const std::uint8_t> head);

// The whole length of an ID3v2 tag whose header starts `head`: header, body
// and footer, if the flags announce one; 0 unless `head` begins with "ID3".
std::uint64_t id3v2_tag_size(std::span<const std::uint8_t> head);

// 128 when `tail`, the last 128 bytes of a file, begin with "TAG" (an
// appended ID3v1 tag), else 0 (also for a file shorter than that).
std::uint32_t id3v1_tail_size(std::span<const std::uint8_t> tail);

}  // namespace sonlink
