/*
 * Tests the block that lists a wrapped file's members: writing it, reading it back and reporting
 * damage. index_of computes the offsets a real file would have, encode_all turns them into bytes,
 * and the decoding tests use that block whole, cut short or with single bytes changed. Expected
 * damage comes back as text in the decoding result, with the members that could still be read;
 * header faults and build errors go through expect_failure instead. The last tests cover the
 * search for the block's mark, the 4 GiB limit and the version digits.
 */
#include "format/index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect_failure.h"
#include "support/run_program.h"

namespace sonlink {
namespace {

using testing::expect_failure;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// An index of members with these names and sizes, member 0 behind the block.
Index index_of(const std::vector<std::string>& names, const std::vector<std::uint32_t>& sizes) {
  Index index;
  // Offsets count from the start of the block, so member 0 starts at the block's own size and the
  // next one where it ends. `sizes` needs an entry for each name.
  std::uint32_t offset = static_cast<std::uint32_t>(index_block_size(names));
  for (std::size_t k = 0; k < names.size(); ++k) {
    index.entries.push_back(IndexEntry{names[k], offset});
    offset += sizes[k];
  }
  // Behind the last member the running offset is the end offset, which gives that member its size;
  // without members it equals the block size.
  index.end_offset = offset;
  return index;
}

std::vector<std::uint8_t> encode_all(const Index& index) {
  std::vector<std::string> names;
  for (const IndexEntry& entry : index.entries)
    names.push_back(entry.name);
  // encode is told the size the names call for, so this helper gives it a matching one; the build
  // error test passes its own.
  return encode(index, index_block_size(names));
}

TEST(IndexEncode, TwoMembersByteForByte) {
  const Index index = index_of({"a.mp3", "b.mp3"}, {100, 200});
  // Twenty bytes are fixed: 8 of mark, format and count, 4 of checksum, 4 of end offset and 4
  // zeros. Each member adds 4 for its offset and its name with a zero: 20 + 2 * 10 = 40. The
  // offsets that follow are 140 (8C) and 340 (01 54).
  ASSERT_EQ(index.first_offset(), 40u);
  EXPECT_EQ(text_of(encode_all(index)), std::string("LINK05\x01\x02"
                                                    "\0\0\0\0"
                                                    "\0\0\0\x28"
                                                    "a.mp3\0"
                                                    "\0\0\0\x8C"
                                                    "b.mp3\0"
                                                    "\0\0\x01\x54"
                                                    "\0\0\0\0",
                                                    40));
}

TEST(IndexEncode, NoMembersAndDirectoryParts) {
  EXPECT_EQ(text_of(encode_all(index_of({}, {}))),
            std::string("LINK05\x01\x00\0\0\0\0\0\0\0\x14\0\0\0\0", 20));
  const auto block = encode_all(index_of({"music/01.mp3"}, {100}));
  // 20 + 4 + 13: the directory part is stored with the name, not cut off.
  EXPECT_EQ(block.size(), 37u);
  EXPECT_EQ(text_of(block).substr(16, 13), std::string("music/01.mp3\0", 13));
}

TEST(IndexEncode, MaximumMemberCount) {
  const Index index =
      index_of(std::vector<std::string>(255, "x"), std::vector<std::uint32_t>(255, 1));
  const auto block = encode_all(index);
  // 20 + 255 * (4 + 2) = 1550. The count is one byte, so 255 is the most it can hold.
  ASSERT_EQ(block.size(), 1550u);
  EXPECT_EQ(block[7], 255);
  // The end offset stands in front of the four closing zeros: 1550 + 255 members of one byte =
  // 1805.
  EXPECT_EQ(testing::be32_at(text_of(block), 1550 - 8), 1805u);
}

TEST(IndexEncode, WrongBlockSizeIsABuildError) {
  const Index index = index_of({"a.mp3", "b.mp3"}, {100, 200});
  for (std::size_t size : {39u, 41u, 8u, 0u}) {
    EXPECT_EQ(expect_failure([&] { encode(index, size); }), "Error: index build error!\n") << size;
  }
}

// The index of a block that must decode without damage.
Index sound_index(std::span<const std::uint8_t> block, std::uint64_t file_rest) {
  IndexDecoding decoded = decode_index(block, file_rest);
  EXPECT_EQ(decoded.damage, "");
  // `index` is part of a local object, so without std::move it would be copied.
  return std::move(decoded.index);
}

TEST(IndexDecode, RoundTripsFormat1) {
  for (const Index& index :
       {index_of({}, {}), index_of({"a.mp3", "b.mp3"}, {100, 200}),
        index_of(std::vector<std::string>(255, "n"), std::vector<std::uint32_t>(255, 3))}) {
    std::vector<std::uint8_t> block = encode_all(index);
    // Byte 8 is the highest of the big-endian checksum field, so it reads back as AB000000. encode
    // leaves the field zero.
    block[8] = 0xAB;  // a stored checksum
    const Index decoded = sound_index(block, 1u << 20);
    EXPECT_EQ(decoded.format, 1);
    EXPECT_EQ(decoded.checksum, 0xAB000000u);
    ASSERT_EQ(decoded.member_count(), index.member_count());
    for (std::size_t k = 0; k < index.entries.size(); ++k) {
      EXPECT_EQ(decoded.entries[k].name, index.entries[k].name);
      EXPECT_EQ(decoded.entries[k].offset, index.entries[k].offset);
      EXPECT_EQ(decoded.member_size(k), index.member_size(k));
    }
    EXPECT_EQ(decoded.end_offset, index.end_offset);
  }
}

TEST(IndexDecode, Format0HasNoChecksumField) {
  // Offsets from block offset 8; offset[0] leaves four bytes behind offset[N].
  const auto block =
      bytes_of(std::string("LINK05\0\x02"
                           "\0\0\0\x1E"
                           "ab\0"
                           "\0\0\0\x20"
                           "c\0"
                           "\0\0\0\x23",
                           26));
  const IndexHeader header = decode_index_header(block);
  EXPECT_EQ(header.format, 0);
  EXPECT_EQ(header.member_count, 2);
  const Index index = sound_index(block, 100);
  EXPECT_EQ(index.format, 0);
  ASSERT_EQ(index.member_count(), 2);
  EXPECT_EQ(index.first_offset(), 30u);
  EXPECT_EQ(index.entries[1].name, "c");
  // Sizes are differences of neighbouring offsets: 0x20 - 0x1E = 2 for "ab" and 0x23 - 0x20 = 3
  // for "c".
  EXPECT_EQ(index.member_size(0), 2u);
  EXPECT_EQ(index.end_offset, 35u);
}

TEST(IndexDecode, HeaderFaults) {
  const std::string too_old =
      "Error: This version of sonlink is too old for this file.\nGet the latest version at "
      "https://sonlink.example.org/en!\n";
  const std::string ends = "Error: damaged index: the file ends inside the index!\n";
  struct Case {
    std::string block;
    std::string message;
  };
  // The format byte is judged before the count is needed. Format 2 is refused as too new, while
  // seven bytes with the known format 1 get as far as the missing count and report the file's end.
  for (const Case& c : {Case{std::string("LINK05\x02\x00", 8), too_old},
                        Case{"LINK05", too_old},  // a missing format byte counts as 255
                        Case{"LINK", too_old}, Case{std::string("LINK05\x01", 7), ends}}) {
    EXPECT_EQ(expect_failure([&] { decode_index_header(bytes_of(c.block)); }), c.message)
        << c.block.size();
  }
  // A block cut inside the checksum field reads as all ones, for the checksum test to refuse.
  EXPECT_EQ(decode_index_header(bytes_of(std::string("LINK05\x01\x00\x12", 9))).checksum,
            0xFFFFFFFFu);
}

TEST(IndexDecode, DamageReportsWhatWasReadBeforeIt) {
  const std::string ends = "Error: damaged index: the file ends inside the index!\n";
  const std::string bad =
      "Error: damaged index: offsets decrease or point past the end of the file!\n";
  const std::string whole = text_of(encode_all(index_of({"a.mp3", "b.mp3"}, {4, 6})));
  std::string decreasing = whole, past_end = whole, long_name = whole;
  // Offset[1] lies in bytes 22 to 25 and holds 44; with its low byte 0 it falls below offset[0],
  // which is 40.
  decreasing[25] = 0;   // offset[1] below offset[0]
  // Offset[2] becomes 0x7F32 = 32562, while the file's rest is 50 bytes.
  past_end[34] = 0x7F;  // offset[2] far behind the end
  struct Case {
    std::string block;
    std::string damage;
    std::size_t members_before;
  };
  // A member counts as read once the offset behind its name is known, since that gives its size.
  // At 24 bytes name[0] is complete but offset[1] is not, so none is kept; at 30 bytes offset[1]
  // is there and member 0 stays.
  for (const Case& c :
       {Case{whole.substr(0, 19), ends, 0},                                      // inside name[0]
        Case{whole.substr(0, 24), ends, 0}, Case{whole.substr(0, 30), ends, 1},  // inside name[1]
        Case{decreasing, bad, 0}, Case{past_end, bad, 1}}) {
    const IndexDecoding decoded = decode_index(bytes_of(c.block), 50);
    EXPECT_EQ(decoded.damage, c.damage) << c.block.size();
    EXPECT_FALSE(decoded.unreadable) << c.block.size();
    EXPECT_EQ(decoded.index.entries.size(), c.members_before) << c.block.size();
    // The count comes from the header, so it stays 2 however few members could be read.
    EXPECT_EQ(decoded.declared_count, 2);
  }
  const auto named = encode_all(index_of({std::string(512, 'n')}, {1}));
  EXPECT_EQ(decode_index(named, 1000).damage,
            "Error: damaged index: a stored name is longer than 511 bytes!\n");
  const auto longest = encode_all(index_of({std::string(511, 'n')}, {1}));
  EXPECT_EQ(decode_index(longest, 1000).damage, "");
}

TEST(IndexDecode, AFileCutShortKeepsTheMembersWhollyInside) {
  // Offsets 50, 54, 60 and 65; the file's rest ends at 57, inside member 1.
  const auto block = encode_all(index_of({"a.mp3", "b.mp3", "c.mp3"}, {4, 6, 5}));
  const IndexDecoding decoded = decode_index(block, 57);
  EXPECT_EQ(decoded.damage,
            "Error: damaged index: offsets decrease or point past the end of the file!\n");
  ASSERT_EQ(decoded.index.entries.size(), 1u);
  EXPECT_EQ(decoded.index.member_size(0), 4u);
  ASSERT_EQ(decoded.cut.size(), 2u);
  EXPECT_EQ(decoded.cut[0].name, "b.mp3");
  EXPECT_EQ(decoded.cut[0].size, 6u);
  // Member 1 runs from 54 to 60 and the file stops at 57, so 3 bytes are missing. Member 2 starts
  // behind that point and lacks its whole 5.
  EXPECT_EQ(decoded.cut[0].missing, 3u);
  EXPECT_EQ(decoded.cut[1].name, "c.mp3");
  EXPECT_EQ(decoded.cut[1].missing, 5u);
  // 3 + 5 + 1 = 9, or 65 + 1 - 57.
  EXPECT_EQ(decoded.missing, 9u);  // the end byte too
  // Only the end byte missing: sound; offsets that decrease: damaged, not cut.
  EXPECT_EQ(decode_index(block, 65).damage, "");
  EXPECT_TRUE(decode_index(block, 65).cut.empty());
  std::string decreasing = text_of(block);
  // Byte 45 is the low byte of the end offset, which drops from 65 to 0. How much is missing
  // cannot be told from such offsets, so 0 is expected.
  decreasing[45] = 0;  // the end offset below the one before it
  EXPECT_TRUE(decode_index(bytes_of(decreasing), 57).cut.empty());
  EXPECT_EQ(decode_index(bytes_of(decreasing), 57).missing, 0u);
}

TEST(IndexDecode, DamageInFrontOfMember0LeavesNoIndex) {
  const std::string too_old =
      "Error: This version of sonlink is too old for this file.\nGet the latest version at "
      "https://sonlink.example.org/en!\n";
  const std::string ends = "Error: damaged index: the file ends inside the index!\n";
  const std::string bad =
      "Error: damaged index: offsets decrease or point past the end of the file!\n";
  const std::string whole = text_of(encode_all(index_of({"a.mp3"}, {4})));
  struct Case {
    std::string block;
    std::uint64_t file_rest;
    std::string damage;
  };
  // Each case fails before offset[0] is known to be good, so there is no place where a member
  // could start. In the last one the block is whole, but offset[0] is 20 + 10 = 30 and the file's
  // rest is 29.
  for (const Case& c : {Case{std::string("LINK05\x02\x00", 8), 50, too_old},
                        Case{"LINK05", 50, too_old}, Case{std::string("LINK05\x01", 7), 50, ends},
                        Case{whole.substr(0, 14), 50, ends},  // inside offset[0]
                        Case{whole, 29, bad}}) {              // offset[0] (30) past the end
    const IndexDecoding decoded = decode_index(bytes_of(c.block), c.file_rest);
    EXPECT_EQ(decoded.damage, c.damage) << c.block.size() << " " << c.file_rest;
    // This flag parts these cases from damage behind offset[0], which leaves it false even when no
    // member was kept.
    EXPECT_TRUE(decoded.unreadable) << c.block.size() << " " << c.file_rest;
    EXPECT_TRUE(decoded.index.entries.empty());
    EXPECT_TRUE(decoded.cut.empty());
  }
}

TEST(IndexMagicScan, StepsConsumeWhatTheyMatched) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> found;
  };
  // A step that fails also consumes the byte that did not match. In LLINK the second L is used up
  // as the wrong byte behind the first, which leaves INK and no match. In LXLINK it is the X that
  // goes, so the mark is found at 2.
  for (const Case& c : {Case{"LINK", 0}, Case{"xxLINK", 2}, Case{"LLINK", std::nullopt},
                        Case{"LILINK", std::nullopt}, Case{"LINLINK", std::nullopt},
                        Case{"LXLINK", 2}, Case{"LIN", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(find_index_magic(bytes_of(c.bytes)), c.found) << c.bytes;
  }
  // At most 16384 steps: one byte each here.
  EXPECT_EQ(find_index_magic(bytes_of(std::string(16383, 'x') + "LINK")), 16383u);
  EXPECT_EQ(find_index_magic(bytes_of(std::string(16384, 'x') + "LINK")), std::nullopt);
}

TEST(WrappedSize, EverythingInFrontOfTheBlockCounts) {
  // The largest file is 2^32 - 1 bytes: front, block and members, end byte.
  const std::uint64_t last = 0xFFFFFFFFu;
  for (std::uint64_t front : {std::uint64_t{460}, std::uint64_t{1} << 20}) {
    // front + (last - front - 1) + 1 end byte is exactly 2^32 - 1, which must pass; one byte more
    // must fail. The two fronts show that the limit covers the bytes before the block too.
    check_wrapped_size(front, last - front - 1);
    EXPECT_EQ(expect_failure([&] { check_wrapped_size(front, last - front); }),
              "Error: the wrapped file would be 4 GiB or larger, more than its index can "
              "address!\n");
  }
}

TEST(VersionDigit, InsideAndPastTheText) {
  EXPECT_EQ(version_digit("0.5", 0), 0x30);
  EXPECT_EQ(version_digit("0.5", 2), 0x35);
  // Index 3 is just behind the text's last character, where 255 stands for no digit.
  EXPECT_EQ(version_digit("0.5", 3), 255);
}

}  // namespace
}  // namespace sonlink
