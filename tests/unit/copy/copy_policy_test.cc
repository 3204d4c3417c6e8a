/*
 * Checks the decisions taken before bytes are moved: given facts about the machine and the output,
 * plus a length, which path, thread count and chunk size are chosen, and whether the output is
 * mapped or reserved. The facts are made up by a helper, so no file is opened and the results do
 * not depend on the machine running the tests. Several size limits are probed at the limit and one
 * byte below. The last test pins a path, which is state that outlives the call, and lifts the pin
 * again.
 */
#include "copy/copy_policy.h"

#include <gtest/gtest.h>

namespace sonlink::copy {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Mapping is allowed here, so a test of an output that cannot be mapped clears mappable_output
// itself. Fields not set here keep the defaults of Facts.
Facts facts(unsigned processors, FileSystem file_system, bool threads = true) {
  Facts f;
  f.processors = processors;
  f.threads = threads;
  f.mappable_output = true;
  f.output_file_system = file_system;
  return f;
}

TEST(CopyPolicy, PlansFollowTheFileSystemTheSizeAndTheProcessors) {
  struct Case {
    Facts facts;
    std::uint64_t length;
    bool mapped;
    Path path;
    unsigned threads;
    std::uint64_t chunk;
  };
  // For the mapped rows of 1024 MiB, 6 processors give 6 threads and 15 give 8, while the 16 MiB
  // job gets 4 threads and smaller chunks. The ring stays at 2 threads even with 15 processors.
  // With one processor, or without threads, the plan falls back to the single loop however long
  // the copy is.
  const Case cases[] = {
      {facts(15, FileSystem::memory), 1024 * MiB, true, Path::chunks, 8, 4 * MiB},
      // ext4 keeps the ring whatever the size: one reader, the calling thread stores
      {facts(15, FileSystem::ext4), 1024 * MiB, false, Path::read_ahead_ring, 2, 0},
      {facts(15, FileSystem::ext4), 32 * MiB, false, Path::read_ahead_ring, 2, 0},
      {facts(15, FileSystem::memory), 16 * MiB, true, Path::chunks, 4, MiB},  // a small job
      {facts(6, FileSystem::memory), 1024 * MiB, true, Path::chunks, 6, 4 * MiB},
      {facts(15, FileSystem::other), 1024 * MiB, false, Path::read_ahead_ring, 2, 0},
      {facts(2, FileSystem::other), 1024 * MiB, false, Path::read_ahead_ring, 2, 0},
      {facts(15, FileSystem::other), 15 * MiB, false, Path::single_loop, 1, 0},
      {facts(1, FileSystem::other), 1024 * MiB, false, Path::single_loop, 1, 0},
      {facts(15, FileSystem::other, false), 1024 * MiB, false, Path::single_loop, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.facts.processors << " processors, " << c.length);
    EXPECT_EQ(maps_output(c.facts, c.length), c.mapped);
    // The mapping expected above is also the input here, so the plan is checked against the row
    // even when maps_output gives another answer.
    const Plan plan = plan_copy(c.facts, c.mapped, c.length);
    EXPECT_EQ(plan.path, c.path);
    EXPECT_EQ(plan.threads, c.threads);
    EXPECT_EQ(plan.chunk_size, c.chunk);
    // Only tmpfs is told that its mapping fills front to back (ext4 would
    // read every page back first).
    EXPECT_EQ(advises_in_order(c.facts), c.facts.output_file_system == FileSystem::memory);
  }
}

TEST(CopyPolicy, OutputsAreMappedOnlyWhereStoresScale) {
  EXPECT_FALSE(maps_output(facts(15, FileSystem::ext4), 1024 * MiB));
  EXPECT_FALSE(maps_output(facts(15, FileSystem::other), 1024 * MiB));
  EXPECT_FALSE(maps_output(facts(2, FileSystem::memory), 1024 * MiB));  // two threads gain nothing
  // The limit is inclusive: 8 MiB is mapped, one byte less is not.
  EXPECT_FALSE(maps_output(facts(15, FileSystem::memory), 8 * MiB - 1));
  EXPECT_TRUE(maps_output(facts(15, FileSystem::memory), 8 * MiB));
  Facts no_mapping = facts(15, FileSystem::memory);
  no_mapping.mappable_output = false;
  EXPECT_FALSE(maps_output(no_mapping, 1024 * MiB));
}

TEST(CopyPolicy, OnlyExt4OutputsHaveTheirBlocksSetAside) {
  // One processor and no threads do not matter here, and a single byte is enough; an output of
  // length 0 has nothing to reserve.
  EXPECT_TRUE(reserves_output(facts(1, FileSystem::ext4, false), 1));
  EXPECT_FALSE(reserves_output(facts(15, FileSystem::ext4), 0));
  EXPECT_FALSE(reserves_output(facts(15, FileSystem::memory), 16 * MiB));
  EXPECT_FALSE(reserves_output(facts(15, FileSystem::other), 16 * MiB));
}

TEST(CopyPolicy, TheInputsOfAJoinAreGatheredByTheRingFrom8MiB) {
  // Mapped: the chunk plan of the whole job.
  EXPECT_EQ(plan_inputs(facts(15, FileSystem::memory), true, 100 * MiB).path, Path::chunks);
  EXPECT_EQ(plan_inputs(facts(15, FileSystem::ext4), false, 16 * MiB).path, Path::read_ahead_ring);
  EXPECT_EQ(plan_inputs(facts(15, FileSystem::ext4), false, 8 * MiB - 1).path, Path::single_loop);
  // The ring needs a reader beside the calling thread, so one processor or a lack of threads
  // leaves the single loop even at 100 MiB.
  EXPECT_EQ(plan_inputs(facts(1, FileSystem::ext4), false, 100 * MiB).path, Path::single_loop);
  EXPECT_EQ(plan_inputs(facts(15, FileSystem::ext4, false), false, 100 * MiB).path,
            Path::single_loop);
}

TEST(CopyPolicy, TheMembersOfASplitAreOneStreamOnTmpfsOnly) {
  EXPECT_EQ(plan_members(facts(15, FileSystem::memory), 600 * MiB).path, Path::chunks);
  EXPECT_EQ(plan_members(facts(15, FileSystem::memory), 600 * MiB).chunk_size, 4 * MiB);
  EXPECT_EQ(plan_members(facts(15, FileSystem::memory), 20 * MiB).chunk_size, MiB);
  EXPECT_EQ(plan_members(facts(15, FileSystem::ext4), 600 * MiB).path, Path::single_loop);
  EXPECT_EQ(plan_members(facts(2, FileSystem::memory), 600 * MiB).path, Path::single_loop);
  // At 8 MiB maps_output already maps a single output, but the members of a split still go one by
  // one through the loop.
  EXPECT_EQ(plan_members(facts(15, FileSystem::memory), 8 * MiB).path, Path::single_loop);
  // Members mapped ahead would take the memory of a process held to little
  // address space.
  Facts limited = facts(15, FileSystem::memory);
  limited.limited_address_space = true;
  EXPECT_EQ(plan_members(limited, 600 * MiB).path, Path::single_loop);
}

TEST(CopyPolicy, ChecksumsSpreadOverTheProcessorsFrom16MiB) {
  EXPECT_EQ(plan_checksum(facts(15, FileSystem::other), 16 * MiB - 1).path, Path::single_loop);
  const Plan big = plan_checksum(facts(15, FileSystem::other), 16 * MiB);
  EXPECT_EQ(big.path, Path::chunks);
  // Checksums go up to 12 threads on 15 processors, where a mapped copy stops at 8.
  EXPECT_EQ(big.threads, 12u);
  EXPECT_EQ(plan_checksum(facts(1, FileSystem::other), 1024 * MiB).path, Path::single_loop);
}

TEST(CopyPolicy, ReadBacksSpreadOverTheProcessorsFrom16MiB) {
  EXPECT_EQ(plan_scan(facts(15, FileSystem::other), 16 * MiB - 1).threads, 1u);
  EXPECT_EQ(plan_scan(facts(15, FileSystem::other), 16 * MiB).threads, 12u);
  // With fewer than 12 processors the count follows them: 4 give 4.
  EXPECT_EQ(plan_scan(facts(4, FileSystem::other), 1024 * MiB).threads, 4u);
  EXPECT_EQ(plan_scan(facts(1, FileSystem::other), 1024 * MiB).threads, 1u);
  EXPECT_EQ(plan_scan(facts(15, FileSystem::other, false), 1024 * MiB).threads, 1u);
}

TEST(CopyPolicy, APinnedPathHoldsForEverySize) {
  pin_path(Path::read_ahead_ring);
  EXPECT_FALSE(maps_output(facts(15, FileSystem::memory), 1024 * MiB));
  // The pin overrides the size limits: 10 bytes take the ring, and further down the same 10 bytes
  // are mapped and planned for 4 threads.
  EXPECT_EQ(plan_copy(facts(15, FileSystem::memory), false, 10).path, Path::read_ahead_ring);
  pin_path(Path::chunks);
  EXPECT_TRUE(maps_output(facts(15, FileSystem::other), 10));
  EXPECT_EQ(plan_copy(facts(15, FileSystem::other), true, 10).threads, 4u);
  pin_path(Path::single_loop);
  EXPECT_EQ(plan_copy(facts(15, FileSystem::memory), false, 1024 * MiB).path, Path::single_loop);
  EXPECT_EQ(plan_checksum(facts(15, FileSystem::memory), 1024 * MiB).path, Path::single_loop);
  // Later calls in this process would still see the single loop if the pin were left in place. The
  // checks above are EXPECT, which does not return on failure, so this line is reached even when
  // one of them fails.
  pin_path(std::nullopt);
}

}  // namespace
}  // namespace sonlink::copy
