/*
 * Recognises the encoder header in a stream's first frame and builds the leading frames for a new
 * one. xing_frame_header settles four header bytes whose frame has room for the data, silent_frame
 * turns them into a zero-filled frame, and xing_frame writes the counts and the table from
 * xing_toc into such a frame. Its writes are not checked against the frame's length, so the header
 * given to it must come from xing_frame_header or describe a frame at least as long as that one
 * requires.
 */
#include "format/xing_frame.h"

#include <algorithm>
#include <string_view>

#include "format/coding.h"
#include "format/constants.h"

namespace sonlink {
namespace {

constexpr std::uint32_t XING_FRAMES_FLAG = 0x1;
constexpr std::uint32_t XING_BYTES_FLAG = 0x2;
constexpr std::uint32_t XING_TOC_FLAG = 0x4;
constexpr std::uint32_t XING_QUALITY_FLAG = 0x8;

// An invalid header counts as length 0, which fails the size comparisons in xing_frame_header.
std::uint32_t frame_length(const FrameHeaderBytes& header) {
  const auto parsed = parse_mpeg_frame_header(header.data());
  return parsed ? parsed->length : 0;
}

// Searches at every offset, because the magic can also straddle the two numbers: a frame count
// ending in 0x4C followed by a byte count starting 0x49 0x4E 0x4B spells "LINK".
bool spells_magic(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  return text.find(INDEX_MAGIC) != std::string_view::npos;
}

// The size is compared first, so a frame cut short gives false and is not read past its end.
bool holds_text(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where a "VBRI" header stands, whatever the frame's mode.
constexpr std::size_t VBRI_OFFSET = 4 + 32;

}  // namespace

EncoderTag encoder_tag(std::span<const std::uint8_t> frame) {
  const auto header = frame.size() >= 4 ? parse_mpeg_frame_header(frame.data()) : std::nullopt;
  if (!header) return EncoderTag::none;
  // For MPEG-1 stereo this is 4 + 32 = 36, the same place as VBRI_OFFSET; for MPEG-1 mono it is
  // 21, so the two places have to be looked at separately.
  const std::size_t at = 4 + xing_side_info_size(*header);
  if (holds_text(frame, at, "Xing")) return EncoderTag::xing;
  if (holds_text(frame, at, "Info")) return EncoderTag::info;
  if (holds_text(frame, VBRI_OFFSET, "VBRI")) return EncoderTag::vbri;
  return EncoderTag::none;
}

std::size_t xing_side_info_size(const MpegFrameHeader& header) {
  if (header.version == MpegVersion::mpeg1) return header.mono ? 17 : 32;
  return header.mono ? 9 : 17;
}

std::optional<FrameHeaderBytes> xing_frame_header(const FrameHeaderBytes& first, bool keep_bitrate,
                                                  std::uint32_t longest) {
  const auto parsed = parse_mpeg_frame_header(first.data());
  if (!parsed) return std::nullopt;
  // MPEG-1 stereo needs 4 + 32 + 120 = 156 bytes.
  const std::size_t needed = 4 + xing_side_info_size(*parsed) + XING_DATA_SIZE;
  FrameHeaderBytes header = first;
  // A CRC would stand between the header and the side information and shift the data away from the
  // offset that xing_frame writes to and encoder_tag reads from.
  header[1] |= 0x01;                                        // no CRC
  header[2] = static_cast<std::uint8_t>(header[2] & 0xFC);  // no padding, private bit 0
  header[3] = static_cast<std::uint8_t>(header[3] & 0xCF);  // mode extension 0
  if (keep_bitrate) {
    const std::uint32_t length = frame_length(header);
    if (length >= needed && length <= longest) return header;
  }
  // Bitrate index 0 means free format and 15 is invalid, so 1 to 14 are tried from the lowest up.
  // MPEG-1 Layer III stereo at 44.1 kHz gives 104, 130 and then 156 bytes, so index 3 is taken.
  // `longest` does not limit this search.
  for (int index = 1; index < 15; ++index) {
    header[2] = static_cast<std::uint8_t>((header[2] & 0x0F) | index << 4);
    if (frame_length(header) >= needed) return header;
  }
  return std::nullopt;  // no layer has frames this short at its highest bitrate
}

std::vector<std::uint8_t> xing_frame(const FrameHeaderBytes& header, const XingCounts& counts) {
  std::vector<std::uint8_t> frame = silent_frame(header);
  const auto parsed = parse_mpeg_frame_header(header.data());
  std::uint8_t* out = frame.data() + 4 + xing_side_info_size(*parsed);
  std::uint8_t numbers[8];
  put_be32(numbers, static_cast<std::uint32_t>(counts.frames));
  put_be32(numbers + 4, static_cast<std::uint32_t>(counts.bytes));
  // Both numbers are tested together as they will stand in the frame, one right behind the other.
  const bool with_bytes = !spells_magic(numbers, sizeof numbers);
  std::copy_n("Xing", 4, out);
  put_be32(out + 4, XING_FRAMES_FLAG | (with_bytes ? XING_BYTES_FLAG : 0) | XING_TOC_FLAG |
                        XING_QUALITY_FLAG);
  out += 8;
  // Without the byte count the table moves up by four bytes; the frame keeps its length, and the
  // spare bytes stay zero.
  const std::size_t numbers_size = with_bytes ? 8 : 4;
  out = std::copy_n(numbers, numbers_size, out);
  out = std::copy(counts.toc.begin(), counts.toc.end(), out);
  put_be32(out, 0);  // quality
  return frame;
}

// `header` must be valid: its length sizes the vector, and the four bytes are copied in unchecked.
std::vector<std::uint8_t> silent_frame(const FrameHeaderBytes& header) {
  std::vector<std::uint8_t> frame(frame_length(header), 0);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}

XingToc xing_toc(std::span<const WalkPoint> points, std::uint64_t frames, std::uint64_t bytes) {
  XingToc toc{};
  if (frames == 0 || bytes == 0 || points.empty()) return toc;
  std::size_t k = 0;  // the last point at or in front of the wanted frame
  for (std::size_t i = 0; i < XING_TOC_SIZE; ++i) {
    const double wanted = static_cast<double>(frames) * static_cast<double>(i) / 100.0;
    // The wanted frame grows with i, so k moves forward only and the points are walked once for
    // the whole table.
    while (k + 1 < points.size() && static_cast<double>(points[k + 1].frames) <= wanted)
      ++k;
    const WalkPoint& from = points[k];
    // Behind the last point the stream runs on to its end.
    const WalkPoint to = k + 1 < points.size() ? points[k + 1] : WalkPoint{bytes, frames};
    double position = static_cast<double>(from.position);
    // Leaves the position at `from` when the wanted frame lies in front of the first point, or
    // when both points have the same frame count, which would divide by zero. With 1000 frames,
    // 400000 bytes and points at frame 0, byte 0 and frame 500, byte 100000, entry 25 wants frame
    // 250, gets byte 50000 and becomes 32.
    if (to.frames > from.frames && wanted > static_cast<double>(from.frames)) {
      position += static_cast<double>(to.position - from.position) *
                  (wanted - static_cast<double>(from.frames)) /
                  static_cast<double>(to.frames - from.frames);
    }
    const double entry = position * 256.0 / static_cast<double>(bytes);
    // Clamped before the cast, since converting a double outside the range of the byte is
    // undefined.
    toc[i] = static_cast<std::uint8_t>(std::clamp(entry, 0.0, 255.0));
  }
  return toc;
}

}  // namespace sonlink
