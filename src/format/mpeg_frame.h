// MPEG audio frame headers: parsing four header bytes and finding the first
// frame of an audio stream in a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sonlink {

enum class MpegVersion : std::uint8_t { mpeg1, mpeg2, mpeg2_5 };

struct MpegFrameHeader {
  MpegVersion version;
  int layer;         // 1, 2 or 3
  int bitrate_kbps;  // never 0: free-format frames are not accepted
  int sample_rate;   // in Hz
  bool padding;
  std::uint32_t length;  // whole frame in bytes, header and padding included
};

// The largest frame any accepted header can describe (MPEG 2.5 layer II,
// 160 kbit/s at 8 kHz, with padding).
constexpr std::uint32_t MAX_MPEG_FRAME_LENGTH = 2881;

// Players give up looking for the first frame once this many bytes of other
// data lie in front of it (measured with mpg123: a frame behind 65,535 such
// bytes plays, one behind 65,536 does not).
constexpr std::size_t PLAYER_SYNC_LIMIT = 65536;

// Bytes that find_mpeg_audio needs to confirm any frame that starts before
// PLAYER_SYNC_LIMIT: the search range, the longest frame and the header
// behind it.
constexpr std::size_t AUDIO_SCAN_SIZE = PLAYER_SYNC_LIMIT + MAX_MPEG_FRAME_LENGTH + 4;

// Parses the four bytes at `bytes`. Refuses (nullopt) a missing sync word and
// every reserved value: version, layer, bitrate index 15, sample rate index 3
// and emphasis 2; also the free-format bitrate index 0, whose length the
// header does not tell.
std::optional<MpegFrameHeader> parse_mpeg_frame_header(const std::uint8_t* bytes);

// Finds the first MPEG audio frame that starts before `search_limit` in
// `data`. A frame counts only when a second header with the same version,
// layer and sample rate starts right behind it, or when it ends exactly at the
// end of `data` (the caller passes data that reaches past `search_limit` by at
// least MAX_MPEG_FRAME_LENGTH + 4 bytes unless the stream ends there). Returns
// the frame's offset, or nullopt when there is none.
std::optional<std::size_t> find_mpeg_audio(std::span<const std::uint8_t> data,
                                           std::size_t search_limit);

}  // namespace sonlink
