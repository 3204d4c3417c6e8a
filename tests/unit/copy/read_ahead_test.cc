#include "copy/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace
}  // namespace sonlink::engine
