/*
 * Pins the fixed ID3v2.3 header tag byte for byte and checks what patching may change in it. The
 * first test walks the template's frames by absolute position and then compares their texts. The
 * second patches a fresh copy for several counts and compares it with the template, so a byte
 * changed elsewhere fails.
 */
#include "format/header_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace sonlink {
namespace {

std::string text_at(const HeaderTag& tag, std::size_t pos, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(tag.data()) + pos, size);
}

TEST(HeaderTag, TemplateLayout) {
  const HeaderTag& t = HEADER_TAG_TEMPLATE;
  // The last four bytes are the synchsafe body size: 3 * 128 + 0x42 = 450, which makes 460 bytes
  // with this 10-byte header.
  EXPECT_EQ(text_at(t, 0, 10), std::string("ID3\x03\x00\x00\x00\x00\x03\x42", 10));
  struct Frame {
    std::size_t pos;
    const char* id;
    std::uint32_t size;
    std::uint8_t flags;
  };
  // Each frame begins 10 header bytes plus its size behind the one before: TRCK at 10 with 3 bytes
  // puts TENC at 23, and TENC's 17 put WXXX at 50. A text of another length moves the frames
  // behind it.
  for (const Frame& f :
       {Frame{10, "TRCK", 3, 0}, Frame{23, "TENC", 17, 0x40}, Frame{50, "WXXX", 32, 0},
        Frame{92, "TCOP", 1, 0}, Frame{103, "TOPE", 1, 0}, Frame{114, "TCOM", 1, 0},
        Frame{125, "COMM", 160, 0}, Frame{295, "TCON", 1, 0}, Frame{306, "TYER", 1, 0},
        Frame{317, "TALB", 31, 0}, Frame{358, "TPE1", 26, 0}, Frame{394, "TIT2", 38, 0}}) {
    EXPECT_EQ(text_at(t, f.pos, 4), f.id);
    EXPECT_EQ((std::uint32_t{t[f.pos + 4]} << 24) | (std::uint32_t{t[f.pos + 5]} << 16) |
                  (std::uint32_t{t[f.pos + 6]} << 8) | t[f.pos + 7],
              f.size)
        << f.id;
    EXPECT_EQ(t[f.pos + 8], f.flags) << f.id;
    EXPECT_EQ(t[f.pos + 9], 0) << f.id;
    EXPECT_EQ(t[f.pos + 10], 0) << f.id << " encoding";
  }
  EXPECT_EQ(text_at(t, 21, 2), "00");
  EXPECT_EQ(text_at(t, 34, 16), "SonLink  v.  0.0");
  EXPECT_EQ(text_at(t, 61, 31), std::string(1, '\0') + "https://sonlink.example.org/en");
  // Behind the encoding byte at 135 come three language bytes and the zero that ends an empty
  // description, so 1 + 3 + 1 + 155 gives COMM's 160.
  EXPECT_EQ(text_at(t, 136, 4), std::string("\x00\x65\x20\x00", 4));
  EXPECT_EQ(text_at(t, 140, 155),
            "This file is wrapped with SonLink. Get sonpart, the free tool to split original "
            "files at https://sonpart.example.org/en. Please do not remove this comment.");
  EXPECT_EQ(text_at(t, 328, 30), "https://sonpart.example.org/en");
  EXPECT_EQ(text_at(t, 369, 25), "File wrapped with SonLink");
  EXPECT_EQ(text_at(t, 405, 37), "Use SonPart to obtain original tracks");
  // TIT2 ends at 394 + 10 + 38 = 442; zero padding fills the remaining 18 bytes up to 460.
  EXPECT_EQ(text_at(t, 442, 18), std::string(18, '\0'));
}

TEST(HeaderTag, PatchSetsOnlyTheCountAndVersionDigits) {
  struct Case {
    int count;
    const char* digits;
  };
  // Two digits are stored, so counts from 100 on keep their last two: 123 gives 23.
  for (const Case& c : {Case{0, "00"}, Case{2, "02"}, Case{7, "07"}, Case{42, "42"},
                        Case{100, "00"}, Case{123, "23"}, Case{255, "55"}}) {
    HeaderTag tag = HEADER_TAG_TEMPLATE;
    patch_header_tag(tag, c.count);
    EXPECT_EQ(text_at(tag, 21, 2), c.digits) << c.count;
    EXPECT_EQ(text_at(tag, 34, 16), "SonLink  v.  0.5");
    int changed = 0;
    for (std::size_t i = 0; i < tag.size(); ++i) {
      if (tag[i] != HEADER_TAG_TEMPLATE[i]) {
        // 21 and 22 are the count's digits; 47 and 49 are the version's, at 13 and 15 in the text
        // that starts at 34.
        EXPECT_TRUE(i == 21 || i == 22 || i == 47 || i == 49) << i;
        ++changed;
      }
    }
    // Fewer than four may differ, since a digit can equal the template's: count 0 leaves 00 as it
    // was.
    EXPECT_LE(changed, 4);
  }
}

}  // namespace
}  // namespace sonlink
