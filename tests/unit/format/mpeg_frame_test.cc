#include "format/mpeg_frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "format/id3.h"

namespace sonlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MpegFrameHeader, ParsesEveryVersionAndLayer) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    MpegVersion version;
    int layer, bitrate_kbps, sample_rate;
    std::uint32_t length;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, MpegVersion::mpeg1, 3, 128, 44100, 417},
      {{0xFF, 0xFB, 0x92, 0x00}, MpegVersion::mpeg1, 3, 128, 44100, 418},  // padding
      {{0xFF, 0xFA, 0x90, 0x00}, MpegVersion::mpeg1, 3, 128, 44100, 417},  // with CRC
      {{0xFF, 0xFB, 0xE4, 0x00}, MpegVersion::mpeg1, 3, 320, 48000, 960},
      {{0xFF, 0xFD, 0xA4, 0x00}, MpegVersion::mpeg1, 2, 192, 48000, 576},
      {{0xFF, 0xFF, 0x1A, 0x00}, MpegVersion::mpeg1, 1, 32, 32000, 52},
      {{0xFF, 0xF3, 0x80, 0xC4}, MpegVersion::mpeg2, 3, 64, 22050, 208},
      {{0xFF, 0xF5, 0x60, 0x00}, MpegVersion::mpeg2, 2, 48, 22050, 313},
      {{0xFF, 0xF7, 0xE8, 0x00}, MpegVersion::mpeg2, 1, 256, 16000, 768},
      {{0xFF, 0xE3, 0x18, 0x00}, MpegVersion::mpeg2_5, 3, 8, 8000, 72},
      {{0xFF, 0xE5, 0xEA, 0x00}, MpegVersion::mpeg2_5, 2, 160, 8000, MAX_MPEG_FRAME_LENGTH},
      {{0xFF, 0xE7, 0x14, 0x01}, MpegVersion::mpeg2_5, 1, 32, 12000, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto h = parse_mpeg_frame_header(c.bytes.data());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, c.version);
    EXPECT_EQ(h->layer, c.layer);
    EXPECT_EQ(h->bitrate_kbps, c.bitrate_kbps);
    EXPECT_EQ(h->sample_rate, c.sample_rate);
    EXPECT_EQ(h->length, c.length);
  }
}

TEST(MpegFrameHeader, RefusesMissingSyncFreeFormatAndReservedValues) {
  const std::array<std::uint8_t, 4> refused[] = {
      {0xFE, 0xFB, 0x90, 0x00},  // sync word broken in the first byte
      {0xFF, 0xDB, 0x90, 0x00},  // and in the second
      {0xFF, 0xEB, 0x90, 0x00},  // reserved version
      {0xFF, 0xF9, 0x90, 0x00},  // reserved layer
      {0xFF, 0xFB, 0x00, 0x00},  // free format
      {0xFF, 0xFB, 0xF0, 0x00},  // bitrate index 15
      {0xFF, 0xFB, 0x9C, 0x00},  // reserved sample rate
      {0xFF, 0xFB, 0x90, 0x02},  // reserved emphasis
      {'I', 'D', '3', 0x03},
  };
  for (const auto& bytes : refused) {
    EXPECT_FALSE(parse_mpeg_frame_header(bytes.data())) << ::testing::PrintToString(bytes);
  }
}

TEST(MpegFrameHeader, NoAcceptedHeaderIsLongerThanTheLimit) {
  std::uint32_t longest = 0;
  for (int second = 0xE0; second <= 0xFF; ++second) {
    for (int third = 0; third <= 0xFF; ++third) {
      for (int emphasis = 0; emphasis < 4; ++emphasis) {
        const std::uint8_t bytes[4] = {0xFF, static_cast<std::uint8_t>(second),
                                       static_cast<std::uint8_t>(third),
                                       static_cast<std::uint8_t>(emphasis)};
        if (auto h = parse_mpeg_frame_header(bytes)) longest = std::max(longest, h->length);
      }
    }
  }
  EXPECT_EQ(longest, MAX_MPEG_FRAME_LENGTH);
}

// A frame of the header's length: the header, then zeros (which never sync).
Bytes frame(std::array<std::uint8_t, 4> header, std::string_view payload = {}) {
  auto h = parse_mpeg_frame_header(header.data());
  Bytes out(h->length, 0);
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + 36);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

constexpr std::array<std::uint8_t, 4> CBR_44K = {0xFF, 0xFB, 0x90, 0x64};
constexpr std::array<std::uint8_t, 4> CBR_48K = {0xFF, 0xFB, 0x94, 0x64};

TEST(FindMpegAudio, NeedsASecondHeaderOfTheSameStream) {
  const Bytes junk = text("some leading junk \xFF\xFB\x90");
  struct Case {
    const char* what;
    Bytes data;
    std::size_t limit;
    std::optional<std::size_t> found;
  };
  const Case cases[] = {
      {"nothing", {}, 65536, std::nullopt},
      {"two frames", join({frame(CBR_44K), frame(CBR_44K)}), 65536, 0},
      {"Info frame first", join({frame(CBR_44K, "Info"), frame(CBR_44K)}), 65536, 0},
      {"Xing frame behind junk", join({junk, frame(CBR_44K, "Xing"), frame(CBR_44K)}), 65536,
       junk.size()},
      {"one frame then junk", join({frame(CBR_44K), text("junk")}), 65536, std::nullopt},
      {"one frame that ends the data", frame(CBR_44K), 65536, 0},
      {"second header cut off", join({frame(CBR_44K), Bytes{0xFF, 0xFB, 0x90}}), 65536,
       std::nullopt},
      {"other sample rate behind", join({frame(CBR_44K), frame(CBR_48K), text("junk")}), 65536,
       std::nullopt},
      {"false sync before the stream",
       join({Bytes{0xFF, 0xFB, 0x90, 0x00}, text("xx"), frame(CBR_44K), frame(CBR_44K)}), 65536, 6},
      {"stream starts at the last place searched",
       join({Bytes(99, 0), frame(CBR_44K), frame(CBR_44K)}), 100, 99},
      {"stream starts behind the limit", join({Bytes(100, 0), frame(CBR_44K), frame(CBR_44K)}), 100,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_mpeg_audio(c.data, c.limit), c.found) << c.what;
  }
}

TEST(FindMpegAudio, TextAndRandomBytesAreNotAudio) {
  std::string words;
  while (words.size() < 70000)
    words += "Chapter one. It was a bright cold day in April.\n";
  EXPECT_FALSE(find_mpeg_audio(text(words), 65536));

  std::mt19937 random(14);
  for (int round = 0; round < 8; ++round) {
    Bytes noise(65536 + 4096);
    for (auto& b : noise)
      b = static_cast<std::uint8_t>(random());
    EXPECT_FALSE(find_mpeg_audio(noise, 65536)) << "round " << round;
  }
}

TEST(FindMpegAudio, FindsTheFirstFrameOfEverySample) {
  // Each sample starts with its first frame right behind its ID3v2 tag, if any.
  for (const char* name :
       {"cbr.mp3", "vbr.mp3", "mono.mp3", "id3v2.mp3", "id3v1.mp3", "plain.mp3"}) {
    std::ifstream in(std::string(SAMPLES_DIR) + "/" + name, std::ios::binary);
    Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(data.size(), 10u) << name;
    const auto tag = static_cast<std::size_t>(id3v2_tag_size(data));
    auto found = find_mpeg_audio(std::span(data).subspan(tag), 65536);
    EXPECT_EQ(found, 0u) << name;
  }
}

}  // namespace
}  // namespace sonlink
