/*
 * Holds the CRC-32 code to known check values and to itself: bytes in memory go through
 * crc32_update, the same bytes in a stream through range_crc32, and both must agree.
 */
#include "format/checksum.h"

#include <gtest/gtest.h>

#include "support/memory_file.h"
#include "support/run_program.h"

namespace sonlink {
namespace {

using testing::stream_with;

TEST(Crc32, StandardVectors) {
  struct Case {
    std::string text;
    std::uint32_t crc;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 0xE8B7BE43}, Case{"123456789", 0xCBF43926},
                        Case{"The quick brown fox jumps over the lazy dog", 0x414FA339}}) {
    EXPECT_EQ(crc32_update(0, c.text.data(), c.text.size()), c.crc) << c.text;
    auto f = stream_with(c.text);
    EXPECT_EQ(range_crc32(f.get(), 0, c.text.size()), c.crc) << c.text;
  }
}

TEST(Crc32, RangeCoversOnlyItsBytes) {
  auto f = stream_with("xx123456789yy");
  // The end offset is exclusive, so 2 to 11 covers the nine digits. An empty range, or one that
  // ends before it starts, gives 0, the CRC of no bytes.
  EXPECT_EQ(range_crc32(f.get(), 2, 11), 0xCBF43926u);
  EXPECT_EQ(range_crc32(f.get(), 5, 5), 0u);
  EXPECT_EQ(range_crc32(f.get(), 7, 3), 0u);
}

TEST(Crc32, RangesAcrossManyBlocksMatchOnePass) {
  const std::string data = testing::pattern_bytes(3 * 128 * 1024 + 17, 7);
  auto f = stream_with(data);
  std::uint32_t whole = crc32_update(0, data.data(), data.size());
  EXPECT_EQ(range_crc32(f.get(), 0, data.size()), whole);
  // The CRC of the first 1000 bytes seeds the next call, which must then end at the one-pass
  // value.
  std::uint32_t pieces = crc32_update(0, data.data(), 1000);
  pieces = crc32_update(pieces, data.data() + 1000, data.size() - 1000);
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace sonlink
