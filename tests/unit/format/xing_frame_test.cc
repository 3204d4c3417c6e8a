/*
 * Checks how a Xing frame is built for an MP3 stream. Its four-byte header is derived from the
 * stream's first frame, the frame then carries the counts and a seek table, and the table comes
 * from points noted while walking the stream. Frame sizes are compared with the length parsed from
 * the same header, since a decoder steps over the frame by it. The frame must also stay free of
 * the magic that opens an index block.
 */
#include "format/xing_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "format/coding.h"

namespace sonlink {
namespace {

using Header = FrameHeaderBytes;

TEST(XingFrameHeader, KeepsTheStreamAndChoosesTheBitrate) {
  struct Case {
    const char* what;
    Header first;
    bool keep_bitrate;
    // The largest frame length allowed: 320 kbit/s at 32 kHz makes 1440 bytes, so a limit of 1000
    // overrides keep_bitrate.
    std::uint32_t longest;
    Header expected;
    std::uint32_t length;
  };
  // An MPEG-1 stereo frame needs 156 bytes: 4 of header, 32 of side information and 120 of Xing
  // data. At 44.1 kHz, 40 kbit/s gives 130 and 48 kbit/s exactly 156, hence 0x30; at 48 kHz, 48
  // kbit/s gives just 144, so 56 is taken. MPEG-2 mono has 9 bytes of side information and needs
  // 133.
  const Case cases[] = {
      {"CBR 128 kbit/s keeps its bitrate, clears mode extension",
       {0xFF, 0xFB, 0x90, 0x64},
       true,
       2000,
       {0xFF, 0xFB, 0x90, 0x44},
       417},
      {"padding, private bit and CRC dropped",
       {0xFF, 0xFA, 0x93, 0x64},
       true,
       2000,
       {0xFF, 0xFB, 0x90, 0x44},
       417},
      {"VBR takes the lowest bitrate that holds the data",
       {0xFF, 0xFB, 0xB0, 0x64},
       false,
       2000,
       {0xFF, 0xFB, 0x30, 0x44},
       156},
      {"MPEG-2 mono needs less side information",
       {0xFF, 0xF3, 0x80, 0xC4},
       false,
       2000,
       {0xFF, 0xF3, 0x60, 0xC4},
       156},
      {"CBR 32 kbit/s is too small to hold the data",
       {0xFF, 0xFB, 0x10, 0x64},
       true,
       2000,
       {0xFF, 0xFB, 0x30, 0x44},
       156},
      {"48 kHz needs 56 kbit/s",
       {0xFF, 0xFB, 0x94, 0x40},
       false,
       2000,
       {0xFF, 0xFB, 0x44, 0x40},
       168},
      {"a CBR frame longer than allowed",
       {0xFF, 0xFB, 0xE8, 0x00},
       true,
       1000,
       {0xFF, 0xFB, 0x28, 0x00},
       180},
      {"copyright, original and emphasis stay",
       {0xFF, 0xFB, 0x90, 0x6D},
       true,
       2000,
       {0xFF, 0xFB, 0x90, 0x4D},
       417},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto header = xing_frame_header(c.first, c.keep_bitrate, c.longest);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, c.expected);
    EXPECT_EQ(parse_mpeg_frame_header(header->data())->length, c.length);
  }
  // Bitrate index 15 is invalid, so no header can be derived from it.
  EXPECT_FALSE(xing_frame_header({0xFF, 0xFB, 0xF0, 0x64}, true, 2000));
}

TEST(XingFrame, HoldsCountsAndTocBehindTheSideInformation) {
  struct Case {
    Header header;
    std::size_t side_info;
  };
  for (const Case& c : {Case{{0xFF, 0xFB, 0x30, 0x44}, 32}, Case{{0xFF, 0xFB, 0x30, 0xC4}, 17},
                        Case{{0xFF, 0xF3, 0x60, 0x44}, 17}, Case{{0xFF, 0xF3, 0x60, 0xC4}, 9}}) {
    XingCounts counts;
    // Four different bytes in each count reveal a wrong byte order or a swap.
    counts.frames = 0x01020304;
    counts.bytes = 0x0A0B0C0D;
    for (std::size_t i = 0; i < XING_TOC_SIZE; ++i)
      counts.toc[i] = static_cast<std::uint8_t>(2 * i);
    const std::vector<std::uint8_t> frame = xing_frame(c.header, counts);
    ASSERT_EQ(frame.size(), parse_mpeg_frame_header(c.header.data())->length);
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), frame.begin()));
    const std::uint8_t* x = frame.data() + 4 + c.side_info;
    EXPECT_TRUE(std::all_of(frame.begin() + 4, frame.begin() + 4 + c.side_info,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::string(x, x + 4), "Xing");
    // The flags announce frames, bytes, TOC and quality; the quality field is the zero word right
    // behind the TOC.
    EXPECT_EQ(get_be32(x + 4), 0x0Fu);
    EXPECT_EQ(get_be32(x + 8), 0x01020304u);
    EXPECT_EQ(get_be32(x + 12), 0x0A0B0C0Du);
    EXPECT_TRUE(std::equal(counts.toc.begin(), counts.toc.end(), x + 16));
    EXPECT_TRUE(
        std::all_of(x + 116, frame.data() + frame.size(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(XingFrame, NeverSpellsTheIndexMagic) {
  const Header header = {0xFF, 0xFB, 0x30, 0x44};
  struct Case {
    std::uint64_t frames, bytes;
    bool bytes_kept;
  };
  // Both counts are stored big-endian side by side, so the magic can lie in one or span the two:
  // 0x4C and 0x494E4B00 give 00 00 00 4C 49 4E 4B 00. The byte count is then left out. The last
  // two cases miss the magic by one byte and keep it.
  for (const Case& c : {Case{1000, 0x4C494E4B, false}, Case{0x4C, 0x494E4B00, false},
                        Case{0x4C49, 0x4E4B0000, false}, Case{0x4C494E, 0x4B000000, false},
                        Case{0x4C494E, 0x4C000000, true}, Case{1000, 0x4C494E4C, true}}) {
    XingCounts counts;
    counts.frames = c.frames;
    counts.bytes = c.bytes;
    const std::vector<std::uint8_t> frame = xing_frame(header, counts);
    const std::string text(frame.begin(), frame.end());
    EXPECT_EQ(text.find("LINK"), std::string::npos) << std::hex << c.frames << " " << c.bytes;
    const std::uint8_t* x = frame.data() + 36;
    // Dropping the byte count also clears its flag, bit 1.
    EXPECT_EQ(get_be32(x + 4), c.bytes_kept ? 0x0Fu : 0x0Du);
    EXPECT_EQ(get_be32(x + 8), c.frames);
    // Without the byte count the TOC moves up.
    EXPECT_EQ(get_be32(x + 12), c.bytes_kept ? c.bytes : 0u);
  }
}

TEST(SilentFrame, IsTheHeaderAndZeros) {
  const std::vector<std::uint8_t> frame = silent_frame({0xFF, 0xFB, 0x90, 0x44});
  ASSERT_EQ(frame.size(), 417u);
  EXPECT_EQ(frame[0], 0xFF);
  EXPECT_EQ(frame[3], 0x44);
  EXPECT_TRUE(std::all_of(frame.begin() + 4, frame.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(XingToc, PositionsOfThePercentages) {
  struct Case {
    const char* what;
    std::vector<WalkPoint> points;
    std::uint64_t frames, bytes;
    std::vector<std::pair<std::size_t, std::uint8_t>> entries;  // index, value
  };
  // An entry is the byte offset at that percentage of the frames, scaled to 256 and rounded down.
  // Entry 95 of the second case is frame 950, halfway between 130000 and the end at 150000: 140000
  // * 256 / 150000 gives 238.
  const Case cases[] = {
      {"constant frames: a straight line",
       {{0, 0}},
       1000,
       1000 * 417,
       {{0, 0}, {1, 2}, {25, 64}, {50, 128}, {99, 253}}},
      {"points every 100 frames, the first half twice as dense",
       {{0, 0},
        {10000, 100},
        {20000, 200},
        {30000, 300},
        {40000, 400},
        {50000, 500},
        {70000, 600},
        {90000, 700},
        {110000, 800},
        {130000, 900}},
       1000,
       150000,
       {{0, 0}, {10, 17}, {50, 85}, {60, 119}, {80, 187}, {95, 238}, {99, 252}}},
      {"no frames", {}, 0, 0, {{0, 0}, {50, 0}, {99, 0}}},
      {"entries never pass 255", {{0, 0}, {1000, 1}}, 2, 1000, {{60, 255}, {99, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const XingToc toc = xing_toc(c.points, c.frames, c.bytes);
    for (auto [index, value] : c.entries)
      EXPECT_EQ(toc[index], value) << "entry " << index;
    EXPECT_TRUE(std::is_sorted(toc.begin(), toc.end()));
  }
}

}  // namespace
}  // namespace sonlink
