#include "copy/copy_policy.h"

#include <algorithm>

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

// The unit of work handed to a thread.
constexpr std::uint64_t CHUNK_SIZE = 4 * MiB;

// The inputs of a join of at least this many bytes in all go through the
// read-ahead ring where the output is not mapped.
constexpr std::uint64_t GATHER_THRESHOLD = 8 * MiB;

// Jobs under this size take smaller chunks and fewer threads (see plan_copy).
constexpr std::uint64_t SMALL_JOB = 64 * MiB;

std::optional<Path> pinned;

// Threads for stores into a mapped output on this file system: a memory
// file system scales to about eight threads (join of 4 x 256 MiB: 4 threads
// 0.60 x cat, 8 threads 0.38-0.53). On ext4, with the blocks allocated up
// front, 4 threads took 0.54-0.60 x cat and 8 threads 1.4-1.6 x; without
// the allocation each page's delayed allocation serialises the threads
// (1.07 x, where the read-ahead ring takes 0.92-0.95 x). Other file systems
// keep the read-ahead ring. Two threads gain nothing over one pass: the
// mapping costs what they save.
unsigned mapped_threads(const Facts& facts) {
  if (!facts.threads || !facts.mappable_output) return 1;
  const unsigned limit = facts.output_file_system == FileSystem::memory ? 8
                         : facts.output_file_system == FileSystem::ext4 ? 4
                                                                        : 1;
  const unsigned threads = std::min(limit, facts.processors);
  return threads < 3 ? 1 : threads;
}

// The read-ahead ring: the calling thread stores, one worker reads and,
// given a third processor, another checksums behind it; given a fourth, two
// workers share the reading. A join of 255 x 64 KiB on ext4 with the
// checksum on a worker of its own: 0.95 x the time with the reader
// checksumming; two readers besides: 0.94 x one (medians of 41 alternating
// runs; a third reader gains nothing).
// The ring where it is pinned, or where `large` says the job is worth it and
// there are processors for it; else the single loop. Either needs threads.
Plan ring_plan(const Facts& facts, bool large) {
  const bool ring = pinned ? *pinned == Path::read_ahead_ring : large && facts.processors >= 2;
  if (!ring || !facts.threads) return Plan{};
  return Plan{Path::read_ahead_ring, std::clamp(facts.processors, 2u, 4u), 0};
}

}  // namespace

bool maps_output(const Facts& facts, std::uint64_t remaining) {
  if (pinned) return *pinned == Path::chunks && facts.mappable_output;
  // On ext4 a job under 64 MiB goes through the read-ahead ring instead:
  // prefaulting the allocated blocks (ext4 reads and zero-fills each page)
  // costs more than the threads save. Median ratios on ext4, mapped against
  // the ring: a join of 255 x 64 KiB 1.82 and 1.33 x cat, of 4 x 12 MiB 1.23
  // and 1.03 x cat; a split of members of 40 and 12 MiB 2.33 and 1.75 x cat.
  if (facts.output_file_system == FileSystem::ext4 && remaining < SMALL_JOB) return false;
  return remaining >= MAPPED_OUTPUT_THRESHOLD && mapped_threads(facts) > 1;
}

bool prefaults_mapping(const Facts& facts) {
  // On tmpfs the prefault was most of a join's time (the page-cache lock of
  // every fresh page) while the reads fill the same pages anyway; a full
  // tmpfs makes such a read fail (EFAULT), and write(2) then reports the
  // error. On ext4 the prefault allocates what the threads then store into,
  // and the in-order advice reads every page back first.
  return facts.output_file_system != FileSystem::memory;
}

bool reserves_output(const Facts& facts, std::uint64_t remaining) {
  // ext4 writes into blocks set aside up front faster than it allocates them
  // as the pages come: 16 MiB in 1 MiB or 128 KiB writes, 3.0 ms against
  // 4.7; a join of 255 x 64 KiB 12.8 ms against 13.9.
  return facts.output_file_system == FileSystem::ext4 && remaining > 0;
}

Plan plan_copy(const Facts& facts, bool mapped, std::uint64_t length) {
  if (mapped) {
    // A job under 64 MiB is cut into 1 MiB chunks, so that its few megabytes
    // still spread over the threads, and takes at most four threads, since
    // they all add pages to the one output file. Measured on tmpfs against
    // cat, one input of 8, 12 and 16 MiB: one pass 1.20, 1.18, 1.23; this
    // 1.16, 1.03, 1.02; eight threads on 4 MiB chunks 1.61, 1.41, 1.13.
    // A join of 255 inputs of 64 KiB: 12 ms here, 15 on eight threads, 17
    // in one pass.
    const unsigned threads =
        std::max(1u, pinned ? std::min(4u, facts.processors) : mapped_threads(facts));
    const bool prefault = prefaults_mapping(facts);
    if (length < SMALL_JOB) return Plan{Path::chunks, std::min(threads, 4u), MiB, prefault};
    return Plan{Path::chunks, threads, CHUNK_SIZE, prefault};
  }
  // Outputs that are not mapped (disks) still gain from reading ahead on a
  // worker into a ring of buffers (join of 4 x 256 MiB on ext4: 0.84 x cat,
  // one thread 1.31-1.55 x).
  return ring_plan(facts, length >= PARALLEL_THRESHOLD);
}

Plan plan_inputs(const Facts& facts, bool mapped, std::uint64_t total) {
  if (mapped) return plan_copy(facts, true, total);
  // Into an output that is not mapped, the read-ahead ring gathers the
  // inputs into writes of a ring buffer each, which a disk takes better than
  // one write per small input that starts inside a page (ext4, 255 x 64 KiB:
  // 1.38 x cat, one input at a time 1.45 x; 4 x 1 MiB: 1.59 x, one at a
  // time 1.24 x; these before the blocks were set aside and the writes began
  // on slot boundaries).
  return ring_plan(facts, total >= GATHER_THRESHOLD);
}

Plan plan_checksum(const Facts& facts, std::uint64_t length) {
  // Verifying 1 GiB against cksum: one thread 0.88-0.98, 8 threads 0.18, 14
  // threads 0.16.
  const unsigned threads = facts.threads ? std::min(12u, facts.processors) : 1;
  const bool parallel = pinned ? *pinned != Path::single_loop : length >= PARALLEL_THRESHOLD;
  if (!parallel || threads < 2) return Plan{};
  return Plan{Path::chunks, threads, CHUNK_SIZE};
}

Plan plan_scan(const Facts& facts, std::uint64_t length) {
  // Reading back from the page cache and walking the MPEG frame headers costs
  // one thread about 0.3 s per GiB, nearly all of it the kernel's copy out of
  // the page cache. A join -c of 4 x 256 MiB on tmpfs against the plain join:
  // 1.08 x on 15 processors (median of 11 alternating runs, 1.04 to 1.18),
  // 1.13 x on 4, 1.38 x on 2, 1.33 x on 1.
  const unsigned threads = facts.threads ? std::min(12u, facts.processors) : 1;
  if (threads < 2 || (!pinned && length < PARALLEL_THRESHOLD)) return Plan{};
  return Plan{Path::chunks, threads, 0};
}

void pin_path(std::optional<Path> path) {
  pinned = path;
}

}  // namespace sonlink::copy
