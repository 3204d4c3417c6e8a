/*
 * Checks how a list of member CRCs is written as an ID3 PRIV frame, read back from the frame's
 * body and looked up in a whole tag. Encoding yields the frame with its ten-byte header, while
 * decoding takes the body alone. The lookup runs on the book's own tag and on one built by hand.
 */
#include "format/member_checksums.h"

#include <gtest/gtest.h>

#include <string>

#include "format/book_tag.h"

namespace sonlink {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(MemberChecksums, FrameByteForByte) {
  const std::vector<std::uint32_t> crcs{0x01020304, 0xCBF43926};
  // The size 0x21 is 33: 25 bytes of owner text with its terminator and 4 for each of the two
  // CRCs.
  EXPECT_EQ(encode_member_checksums(crcs),
            bytes("PRIV\0\0\0\x21\0\0SonLink member checksums\0\x01\x02\x03\x04\xCB\xF4\x39\x26"s));
  EXPECT_EQ(encode_member_checksums({}).size(), 10u + 25u);
}

TEST(MemberChecksums, DecodedOnlyFromTheirOwnFrame) {
  const std::string owner = "SonLink member checksums\0"s;
  EXPECT_EQ(decode_member_checksums(bytes(owner + "\xCB\xF4\x39\x26"s)),
            (std::vector<std::uint32_t>{0xCBF43926}));
  // No CRCs behind the owner is still a valid, empty list, unlike the refused bodies below.
  EXPECT_EQ(decode_member_checksums(bytes(owner)), std::vector<std::uint32_t>{});
  for (const std::string& body : {owner + "\x01\x02\x03"s, "SonLink index\0\x01\x02\x03\x04"s,
                                  "SonLink member checksums"s, ""s}) {
    EXPECT_FALSE(decode_member_checksums(bytes(body))) << body;
  }
}

// Found in the book's own tag and in one a tag editor rewrote as ID3v2.4
// (synchsafe frame sizes) with frames of its own in front.
TEST(MemberChecksums, FoundInTheHeaderTag) {
  const std::vector<std::uint32_t> crcs{7, 8, 9};
  BookTag book;
  book.member_count = 3;
  book.chapters.resize(3);
  book.member_crcs = &crcs;
  EXPECT_EQ(find_member_checksums(encode_book_tag(book)), crcs);
  book.member_crcs = nullptr;
  EXPECT_FALSE(find_member_checksums(encode_book_tag(book)));

  const std::string priv = "SonLink member checksums\0\0\0\0\x07"s;
  // "Abc" is a literal of its own because its letters are hex digits and would run on into the
  // escape before it.
  const std::string frames = "TIT2\0\0\0\x04\0\0\x03"s + "Abc" + "PRIV\0\0\0\x1D\0\0"s + priv;
  const std::string v24 =
      "ID3\x04\0\0\0\0\0"s + static_cast<char>(frames.size() + 10) + frames + std::string(10, '\0');
  EXPECT_EQ(find_member_checksums(bytes(v24)), std::vector<std::uint32_t>{7});
}

}  // namespace
}  // namespace sonlink
