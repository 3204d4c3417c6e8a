#include "ops/book_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace sonlink {
namespace {

using testing::TempDir;

// An MPEG-1 layer III frame at 44.1 kHz of bitrate index `index` (1 to 14).
std::string frame(int index, bool padded, std::mt19937& random) {
  static constexpr int KBPS[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  const std::size_t length = 144000 * KBPS[index] / 44100 + (padded ? 1 : 0);
  std::string bytes = {'\xFF', '\xFB', static_cast<char>(index << 4 | (padded ? 2 : 0)), '\x64'};
  while (bytes.size() < length)
    bytes.push_back(static_cast<char>(random() & 0x7F));
  return bytes;
}

// Audio whose walk is easy to get wrong in parts: frames of several sizes,
// junk and runs of sync bytes between them, and frames that carry false
// headers every 50 bytes, which make chains of frames beside the real one.
std::string audio(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  while (bytes.size() < size) {
    const auto pick = static_cast<unsigned>(random() % 1000);
    if (pick < 3) {
      bytes.append(random() % 6000 + 1, '\xFF');
    } else if (pick < 6) {
      for (std::size_t n = random() % 20000 + 1; n > 0; --n)
        bytes.push_back(static_cast<char>(random()));
    } else if (pick < 200) {
      std::string f = frame(9, false, random);
      for (std::size_t at = 50; at + 4 < f.size(); at += 50)
        f.replace(at, 4, f.substr(0, 4));
      bytes += f;
    } else {
      bytes += frame(static_cast<int>(random() % 14 + 1), random() % 2 == 1, random);
    }
  }
  bytes.resize(size);
  return bytes;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> points_of(const std::vector<WalkPoint>& p) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const WalkPoint& point : p)
    out.emplace_back(point.position, point.frames);
  return out;
}

class BookWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three members, their audio between tags; one of no audio.
    std::mt19937 random(5);
    for (std::size_t size : {std::size_t{700000}, std::size_t{0}, std::size_t{1300001}}) {
      bytes.append(random() % 3000, 'T');
      const std::uint64_t begin = bytes.size();
      bytes += audio(size, static_cast<unsigned>(random()));
      ranges.push_back(AudioRange{begin, bytes.size()});
    }
    bytes.append(128, 'T');
  }

  // What one walk over each member's audio finds.
  std::vector<AudioWalk> walked_whole() const {
    std::vector<AudioWalk> whole;
    for (const AudioRange& r : ranges) {
      FrameWalk walk(r.begin, r.end, 0, SPACING);
      walk.walk(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + r.begin,
                          static_cast<std::size_t>(r.end - r.begin)));
      whole.push_back(
          AudioWalk{walk.frames(), walk.length(), walk.entry(), walk.audio_end(), walk.points()});
    }
    return whole;
  }

  // Shows the bytes [begin, end) as a pass of `stretch` does, the stretches
  // in turn, in pieces of random sizes.
  void show(BookWalk& walk, std::uint64_t begin, std::uint64_t end, std::uint64_t stretch) {
    walk.plan(begin, end, stretch);
    std::mt19937 random(static_cast<unsigned>(begin + stretch));
    std::size_t index = 0;
    for (std::uint64_t from = begin; from < end; ++index) {
      const std::uint64_t to = stretch == 0 ? end : std::min(end, (from / stretch + 1) * stretch);
      for (std::uint64_t at = from; at < to;) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(to - at, random() % 9000 + 1));
        walk.see(index, at,
                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, size));
        at += size;
      }
      from = to;
    }
  }

  std::vector<AudioWalk> finish(BookWalk& walk) {
    const std::string name = (dir / "out").string();
    OutputFile output = OutputFile::create(name, OutputFile::Creation::truncate, "out");
    output.write(bytes.data(), bytes.size());
    return walk.finish(output);
  }

  static constexpr std::uint64_t SPACING = 1000;
  TempDir dir;
  std::string bytes;
  std::vector<AudioRange> ranges;
};

// Walked in stretches of any size, in pieces of any size, or with bytes no
// copy showed, the members' walks are those of one walk over each: seek
// points included, also where a multiple of the spacing falls just in front
// of a stretch's end.
TEST_F(BookWalkTest, WalksInStretchesAndPiecesAreOneWalk) {
  const std::vector<AudioWalk> whole = walked_whole();
  ASSERT_GT(whole[2].frames, 2000u);
  struct Case {
    const char* what;
    std::vector<std::array<std::uint64_t, 3>> passes;  // begin, end, stretch
  };
  const std::uint64_t end = bytes.size();
  const std::vector<Case> cases = {
      {"one stretch", {{0, end, 0}}},
      {"stretches of 64 KiB", {{0, end, 65536}}},
      {"stretches of 4001 bytes", {{0, end, 4001}}},
      {"two passes", {{0, 900000, 131072}, {900000, end, 0}}},
      {"a pass planned again", {{0, end, 0}, {0, end, 30000}}},
      {"bytes not shown", {{0, 300000, 0}, {1200000, end, 65536}}},
      {"nothing shown", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BookWalk walk(ranges, SPACING);
    for (const auto& [from, to, stretch] : c.passes)
      show(walk, from, to, stretch);
    const std::vector<AudioWalk> found = finish(walk);
    ASSERT_EQ(found.size(), whole.size());
    for (std::size_t k = 0; k < whole.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(found[k].frames, whole[k].frames);
      EXPECT_EQ(found[k].length.samples, whole[k].length.samples);
      EXPECT_EQ(found[k].entry, whole[k].entry);
      EXPECT_EQ(found[k].audio_end, whole[k].audio_end);
      EXPECT_EQ(points_of(found[k].points), points_of(whole[k].points));
    }
  }
}

}  // namespace
}  // namespace sonlink
