#include "format/id3_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sonlink {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(Id3Text, DecodesEveryEncodingUpToItsTerminator) {
  struct Case {
    std::uint8_t encoding;
    std::string stored;
    std::string text;
    std::size_t end;
  };
  const Case cases[] = {
      {ID3_LATIN1, "Caf\xE9\0rest"s, "Caf\xC3\xA9", 5},
      {ID3_UTF16,
       "\xFF\xFE"
       "A\0\xAC\x20\0\0x"s,
       "A\xE2\x82\xAC", 8},
      {ID3_UTF16, "\xFE\xFF\0A\x20\xAC"s, "A\xE2\x82\xAC", 6},
      {ID3_UTF16, "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", 6},  // a surrogate pair
      {ID3_UTF16, "\xFF\xFE\x3D\xD8"s, "\xEF\xBF\xBD", 4},              // a lone surrogate
      {ID3_UTF16BE, "\0A\0\0"s, "A", 4},
      {ID3_UTF8, "\xC3\xA9t\xC3\xA9\0"s, "\xC3\xA9t\xC3\xA9", 6},
      {7, "x"s, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_id3_text(c.encoding, bytes(c.stored)), c.text) << c.text;
    EXPECT_EQ(id3_text_end(c.encoding, bytes(c.stored)), c.end) << c.text;
  }
}

TEST(Id3Text, EncodesIso8859WhereItFitsElseUtf16) {
  struct Case {
    std::string text;
    std::uint8_t encoding;
    std::string stored;
  };
  const Case cases[] = {
      {"Plain", ID3_LATIN1, "Plain"},
      {"Caf\xC3\xA9", ID3_LATIN1, "Caf\xE9"},
      {"Caf\xE9", ID3_LATIN1, "Caf\xE9"},            // not UTF-8: taken byte for byte
      {"\xF5\x80\x80", ID3_LATIN1, "\xF5\x80\x80"},  // F5 begins no sequence
      {"\xE2\x82\xAC"
       "5",
       ID3_UTF16,
       "\xFF\xFE\xAC\x20"
       "5\0"s},
      {"\xF0\x9F\x98\x80", ID3_UTF16, "\xFF\xFE\x3D\xD8\x00\xDE"s},
      {"", ID3_LATIN1, ""},
  };
  for (const Case& c : cases) {
    const EncodedText encoded = encode_id3_text(c.text);
    EXPECT_EQ(encoded.encoding, c.encoding) << c.text;
    EXPECT_EQ(std::string(encoded.bytes.begin(), encoded.bytes.end()), c.stored) << c.text;
    // What is written reads back as the same text (when it was UTF-8).
    if (c.text != "Caf\xE9" && c.text != "\xF5\x80\x80") {
      EXPECT_EQ(decode_id3_text(encoded.encoding, encoded.bytes), c.text);
    }
  }
}

TEST(Id3Text, PrefixesKeepWholeCharactersWithinTheirStoredSize) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  };
  const Case cases[] = {
      {"Caf\xC3\xA9", 4, "Caf\xC3\xA9"},  // ISO-8859-1: one byte a character
      {"Caf\xC3\xA9", 3, "Caf"},
      {"Caf\xE9!", 4, "Caf\xE9"},                     // not UTF-8: one byte a character
      {"\xE2\x99\xAA Song", 13, "\xE2\x99\xAA Son"},  // UTF-16: mark, two bytes a unit
      {"\xE2\x99\xAA Song", 3, ""},
      {"ab\xE2\x99\xAA", 7, "ab"},  // the prefix is ISO-8859-1, the text is not
      {"ab\xE2\x99\xAA", 8, "ab\xE2\x99\xAA"},
      {"a\xF0\x9F\x98\x80", 7, "a"},  // a surrogate pair is not split
      {"a\xF0\x9F\x98\x80", 8, "a\xF0\x9F\x98\x80"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string prefix = id3_text_prefix(c.text, c.max_bytes);
    EXPECT_EQ(prefix, c.prefix) << c.text << " " << c.max_bytes;
    EXPECT_LE(encode_id3_text(prefix).bytes.size(), c.max_bytes);
  }
}

}  // namespace
}  // namespace sonlink
