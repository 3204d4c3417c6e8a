#include "format/mpeg_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sonlink {
namespace {

using BitrateRow = std::array<std::uint16_t, 15>;

// Bitrates in kbit/s by bitrate index (0, free format, left as 0).
constexpr BitrateRow MPEG1_LAYER1 = {0,   32,  64,  96,  128, 160, 192, 224,
                                     256, 288, 320, 352, 384, 416, 448};
constexpr BitrateRow MPEG1_LAYER2 = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 160, 192, 224, 256, 320, 384};
constexpr BitrateRow MPEG1_LAYER3 = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
constexpr BitrateRow MPEG2_LAYER1 = {0,   32,  48,  56,  64,  80,  96, 112,
                                     128, 144, 160, 176, 192, 224, 256};
constexpr BitrateRow MPEG2_LAYER23 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

constexpr std::array<int, 3> MPEG1_RATES = {44100, 48000, 32000};

const BitrateRow& bitrate_row(MpegVersion version, int layer) {
  if (version == MpegVersion::mpeg1) {
    return layer == 1 ? MPEG1_LAYER1 : layer == 2 ? MPEG1_LAYER2 : MPEG1_LAYER3;
  }
  return layer == 1 ? MPEG2_LAYER1 : MPEG2_LAYER23;
}

bool same_stream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

}  // namespace

std::optional<MpegFrameHeader> parse_mpeg_frame_header(const std::uint8_t* bytes) {
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version_bits = (bytes[1] >> 3) & 3;
  const int layer_bits = (bytes[1] >> 1) & 3;
  const int bitrate_index = bytes[2] >> 4;
  const int rate_index = (bytes[2] >> 2) & 3;
  const int emphasis = bytes[3] & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3 || emphasis == 2) {
    return std::nullopt;
  }

  MpegFrameHeader h{};
  h.version = version_bits == 3   ? MpegVersion::mpeg1
              : version_bits == 2 ? MpegVersion::mpeg2
                                  : MpegVersion::mpeg2_5;
  h.layer = 4 - layer_bits;
  h.bitrate_kbps = bitrate_row(h.version, h.layer)[bitrate_index];
  h.sample_rate = MPEG1_RATES[rate_index] >> (h.version == MpegVersion::mpeg1   ? 0
                                              : h.version == MpegVersion::mpeg2 ? 1
                                                                                : 2);
  h.padding = (bytes[2] & 2) != 0;

  const std::uint32_t bits_per_second = static_cast<std::uint32_t>(h.bitrate_kbps) * 1000;
  const auto rate = static_cast<std::uint32_t>(h.sample_rate);
  if (h.layer == 1) {
    // 384 samples in slots of four bytes.
    h.length = (12 * bits_per_second / rate + (h.padding ? 1 : 0)) * 4;
  } else {
    // 1152 samples, or 576 for layer III outside MPEG 1; one-byte slots.
    const std::uint32_t bytes_per_sample_rate =
        h.layer == 3 && h.version != MpegVersion::mpeg1 ? 72 : 144;
    h.length = bytes_per_sample_rate * bits_per_second / rate + (h.padding ? 1 : 0);
  }
  return h;
}

std::optional<std::size_t> find_mpeg_audio(std::span<const std::uint8_t> data,
                                           std::size_t search_limit) {
  if (data.size() < 4) return std::nullopt;
  const std::size_t last_start = std::min(search_limit, data.size() - 3);
  for (std::size_t at = 0; at < last_start; ++at) {
    // Every frame begins with a 0xFF byte: jump to the next one.
    const void* sync = std::memchr(&data[at], 0xFF, last_start - at);
    if (sync == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - data.data());
    const auto first = parse_mpeg_frame_header(&data[at]);
    if (!first) continue;
    const std::size_t next = at + first->length;
    if (next == data.size()) return at;
    if (next + 4 > data.size()) continue;
    const auto second = parse_mpeg_frame_header(&data[next]);
    if (second && same_stream(*first, *second)) return at;
  }
  return std::nullopt;
}

}  // namespace sonlink
