/*
 * Decodes MPEG audio headers and uses the frame lengths they give to find and follow a stream. A
 * lone header pattern can turn up in any data, so both searches accept a candidate only with
 * support from what follows it: a matching header or the exact end of the data. FrameWalk
 * alternates between two states, following frames while synced_ is set and calling search when it
 * is not. Positions inside a piece are relative, and position_ turns them into stream positions,
 * so a walk can resume with the next piece.
 */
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

// MPEG 2 and 2.5 share their rows, and there layers II and III share one as well. The rows end at
// index 14, so index 15 must be refused before the lookup.
const BitrateRow& bitrate_row(MpegVersion version, int layer) {
  if (version == MpegVersion::mpeg1) {
    return layer == 1 ? MPEG1_LAYER1 : layer == 2 ? MPEG1_LAYER2 : MPEG1_LAYER3;
  }
  return layer == 1 ? MPEG2_LAYER1 : MPEG2_LAYER23;
}

}  // namespace

bool same_stream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate &&
         a.mono == b.mono;
}

// Bytes FF FB 90 00 give version bits 3 (MPEG 1), layer bits 1 (layer III), bitrate index 9 (128
// kbit/s) and rate index 0 (44100 Hz). The length is 144 * 128000 / 44100 = 417 bytes, or 418 with
// the padding bit set.
std::optional<MpegFrameHeader> parse_mpeg_frame_header(const std::uint8_t* bytes,
                                                       std::uint32_t free_length) {
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version_bits = (bytes[1] >> 3) & 3;
  const int layer_bits = (bytes[1] >> 1) & 3;
  const int bitrate_index = bytes[2] >> 4;
  const int rate_index = (bytes[2] >> 2) & 3;
  const int emphasis = bytes[3] & 3;
  if (version_bits == 1 || layer_bits == 0 || (bitrate_index == 0 && free_length == 0) ||
      bitrate_index == 15 || rate_index == 3 || emphasis == 2) {
    return std::nullopt;
  }

  MpegFrameHeader h{};
  h.version = version_bits == 3   ? MpegVersion::mpeg1
              : version_bits == 2 ? MpegVersion::mpeg2
                                  : MpegVersion::mpeg2_5;
  h.layer = 4 - layer_bits;
  h.bitrate_kbps = bitrate_row(h.version, h.layer)[bitrate_index];
  // SAMPLE_RATES holds three rates for each version, so the version picks the group and the header
  // bits the place in it.
  h.rate_index = rate_index + (h.version == MpegVersion::mpeg1   ? 0
                               : h.version == MpegVersion::mpeg2 ? 3
                                                                 : 6);
  h.sample_rate = SAMPLE_RATES[static_cast<std::size_t>(h.rate_index)];
  h.samples = h.layer == 1 ? 384 : h.layer == 3 && h.version != MpegVersion::mpeg1 ? 576 : 1152;
  h.mono = (bytes[3] >> 6) == 3;
  h.padding = (bytes[2] & 2) != 0;
  // Bytes per frame for each bit per second of the bitrate, times the rate.
  const std::uint32_t bytes_per_bit_rate = h.layer == 1                                      ? 48
                                           : h.layer == 3 && h.version != MpegVersion::mpeg1 ? 72
                                                                                             : 144;
  const auto rate = static_cast<std::uint32_t>(h.sample_rate);

  if (bitrate_index == 0) {
    h.free_format = true;
    h.length = free_length + (h.padding ? (h.layer == 1 ? 4 : 1) : 0);
    if (h.length > MAX_MPEG_FRAME_LENGTH) return std::nullopt;
    const std::uint64_t per_kbps = std::uint64_t{bytes_per_bit_rate} * 1000;
    // Inverts the length formula, rounding to the nearest kbit/s: 417 bytes of MPEG 1 layer III at
    // 44100 Hz give 128. The lower bound keeps very short frames from showing 0.
    h.bitrate_kbps = std::max<int>(
        1, static_cast<int>((std::uint64_t{free_length} * rate + per_kbps / 2) / per_kbps));
    return h;
  }

  const std::uint32_t bits_per_second = static_cast<std::uint32_t>(h.bitrate_kbps) * 1000;
  if (h.layer == 1) {
    // 384 samples in slots of four bytes.
    h.length = (12 * bits_per_second / rate + (h.padding ? 1 : 0)) * 4;
  } else {
    // 1152 samples, or 576 for layer III outside MPEG 1; one-byte slots.
    h.length = bytes_per_bit_rate * bits_per_second / rate + (h.padding ? 1 : 0);
  }
  return h;
}

std::uint32_t free_format_length(std::span<const std::uint8_t> data, std::size_t at) {
  if (at + 4 > data.size() || (data[at + 2] & 0xF0) != 0) return 0;
  // The 1 only makes the parser accept bitrate index 0; the length and bitrate it yields here mean
  // nothing and are not used.
  const auto first = parse_mpeg_frame_header(&data[at], 1);
  if (!first) return 0;
  const std::uint32_t padding = first->padding ? (first->layer == 1 ? 4 : 1) : 0;
  // The shortest free-format frame holds its header and side information.
  const std::size_t end = std::min<std::size_t>(data.size() - 3, at + MAX_MPEG_FRAME_LENGTH + 1);
  for (std::size_t next = at + 4 + 32 + padding; next < end; ++next) {
    if (data[next] != 0xFF || (data[next + 2] & 0xF0) != 0) continue;
    const auto second = parse_mpeg_frame_header(&data[next], 1);
    // If the first frame is padded layer III and the next header stands 1045 bytes on, the result
    // is 1044.
    if (second && same_stream(*first, *second))
      return static_cast<std::uint32_t>(next - at) - padding;
  }
  return 0;
}

std::optional<std::size_t> find_mpeg_audio(std::span<const std::uint8_t> data,
                                           std::size_t search_limit) {
  if (data.size() < 4) return std::nullopt;
  // Stopping three bytes before the end keeps all four header bytes readable at each start.
  const std::size_t last_start = std::min(search_limit, data.size() - 3);
  for (std::size_t at = 0; at < last_start; ++at) {
    // Every frame begins with a 0xFF byte: jump to the next one.
    const void* sync = std::memchr(&data[at], 0xFF, last_start - at);
    if (sync == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - data.data());
    // For a header that is not free format the measured length is 0 and has no effect; for a
    // free-format one, 0 means no following header was found, and the parser refuses it.
    const auto first = parse_mpeg_frame_header(&data[at], free_format_length(data, at));
    if (!first) continue;
    if (first->free_format) return at;  // measured on the header behind it
    const std::size_t next = at + first->length;
    if (next == data.size()) return at;
    // A header cut off by the end of the data can confirm nothing, so the search moves on.
    if (next + 4 > data.size()) continue;
    const auto second = parse_mpeg_frame_header(&data[next]);
    if (second && same_stream(*first, *second)) return at;
  }
  return std::nullopt;
}

AudioLength& AudioLength::operator+=(const AudioLength& other) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] += other.samples[i];
  return *this;
}

std::uint64_t AudioLength::milliseconds() const {
  // Microseconds first, so that the parts of several rates lose less.
  std::uint64_t micros = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto rate = static_cast<std::uint64_t>(SAMPLE_RATES[i]);
    // Whole seconds and the remainder are scaled apart, so a huge sample count is not multiplied
    // by a million. 100000 samples at 44100 Hz give 2000000 + 267573 microseconds, which is 2267
    // ms.
    micros += samples[i] / rate * 1000000 + samples[i] % rate * 1000000 / rate;
  }
  return micros / 1000;
}

// The first point lies at begin + point_base rounded up to a multiple of the spacing: 100 + 50
// with spacing 1000 gives 1000. With spacing 0, UINT64_MAX keeps count from entering the branch
// that divides by the spacing.
FrameWalk::FrameWalk(std::uint64_t begin, std::uint64_t end, std::uint64_t point_base,
                     std::uint64_t point_spacing, bool at_frame)
    : position_(begin),
      end_(end),
      synced_(at_frame),
      point_base_(point_base),
      point_spacing_(point_spacing),
      next_point_(point_spacing == 0
                      ? UINT64_MAX
                      : (begin + point_base + point_spacing - 1) / point_spacing * point_spacing) {
  if (point_spacing != 0 && end > begin)
    points_.reserve(static_cast<std::size_t>((end - begin) / point_spacing + 1));
  if (at_frame) entry_ = begin;
}

void FrameWalk::stop_at(std::uint64_t stop) {
  stop_ = stop;
  // Room for the points in front of the stop only.
  if (point_spacing_ != 0 && points_.empty() && stop > position_) {
    // The constructor reserved room up to end_, and reserve never shrinks a vector, so the old
    // storage is dropped first.
    std::vector<WalkPoint>().swap(points_);
    points_.reserve(static_cast<std::size_t>((stop - position_) / point_spacing_ + 2));
  }
}

void FrameWalk::count(const MpegFrameHeader& header, std::uint64_t at) {
  // With spacing 1000, base 0 and frames of 417 bytes from 0 on, points fall at 0 and 1251, the
  // latter with frames 3. The point is stored before frames_ grows, and a frame that passes
  // several multiples gets one point.
  if (at + point_base_ >= next_point_) {
    points_.push_back(WalkPoint{at, frames_});
    next_point_ = ((at + point_base_) / point_spacing_ + 1) * point_spacing_;
  }
  ++frames_;
  length_.samples[static_cast<std::size_t>(header.rate_index)] +=
      static_cast<std::uint64_t>(header.samples);
  audio_end_ = at + header.length;
}

// When nullopt means that more bytes are needed, at stays on the undecided candidate. The next
// piece then begins there, and its WALK_LOOKAHEAD bytes are enough to decide it, so the walk
// cannot stall.
std::optional<std::size_t> FrameWalk::search(std::span<const std::uint8_t> piece, std::size_t& at,
                                             std::uint32_t& free_length) const {
  const bool reaches_end = position_ + piece.size() >= end_;
  while (at + 4 <= piece.size()) {
    const void* sync = std::memchr(&piece[at], 0xFF, piece.size() - 3 - at);
    if (sync == nullptr) {
      // The last three bytes may begin a header that the next piece completes, so they are not
      // skipped yet.
      at = piece.size() - 3;
      break;
    }
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - piece.data());
    std::uint32_t measured = 0;
    if ((piece[at + 2] & 0xF0) == 0) {
      // Free format: the header behind it tells the length, within reach
      // once the piece holds the longest frame and a header.
      if (at + WALK_LOOKAHEAD > piece.size() && !reaches_end) return std::nullopt;
      measured = free_format_length(piece, at);
    }
    if (const auto first = parse_mpeg_frame_header(&piece[at], measured)) {
      const std::uint64_t next = position_ + at + first->length;
      // The measurement already found a matching header behind this frame, so no second check
      // follows.
      if (first->free_format && next <= end_) {
        free_length = measured;
        return at;
      }
      if (next == end_) return at;
      if (next < end_) {
        const std::size_t behind = at + first->length;
        if (behind + 4 > piece.size()) {
          if (!reaches_end) return std::nullopt;  // the next piece tells
        } else if (const auto second = parse_mpeg_frame_header(&piece[behind]);
                   second && same_stream(*first, *second)) {
          free_length = 0;
          return at;
        }
      }
    }
    ++at;
  }
  // With no bytes to come, the undecided rest cannot hold an acceptable frame; moving past it lets
  // the walk finish.
  if (reaches_end) at = piece.size();
  return std::nullopt;
}

std::uint64_t FrameWalk::walk(std::span<const std::uint8_t> piece) {
  // Trimming first lets everything below treat the end of the last piece as the end of the audio.
  if (position_ + piece.size() > end_)
    piece = piece.first(static_cast<std::size_t>(end_ - position_));
  const bool reaches_end = position_ + piece.size() >= end_;
  std::size_t at = 0;
  while (position_ + at < end_) {
    if (synced_) {
      // at may already lie behind the piece when the last frame runs on; adding it to position_
      // tells the caller where to resume. At the end of the audio, fewer than four bytes cannot
      // hold a header and are passed over.
      if (at + 4 > piece.size()) {
        if (reaches_end) at = piece.size();
        break;
      }
      // Tested only at a frame, with synced_ left set, which is what stopped() looks for. A search
      // that runs past the stop therefore still ends on a frame and records it as entry_.
      if (position_ + at >= stop_) break;
      const auto header = parse_mpeg_frame_header(&piece[at], free_length_);
      // A frame that fails here is searched again from the same byte. That also lets search
      // measure a free-format stream whose length free_length_ does not hold yet.
      if (header && position_ + at + header->length <= end_) {
        count(*header, position_ + at);
        at += header->length;
        continue;
      }
      synced_ = false;
    }
    const std::optional<std::size_t> found = search(piece, at, free_length_);
    if (!found) break;
    at = *found;
    synced_ = true;
    if (!entry_) entry_ = position_ + at;
  }
  position_ += at;
  return position_;
}

}  // namespace sonlink
