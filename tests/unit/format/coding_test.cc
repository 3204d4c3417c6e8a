#include "format/coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace sonlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  std::uint32_t value;
  Bytes stored;
};

template <std::size_t N>
Bytes put(void (*encode)(std::uint8_t*, std::uint32_t), std::uint32_t value) {
  std::array<std::uint8_t, N> out{};
  encode(out.data(), value);
  return Bytes(out.begin(), out.end());
}

TEST(Coding, Be32BothWays) {
  for (const Case& c : std::vector<Case>{{0, {0, 0, 0, 0}},
                                         {0x12345678u, {0x12, 0x34, 0x56, 0x78}},
                                         {0xFFFFFFFEu, {0xFF, 0xFF, 0xFF, 0xFE}},
                                         {450, {0x00, 0x00, 0x01, 0xC2}}}) {
    EXPECT_EQ(put<4>(put_be32, c.value), c.stored) << c.value;
    EXPECT_EQ(get_be32(c.stored.data()), c.value) << c.value;
  }
}

TEST(Coding, SynchsafeBothWays) {
  // Seven bits a byte, bit 7 clear: the header tag's 450 is 00 00 03 42.
  for (const Case& c : std::vector<Case>{{0, {0, 0, 0, 0}},
                                         {127, {0, 0, 0, 0x7F}},
                                         {128, {0, 0, 1, 0}},
                                         {450, {0x00, 0x00, 0x03, 0x42}},
                                         {MAX_SYNCHSAFE32, {0x7F, 0x7F, 0x7F, 0x7F}}}) {
    EXPECT_EQ(put<4>(put_synchsafe32, c.value), c.stored) << c.value;
    EXPECT_EQ(get_synchsafe32(c.stored.data()), c.value) << c.value;
  }
  // Above 28 bits only the low 28 are stored.
  EXPECT_EQ(put<4>(put_synchsafe32, MAX_SYNCHSAFE32 + 1 + 5), (Bytes{0, 0, 0, 5}));
}

TEST(Coding, SynchsafeWithBit7SetCountsBySum) {
  // No valid synchsafe number: each byte still counts by its weight, so
  // bit 7 of one byte adds to the next byte's weight instead of being lost.
  const std::vector<Case> cases{
      {0x80, {0, 0, 0, 0x80}},
      {0x80 + 0x80 * 128, {0, 0, 0x80, 0x80}},
      {0xFFu * (1u << 21) + 0xFFu * (1u << 14) + 0xFFu * 128 + 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases)
    EXPECT_EQ(get_synchsafe32(c.stored.data()), c.value) << c.value;
}

TEST(Coding, ShortAndLittleEndianNumbers) {
  const Bytes stored{0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(get_be24(stored.data()), 0x010203u);
  EXPECT_EQ(get_be16(stored.data()), 0x0102u);
  EXPECT_EQ(get_le16(stored.data()), 0x0201u);
  EXPECT_EQ(get_le32(stored.data()), 0x04030201u);
  const Bytes high{0xFF, 0xFE, 0xFD, 0x80};
  EXPECT_EQ(get_be24(high.data()), 0xFFFEFDu);
  EXPECT_EQ(get_be16(high.data()), 0xFFFEu);
  EXPECT_EQ(get_le32(high.data()), 0x80FDFEFFu);
  std::uint8_t unit[2];
  put_le16(unit, 0xFEFF);
  EXPECT_EQ(Bytes(unit, unit + 2), (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(get_le16(unit), 0xFEFFu);
}

// The header tag is built at compile time from these.
static_assert(get_be32(std::array<std::uint8_t, 4>{0, 0, 1, 0xC2}.data()) == 450);

}  // namespace
}  // namespace sonlink
