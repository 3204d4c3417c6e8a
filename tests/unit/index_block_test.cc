/*
 * Checks the bytes of an index block: a 12-byte head with magic, format and member count, then an
 * offset and a NUL-terminated name for each member, and last the end offset and four zero bytes.
 * The caller sizes the buffer with index_block_size and passes one offset more than there are
 * members. When existing members are kept, their names must already stand in the buffer and just
 * the new ones are passed.
 */
#include "format/index_block.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/memory_file.h"
#include "support/run_program.h"

namespace sonlink {
namespace {

std::string block_text(const std::vector<std::uint8_t>& buffer) {
  return std::string(buffer.begin(), buffer.end());
}

std::vector<std::uint8_t> build(const std::vector<std::string>& names,
                                const std::vector<std::uint32_t>& offsets) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(index_block_size(names)), 0);
  build_index_block(buffer, names, offsets, false, 0);
  return buffer;
}

TEST(IndexBlock, TwoMembersByteForByte) {
  std::vector<std::string> names = {"a.mp3", "b.mp3"};
  ASSERT_EQ(index_block_size(names), 40);
  auto block = build(names, {40, 140, 340});
  // Offsets are big-endian: 0x8C is 140 and 0x154 is 340. The explicit length keeps the string
  // from ending at its first NUL.
  EXPECT_EQ(block_text(block), std::string("LINK05\x01\x02"
                                           "\0\0\0\0"
                                           "\0\0\0\x28"
                                           "a.mp3\0"
                                           "\0\0\0\x8C"
                                           "b.mp3\0"
                                           "\0\0\x01\x54"
                                           "\0\0\0\0",
                                           40));
}

TEST(IndexBlock, NoMembers) {
  ASSERT_EQ(index_block_size({}), 20);
  auto block = build({}, {20});
  EXPECT_EQ(block_text(block), std::string("LINK05\x01\x00\0\0\0\0\0\0\0\x14\0\0\0\0", 20));
}

TEST(IndexBlock, NameWithDirectoryPartIsStoredWhole) {
  auto block = build({"music/01.mp3"}, {29, 129});
  EXPECT_EQ(index_block_size(std::vector<std::string>{"music/01.mp3"}), 37);
  // The name starts at 16, behind the head and its own offset.
  EXPECT_EQ(block_text(block).substr(16, 13), std::string("music/01.mp3\0", 13));
}

TEST(IndexBlock, MaximumMemberCount) {
  std::vector<std::string> names(255, "x");
  // 20 bytes plus 255 times 6; 255 is the largest count that its single byte can hold.
  ASSERT_EQ(index_block_size(names), 1550);
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t k = 0; k <= 255; ++k)
    offsets.push_back(1550 + k);
  auto block = build(names, offsets);
  EXPECT_EQ(block[7], 255);
  EXPECT_EQ(testing::be32_at(block_text(block), 1550 - 8), 1805u);
}

TEST(IndexBlock, KeepExistingLeavesPlacedNamesAlone) {
  // Two kept members "old1" and "o2", placed as the adder places them.
  std::vector<std::string> all = {"old1", "o2", "new.mp3"};
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(index_block_size(all)), 0);
  // Each kept name has four blank bytes in front, which the builder fills with the offset.
  std::string placed = std::string(4, '\0') + "old1" + std::string(1, '\0') + std::string(4, '\0') +
                       "o2" + std::string(1, '\0');
  std::copy(placed.begin(), placed.end(), buffer.begin() + 12);
  std::vector<std::string> new_names = {"new.mp3"};
  ASSERT_EQ(buffer.size(), 48u);
  // The last argument is the number of kept members; the four offsets cover all three members and
  // the end.
  build_index_block(buffer, new_names, std::vector<std::uint32_t>{48, 58, 68, 78}, true, 2);
  EXPECT_EQ(block_text(buffer), std::string("LINK05\x01\x03\0\0\0\0"
                                            "\0\0\0\x30old1\0"
                                            "\0\0\0\x3Ao2\0"
                                            "\0\0\0\x44new.mp3\0"
                                            "\0\0\0\x4E\0\0\0\0",
                                            48));
}

TEST(IndexBlock, WrongBufferSizeFailsTheLengthCheck) {
  std::vector<std::string> names = {"a.mp3", "b.mp3"};
  for (std::size_t size : {39u, 41u, 8u, 0u}) {
    std::vector<std::uint8_t> buffer(size, 0);
    std::string err = testing::expect_run_end([&] {
      build_index_block(buffer, names, std::vector<std::uint32_t>{40, 140, 340}, false, 0);
    });
    EXPECT_EQ(err, "Error: index build error!\n") << size;
  }
}

TEST(IndexBlock, KeptNameWithoutTerminatorFails) {
  // With no NUL in the buffer, the search for the kept name's end must stop at the buffer's end
  // and report an error.
  std::vector<std::uint8_t> buffer(30, 'x');
  std::string err = testing::expect_run_end([&] {
    build_index_block(buffer, {}, std::vector<std::uint32_t>{30, 40}, true, 1);
  });
  EXPECT_EQ(err, "Error: index build error!\n");
}

}  // namespace
}  // namespace sonlink
