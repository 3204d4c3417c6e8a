#include "copy/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/checksum.h"
#include "support/run_program.h"

namespace sonlink::engine {
namespace {

using sonlink::testing::crc_of;
using sonlink::testing::Fd;
using sonlink::testing::pattern_bytes;
using sonlink::testing::TempDir;
using sonlink::testing::write_file;

constexpr std::uint64_t KiB = 1024;

struct ReadAheadRun {
  PassResult result;
  std::string stored;
  std::vector<std::uint64_t> progress;
};

ReadAheadRun read_ahead(const TempDir& dir, const std::string& source, std::uint64_t start,
                        std::uint64_t length) {
  write_file(dir / "in", source);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  ReadAheadRun run;
  run.result = *read_ahead_copy(
      in.get(), start, length,
      [&](const std::uint8_t* data, std::size_t size) {
        run.stored.append(reinterpret_cast<const char*>(data), size);
      },
      crc_of("head"), [&](std::uint64_t done) { run.progress.push_back(done); });
  return run;
}

TEST(ReadAheadCopy, StoresInOrderAndStopsWhereTheSinglePassWould) {
  TempDir dir;
  const std::string source = pattern_bytes(9 * KiB * KiB + 77, 5);  // more slots than the ring
  struct Case {
    std::uint64_t start, length;
    FaultKind fault;
    std::uint64_t done;
  };
  for (const Case& c : {Case{0, source.size(), FaultKind::none, source.size()},
                        Case{5, 4 * KiB * KiB, FaultKind::none, 4 * KiB * KiB},
                        // The source ends inside a slot: what it holds is stored.
                        Case{3, source.size(), FaultKind::input_ended, source.size() - 3},
                        // An end in a later round, with rounds read ahead of
                        // it, and one in the round behind.
                        Case{source.size() - (KiB * KiB + 100), 4 * KiB * KiB,
                             FaultKind::input_ended, KiB * KiB + 100},
                        Case{source.size() - (5 * KiB * KiB / 4 + 100), 4 * KiB * KiB,
                             FaultKind::input_ended, 5 * KiB * KiB / 4 + 100},
                        Case{0, 0, FaultKind::none, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.start << "+" << c.length);
    const ReadAheadRun run = read_ahead(dir, source, c.start, c.length);
    EXPECT_EQ(run.result.fault.kind, c.fault);
    EXPECT_EQ(run.result.done, c.done);
    EXPECT_TRUE(run.stored == source.substr(c.start, c.done));
    EXPECT_EQ(run.result.crc, crc_of("head" + source.substr(c.start, c.done)));
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    if (c.done > 0) {
      EXPECT_EQ(run.progress.back(), c.done);
    }
  }
}

TEST(ReadAheadCopy, ReadErrorsAndThrowingStoresEndIt) {
  TempDir dir;
  Fd directory(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  const PassResult r = *read_ahead_copy(
      directory.get(), 0, 4 * KiB * KiB, [](const std::uint8_t*, std::size_t) {}, 0);
  EXPECT_EQ(r.fault.kind, FaultKind::input_error);
  EXPECT_EQ(r.fault.error_number, EISDIR);
  EXPECT_EQ(r.done, 0u);

  // A store that fails (a full disk) leaves by its exception; the reader stops.
  write_file(dir / "in", pattern_bytes(8 * KiB * KiB, 6));
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  int stores = 0;
  EXPECT_THROW(read_ahead_copy(
                   in.get(), 0, 8 * KiB * KiB,
                   [&](const std::uint8_t*, std::size_t) {
                     if (++stores == 2) throw std::runtime_error("full");
                   },
                   0),
               std::runtime_error);
  EXPECT_EQ(stores, 2);
}

// Whatever the output position of the first byte, every store after the
// first begins on a slot boundary of the output.
TEST(ReadAheadCopy, StoresAfterTheFirstBeginOnSlotBoundariesOfTheOutput) {
  TempDir dir;
  const std::string source = pattern_bytes(3 * RING_SLOT_SIZE + 5000, 8);
  write_file(dir / "in", source);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  for (const std::uint64_t position : {std::uint64_t{0}, std::uint64_t{3795},
                                       std::uint64_t{RING_SLOT_SIZE - 1}, 7 * RING_SLOT_SIZE}) {
    SCOPED_TRACE(position);
    std::string stored;
    std::vector<std::uint64_t> starts;
    const PassResult r = *read_ahead_copy(
        in.get(), 0, source.size(),
        [&](const std::uint8_t* data, std::size_t size) {
          starts.push_back(position + stored.size());
          stored.append(reinterpret_cast<const char*>(data), size);
        },
        0, {}, position);
    EXPECT_TRUE(stored == source);
    EXPECT_EQ(r.crc, crc_of(source));
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), position);
    for (std::size_t k = 1; k < starts.size(); ++k)
      EXPECT_EQ(starts[k] % RING_SLOT_SIZE, 0u) << k;
  }
}

// Many small sources go out in a few large stores, in stream order, each
// opened when the stream reaches it; a source that cannot be opened stops
// the copy at its first byte, naming it.
TEST(ReadAheadCopy, GathersSmallSourcesIntoLargeStores) {
  TempDir dir;
  const std::string bytes = pattern_bytes(40 * 64 * KiB, 7);
  write_file(dir / "in", bytes);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  std::vector<Source> sources;
  for (std::uint64_t k = 0; k < 40; ++k)
    sources.push_back(Source{k * 64 * KiB, 64 * KiB});
  sources.insert(sources.begin() + 20, Source{0, 0});  // a source of no bytes
  for (const std::size_t refused : {sources.size(), std::size_t{20}, std::size_t{33}}) {
    SCOPED_TRACE(refused);
    std::mutex opened_mutex;
    std::vector<std::size_t> opened;
    std::string stored;
    int stores = 0;
    const PassResult r = *read_ahead_copy_sources(
        sources,
        [&](std::size_t k) -> std::optional<OpenedSource> {
          const std::lock_guard lock(opened_mutex);
          opened.push_back(k);
          if (k == refused) return std::nullopt;
          return OpenedSource{in.get(), {}};
        },
        [&](const std::uint8_t* data, std::size_t size) {
          stored.append(reinterpret_cast<const char*>(data), size);
          ++stores;
        },
        0);
    const std::uint64_t expected = refused == sources.size() ? bytes.size()
                                   : refused <= 20           ? 20 * 64 * KiB
                                                             : (refused - 1) * 64 * KiB;
    EXPECT_EQ(r.done, expected);
    EXPECT_TRUE(stored == bytes.substr(0, expected));
    EXPECT_EQ(r.crc, crc_of(bytes.substr(0, expected)));
    EXPECT_LE(stores, expected / RING_SLOT_SIZE + 2);
    // Each source is opened once, in stream order, none behind a refused one.
    std::vector<std::size_t> in_order(std::min(refused + 1, sources.size()));
    for (std::size_t k = 0; k < in_order.size(); ++k)
      in_order[k] = k;
    EXPECT_EQ(opened, in_order);
    if (refused < sources.size()) {
      EXPECT_EQ(r.fault.kind, FaultKind::not_opened);
      EXPECT_EQ(r.fault.source, refused);
    } else {
      EXPECT_EQ(r.fault.kind, FaultKind::none);
      // Each source's own CRC, from the one read.
      ASSERT_EQ(r.source_crcs.size(), sources.size());
      for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(r.source_crcs[i], crc_of(bytes.substr(sources[i].start, sources[i].length))) << i;
      }
    }
  }
}

}  // namespace
}  // namespace sonlink::engine
