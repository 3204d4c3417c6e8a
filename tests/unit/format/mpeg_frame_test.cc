/*
 * Checks the MPEG audio code at three levels: parsing one four-byte header, finding where a stream
 * starts, and walking a range to count its frames and samples. Helpers build streams from valid
 * headers, so expected offsets are sums of frame lengths. The search and the walk judge a frame by
 * what follows it, which is why many cases differ just in the bytes behind a frame. The walk is
 * fed pieces starting at its own position, and its results must not depend on the piece size.
 */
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
      {0xFF, 0xFB, 0x00, 0x00},  // free format, unmeasured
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
  // Values below 0xE0 lack the sync bits of the second byte, so they need no try. The equality at
  // the end also proves that the limit is reached, by padded Layer II at 160 kbit/s and 8000 Hz:
  // 144 * 20 + 1 = 2881.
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
  // The header must parse and have a fixed bitrate, since the frame takes its size from the parsed
  // length.
  auto h = parse_mpeg_frame_header(header.data());
  Bytes out(h->length, 0);
  std::copy(header.begin(), header.end(), out.begin());
  // 36 is the header plus the 32 bytes of side information of an MPEG-1 stereo frame, which is
  // where a Xing or Info tag sits.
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

// The next two differ from CBR_44K in one field each: CBR_48K in the sample rate, which makes its
// frames 384 bytes instead of 417, and MONO_44K in the channel mode.
constexpr std::array<std::uint8_t, 4> CBR_44K = {0xFF, 0xFB, 0x90, 0x64};
constexpr std::array<std::uint8_t, 4> CBR_48K = {0xFF, 0xFB, 0x94, 0x64};
constexpr std::array<std::uint8_t, 4> MONO_44K = {0xFF, 0xFB, 0x90, 0xC4};
// Free format at 44.1 kHz (lame --freeformat -b 400 writes 1306-byte frames).
constexpr std::array<std::uint8_t, 4> FREE_44K = {0xFF, 0xFB, 0x00, 0x64};

// A free-format frame of `length` bytes (one more sets its padding bit).
Bytes free_frame(std::array<std::uint8_t, 4> header, std::size_t length, std::size_t base = 1306) {
  // The padding bit has to match the real length, because the measured length leaves the padding
  // byte out.
  if (length > base) header[2] |= 0x02;
  Bytes out(length, 0);
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

TEST(MpegFrameHeader, FreeFormatIsMeasuredFromTheNextHeader) {
  const Bytes stream =
      join({free_frame(FREE_44K, 1306), free_frame(FREE_44K, 1307), free_frame(FREE_44K, 1306)});
  EXPECT_EQ(free_format_length(stream, 0), 1306u);
  EXPECT_EQ(free_format_length(stream, 1306), 1306u);  // less the padding
  EXPECT_EQ(free_format_length(stream, 2613), 0u);     // nothing behind it
  // The second argument is the measured length without padding, which a free-format header cannot
  // supply itself; the parser adds the byte for this padded frame. The bitrate follows from it:
  // 1306 * 44100 / 144 is about 399963 bit/s, rounded to 400.
  const auto padded = parse_mpeg_frame_header(&stream[1306], 1306);
  ASSERT_TRUE(padded);
  EXPECT_TRUE(padded->free_format);
  EXPECT_EQ(padded->length, 1307u);
  EXPECT_EQ(padded->bitrate_kbps, 400);
  // A fixed-bitrate header behind it is another stream's.
  EXPECT_EQ(free_format_length(join({free_frame(FREE_44K, 1306), frame(CBR_44K)}), 0), 0u);
}

TEST(FindMpegAudio, NeedsASecondHeaderOfTheSameStream) {
  // The last three bytes and the 0xFF of a frame behind them form a plausible header three bytes
  // too early, which must be rejected because no header follows at its distance.
  const Bytes junk = text("some leading junk \xFF\xFB\x90");
  struct Case {
    const char* what;
    Bytes data;
    // Counts the offsets at which a stream may start, so with 100 the last one is 99; bytes behind
    // it may still be read to confirm the frame.
    std::size_t limit;
    std::optional<std::size_t> found;
  };
  // A frame counts when a matching header follows right behind it or when it ends the data
  // exactly. The mismatch cases therefore append junk, or the second frame would itself be
  // accepted as one that ends the data.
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
      {"mono frame behind", join({frame(CBR_44K), frame(MONO_44K), text("junk")}), 65536,
       std::nullopt},
      {"free format", join({free_frame(FREE_44K, 1306), free_frame(FREE_44K, 1306)}), 65536, 0},
      {"free format behind junk",
       join({junk, free_frame(FREE_44K, 1306), free_frame(FREE_44K, 1307)}), 65536, junk.size()},
      {"free format without a second header", join({free_frame(FREE_44K, 1306), Bytes(3000, 0)}),
       65536, std::nullopt},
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
    // The extra 4096 bytes leave room behind the last searched offset for a whole frame and the
    // header after it, since a frame is at most 2881 bytes.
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

struct WalkOutcome {
  std::uint64_t frames, audio_end;
  std::vector<std::uint64_t> point_positions;
  std::uint64_t samples_44k;
  bool operator==(const WalkOutcome&) const = default;
};

// Walks `data` within [begin, end) in pieces of `piece` bytes (at least the
// lookahead, except at the end), as a reader hands them over.
WalkOutcome walk(const Bytes& data, std::size_t piece, std::uint64_t begin, std::uint64_t end,
                 std::uint64_t spacing = 0) {
  FrameWalk w(begin, end, 0, spacing);
  while (!w.finished()) {
    const std::uint64_t at = w.position();
    // The last piece is cut to the range's end; it is the one piece that may be shorter than the
    // lookahead.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, end - at));
    const std::uint64_t next = w.walk(std::span(data).subspan(static_cast<std::size_t>(at), size));
    EXPECT_TRUE(next > at || w.finished()) << "no progress at " << at;
    // EXPECT does not end the loop, so a walk that stands still has to be left here.
    if (next <= at) break;
  }
  // A walk that found no audio has no end, recorded as 0; samples[0] is the 44.1 kHz count.
  WalkOutcome out{w.frames(), w.audio_end().value_or(0), {}, w.length().samples[0]};
  for (const WalkPoint& p : w.points())
    out.point_positions.push_back(p.position);
  return out;
}

TEST(FrameWalk, CountsFramesAcrossJunkTagsAndPieces) {
  const Bytes f = frame(CBR_44K);                           // 417 bytes
  const Bytes p = frame({0xFF, 0xFB, 0x92, 0x64});          // 418, padded
  const Bytes tag = join({text("ID3\x03"), Bytes(60, 0)});  // a tag between frames
  struct Case {
    const char* what;
    Bytes data;
    std::uint64_t begin, end;
    std::uint64_t frames, audio_end;
  };
  const Bytes run = join({f, p, f, f, p});
  const Bytes free_run =
      join({text("junk\xFF\xFB\x00"), free_frame(FREE_44K, 1306), free_frame(FREE_44K, 1307),
            free_frame(FREE_44K, 1306), free_frame(FREE_44K, 1306), free_frame(FREE_44K, 1307)});
  const Case cases[] = {
      {"frames back to back", run, 0, run.size(), 5, run.size()},
      {"junk in front", join({text("junk\xFF\xFB"), run}), 0, 6 + run.size(), 5, 6 + run.size()},
      {"a tag between frames", join({f, f, tag, f, f}), 0, 4 * 417 + 64, 4, 4 * 417 + 64},
      {"a frame cut off by the end", join({f, f, f}), 0, 3 * 417 - 1, 2, 2 * 417},
      {"the range leaves out what lies behind", join({f, f, f, f}), 0, 2 * 417, 2, 2 * 417},
      {"a lone frame that ends the range", f, 0, 417, 1, 417},
      {"a lone frame with junk behind", join({f, text("junk")}), 0, 421, 0, 0},
      {"begin inside the data", join({Bytes(100, 7), f, f}), 100, 100 + 2 * 417, 2, 100 + 834},
      {"nothing", {}, 0, 0, 0, 0},
      {"no audio at all", Bytes(5000, 0x55), 0, 5000, 0, 0},
      {"free format behind junk", free_run, 0, free_run.size(), 5, free_run.size()},
      {"free format, the last frame cut off", free_run, 0, free_run.size() - 1, 4,
       free_run.size() - 1307},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 1 << 20 bytes are more than any case holds, so this walk gets its range in one piece; the
    // next uses the smallest piece allowed.
    const WalkOutcome whole = walk(c.data, 1 << 20, c.begin, c.end);
    EXPECT_EQ(walk(c.data, WALK_LOOKAHEAD, c.begin, c.end), whole);
    EXPECT_EQ(whole.frames, c.frames);
    EXPECT_EQ(whole.audio_end, c.audio_end);
    EXPECT_EQ(whole.samples_44k, c.frames * 1152);
  }
}

// Frames of several lengths with random contents, junk and false sync words between.
Bytes varied_stream() {
  std::mt19937 random(7);
  Bytes data = text("\xFF\xFB\x90junk");
  for (int i = 0; i < 400; ++i) {
    // Bitrate indexes 1 to 14 keep free format (0) and the invalid 15 out; a random remainder of 8
    // gives 0x90, which is 128 kbit/s.
    const std::uint8_t bitrate = static_cast<std::uint8_t>(0x10 * (1 + random() % 14));
    Bytes f = frame({0xFF, 0xFB, bitrate, 0x64});
    for (std::size_t k = 40; k < f.size(); ++k)
      f[k] = static_cast<std::uint8_t>(random());
    data.insert(data.end(), f.begin(), f.end());
    // Behind frames 5, 102, 199, 296 and 393, a valid header without a frame of its own makes the
    // walk find its way back to the stream.
    if (i % 97 == 5) data.insert(data.end(), {0xFF, 0xFB, 0x90, 0x00, 'x'});
  }
  return data;
}

TEST(FrameWalk, PiecesDoNotChangeTheOutcome) {
  const Bytes data = varied_stream();
  const WalkOutcome whole = walk(data, data.size(), 0, data.size(), 10000);
  EXPECT_GE(whole.frames, 390u);
  // Frames here are at most 1044 bytes, so no stretch of 10000 goes without a point.
  EXPECT_GE(whole.point_positions.size(), data.size() / 10000);
  for (std::size_t piece :
       {WALK_LOOKAHEAD, WALK_LOOKAHEAD + 1, std::size_t{4096}, std::size_t{65537}}) {
    EXPECT_EQ(walk(data, piece, 0, data.size(), 10000), whole) << "pieces of " << piece;
  }
}

// Walks [begin, end) in pieces of 4096 bytes until the walk stops.
void walk_until_stopped(FrameWalk& w, const Bytes& data, std::uint64_t end) {
  // A walk stops at the place set by stop_at or, without one, at the end of its range.
  while (!w.stopped()) {
    const std::uint64_t at = w.position();
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(4096, end - at));
    w.walk(std::span(data).subspan(static_cast<std::size_t>(at), size));
  }
}

TEST(FrameWalk, PartsWalkedApartAgreeWithTheWholeWalk) {
  const Bytes data = varied_stream();
  FrameWalk whole(0, data.size());
  walk_until_stopped(whole, data, data.size());
  int agreed = 0;
  for (std::uint64_t cut = 1000; cut < data.size(); cut += 7919) {
    FrameWalk front(0, data.size());
    front.stop_at(cut);
    walk_until_stopped(front, data, data.size());
    ASSERT_GE(front.position(), cut);
    // This walk starts without knowing where frames begin, and a cut can lie inside one, so it
    // must find its own entry.
    FrameWalk back(cut, data.size());
    walk_until_stopped(back, data, data.size());
    // The counts need to add up only when the second walk enters at the frame where the first
    // stopped; a false sync in the random bytes could lead it elsewhere.
    if (back.entry() == front.position()) {
      ++agreed;
      EXPECT_EQ(front.frames() + back.frames(), whole.frames()) << cut;
      EXPECT_EQ(back.audio_end(), whole.audio_end()) << cut;
    }
    // Going on from where the front part stopped is the whole walk's way.
    FrameWalk resumed(front.position(), data.size(), 0, 0, true);
    // Unlike the blind start above, this must hold for every cut.
    walk_until_stopped(resumed, data, data.size());
    EXPECT_EQ(front.frames() + resumed.frames(), whole.frames()) << cut;
  }
  // Without this, the checks inside the if could all be skipped and the test would still pass.
  EXPECT_GT(agreed, 15);
}

TEST(FrameWalk, NotesTheFirstFrameAtOrBehindEachSpacing) {
  const Bytes run = join({frame(CBR_44K), frame(CBR_44K), frame(CBR_44K), frame(CBR_44K)});
  FrameWalk w(0, run.size(), 100, 500);  // stream positions count 100 bytes more
  w.walk(run);
  // The frame at 0 stands at 100 in the stream, short of 500, and the one at 834 stands at 934,
  // short of 1000, so neither is noted.
  ASSERT_EQ(w.points().size(), 2u);
  EXPECT_EQ(w.points()[0].position, 417u);  // at 517, the first behind 500
  // Counts the frames in front of the point, not the one starting there.
  EXPECT_EQ(w.points()[0].frames, 1u);
  EXPECT_EQ(w.points()[1].position, 1251u);  // at 1351, the first behind 1000
  EXPECT_EQ(w.points()[1].frames, 3u);
}

TEST(AudioLength, AddsRatesApart) {
  AudioLength length;
  length.samples[0] = 44100 * 3 + 441;  // 3.01 s at 44.1 kHz
  AudioLength other;
  other.samples[3] = 22050;     // 1 s at 22.05 kHz
  other.samples[8] = 8000 / 2;  // 0.5 s at 8 kHz
  length += other;
  // Each rate is converted by itself: 3010 + 1000 + 500 ms. Adding the samples first and dividing
  // by 44100 would give 3600.
  EXPECT_EQ(length.milliseconds(), 4510u);
  EXPECT_EQ(AudioLength{}.milliseconds(), 0u);
  const auto header =
      parse_mpeg_frame_header(std::array<std::uint8_t, 4>{0xFF, 0xE3, 0x18, 0xC0}.data());
  EXPECT_EQ(header->sample_rate, SAMPLE_RATES[static_cast<std::size_t>(header->rate_index)]);
  EXPECT_EQ(header->samples, 576);
  EXPECT_TRUE(header->mono);
}

}  // namespace
}  // namespace sonlink
