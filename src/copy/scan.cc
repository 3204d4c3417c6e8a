#include "copy/scan.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "copy/copy_policy.h"
#include "copy/pieces.h"
#include "copy/target.h"
#include "copy/threads.h"

namespace sonlink {
namespace {

// Runs one part to its end; 0, or the errno of the read that failed.
int run_scan(int fd, Scan& scan, std::uint8_t* buffer) {
  while (const std::optional<std::uint64_t> at = scan.next()) {
    if (*at >= scan.end) break;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(scan.piece, engine::PIECE_SIZE), scan.end - *at));
    const platform::ReadResult got = engine::read_at(fd, buffer, want, *at);
    if (got.size < want) return got.error != 0 ? got.error : EIO;  // the output cannot shrink
    scan.take(std::span<const std::uint8_t>(buffer, got.size));
  }
  return 0;
}

}  // namespace

void scan_output(OutputFile& output, std::vector<Scan>& scans, std::uint64_t total) {
  const copy::Plan plan = copy::plan_scan(copy::facts_for(nullptr), total);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(plan.threads, scans.size()));
  std::vector<int> errors(scans.size(), 0);
  std::atomic<std::size_t> next{0};
  auto take_parts = [&](std::uint8_t* buffer) {
    for (std::size_t i; (i = next.fetch_add(1)) < scans.size();)
      errors[i] = run_scan(output.descriptor(), scans[i], buffer);
  };
  // A helper that cannot be started, or has no buffer, leaves its parts to the
  // others; leaving by an exception takes no further part.
  engine::WorkerGroup helpers(threads, [&] { next.store(scans.size()); });
  for (unsigned k = 1; k < threads; ++k) {
    if (!helpers.start_with_buffer(take_parts)) break;
  }
  take_parts(engine::caller_buffer());
  helpers.join();
  for (int error : errors) {
    if (error != 0) output.fail_write(error);
  }
}

}  // namespace sonlink
