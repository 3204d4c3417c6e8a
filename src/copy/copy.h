// The copy and checksum routine: every byte a run copies or verifies goes
// through it, in large blocks. Which way a pass goes (one loop, a read-ahead
// ring, chunks on worker threads) is the copy policy's choice
// (copy/copy_policy.h).
#pragma once

#include <cstdint>
#include <vector>

#include "copy/engine.h"
#include "io/file.h"

namespace sonlink {

// Maps `output` at its `final_size` where the copy policy says that copies
// into it pay for worker threads; otherwise sets its blocks aside where the
// policy says that pays, or leaves it as it is.
void prepare_output(OutputFile& output, std::uint64_t final_size);

// Block size of every copy and checksum pass.
constexpr std::size_t COPY_BLOCK_SIZE = engine::PIECE_SIZE;

struct CopyResult {
  std::uint64_t copied = 0;  // fewer than asked: the source ended or failed
  int read_error = 0;        // errno of the failed read, 0 when it ended
};

// Copies `length` bytes of `source` from `start` to the write position of
// `output` and extends `crc` over exactly the bytes copied.
// progress(done) is called in stream order on this thread, up to the bytes
// copied. A failed write throws (OutputFile); a short or failed read returns
// early and the caller decides what it means. `watcher` sees the bytes as
// they are stored.
CopyResult copy_range(const File& source, std::uint64_t start, std::uint64_t length,
                      OutputFile& output, std::uint32_t& crc, const engine::Progress& progress = {},
                      engine::Watcher* watcher = nullptr);

// CRC-32 of the bytes [start, end) of `source`, 0 when start >= end. A read
// error throws the system error report for the file; a file that ends early
// gives the CRC of what it holds.
std::uint32_t range_crc32(const File& source, std::uint64_t start, std::uint64_t end);

// CRC-32 of each range [bounds[i], bounds[i + 1]) of `source`, in one pass
// (bounds in increasing order). Fails and ends as range_crc32 does.
std::vector<std::uint32_t> range_crc32s(const File& source,
                                        const std::vector<std::uint64_t>& bounds);

namespace copy {

// Applies a pass into `output` that stored `pass.done` bytes at its write
// position: the position moves behind them, and a failed store ends the
// output as a failed write does (throws).
void apply_pass(OutputFile& output, const engine::PassResult& pass);

// What a pass that met no failed store copied, as copy_range reports it.
CopyResult result_of(const engine::PassResult& pass);

}  // namespace copy
}  // namespace sonlink
