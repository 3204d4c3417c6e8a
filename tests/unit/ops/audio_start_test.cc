#include "ops/audio_start.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace sonlink {
namespace {

// MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz: 417 bytes each.
const std::string FRAME_HEADER = "\xFF\xFB\x90\x64";
constexpr std::size_t FRAME = 417;

std::string frames(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i)
    bytes += FRAME_HEADER + std::string(FRAME - FRAME_HEADER.size(), '\x11');
  return bytes;
}

// find_audio_start reads a small first window before the whole range: what it finds
// must not depend on where that window ends.
TEST(AudioStart, SameWhereverTheFirstReadEnds) {
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> frame;
  };
  const std::string zeros(8192, '\0');
  for (const Case& c : {
           Case{frames(40), 0},
           // A first frame just before the end of the first window.
           Case{zeros.substr(0, 8182) + frames(3), 8182},
           // A lone header whose frame would end just where the first window
           // does, then no header: not audio. The real stream comes later.
           Case{zeros.substr(0, 8192 - FRAME) + frames(1).substr(0, FRAME) + zeros + frames(3),
                8192 + 8192},
           Case{zeros + zeros, std::nullopt},
       }) {
    testing::TempDir dir;
    testing::write_file(dir / "m.mp3", c.bytes);
    const File file = File::open_regular((dir / "m.mp3").string());
    const AudioStart found = find_audio_start(MemberBytes{&file, 0, c.bytes.size()});
    EXPECT_TRUE(found.readable);
    EXPECT_EQ(found.frame, c.frame) << c.bytes.size();
  }
}

}  // namespace
}  // namespace sonlink
