#include "format/id3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/header_tag.h"

namespace sonlink {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(Id3v2BodySize, HeaderTagAndOthers) {
  EXPECT_EQ(id3v2_body_size(HEADER_TAG_TEMPLATE), 450u);
  EXPECT_EQ(id3v2_body_size(bytes_of(std::string("ID3\3\0\0\x01\x02\x03\x04", 10))),
            (1u << 21) + (2u << 14) + (3u << 7) + 4u);
  // A header cut short: the missing size bytes count as zero.
  EXPECT_EQ(id3v2_body_size(bytes_of(std::string("ID3\3\0\0\x01", 7))), 1u << 21);
  for (const std::string& not_a_tag :
       {std::string("\xFF\xFB\x90\x00", 4), std::string("ID"), std::string("IX3"), std::string()}) {
    EXPECT_EQ(id3v2_body_size(bytes_of(not_a_tag)), 0u);
  }
}

TEST(Id3v2TagSize, HeaderBodyAndFooter) {
  EXPECT_EQ(id3v2_tag_size(HEADER_TAG_TEMPLATE), 460u);
  EXPECT_EQ(id3v2_tag_size(bytes_of(std::string("ID3\4\0\x10\0\0\x01\x00", 10))), 148u);
  EXPECT_EQ(id3v2_tag_size(bytes_of(std::string("ID3\3\0\0\0\0\0\0", 10))), 10u);
  EXPECT_EQ(id3v2_tag_size(bytes_of("\xFF\xFB\x90\x00")), 0u);
}

TEST(Id3v1TailSize, OnlyATagInTheLast128Bytes) {
  const std::string tag = "TAG" + std::string(125, 'x');
  EXPECT_EQ(id3v1_tail_size(bytes_of(tag)), 128u);
  EXPECT_EQ(id3v1_tail_size(bytes_of(tag.substr(1) + '\0')), 0u);
  EXPECT_EQ(id3v1_tail_size(bytes_of("TAG")), 0u);  // a file shorter than a tag
}

}  // namespace
}  // namespace sonlink
