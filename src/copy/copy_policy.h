// The copy policy: which way a copy or checksum pass goes, on how many
// threads and in what chunks. Every threshold and file-system rule of the
// copy lives here; the measurements behind them are in docs/benchmarks.md.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_types.h"

namespace sonlink::copy {

// What the policy decides from: facts the platform reports, the kind of
// the output's file system among them.
using FileSystem = platform::FileSystemKind;

struct Facts {
  unsigned processors = 1;             // the processors the process may run on
  bool threads = false;                // worker threads are possible here
  bool mappable_output = false;        // the output can be mapped for parallel stores
  bool limited_address_space = false;  // mappings take room the process's memory needs
  FileSystem output_file_system = FileSystem::other;
};

enum class Path {
  single_loop,      // one read, checksum and write loop on the calling thread
  read_ahead_ring,  // a worker reads and checksums ahead into a ring, the caller writes
  chunks,           // worker threads take chunks: stored into the mapped output, or checksummed
};

struct Plan {
  Path path = Path::single_loop;
  unsigned threads = 1;
  std::uint64_t chunk_size = 0;  // for chunks
};

// Whether an output with `remaining` bytes still to come is mapped, so that
// its copies go to chunks.
bool maps_output(const Facts& facts, std::uint64_t remaining);

// Whether a mapped output is advised that it is written front to back. Its
// pages are never made present ahead: the sources are read into the
// mapping, and where the kernel cannot store a page (a full file system) the
// read fails and write(2) reports why.
bool advises_in_order(const Facts& facts);

// Whether an output that is not mapped has its blocks for the `remaining`
// bytes set aside before the copy, so that its writes find them allocated.
bool reserves_output(const Facts& facts, std::uint64_t remaining);

// The plan for copying `length` bytes in all (one range, or the inputs of a
// join together) into an output; `mapped` tells whether it was mapped.
Plan plan_copy(const Facts& facts, bool mapped, std::uint64_t length);

// The plan for the new inputs of a join or add, `total` bytes in all, copied
// in one pass into an output that is `mapped` or not.
Plan plan_inputs(const Facts& facts, bool mapped, std::uint64_t total);

// The plan for the members of a split, `total` bytes in all, whose first
// output is the one `facts` were taken of: chunks where they go as one
// stream on `threads` workers, else the single loop (each member is then
// copied alone, copy_range choosing its way).
Plan plan_members(const Facts& facts, std::uint64_t total);

// The plan for checksumming `length` bytes without an output.
Plan plan_checksum(const Facts& facts, std::uint64_t length);

// The plan for reading `length` bytes back in parts that readers take one
// at a time (copy/scan.h): only `threads` counts.
Plan plan_scan(const Facts& facts, std::uint64_t length);

// Tests pin the path of every copy with this (nullopt: the policy decides).
// A pinned chunks path still needs an output that can be mapped.
void pin_path(std::optional<Path> path);

}  // namespace sonlink::copy
