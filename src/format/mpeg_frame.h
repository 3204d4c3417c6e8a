// MPEG audio frame headers: parsing four header bytes, finding the first
// frame of an audio stream in a buffer, and walking a whole stream frame by
// frame to count its frames and samples.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonlink {

enum class MpegVersion : std::uint8_t { mpeg1, mpeg2, mpeg2_5 };

struct MpegFrameHeader {
  MpegVersion version;
  int layer;         // 1, 2 or 3
  int bitrate_kbps;  // never 0; for free-format frames as their length implies
  bool free_format;  // bitrate index 0: the length was measured on the stream
  int sample_rate;   // in Hz
  int rate_index;    // 0..8: the position of sample_rate in SAMPLE_RATES
  int samples;       // per frame: 384, 1152, or 576 for layer III outside MPEG 1
  bool mono;         // channel mode 3
  bool padding;
  std::uint32_t length;  // whole frame in bytes, header and padding included
};

// Every sample rate a header can give, in the order of rate_index.
constexpr std::array<int, 9> SAMPLE_RATES = {44100, 48000, 32000, 22050, 24000,
                                             16000, 11025, 12000, 8000};

// Same version, layer, sample rate and channel count (mono or not): frames a
// decoder plays as one stream without changing its output format.
bool same_stream(const MpegFrameHeader& a, const MpegFrameHeader& b);

// The largest frame any accepted header can describe (MPEG 2.5 layer II,
// 160 kbit/s at 8 kHz, with padding); longer free-format frames are not
// accepted.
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
// and emphasis 2. A free-format header (bitrate index 0), whose length the
// header does not tell, is accepted only with `free_length`, the length of
// the stream's frames without padding as free_format_length measured it.
std::optional<MpegFrameHeader> parse_mpeg_frame_header(const std::uint8_t* bytes,
                                                       std::uint32_t free_length = 0);

// The length without padding of the free-format frame whose header stands at
// `at` in `data`: the distance to the next header of the same stream, also
// of free format, less the first frame's padding; 0 when `at` holds no
// free-format header or no such header follows within MAX_MPEG_FRAME_LENGTH
// bytes of `data`.
std::uint32_t free_format_length(std::span<const std::uint8_t> data, std::size_t at);

// Finds the first MPEG audio frame that starts before `search_limit` in
// `data`. A frame counts only when a second header with the same version,
// layer and sample rate starts right behind it, or when it ends exactly at the
// end of `data` (the caller passes data that reaches past `search_limit` by at
// least MAX_MPEG_FRAME_LENGTH + 4 bytes unless the stream ends there). Returns
// the frame's offset, or nullopt when there is none.
std::optional<std::size_t> find_mpeg_audio(std::span<const std::uint8_t> data,
                                           std::size_t search_limit);

// A length in samples, counted apart for each sample rate, so that streams of
// several rates add up exactly.
struct AudioLength {
  std::array<std::uint64_t, SAMPLE_RATES.size()> samples{};

  AudioLength& operator+=(const AudioLength& other);
  // The length in milliseconds, rounded down.
  std::uint64_t milliseconds() const;
};

// A place the walk noted: the first frame at or behind a multiple of the
// point spacing, with the frames and samples in front of it.
struct WalkPoint {
  std::uint64_t position;  // of the frame, in the walked bytes
  std::uint64_t frames;    // frames before it
};

// The bytes a walk needs in one piece to go on, unless the audio ends sooner:
// a frame and the header behind it.
constexpr std::size_t WALK_LOOKAHEAD = MAX_MPEG_FRAME_LENGTH + 4;

// Walks the MPEG audio frames in [begin, end) of a byte stream handed over in
// pieces, front to back: from each frame to the one its header says follows.
// Where no frame follows (junk, a tag between frames, the start) it searches
// on as find_mpeg_audio does: a frame counts there only when the header
// behind it is of the same stream or it ends exactly at `end`. A frame that
// `end` cuts off is not counted. The walk reads nothing outside [begin, end),
// and its outcome depends only on those bytes, not on how they were cut into
// pieces.
//
// A long stream can be walked in parts at once: a walk that starts searching
// at a part's beginning and one that comes from the part in front and stops
// there (`stop`) agree from the frame where the first one entered the stream
// on, when that is where the second one stopped.
class FrameWalk {
 public:
  // `point_base` is the stream position's distance from the places where
  // points are noted: a point is noted at the first frame at or behind each
  // multiple of `point_spacing` (0: none), counted on position + point_base.
  // With `at_frame` a frame is taken to begin at `begin`: the walk goes on
  // from there as from a frame it came to, instead of searching.
  FrameWalk(std::uint64_t begin, std::uint64_t end, std::uint64_t point_base = 0,
            std::uint64_t point_spacing = 0, bool at_frame = false);

  // The walk stops in front of the first frame at or behind `stop`, without
  // counting it.
  void stop_at(std::uint64_t stop);
  // The first frame counted is noted as a point too, wherever it lies: a
  // walk in parts keeps it where one walk from the start would have noted it.
  void note_first_frame() {
    if (point_spacing_ != 0) next_point_ = std::min(next_point_, position_ + point_base_);
  }

  // Where the next piece must begin.
  std::uint64_t position() const { return position_; }
  bool finished() const { return position_ >= end_; }
  // Finished, or standing at a frame at or behind the stop.
  bool stopped() const { return finished() || (synced_ && position_ >= stop_); }
  // Walks the frames of `piece`, which begins at position(): it must hold at
  // least WALK_LOOKAHEAD bytes or reach `end`. Returns the new position(),
  // which may lie behind the piece when its last frame runs on.
  std::uint64_t walk(std::span<const std::uint8_t> piece);

  // The first frame the walk came to (counted or stopped at), if any.
  std::optional<std::uint64_t> entry() const { return entry_; }
  std::uint64_t frames() const { return frames_; }
  const AudioLength& length() const { return length_; }
  // The end of the last frame counted, if there was one.
  std::optional<std::uint64_t> audio_end() const { return audio_end_; }
  const std::vector<WalkPoint>& points() const { return points_; }
  // The first frame counted at or behind this stream position is noted next.
  std::uint64_t next_point() const {
    return next_point_ == UINT64_MAX ? UINT64_MAX : next_point_ - point_base_;
  }

 private:
  // The first frame at or behind `at` in `piece` that the search accepts;
  // nullopt with `at` set to where the search must go on when it needs more.
  // A free-format frame found there sets `free_length`.
  std::optional<std::size_t> search(std::span<const std::uint8_t> piece, std::size_t& at,
                                    std::uint32_t& free_length) const;
  void count(const MpegFrameHeader& header, std::uint64_t at);

  std::uint64_t position_;
  std::uint64_t end_;
  std::uint64_t stop_ = UINT64_MAX;
  bool synced_;
  std::uint32_t free_length_ = 0;  // of the free-format stream the walk is in
  std::optional<std::uint64_t> entry_;
  std::uint64_t frames_ = 0;
  AudioLength length_;
  std::optional<std::uint64_t> audio_end_;
  std::uint64_t point_base_, point_spacing_, next_point_;
  std::vector<WalkPoint> points_;
};

}  // namespace sonlink
