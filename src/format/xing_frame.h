// The frames a book for players begins with: one MPEG audio frame carrying a
// "Xing" header (the whole stream's frame count, byte count and seek table),
// and silent frames of the same header behind it, so that players take the
// stream for audio from its first frame on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/mpeg_frame.h"

namespace sonlink {

using FrameHeaderBytes = std::array<std::uint8_t, 4>;

// Silent frames behind the Xing frame: some players recognise an MPEG stream
// only after seven frames in a row.
constexpr int SILENT_FRAME_COUNT = 6;

constexpr std::size_t XING_TOC_SIZE = 100;
using XingToc = std::array<std::uint8_t, XING_TOC_SIZE>;

// "Xing", flags, frame count, byte count, TOC and quality.
constexpr std::size_t XING_DATA_SIZE = 4 + 4 + 4 + 4 + XING_TOC_SIZE + 4;

// The bytes of side information in front of the Xing data (none of it used).
std::size_t xing_side_info_size(const MpegFrameHeader& header);

// The header an encoder puts into a stream's first frame: LAME's "Info"
// (constant bitrate) or "Xing" (variable), or Fraunhofer's "VBRI".
enum class EncoderTag : std::uint8_t { none, info, xing, vbri };

// The encoder header of the frame that `frame` begins with (as much of the
// frame as there is).
EncoderTag encoder_tag(std::span<const std::uint8_t> frame);

// The header of the Xing frame and the silent frames, made from the stream's
// first frame header `first`: no CRC, no padding, mode extension and private
// bit 0, everything else kept. The bitrate is kept when `keep_bitrate` is set
// and its frame holds the Xing data and is at most `longest` bytes long;
// otherwise it is the lowest whose frame holds the data. nullopt when `first`
// is no valid header.
std::optional<FrameHeaderBytes> xing_frame_header(const FrameHeaderBytes& first, bool keep_bitrate,
                                                  std::uint32_t longest);

struct XingCounts {
  std::uint64_t frames = 0;  // every frame behind the Xing frame
  std::uint64_t bytes = 0;   // from the Xing frame's first byte to the last frame's end
  XingToc toc{};
};

// The whole Xing frame for `header` (a frame of its length). A byte count
// that would put the four bytes "LINK" into the frame is left out (and its
// flag cleared), so that no reader scanning for the index block's magic
// stops there; frame counts cannot spell it.
std::vector<std::uint8_t> xing_frame(const FrameHeaderBytes& header, const XingCounts& counts);

// A frame of `header`'s length whose bytes behind the header are zero.
std::vector<std::uint8_t> silent_frame(const FrameHeaderBytes& header);

// The seek table: entry i is the position, in 256ths of `bytes`, of the frame
// that plays at i percent of `frames`. `points` are frames of the stream in
// increasing order (position from the Xing frame, frames in front of it);
// between them positions are interpolated.
XingToc xing_toc(std::span<const WalkPoint> points, std::uint64_t frames, std::uint64_t bytes);

}  // namespace sonlink
