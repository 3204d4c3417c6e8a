// Files large enough for the copy and checksum engine to use several threads:
// what the user sees and gets must be the same as for small files.

#include <filesystem>

#include "support/pinned.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MiB = 1024 * 1024;

class LargeFilesTest : public SonlinkTest {};

// The same runs through each copy path.
class LargeFilesPathTest : public PinnedPathTest {};

INSTANTIATE_TEST_SUITE_P(CopyPaths, LargeFilesPathTest, ::testing::ValuesIn(COPY_PATHS),
                         copy_path_name);

TEST_P(LargeFilesPathTest, JoinListAddAndSplitByteForByte) {
  auto sonlink = [&](const std::vector<std::string>& args) {
    return run_pinned(pinned_sonlink(), args);
  };
  auto sonpart = [&](const std::vector<std::string>& args) {
    return run_pinned(pinned_sonpart(), args);
  };
  const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
  const std::vector<std::string> contents = {pattern_bytes(20 * MiB + 3, 1), "b",
                                             pattern_bytes(17 * MiB + 5, 2)};
  for (std::size_t k = 0; k < names.size(); ++k)
    put(names[k], contents[k]);
  RunResult r = sonlink({"big", "a.mp3", "b.mp3", "c.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BANNER + progress_lines(names) + final_message("big_SONLINK.mp3"));
  const std::string joined = expected_wrapped_file(names, contents);
  EXPECT_TRUE(get("big_SONLINK.mp3") == joined);

  r = sonlink({"-l", "big_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, CRC_OK);

  const std::string d = pattern_bytes(18 * MiB, 3);
  put("d.mp3", d);
  r = sonlink({"-a", "big_SONLINK.mp3", "d.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({"d.mp3"}));
  const std::size_t old_start = joined.size() - 1 - (contents[0].size() + 1 + contents[2].size());
  EXPECT_EQ(r.out, BANNER + "\n" + copy_display(joined.size(), old_start, joined.size() - 1) +
                       progress_lines({"d.mp3"}, "Adding").substr(1) +
                       final_message("big_SONLINK.mp3"));
  EXPECT_TRUE(get("big_SONLINK.mp3") ==
              expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3", "d.mp3"},
                                    {contents[0], contents[1], contents[2], d}));

  fs::create_directory(dir / "parts");
  r = sonpart({"-d", "parts", "big_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(get("parts/a.mp3") == contents[0]);
  EXPECT_TRUE(get("parts/c.mp3") == contents[2]);
  EXPECT_TRUE(get("parts/d.mp3") == d);
}

TEST_F(LargeFilesTest, DamageAnywhereFailsTheChecksum) {
  std::string file = expected_wrapped_file({"a.mp3", "b.mp3"},
                                           {pattern_bytes(30 * MiB, 4), pattern_bytes(9 * MiB, 5)});
  file[file.size() - 5 * MiB] ^= 1;  // deep inside a late chunk
  put("w.mp3", file);
  RunResult r = sonlink({"-l", "w.mp3"}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Calculating CRC, please wait... \nWARNING: Bad CRC. File might be damaged. Continue "
            "anyway? (y/n) ");
}

// The run is held (by strace, with SIGSTOP) at a read of the large input
// during its copy, after it was measured and checked, while the input shrinks.
TEST_P(LargeFilesPathTest, InputShrinkingDuringTheCopy) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string big = pattern_bytes(40 * MiB, 6);
  put("a.mp3", "A");
  put("big.mp3", big);
  RunOptions options;
  options.cwd = dir.path();
  // Measuring reads at most twice; the third read is the copy's.
  StoppedRun join(pinned_sonlink(), pinned({"out", "a.mp3", "big.mp3"}), options, "pread64",
                  dir / "big.mp3", 3);
  ASSERT_TRUE(join.wait_for_stop()) << "the copy never read big.mp3";
  fs::resize_file(dir / "big.mp3", 1 * MiB);
  RunResult r = join.resume();
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            BANNER + "\n  50 %\t--> Wrapping a.mp3 ... OK\n  100 %\t--> Wrapping big.mp3 ...");
  EXPECT_EQ(r.err, no_audio_warnings({"a.mp3", "big.mp3"}) +
                       " FAILED\nError: big.mp3 changed size since it was measured!\n");
  EXPECT_FALSE(exists("out_SONLINK.mp3"));
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace sonlink::testing
