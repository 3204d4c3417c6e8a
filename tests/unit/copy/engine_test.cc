#include "copy/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "format/checksum.h"
#include "platform/platform.h"
#include "support/run_program.h"

namespace sonlink::engine {
namespace {

using sonlink::testing::crc_of;
using sonlink::testing::Fd;
using sonlink::testing::pattern_bytes;
using sonlink::testing::read_file;
using sonlink::testing::TempDir;
using sonlink::testing::write_file;

constexpr std::uint64_t KiB = 1024;

// One copy into a fresh output that already holds `header`: the shape of a
// join, whose header and index come before the members.
struct CopyRun {
  PassResult result;
  std::string output;
  std::vector<std::uint64_t> progress;
};

struct CopySetup {
  std::uint64_t header = 0;  // bytes before the copied range
  unsigned threads = 4;
  std::uint64_t chunk = 64 * KiB;  // small chunks: many of them in a small test
};

// The output grown to `size` and mapped shared, as OutputFile::map does
// where the file system is known to take it well.
class Mapped {
 public:
  Mapped(int fd, std::uint64_t size) : size_(size) {
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    void* data =
        size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    data_ = data == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(data);
  }
  ~Mapped() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_;
  std::uint64_t size_;
};

class CopyEngineTest : public ::testing::Test {
 protected:
  CopyRun run_copy(const std::string& source, std::uint64_t start, std::uint64_t length,
                   const CopySetup& setup) {
    write_file(dir / "in", source);
    write_file(dir / "out", std::string(setup.header, 'H'));
    Fd in(open((dir / "in").c_str(), O_RDONLY));
    Fd out(open((dir / "out").c_str(), O_RDWR));
    CopyRun run;
    {
      Mapped mapping(out.get(), setup.header + length);
      const CopyTarget target{out.get(),    mapping.data(), setup.header + length,
                              setup.header, setup.threads,  setup.chunk};
      const std::uint32_t header_crc = crc_of(std::string(setup.header, 'H'));
      run.result = copy(in.get(), start, length, target, header_crc,
                        [&](std::uint64_t done) { run.progress.push_back(done); });
    }
    run.output = read_file(dir / "out");
    return run;
  }

  TempDir dir;
};

TEST_F(CopyEngineTest, StoresExactlyTheRangeAndExtendsTheCrc) {
  struct Case {
    std::uint64_t size, start, length;
    CopySetup setup;
  };
  for (const Case& c : {
           Case{1, 0, 1, {}}, Case{400 * KiB + 5, 3, 400 * KiB, {20, 3}},
           // Unaligned header: the first and last chunks share pages with others.
           Case{1 * KiB * KiB + 123, 7, 1 * KiB * KiB + 100, {4097, 4}},
           Case{3 * KiB * KiB, 0, 3 * KiB * KiB, {64 * KiB, 8}},
           Case{200 * KiB, 0, 200 * KiB, {100, 3, 4 * KiB * KiB}},  // one chunk
       }) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes, " << c.setup.threads << " threads");
    const std::string source = pattern_bytes(c.size, 1);
    const std::string header(c.setup.header, 'H');
    const std::string expected = header + source.substr(c.start, c.length);
    CopyRun run = run_copy(source, c.start, c.length, c.setup);
    EXPECT_EQ(run.result.fault.kind, FaultKind::none);
    EXPECT_EQ(run.result.done, c.length);
    EXPECT_EQ(run.result.crc, crc_of(expected));
    EXPECT_TRUE(run.output == expected);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), c.length);
  }
}

TEST_F(CopyEngineTest, ShrunkSourceStopsWhereTheSinglePassWould) {
  // The source ends inside the fifth chunk; every later chunk finds nothing.
  const std::string source = pattern_bytes(300 * KiB, 2);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    CopyRun run = run_copy(source, 0, 1 * KiB * KiB, {10, threads, 64 * KiB});
    EXPECT_EQ(run.result.fault.kind, FaultKind::input_ended);
    EXPECT_EQ(run.result.done, source.size());
    EXPECT_EQ(run.result.crc, crc_of(std::string(10, 'H') + source));
    EXPECT_TRUE(run.output.substr(0, 10 + source.size()) == std::string(10, 'H') + source);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), source.size());
  }
}

TEST_F(CopyEngineTest, ReadErrorsCarryTheSystemError) {
  Fd directory(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  write_file(dir / "out", "");
  Fd out(open((dir / "out").c_str(), O_RDWR));
  Mapped mapping(out.get(), 1 * KiB * KiB);
  for (unsigned threads : {1u, 4u}) {
    const PassResult r =
        copy(directory.get(), 0, 1 * KiB * KiB,
             CopyTarget{out.get(), mapping.data(), 1 * KiB * KiB, 0, threads, 64 * KiB}, 0);
    EXPECT_EQ(r.fault.kind, FaultKind::input_error) << threads;
    EXPECT_EQ(r.fault.error_number, EISDIR) << threads;
    EXPECT_EQ(r.done, 0u) << threads;
  }
}

TEST_F(CopyEngineTest, ProgressThatThrowsStopsTheWorkers) {
  const std::string source = pattern_bytes(2 * KiB * KiB, 4);
  write_file(dir / "in", source);
  write_file(dir / "out", "");
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  Fd out(open((dir / "out").c_str(), O_RDWR));
  Mapped mapping(out.get(), source.size());
  EXPECT_THROW(copy(in.get(), 0, source.size(),
                    CopyTarget{out.get(), mapping.data(), source.size(), 0, 4, 64 * KiB}, 0,
                    [](std::uint64_t) { throw std::runtime_error("stop"); }),
               std::runtime_error);
}

// Several sources copied one after another, each opened through the opener.
class CopySourcesTest : public CopyEngineTest {
 protected:
  struct SourcesRun {
    PassResult result;
    std::string output;
    std::vector<int> opened;  // how often each source was opened
  };

  // Copies files 0..n-1 (of `contents`) behind a header of `header` bytes;
  // the opener refuses the sources in `refused`. `lengths` may claim more
  // bytes than a file holds.
  SourcesRun run_sources(const std::vector<std::string>& contents,
                         const std::vector<std::uint64_t>& lengths, const CopySetup& setup,
                         const std::set<std::size_t>& refused = {}) {
    std::vector<Source> sources;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      write_file(dir / std::to_string(i), contents[i]);
      sources.push_back(Source{0, lengths[i]});
      total += lengths[i];
    }
    write_file(dir / "out", std::string(setup.header, 'H'));
    Fd out(open((dir / "out").c_str(), O_RDWR));
    SourcesRun run;
    std::mutex mutex;
    run.opened.assign(contents.size(), 0);
    auto opener = [&](std::size_t i) -> std::optional<OpenedSource> {
      {
        const std::lock_guard lock(mutex);
        ++run.opened[i];
      }
      if (refused.contains(i)) return std::nullopt;
      const int fd = open((dir / std::to_string(i)).c_str(), O_RDONLY);
      return OpenedSource{fd, std::shared_ptr<void>(nullptr, [fd](void*) { close(fd); })};
    };
    {
      const std::uint64_t size = setup.header + std::max<std::uint64_t>(total, 1);
      Mapped mapping(out.get(), size);
      const CopyTarget target{out.get(),    mapping.data(), size,
                              setup.header, setup.threads,  setup.chunk};
      run.result = copy_sources(sources, opener, target, crc_of(std::string(setup.header, 'H')));
    }
    run.output = read_file(dir / "out").substr(0, setup.header + run.result.done);
    return run;
  }
};

TEST_F(CopySourcesTest, StoresTheSourcesInOrderAndOpensEveryOne) {
  // Sources of no bytes at the start, between others, on chunk boundaries and
  // at the end; sources smaller than a chunk and larger than several.
  const std::vector<std::string> contents = {
      "",
      pattern_bytes(5, 1),
      pattern_bytes(64 * KiB - 5 - 10, 2),  // ends on the first chunk boundary (header 10)
      "",
      pattern_bytes(200 * KiB + 3, 3),
      pattern_bytes(1, 4),
      "",
      pattern_bytes(70 * KiB, 5),
      "",
  };
  std::vector<std::uint64_t> lengths;
  std::string expected(10, 'H');
  for (const std::string& c : contents) {
    lengths.push_back(c.size());
    expected += c;
  }
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    const SourcesRun run = run_sources(contents, lengths, {10, threads, 64 * KiB});
    EXPECT_EQ(run.result.fault.kind, FaultKind::none);
    EXPECT_EQ(run.result.done, expected.size() - 10);
    EXPECT_EQ(run.result.crc, crc_of(expected));
    EXPECT_TRUE(run.output == expected);
    for (std::size_t i = 0; i < contents.size(); ++i)
      EXPECT_GE(run.opened[i], 1) << "source " << i;
  }
}

TEST_F(CopySourcesTest, FirstFaultInStreamOrderNamesItsSource) {
  const std::vector<std::string> contents = {pattern_bytes(100 * KiB, 1), pattern_bytes(3, 2), "",
                                             pattern_bytes(150 * KiB, 3),
                                             pattern_bytes(90 * KiB, 4)};
  const std::vector<std::uint64_t> exact = {100 * KiB, 3, 0, 150 * KiB, 90 * KiB};
  struct Case {
    const char* what;
    std::vector<std::uint64_t> lengths;
    std::set<std::size_t> refused;
    FaultKind kind;
    std::size_t source;
    std::uint64_t done;  // bytes in order before the fault
  };
  std::vector<std::uint64_t> longer = exact;
  longer[3] += 1;  // source 3 ends a byte early; source 4 is refused too
  for (const Case& c : {
           Case{"refused in the middle", exact, {3}, FaultKind::not_opened, 3, 100 * KiB + 3},
           Case{"refused with no bytes", exact, {2, 4}, FaultKind::not_opened, 2, 100 * KiB + 3},
           Case{"refused first", exact, {0}, FaultKind::not_opened, 0, 0},
           Case{"ends early", longer, {4}, FaultKind::input_ended, 3, 250 * KiB + 3},
       }) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
      const SourcesRun run = run_sources(contents, c.lengths, {7, threads, 64 * KiB}, c.refused);
      EXPECT_EQ(run.result.fault.kind, c.kind);
      EXPECT_EQ(run.result.fault.source, c.source);
      EXPECT_EQ(run.result.done, c.done);
      std::string before(7, 'H');
      for (const std::string& content : contents)
        before += content;
      before.resize(7 + c.done);
      EXPECT_EQ(run.result.crc, crc_of(before));
      EXPECT_TRUE(run.output == before);
    }
  }
}

// A 256 KiB tmpfs: mapped stores past its space must come back as the
// file system's error, never as a signal.
TEST_F(CopyEngineTest, FullFileSystemUnderAMappingIsAnError) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::filesystem::path small = dir / "small";
  std::filesystem::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs";
  struct Unmount {
    std::filesystem::path path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{small};

  const std::string source = pattern_bytes(1 * KiB * KiB, 5);
  write_file(dir / "in", source);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  Fd out(open((small / "out").c_str(), O_RDWR | O_CREAT, 0644));
  // Too little space: no mapping, the plain writes will report the error.
  EXPECT_EQ(platform::map_output(out.get(), 0, source.size()), nullptr);

  // A mapping made regardless, as when the space went away after the check:
  // the reads store into pages that are not there yet, and write(2) reports
  // why the kernel could not.
  PassResult r;
  {
    Mapped mapping(out.get(), source.size());
    ASSERT_NE(mapping.data(), nullptr);
    r = copy(in.get(), 0, source.size(),
             CopyTarget{out.get(), mapping.data(), source.size(), 0, 4, 64 * KiB}, 0);
  }
  EXPECT_EQ(r.fault.kind, FaultKind::output_error);
  EXPECT_EQ(r.fault.error_number, ENOSPC);
  EXPECT_LE(r.done, 256 * KiB);
  EXPECT_EQ(r.crc, crc_of(source.substr(0, r.done)));
  EXPECT_TRUE(read_file(small / "out").substr(0, r.done) == source.substr(0, r.done));
}

TEST_F(CopyEngineTest, ChecksumMatchesOnePassAndStopsAtTheEnd) {
  const std::string data = pattern_bytes(2 * KiB * KiB + 999, 6);
  write_file(dir / "in", data);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  struct Case {
    std::uint64_t start, end;
    unsigned threads;
  };
  for (const Case& c : {Case{0, 0, 4}, Case{5, 4, 8}, Case{0, data.size(), 2},
                        Case{3, data.size() - 7, 8}, Case{100, data.size(), 3}}) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end << " on " << c.threads);
    PassResult r = checksum(in.get(), c.start, c.end, c.threads, 64 * KiB);
    EXPECT_EQ(r.fault.kind, FaultKind::none);
    const std::uint64_t length = c.end > c.start ? c.end - c.start : 0;
    EXPECT_EQ(r.done, length);
    EXPECT_EQ(r.crc, crc_of(data.substr(c.start, length)));
  }
  for (unsigned threads : {1u, 6u}) {
    PassResult r = checksum(in.get(), 10, data.size() + 5 * KiB * KiB, threads, 64 * KiB);
    EXPECT_EQ(r.fault.kind, FaultKind::input_ended) << threads;
    EXPECT_EQ(r.done, data.size() - 10) << threads;
    EXPECT_EQ(r.crc, crc_of(data.substr(10))) << threads;
  }
}

// Ranges of every size, the empty one included, checksummed in one pass:
// the whole and each range alone.
TEST_F(CopyEngineTest, ChecksumOfRangesGivesEachOne) {
  const std::string data = pattern_bytes(KiB * KiB + 77, 9);
  write_file(dir / "in", data);
  Fd in(open((dir / "in").c_str(), O_RDONLY));
  const std::vector<Source> ranges{{0, 12},
                                   {12, 0},
                                   {12, 300 * KiB},
                                   {12 + 300 * KiB, 1},
                                   {13 + 300 * KiB, data.size() - 13 - 300 * KiB}};
  for (unsigned threads : {1u, 5u}) {
    const PassResult r = checksum_ranges(in.get(), ranges, threads, 64 * KiB);
    EXPECT_EQ(r.fault.kind, FaultKind::none);
    EXPECT_EQ(r.crc, crc_of(data));
    ASSERT_EQ(r.source_crcs.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
      EXPECT_EQ(r.source_crcs[i], crc_of(data.substr(ranges[i].start, ranges[i].length))) << i;
  }
}

// A read-ahead copy of [start, start + length) of `source` into a string.
}  // namespace
}  // namespace sonlink::engine
