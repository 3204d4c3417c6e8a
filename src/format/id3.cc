#include "format/id3.h"

namespace sonlink {
namespace {

bool starts_id3v2(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3';
}

}  // namespace

std::uint32_t id3v2_body_size(std::span<const std::uint8_t> head) {
  if (!starts_id3v2(head)) return 0;
  std::uint32_t size = 0;
  for (std::size_t i = 6; i < ID3V2_HEADER_SIZE; ++i)
    size = (size << 7) + (i < head.size() ? head[i] : 0u);
  return size;
}

std::uint64_t id3v2_tag_size(std::span<const std::uint8_t> head) {
  if (!starts_id3v2(head)) return 0;
  const bool footer = head.size() > 5 && (head[5] & 0x10) != 0;
  return ID3V2_HEADER_SIZE + std::uint64_t{id3v2_body_size(head)} + (footer ? 10 : 0);
}

std::uint32_t id3v1_tail_size(std::span<const std::uint8_t> tail) {
  const bool tagged =
      tail.size() == ID3V1_TAG_SIZE && tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G';
  return tagged ? static_cast<std::uint32_t>(ID3V1_TAG_SIZE) : 0;
}

}  // namespace sonlink
