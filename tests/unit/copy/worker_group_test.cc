// The workers of the copy passes when a part throws or memory runs out: the
// failure reaches the caller, and no thread is ever left unjoined (which
// would end the process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy/copy_policy.h"
#include "copy/engine.h"
#include "copy/read_ahead.h"
#include "copy/scan.h"
#include "copy/threads.h"
#include "format/checksum.h"
#include "io/file.h"
#include "support/run_program.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONLINK_OWN_ALLOCATOR 0  // the sanitizers bring their own operator new
#else
#define SONLINK_OWN_ALLOCATOR 1
#endif

#if SONLINK_OWN_ALLOCATOR
namespace {
// Allocations the calling thread may still make before every further one
// fails; negative: no limit. Worker threads are never limited.
thread_local long allocations_left = -1;

void* allocate(std::size_t size, std::size_t alignment) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size == 0 ? 1 : size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
#endif

namespace sonlink::engine {
namespace {

using sonlink::testing::Fd;
using sonlink::testing::pattern_bytes;
using sonlink::testing::TempDir;
using sonlink::testing::write_file;

TEST(WorkerGroup, AnExceptionThatLeavesAWorkerStopsTheOthersAndIsThrownByJoin) {
  std::atomic<bool> stopped{false};
  WorkerGroup group(2, [&] { stopped = true; });
  ASSERT_TRUE(group.start([] { throw std::runtime_error("part failed"); }));
  ASSERT_TRUE(group.start([&] {
    while (!stopped)
      std::this_thread::yield();  // returns only when stopped
  }));
  EXPECT_THROW(
      {
        try {
          group.join();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "part failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(group.started(), 2u);
  EXPECT_FALSE(group.start([] {})) << "no room beyond what was set aside";
}

TEST(WorkerGroup, AScanPartThatThrowsIsThrownToTheCaller) {
  TempDir dir;
  OutputFile output =
      OutputFile::create(dir / "out", OutputFile::Creation::truncate, (dir / "out").string());
  const std::string bytes = pattern_bytes(std::size_t{8} << 20, 3);
  output.write(bytes.data(), bytes.size());
  std::vector<Scan> scans;
  for (std::uint64_t begin = 0; begin < bytes.size(); begin += std::uint64_t{1} << 20) {
    auto at = std::make_shared<std::optional<std::uint64_t>>(begin);
    scans.push_back(
        Scan{begin + (std::uint64_t{1} << 20), [at] { return *at; },
             [](std::span<const std::uint8_t>) { throw std::runtime_error("take failed"); }});
  }
  copy::pin_path(copy::Path::chunks);  // on several threads, however small
  EXPECT_THROW(scan_output(output, scans, bytes.size()), std::runtime_error);
  copy::pin_path(std::nullopt);
}

TEST(WorkerGroup, AnOpenerThatThrowsOnAReaderIsThrownToTheCaller) {
  TempDir dir;
  write_file(dir / "in", pattern_bytes(std::size_t{3} << 20, 7));
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  const std::vector<Source> sources(4, Source{0, std::uint64_t{3} << 20});
  const SourceOpener open = [&](std::size_t i) -> std::optional<OpenedSource> {
    if (i == 2) throw std::runtime_error("open failed");
    return OpenedSource{in.get(), nullptr};
  };
  EXPECT_THROW(read_ahead_copy_sources(
                   sources, open, [](const std::uint8_t*, std::size_t) {}, 0),
               std::runtime_error);
}

#if SONLINK_OWN_ALLOCATOR
// Runs `pass` with the calling thread's allocations failing from the n-th
// on, for every n until the pass needs no more than it is given: each run
// must end by its result or by bad_alloc, with every worker joined.
template <typename Pass>
void fail_each_allocation(Pass pass) {
  for (long n = 0;; ++n) {
    bool finished = false;
    allocations_left = n;
    try {
      finished = pass();
    } catch (const std::bad_alloc&) {
    }
    const bool had_enough = allocations_left > 0;
    allocations_left = -1;
    if (finished && had_enough) return;
    ASSERT_LT(n, 1000) << "the pass never finished";
  }
}

TEST(WorkerGroup, FailedAllocationsOfTheCallerLeaveNoThreadUnjoined) {
  TempDir dir;
  const std::string bytes = pattern_bytes(std::size_t{9} << 20, 11);
  write_file(dir / "in", bytes);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  const std::uint32_t expected = crc32_update(0, bytes.data(), bytes.size());
  std::string stored;
  stored.reserve(bytes.size());
  fail_each_allocation([&] {
    stored.clear();
    const std::optional<PassResult> copied = read_ahead_copy(
        in.get(), 0, bytes.size(),
        [&](const std::uint8_t* data, std::size_t size) {
          stored.append(reinterpret_cast<const char*>(data), size);
        },
        0);
    if (!copied) return false;
    EXPECT_EQ(copied->crc, expected);
    EXPECT_EQ(stored.size(), bytes.size());
    return true;
  });
  for (unsigned workers : {2u, 4u}) {
    fail_each_allocation([&] {
      EXPECT_EQ(checksum(in.get(), 0, bytes.size(), workers, std::uint64_t{1} << 20).crc, expected);
      return true;
    });
  }
}
#endif

}  // namespace
}  // namespace sonlink::engine
