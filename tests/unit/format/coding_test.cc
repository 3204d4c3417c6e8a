#include "format/coding.h"

#include <gtest/gtest.h>

namespace sonlink {
namespace {

TEST(Be32, MostSignificantByteFirst) {
  std::uint8_t buffer[4];
  put_be32(buffer, 0x12345678u);
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_EQ(buffer[3], 0x78);
  EXPECT_EQ(get_be32(buffer), 0x12345678u);
  put_be32(buffer, 0xFFFFFFFEu);
  EXPECT_EQ(get_be32(buffer), 0xFFFFFFFEu);
}

}  // namespace
}  // namespace sonlink
