/*
 * Checks the text helpers against tables of hand-computed values: UTF-8 decoding and encoding,
 * UTF-16 surrogate arithmetic and ASCII case folding. Decoding is tried both strictly and with
 * surrogates allowed, and the encoder's output is fed back through the decoder, so a fault there
 * can show up in two tests. The rows sit mostly at the edges of ranges, where an off-by-one would
 * show.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sonlink {
namespace {

// Code points print as numbers.
std::uint32_t code(char32_t c) {
  return c;
}

// Where a length is 0 the matching code is not compared, so the 0 in rejected rows is a filler.
// The surrogate rows carry a real code for the permissive decode.
struct DecodeCase {
  const char* what;
  std::string text;
  char32_t code;       // of the first character
  std::size_t length;  // 0: no sequence
  std::size_t length_with_surrogates;
};

TEST(Utf8, DecodesTheFirstCharacter) {
  // Overlong rows spell a value that fits fewer bytes: E0 9F BF would be 0x7FF, which DF BF
  // already holds. F4 90 80 80 would be 0x110000, one past the end. A letter right after a hex
  // escape must not be a hex digit, or it would join the escape.
  const std::vector<DecodeCase> cases{
      {"ASCII", "A", U'A', 1, 1},
      {"NUL", std::string(1, '\0'), 0, 1, 1},
      {"two bytes", "\xC3\xA9", U'é', 2, 2},
      {"two bytes, the lowest", "\xC2\x80", 0x80, 2, 2},
      {"three bytes", "\xE2\x82\xAC", U'€', 3, 3},
      {"four bytes", "\xF0\x9F\x8E\xB5", 0x1F3B5, 4, 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 4},
      {"only the first of two", "\xC3\xA9z", U'é', 2, 2},
      {"a surrogate", "\xED\xA0\x80", 0xD800, 0, 3},
      {"the last surrogate", "\xED\xBF\xBF", 0xDFFF, 0, 3},
      {"overlong two bytes (C0)", "\xC0\x80", 0, 0, 0},
      {"overlong two bytes (C1)", "\xC1\xBF", 0, 0, 0},
      {"overlong three bytes", "\xE0\x9F\xBF", 0, 0, 0},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 0},
      {"lead F5", "\xF5\x80\x80", 0, 0, 0},
      {"lead F5, four bytes", "\xF5\x80\x80\x80", 0, 0, 0},
      {"lead FF", "\xFF\x80\x80\x80", 0, 0, 0},
      {"a stray continuation byte", "\x80", 0, 0, 0},
      {"a Latin-1 byte before ASCII", "\xE9t\xE9", 0, 0, 0},
      {"cut short", "\xE2\x82", 0, 0, 0},
      {"a continuation byte missing", "\xE2\x82z", 0, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    const Utf8Character strict = decode_utf8(c.text, 0);
    EXPECT_EQ(strict.length, c.length) << c.what;
    if (c.length != 0) {
      EXPECT_EQ(code(strict.code), code(c.code)) << c.what;
    }
    const Utf8Character loose = decode_utf8(c.text, 0, Surrogates::allowed);
    EXPECT_EQ(loose.length, c.length_with_surrogates) << c.what;
    if (c.length_with_surrogates != 0) {
      EXPECT_EQ(code(loose.code), code(c.code)) << c.what;
    }
    // A good first character says nothing about bytes behind it, so validity is compared when that
    // character is the whole text or when it fails. Surrogate rows have strict length 0 and must
    // be invalid here.
    if (c.length == c.text.size() || c.length == 0) {
      EXPECT_EQ(is_valid_utf8(c.text), c.length != 0) << c.what;
    }
  }
  // Anywhere in the text, not only at its start.
  EXPECT_EQ(code(decode_utf8("ab\xE2\x82\xAC", 2).code), code(U'€'));
  EXPECT_EQ(decode_utf8("ab\xE2\x82", 2).length, 0u);
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("M\xC3\xA4rchen \xF0\x9F\x8E\xB5"));
  EXPECT_FALSE(is_valid_utf8("M\xC3\xA4rchen \xF0\x9F\x8E"));
}

TEST(Utf8, AppendsTheShortestForm) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const std::vector<Case> cases{{0, std::string(1, '\0')},
                                {0x7F, "\x7F"},
                                {0x80, "\xC2\x80"},
                                {0x7FF, "\xDF\xBF"},
                                {0x800, "\xE0\xA0\x80"},
                                {0xD800, "\xED\xA0\x80"},  // the generalised form
                                {0xFFFD, "\xEF\xBF\xBD"},
                                {0x10000, "\xF0\x90\x80\x80"},
                                {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const Case& c : cases) {
    // The leading x shows that the bytes are appended and earlier text is kept.
    std::string out = "x";
    append_utf8(out, c.code);
    EXPECT_EQ(out, "x" + c.bytes) << code(c.code);
    // Strict decoding would reject the 0xD800 row, so the way back has to allow surrogates.
    const Utf8Character back = decode_utf8(c.bytes, 0, Surrogates::allowed);
    EXPECT_EQ(code(back.code), code(c.code));
    EXPECT_EQ(back.length, c.bytes.size());
  }
}

TEST(Utf16, SurrogatePairs) {
  struct Case {
    char32_t code;
    char16_t high, low;
  };
  // For 0x1F3B5, taking off 0x10000 leaves 0xF3B5: the upper ten bits, 0x3C, give D83C and the
  // lower ten, 0x3B5, give DFB5. The other rows are the lowest and highest pairs.
  for (const Case& c : std::vector<Case>{
           {0x10000, 0xD800, 0xDC00}, {0x1F3B5, 0xD83C, 0xDFB5}, {0x10FFFF, 0xDBFF, 0xDFFF}}) {
    EXPECT_EQ(code(high_surrogate(c.code)), code(c.high));
    EXPECT_EQ(code(low_surrogate(c.code)), code(c.low));
    EXPECT_EQ(code(from_surrogates(c.high, c.low)), code(c.code));
    EXPECT_TRUE(is_high_surrogate(c.high) && !is_low_surrogate(c.high));
    EXPECT_TRUE(is_low_surrogate(c.low) && !is_high_surrogate(c.low));
  }
  EXPECT_FALSE(is_surrogate(0xD7FF));
  EXPECT_TRUE(is_surrogate(0xD800) && is_surrogate(0xDFFF));
  EXPECT_FALSE(is_surrogate(0xE000));
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The bracket, at-sign and accented pairs differ by 0x20 in one byte, just as A and a do, so
  // folding by that bit alone would wrongly match them.
  for (const Case& c :
       {Case{"Album Artist", "ALBUM artist", true}, Case{"cover.JPG", "cover.jpg", true},
        Case{"a", "ab", false}, Case{"[", "{", false}, Case{"@", "`", false},
        Case{"\xC3\x89", "\xC3\xA9", false}, Case{"", "", true}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace sonlink
