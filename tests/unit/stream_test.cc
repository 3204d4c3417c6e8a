/*
 * Feeds small in-memory streams, built byte by byte where needed, to the stream readers and checks
 * their results on whole, short and empty input. Reads advance a stream, so calls sharing one
 * depend on their order. The last test needs no stream and looks up characters of a version text.
 */
#include "format/stream.h"

#include <gtest/gtest.h>

#include "format/header_tag.h"
#include "support/memory_file.h"

namespace sonlink {
namespace {

using testing::stream_with;

// Appending one value at a time keeps zero bytes, at which a string made from a plain literal
// would end.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

TEST(ReadBe32, MostSignificantByteFirstAndShortStreams) {
  auto f = stream_with(bytes_of({0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x01}));
  EXPECT_EQ(read_be32(f.get()), 0x12345678u);
  // A short read gives all ones, not a value made of the bytes it got.
  EXPECT_EQ(read_be32(f.get()), 0xFFFFFFFFu);  // only three bytes left
  auto empty = stream_with("");
  EXPECT_EQ(read_be32(empty.get()), 0xFFFFFFFFu);
}

TEST(StreamLength, LeavesStreamAtEnd) {
  auto f = stream_with(std::string(1234, 'x'));
  EXPECT_EQ(stream_length(f.get()), 1234);
  EXPECT_EQ(std::getc(f.get()), EOF);
}

TEST(Id3v2BodySize, HeaderTagAndOthers) {
  std::string tag(HEADER_TAG_TEMPLATE.begin(), HEADER_TAG_TEMPLATE.end());
  auto wrapped = stream_with(tag + "LINK");
  EXPECT_EQ(id3v2_body_size(wrapped.get(), 0), 450u);
  EXPECT_EQ(id3v2_body_size(wrapped.get(), 1), 0u);

  auto synchsafe = stream_with("ID3" + bytes_of({3, 0, 0, 0x01, 0x02, 0x03, 0x04}));
  // Each size byte carries 7 bits: 2097152 + 32768 + 384 + 4 = 2130308.
  EXPECT_EQ(id3v2_body_size(synchsafe.get(), 0), (1u << 21) + (2u << 14) + (3u << 7) + 4u);

  // The explicit length 4 keeps the final zero byte in the string.
  for (const std::string& not_a_tag : {std::string("\xFF\xFB\x90\x00", 4), std::string("ID"),
                                       std::string("IX3"), std::string("")}) {
    auto f = stream_with(not_a_tag);
    EXPECT_EQ(id3v2_body_size(f.get(), 0), 0u);
  }
}

TEST(Id3v1TailAdjust, OnlyATagInTheLast128Bytes) {
  std::string tail = "TAG" + std::string(125, 'x');
  auto tagged = stream_with(std::string(50, 'a') + tail);
  EXPECT_EQ(id3v1_tail_adjust(tagged.get()), -128);
  auto exactly_tag = stream_with(tail);
  EXPECT_EQ(id3v1_tail_adjust(exactly_tag.get()), -128);
  // One extra byte puts "TAG" 129 bytes before the end, so it no longer counts.
  auto shifted = stream_with(std::string(50, 'a') + tail + std::string(1, '\0'));
  EXPECT_EQ(id3v1_tail_adjust(shifted.get()), 0);
  auto short_stream = stream_with("TAG");
  EXPECT_EQ(id3v1_tail_adjust(short_stream.get()), 0);
}

TEST(VersionDigit, InsideAndPastTheText) {
  EXPECT_EQ(version_digit("0.5", 0), 0x30);
  EXPECT_EQ(version_digit("0.5", 2), 0x35);
  // Index 3 is just past the three characters and gives 255.
  EXPECT_EQ(version_digit("0.5", 3), 255);
}

}  // namespace
}  // namespace sonlink
