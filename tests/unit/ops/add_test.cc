#include "ops/add.h"

#include <gtest/gtest.h>

#include "support/expect_failure.h"

namespace sonlink {
namespace {

TEST(MergedBlockSize, GrowsTheOldBlockByTheNewNames) {
  Index old;
  old.entries = {IndexEntry{"a.mp3", 30}};
  old.end_offset = 34;
  // Format 1: 30 + (4 + 5 + 1). A format-0 block of the same name has
  // offset[0] 26 and gains the checksum field: the same merged size.
  EXPECT_EQ(merged_block_size(old, {"b.mp3"}), 40u);
  old.format = 0;
  old.entries[0].offset = 26;
  EXPECT_EQ(merged_block_size(old, {"b.mp3"}), 40u);
  EXPECT_EQ(merged_block_size(old, {}), 30u);
  old.entries[0].offset = 15;  // smaller than any block
  EXPECT_EQ(testing::expect_failure([&] { merged_block_size(old, {}); }),
            "Error: damaged index: the first member does not follow the index block!\n");
}

}  // namespace
}  // namespace sonlink
