// The frame walk of a book's members (sonlink -c), done on the copy's pieces
// while they are in cache, as the CRC is taken: each stretch of a copy pass
// walks the members' audio in it on the thread that passes it, and the walks
// of the stretches are joined in order once the members are in the output.
// Only what the pieces cannot tell is read back from the output: the frames
// a stretch's walk runs on into behind its end, a stretch walked again where
// its walk entered the stream elsewhere than where the one in front of it
// stopped, and audio that no watched copy passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "copy/engine.h"
#include "format/mpeg_frame.h"
#include "io/file.h"

namespace sonlink {

// Output positions [begin, end) of a member's audio.
struct AudioRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// What the walk found in one member's audio: what one FrameWalk over all of
// it finds, with points noted on output positions.
struct AudioWalk {
  std::uint64_t frames = 0;
  AudioLength length;
  std::optional<std::uint64_t> entry;      // output position of its first frame
  std::optional<std::uint64_t> audio_end;  // output position
  std::vector<WalkPoint> points;           // output positions, frames within the member
};

class BookWalk : public engine::Watcher {
 public:
  // `audio`: the members' audio, in output order; a point is noted at the
  // first frame at or behind each multiple of `spacing` (at least 1).
  BookWalk(std::vector<AudioRange> audio, std::uint64_t spacing);

  void plan(std::uint64_t begin, std::uint64_t end, std::uint64_t stretch) override;
  void see(std::size_t stretch, std::uint64_t at, std::span<const std::uint8_t> bytes) override;

  // What the walk found in each member, once the copies are done; what they
  // did not show is read from `output` (a failed read fails as a failed
  // write to it does).
  std::vector<AudioWalk> finish(OutputFile& output);

 private:
  // The walk of one member's audio in one stretch: from `begin`, where the
  // stretch or the audio begins, to the first frame at or behind `limit`,
  // where the stretch or the audio ends.
  struct Part {
    std::size_t member;
    std::uint64_t begin, limit;
    FrameWalk walk;
    std::vector<std::uint8_t> carry;  // bytes shown from walk.position() on, not yet walked
  };
  Part part(std::size_t member, std::uint64_t begin, std::uint64_t limit) const;
  void feed(Part& part, std::uint64_t at, std::span<const std::uint8_t> bytes) const;
  void read_back(OutputFile& output);

  std::vector<AudioRange> audio_;
  std::uint64_t spacing_;
  std::vector<Part> parts_;  // in output order
  // Of the pass planned last: where the parts of each stretch begin in parts_,
  // and behind them where the last stretch's end.
  std::vector<std::size_t> stretch_parts_;
};

}  // namespace sonlink
