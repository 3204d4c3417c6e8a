/*
 * Checks the CRC-32 functions against well-known values and then against each other. One pass over
 * a buffer gives the expected result, and the combining, continuing and undoing functions must
 * reach it from the CRCs of its parts. A range of its own starts from 0, while a continued one
 * starts from the value reached so far.
 */
#include "format/checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace sonlink {
namespace {

TEST(Crc32, StandardVectors) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 0xE8B7BE43}, Case{"123456789", 0xCBF43926},
                        Case{"The quick brown fox jumps over the lazy dog", 0x414FA339}}) {
    EXPECT_EQ(crc32_update(0, c.text.data(), c.text.size()), c.crc) << c.text;
  }
}

TEST(Crc32, CombinedRangesGiveTheWholeValue) {
  const std::string data = testing::pattern_bytes(5 * 1024 * 1024 + 3, 8);
  const std::uint32_t whole = crc32_update(0, data.data(), data.size());
  // Splits 0 and data.size() leave one side empty, with CRC 0; joining it must give back the other
  // side's value unchanged.
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, data.size() / 2,
                            data.size() - 1, data.size()}) {
    const std::uint32_t first = crc32_update(0, data.data(), split);
    const std::uint32_t second = crc32_update(0, data.data() + split, data.size() - split);
    EXPECT_EQ(crc32_concat(first, second, data.size() - split), whole) << split;
  }
}

TEST(Crc32, CombinedRangesBeyond2GiB) {
  // Lengths past 32 bits' reach, as a 4 GiB file's members can have.
  const std::vector<char> zeros(std::size_t{16} << 20, 0);
  // 2^31 plus 3 * 16 MiB is 131 rounds of the buffer. The length must stay a multiple of
  // zeros.size(), or the loop would hash more bytes than crc32_concat is told of.
  const std::uint64_t length = (std::uint64_t{1} << 31) + 3 * zeros.size();
  const std::uint32_t head = crc32_update(0, "abc", 3);
  // One pass feeds both values: whole goes on from head, second starts at 0 as if the zeros stood
  // alone.
  std::uint32_t whole = head, second = 0;
  for (std::uint64_t done = 0; done < length; done += zeros.size()) {
    whole = crc32_update(whole, zeros.data(), zeros.size());
    second = crc32_update(second, zeros.data(), zeros.size());
  }
  EXPECT_EQ(crc32_concat(head, second, length), whole);
}

TEST(Crc32, PiecesExtendTheRunningValue) {
  const std::string data = testing::pattern_bytes(3 * 128 * 1024 + 17, 7);
  const std::uint32_t whole = crc32_update(0, data.data(), data.size());
  std::uint32_t pieces = crc32_update(0, data.data(), 1000);
  pieces = crc32_update(pieces, data.data() + 1000, data.size() - 1000);
  EXPECT_EQ(pieces, whole);
}

// Undoing a combination gives the parts back: the second from both and the
// first, a range without its last byte from the whole.
TEST(Crc32, PartsComeBackFromTheWhole) {
  const std::string data = testing::pattern_bytes(3 * 1024 * 1024 + 5, 3);
  const std::uint32_t whole = crc32_update(0, data.data(), data.size());
  // With split equal to data.size() the second part is empty, so 0 must come back.
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, data.size() / 3, data.size()}) {
    const std::uint32_t first = crc32_update(0, data.data(), split);
    const std::uint32_t second = crc32_update(0, data.data() + split, data.size() - split);
    EXPECT_EQ(crc32_of_second(whole, first, data.size() - split), second) << split;
  }
  // The one-byte text leaves an empty range once its zero is taken off, so its expected value is
  // 0.
  for (const std::string& text : {std::string("1234567890"), std::string("\0", 1), data}) {
    const std::uint32_t without = crc32_update(0, text.data(), text.size() - 1);
    const std::uint32_t with = crc32_update(0, text.data(), text.size());
    // char may be signed, so the cast keeps a last byte above 0x7F from turning negative.
    EXPECT_EQ(crc32_without_last_byte(with, static_cast<std::uint8_t>(text.back())), without);
  }
}

}  // namespace
}  // namespace sonlink
