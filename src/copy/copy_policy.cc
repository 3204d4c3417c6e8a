#include "copy/copy_policy.h"

#include <algorithm>

#include "copy/engine.h"

namespace sonlink::copy {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1024} * 1024;

// Below this many bytes a pass stays on one thread: starting workers costs
// more than they save.
constexpr std::uint64_t PARALLEL_THRESHOLD = 16 * MiB;

// Outputs of at least this many bytes still to come are mapped where
// mappings pay, so that the inputs of a join, however small each is, are
// copied on several threads (a join of 255 x 64 KiB is 16.7 MB).
constexpr std::uint64_t MAPPED_OUTPUT_THRESHOLD = 8 * MiB;

// The inputs of a join of at least this many bytes in all go through the
// read-ahead ring where the output is not mapped.
constexpr std::uint64_t GATHER_THRESHOLD = 8 * MiB;

// Jobs under this size take smaller chunks and fewer threads (see plan_copy).
constexpr std::uint64_t SMALL_JOB = 64 * MiB;

std::optional<Path> pinned;

// The figures behind these rules are in docs/design.md ("What the copy
// policy was measured on").

// Threads for stores into a mapped output: a memory file system scales to
// about eight threads. Disks keep the read-ahead ring: with the sync that a
// finished output takes, mapped stores on ext4 were slower than the ring at
// the median and far slower in their slowest runs. Two threads gain nothing
// over one pass: the mapping costs what they save.
unsigned mapped_threads(const Facts& facts) {
  if (!facts.threads || !facts.mappable_output || facts.output_file_system != FileSystem::memory)
    return 1;
  const unsigned threads = std::min(8u, facts.processors);
  return threads < 3 ? 1 : threads;
}

// The read-ahead ring: one worker reads and checksums, the calling thread
// stores. The ring where it is pinned, or where `large` says the job is worth
// it and there are processors for it; else the single loop. Either needs
// threads.
Plan ring_plan(const Facts& facts, bool large) {
  const bool ring = pinned ? *pinned == Path::read_ahead_ring : large && facts.processors >= 2;
  if (!ring || !facts.threads) return Plan{};
  return Plan{Path::read_ahead_ring, 2, 0};
}

}  // namespace

bool maps_output(const Facts& facts, std::uint64_t remaining) {
  if (pinned) return *pinned == Path::chunks && facts.mappable_output;
  return remaining >= MAPPED_OUTPUT_THRESHOLD && mapped_threads(facts) > 1;
}

bool advises_in_order(const Facts& facts) {
  // tmpfs takes a mapping's pages faster told that they come in order; on a
  // disk (mapped only where a test pins the path) the advice reads every
  // page back first.
  return facts.output_file_system == FileSystem::memory;
}

bool reserves_output(const Facts& facts, std::uint64_t remaining) {
  // ext4 writes into blocks set aside up front faster than it allocates them
  // as the pages come.
  return facts.output_file_system == FileSystem::ext4 && remaining > 0;
}

Plan plan_copy(const Facts& facts, bool mapped, std::uint64_t length) {
  if (mapped) {
    // A job under 64 MiB is cut into 1 MiB chunks, so that its few megabytes
    // still spread over the threads, and takes at most four threads, since
    // they all add pages to the one output file.
    const unsigned threads =
        std::max(1u, pinned ? std::min(4u, facts.processors) : mapped_threads(facts));
    if (length < SMALL_JOB) return Plan{Path::chunks, std::min(threads, 4u), MiB};
    return Plan{Path::chunks, threads, engine::CHUNK_SIZE};
  }
  // Outputs that are not mapped (disks) still gain from reading ahead on a
  // worker into a ring of buffers.
  return ring_plan(facts, length >= PARALLEL_THRESHOLD);
}

Plan plan_inputs(const Facts& facts, bool mapped, std::uint64_t total) {
  if (mapped) return plan_copy(facts, true, total);
  // Into an output that is not mapped, the read-ahead ring gathers the
  // inputs into writes of a ring buffer each, which a disk takes better than
  // one write per small input that starts inside a page.
  return ring_plan(facts, total >= GATHER_THRESHOLD);
}

Plan plan_members(const Facts& facts, std::uint64_t total) {
  // The members open ahead are mapped at once: where the address space is
  // limited, that room is what the process's memory needs, so each member
  // goes alone.
  if (!facts.threads || facts.limited_address_space) return Plan{};
  if (pinned) {
    if (*pinned != Path::chunks) return Plan{};
    return Plan{Path::chunks, std::clamp(facts.processors, 2u, 4u), MiB};
  }
  // On a memory file system the members go as one stream of chunks on
  // workers started once, each member mapped where it is large enough and
  // written alongside the ones before it; elsewhere each member alone, as
  // a join's output is.
  const unsigned threads = mapped_threads(facts);
  if (threads < 2 || total < PARALLEL_THRESHOLD) return Plan{};
  return Plan{Path::chunks, threads, total < SMALL_JOB ? MiB : engine::CHUNK_SIZE};
}

Plan plan_checksum(const Facts& facts, std::uint64_t length) {
  // Verifying scales to about twelve threads.
  const unsigned threads = facts.threads ? std::min(12u, facts.processors) : 1;
  const bool parallel = pinned ? *pinned != Path::single_loop : length >= PARALLEL_THRESHOLD;
  if (!parallel || threads < 2) return Plan{};
  return Plan{Path::chunks, threads, engine::CHUNK_SIZE};
}

Plan plan_scan(const Facts& facts, std::uint64_t length) {
  // Reading back from the page cache and walking the MPEG frame headers is
  // nearly all the kernel's copy out of the page cache, which spreads over
  // the threads as a checksum does.
  const unsigned threads = facts.threads ? std::min(12u, facts.processors) : 1;
  if (threads < 2 || (!pinned && length < PARALLEL_THRESHOLD)) return Plan{};
  return Plan{Path::chunks, threads, 0};
}

void pin_path(std::optional<Path> path) {
  pinned = path;
}

}  // namespace sonlink::copy
