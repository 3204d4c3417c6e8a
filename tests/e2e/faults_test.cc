// Faults and hostile input: full file systems, inputs that change, killed
// runs, closed standard input, odd names and files that are not regular.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "support/pinned.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

class FaultsTest : public SonlinkTest {
 protected:
  // Runs sonlink with standard input closed altogether.
  RunResult sonlink_without_stdin(const std::string& args) {
    RunOptions options;
    options.cwd = dir.path();
    return run_program("/bin/sh", {"-c", "exec \"$0\" " + args + " <&-", SONLINK_EXE}, options);
  }
};

// A small tmpfs inside the test directory (only root may mount it), filled
// while a run through each copy path is held in its copy, so that the
// space runs out there: behind a mapping made while there was room, or
// under plain writes.
class FullFileSystemTest : public PinnedPathTest {
 protected:
  void SetUp() override {
    PinnedPathTest::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
    fs::create_directory(dir / "small");
    if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount((dir / "small").c_str());
  }
  // Takes what room is left on the small file system, but for `spare` bytes.
  void fill_small(off_t spare = 0) {
    Fd fd(open((dir / "small" / "filler").c_str(), O_WRONLY | O_CREAT, 0644));
    const std::string block(64 * 1024, 'F');
    off_t size = 0;
    for (ssize_t n; (n = write(fd.get(), block.data(), block.size())) > 0;)
      size += n;
    if (spare > 0) {
      ASSERT_EQ(ftruncate(fd.get(), std::max<off_t>(0, size - spare)), 0);
    }
  }
  // Runs `program` in `cwd`, held at the third read of `input` (measuring
  // reads at most twice) while the small file system fills up.
  RunResult run_filling(const char* program, const std::vector<std::string>& args,
                        const fs::path& cwd, const fs::path& input,
                        const std::string& syscall = "pread64", int when = 3) {
    RunOptions options;
    options.cwd = cwd;
    StoppedRun run(program, pinned(args), options, syscall, input, when);
    EXPECT_TRUE(run.wait_for_stop());
    fill_small();
    return run.resume();
  }
  bool mounted_ = false;
};

INSTANTIATE_TEST_SUITE_P(CopyPaths, FullFileSystemTest, ::testing::ValuesIn(COPY_PATHS),
                         copy_path_name);

TEST_P(FullFileSystemTest, Rezi) {
  put("big.mp3", pattern_bytes(6 << 20, 1));
  put("a.mp3", "A");
  RunResult r =
      run_filling(pinned_sonlink(), {"small/out", "a.mp3", "big.mp3"}, dir.path(), dir / "big.mp3");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, no_audio_warnings({"a.mp3", "big.mp3"}) +
                       "small/out_SONLINK.mp3: No space left on device\n");
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
  EXPECT_FALSE(exists("small/out_SONLINK.mp3"));
  EXPECT_EQ(temporary_files("small"), std::vector<std::string>{});
}

TEST_P(FullFileSystemTest, AddLeavesTheOldFileUnchanged) {
  const std::string old_file = expected_wrapped_file({"a.mp3"}, {pattern_bytes(200000, 2)});
  write_file(dir / "small" / "w.mp3", old_file);
  put("new.mp3", pattern_bytes(6 << 20, 3));
  RunResult r =
      run_filling(pinned_sonlink(), {"-a", "w.mp3", "../new.mp3"}, dir / "small", dir / "new.mp3");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({"../new.mp3"}) +
                       "temp_SONLINK.mp3: No space left on device\n");
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
  EXPECT_EQ(read_file(dir / "small" / "w.mp3"), old_file);
  EXPECT_EQ(temporary_files("small"), std::vector<std::string>{});
}

// Room on a nearly full disk goes to the members in order, as when each is
// written alone: the one that does not fit fails, those before and behind
// it are written.
TEST_P(FullFileSystemTest, SonpartLeavesNoHalfMember) {
  put("big.mp3", pattern_bytes(6 << 20, 4));
  put("a.mp3", "A");
  put("c.mp3", "C");
  ASSERT_EQ(sonlink({"w", "a.mp3", "big.mp3", "c.mp3"}).status, 0);
  // Room for the small members only. The members are written as one stream,
  // so no point of the run lies between the first one's end and the
  // second one's first store; a's store is held until big.mp3 has taken
  // the room, as a slow thread may be.
  fill_small(64 * 1024);
  RunOptions options;
  options.cwd = dir.path();
  options.env.emplace_back("PINNED_HOLD_FIRST_MEMBER=1");
  RunResult r = run_program(pinned_sonpart(), pinned({"-d", "small", "w_SONLINK.mp3"}), options);
  EXPECT_EQ(r.status, 1);
  // The member is named, not the temporary file it was being written to.
  EXPECT_EQ(r.err, "sonpart: " + shown_path("small/big.mp3") + ": No space left on device\n");
  EXPECT_EQ(r.out, "sonpart: " + shown_path("small/a.mp3") +
                       " (1 bytes)\nsonpart: " + shown_path("small/c.mp3") + " (1 bytes)\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "small"))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.mp3", "c.mp3", "filler"}));
}

TEST_F(FaultsTest, InputChangedBetweenMeasuringAndCopying) {
  const std::string question =
      no_audio_warnings({"a.mp3", "b.mp3"}) + "Warning: out_SONLINK.mp3 exists, overwrite ? (y/n) ";
  struct Case {
    std::function<void()> change;
    std::string err;
  };
  for (const Case& c : {
           Case{[&] { put("b.mp3", "BB"); },
                question + " FAILED\nError: b.mp3 changed size since it was measured!\n"},
           Case{[&] { fs::remove(dir / "b.mp3"); },
                question + " FAILED\nb.mp3: No such file or directory\n"},
       }) {
    put("a.mp3", "AAAA");
    put("b.mp3", "BBBB");
    put("out_SONLINK.mp3", "old");
    RunOptions options;
    options.cwd = dir.path();
    // The overwrite question holds the run between measuring and copying.
    Child child(SONLINK_EXE, {"out", "a.mp3", "b.mp3"}, options);
    ASSERT_TRUE(child.wait_for_err("overwrite ? (y/n) "));
    c.change();
    child.send("y");
    RunResult r = child.wait();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
  }
}

class ChangedInputTest : public PinnedPathTest {};

INSTANTIATE_TEST_SUITE_P(CopyPaths, ChangedInputTest, ::testing::ValuesIn(COPY_PATHS),
                         copy_path_name);

// An input refused, grown or shrunk between measuring and copying stops the
// copy in its turn on every path, leaving what a single pass leaves.
TEST_P(ChangedInputTest, StopsTheCopyInItsTurn) {
  // 10 MiB in all: on the chunks path a chunk holds the end of one input and
  // the start of the next.
  std::vector<std::string> names, contents;
  for (int i = 0; i < 40; ++i) {
    names.push_back("in" + std::to_string(i) + ".mp3");
    contents.push_back(pattern_bytes(256 * 1024 + static_cast<std::size_t>(i), i));
  }
  struct Case {
    std::size_t input;  // the one that changes
    std::function<void(const fs::path&)> change;
    std::string error;
  };
  for (const Case& c : {
           Case{25, [](const fs::path& d) { write_file(d / "in25.mp3", "shorter"); },
                "Error: in25.mp3 changed size since it was measured!\n"},
           Case{25, [](const fs::path& d) { fs::remove(d / "in25.mp3"); },
                "in25.mp3: No such file or directory\n"},
           Case{0, [](const fs::path& d) { fs::remove(d / "in0.mp3"); },
                "in0.mp3: No such file or directory\n"},
           Case{39, [](const fs::path& d) { fs::resize_file(d / "in39.mp3", 5); },
                "Error: in39.mp3 changed size since it was measured!\n"},
           Case{10,
                [](const fs::path& d) {
                  fs::resize_file(d / "in10.mp3", fs::file_size(d / "in10.mp3") + 1);
                },
                "Error: in10.mp3 changed size since it was measured!\n"},
           // Saved as editors save: a new file of the same size renamed over it.
           Case{30,
                [](const fs::path& d) {
                  write_file(d / "new.tmp", pattern_bytes(256 * 1024 + 30, 99));
                  fs::rename(d / "new.tmp", d / "in30.mp3");
                },
                "Error: in30.mp3 was replaced since it was measured!\n"},
       }) {
    SCOPED_TRACE(c.error);
    for (std::size_t k = 0; k < names.size(); ++k)
      put(names[k], contents[k]);
    put("out_SONLINK.mp3", "old");
    std::vector<std::string> args = {"out"};
    args.insert(args.end(), names.begin(), names.end());
    RunOptions options;
    options.cwd = dir.path();
    // The overwrite question holds the run between measuring and copying.
    Child child(pinned_sonlink(), pinned(args), options);
    ASSERT_TRUE(child.wait_for_err("overwrite ? (y/n) "));
    c.change(dir.path());
    child.send("y");
    const RunResult r = child.wait();
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.ends_with("overwrite ? (y/n)  FAILED\n" + c.error)) << r.err;
    std::string shown = progress_lines(names);
    shown.resize(shown.find(names[c.input] + " ... OK\n") + names[c.input].size() + 4);
    EXPECT_TRUE(r.out.ends_with(shown)) << r.out;
    // The old file stays, and nothing of the new one.
    EXPECT_EQ(get("out_SONLINK.mp3"), "old");
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  }
}

// A join killed in its copy (into a mapped file on the chunks path) or once
// its file is complete and synced leaves the old output as it was, or none,
// and the temporary file under its own name.
using KilledReziTest = PinnedPathTest;

INSTANTIATE_TEST_SUITE_P(CopyPaths, KilledReziTest, ::testing::ValuesIn(COPY_PATHS),
                         copy_path_name);

TEST_P(KilledReziTest, LeavesTheOldOutputOrNone) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  put("a.mp3", "A");
  put("big.mp3", pattern_bytes(24 << 20, 8));
  struct Point {
    std::string syscalls;
    fs::path path;
    int when;
  };
  // Measuring reads a few times; the twentieth read (of the calling thread or
  // of a worker) is the copy's, which reads the 24 MiB in pieces of 256 KiB
  // at most.
  for (const Point& p : {Point{"pread64", dir / "big.mp3", 20}, Point{"fsync,fdatasync", {}, 1}}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(p.syscalls + (existing ? ", over an old file" : ", new"));
      for (const std::string& temp : temporary_files())
        fs::remove(dir / temp);
      if (existing) {
        put("out_SONLINK.mp3", "old");
      } else {
        fs::remove(dir / "out_SONLINK.mp3");
      }
      RunOptions options;
      options.cwd = dir.path();
      options.input = "y";
      StoppedRun join(pinned_sonlink(), pinned({"out", "a.mp3", "big.mp3"}), options, p.syscalls,
                      p.path, p.when);
      ASSERT_TRUE(join.wait_for_stop());
      ::kill(join.pid(), SIGKILL);
      join.resume();
      if (existing) {
        EXPECT_EQ(get("out_SONLINK.mp3"), "old");
      } else {
        EXPECT_FALSE(exists("out_SONLINK.mp3"));
      }
      EXPECT_EQ(temporary_files(), std::vector<std::string>{"temp_SONLINK.mp3"});
    }
  }
}

// Under a file-size limit a write fails with "File too large"; what the run
// had begun is removed.
TEST_F(FaultsTest, FileSizeLimit) {
  SKIP_ON_WINDOWS("Windows has no file-size limit of this kind");
  put("a.mp3", "A");
  put("big.mp3", pattern_bytes(200000, 9));
  const std::string old_file = expected_wrapped_file({"a.mp3"}, {"A"});
  put("w.mp3", old_file);
  ASSERT_EQ(sonlink({"book", "a.mp3", "big.mp3"}).status, 0);
  fs::create_directory(dir / "out");
  const auto limited = [&](const char* program, const std::string& args) {
    RunOptions options;
    options.cwd = dir.path();
    // 100 blocks of 512 bytes.
    return run_program("/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" " + args, program}, options);
  };
  RunResult r = limited(SONLINK_EXE, "out a.mp3 big.mp3");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("out_SONLINK.mp3: File too large\n")) << r.err;
  EXPECT_FALSE(exists("out_SONLINK.mp3"));
  r = limited(SONLINK_EXE, "-a w.mp3 big.mp3");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.err.ends_with("temp_SONLINK.mp3: File too large\n")) << r.err;
  EXPECT_EQ(get("w.mp3"), old_file);
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  r = limited(SONPART_EXE, "-d out book_SONLINK.mp3");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sonpart: out/big.mp3: File too large\n");
  EXPECT_EQ(r.out, "sonpart: out/a.mp3 (1 bytes)\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"a.mp3"});
}

// Descriptors a run inherits count against its limit: with 20 of them a
// 30-input join still works at every limit, copying its inputs one by one
// where they cannot all stay open.
TEST_F(FaultsTest, InheritedDescriptorsCountAgainstTheLimit) {
  SKIP_ON_WINDOWS("descriptor limits are a POSIX matter");
  std::vector<std::string> names, contents;
  std::string args = "out";
  for (int i = 0; i < 30; ++i) {
    names.push_back("in" + std::to_string(i) + ".mp3");
    contents.push_back(pattern_bytes(1000 + static_cast<std::size_t>(i), i));
    put(names.back(), contents.back());
    args += " " + names.back();
  }
  std::string inherit;
  for (int fd = 10; fd < 30; ++fd)
    inherit += " " + std::to_string(fd) + "<in0.mp3";
  RunOptions options;
  options.cwd = dir.path();
  for (int limit : {40, 46, 52, 66, 1024}) {
    fs::remove(dir / "out_SONLINK.mp3");
    RunResult r = run_program(
        "/bin/bash",
        {"-c", "ulimit -n " + std::to_string(limit) + "; exec" + inherit + "; exec \"$0\" " + args,
         SONLINK_EXE},
        options);
    EXPECT_EQ(r.status, 0) << limit << ": " << r.err;
    EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file(names, contents)) << limit;
  }
}

TEST_F(FaultsTest, KilledRunsChangeNoInputAndLeaveNoHalfMember) {
  const std::string a = pattern_bytes(24 << 20, 5), b = pattern_bytes(8 << 20, 6);
  put("a.mp3", a);
  put("b.mp3", b);
  ASSERT_EQ(sonlink({"-v", "old", "a.mp3"}).status, 0);
  const std::string old_file = get("old_SONLINK.mp3");
  const std::string merged = expected_wrapped_file({"a.mp3", "b.mp3"}, {a, b});
  std::mt19937 random(11);
  RunOptions options;
  options.cwd = dir.path();
  for (int attempt = 0; attempt < 6; ++attempt) {
    const useconds_t delay = static_cast<useconds_t>(random() % 60000);
    {
      Child rezi(SONLINK_EXE, {"new", "a.mp3", "b.mp3"}, options);
      usleep(delay);
      rezi.kill(SIGKILL);
      rezi.wait();
      fs::remove(dir / "new_SONLINK.mp3");
    }
    {
      Child add(SONLINK_EXE, {"-a", "old_SONLINK.mp3", "b.mp3"}, options);
      usleep(delay);
      add.kill(SIGKILL);
      RunResult r = add.wait();
      // The replacement is one rename: before it the old file is whole, and a
      // kill after it (while the run frees the old file) leaves the merged one.
      const std::string now = get("old_SONLINK.mp3");
      if (r.status != 0) {
        EXPECT_TRUE(now == old_file || now == merged) << "add, attempt " << attempt;
      } else {
        EXPECT_TRUE(now == merged) << "add, attempt " << attempt;
      }
      put("old_SONLINK.mp3", old_file);
    }
    {
      fs::remove_all(dir / "out");
      fs::create_directory(dir / "out");
      Child split(SONPART_EXE, {"-d", "out", "old_SONLINK.mp3"}, options);
      usleep(delay / 4);
      split.kill(SIGKILL);
      split.wait();
      if (fs::exists(dir / "out" / "a.mp3")) {
        EXPECT_TRUE(read_file(dir / "out" / "a.mp3") == a) << "sonpart, attempt " << attempt;
      }
    }
    EXPECT_TRUE(get("a.mp3") == a);
    EXPECT_TRUE(get("b.mp3") == b);
  }
}

TEST_F(FaultsTest, ClosedStandardInputAnswersNo) {
  put("a.mp3", "A");
  put("out_SONLINK.mp3", "old");
  RunResult r = sonlink_without_stdin("out a.mp3 a.mp3");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, no_audio_warnings({"a.mp3", "a.mp3"}) +
                       "Warning: out_SONLINK.mp3 exists, overwrite ? (y/n) ");
  EXPECT_EQ(get("out_SONLINK.mp3"), "old");

  std::string damaged = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  damaged[490] = 'X';
  put("w.mp3", damaged);
  for (const char* args : {"-l w.mp3", "-a w.mp3 a.mp3"}) {
    r = sonlink_without_stdin(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(get("w.mp3"), damaged);
  }
}

TEST_F(FaultsTest, HostileNamesRoundTrip) {
  SKIP_ON_WINDOWS("names holding a line feed or bytes that are not UTF-8 cannot exist on Windows");
  fs::create_directories(dir / std::string(200, 'd') / std::string(200, 'e'));
  const std::vector<std::string> names = {"with space.mp3", "./-leading-dash.mp3",
                                          "latin1-\xE9\xFF.mp3",
                                          std::string(200, 'd') + "/" + std::string(200, 'e') +
                                              "/" + std::string(95, 'f') + ".mp3",  // 501 bytes
                                          "new\nline.mp3"};
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    contents.push_back(pattern_bytes(100 + i, static_cast<std::uint32_t>(i)));
    put(names[i], contents.back());
  }
  std::vector<std::string> args = {"w"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = sonlink(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w_SONLINK.mp3"), expected_wrapped_file(names, contents));
  r = sonlink({"-l", "w_SONLINK.mp3"});
  EXPECT_EQ(r.out, BANNER + expected_listing("w_SONLINK.mp3", names, {}, false));

  fs::create_directory(dir / "out");
  r = sonpart({"-d", "out", "w_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "out" / "with space.mp3"), contents[0]);
  EXPECT_EQ(read_file(dir / "out" / "-leading-dash.mp3"), contents[1]);
  EXPECT_EQ(read_file(dir / "out" / "latin1-\xE9\xFF.mp3"), contents[2]);
  EXPECT_EQ(read_file(dir / "out" / names[3]), contents[3]);
  EXPECT_EQ(read_file(dir / "out" / "new_line.mp3"), contents[4]);  // the line feed replaced
}

TEST_F(FaultsTest, SparseInputsOfSeveralGiBAreRefused) {
  for (const char* name : {"s1.mp3", "s2.mp3", "s3.mp3"}) {
    int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
  }
  RunResult r = sonlink({"big", "s1.mp3", "s2.mp3", "s3.mp3"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "Error: the wrapped file would be 4 GiB or larger, more than its index can address!\n");
  EXPECT_FALSE(exists("big_SONLINK.mp3"));
}

TEST_F(FaultsTest, FifosDevicesAndDirectoriesAreClearErrors) {
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "d");
  put("a.mp3", "A");
  put("w.mp3", expected_wrapped_file({"a.mp3"}, {"A"}));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"out", "a.mp3", "fifo"}, "fifo: not a regular file\n"},
           Case{{"out", "a.mp3", "/dev/zero"}, "/dev/zero: not a regular file\n"},
           Case{{"-l", "fifo"}, "fifo: not a regular file\n"},
           Case{{"-l", "/dev/zero"}, "/dev/zero: not a regular file\n"},
           Case{{"-l", "d"}, "d: not a regular file\n"},
           Case{{"-a", "fifo", "a.mp3"}, "fifo: not a regular file\n"},
           Case{{"-a", "w.mp3", "fifo"}, CRC_OK + "fifo: not a regular file\n"},
       }) {
    RunResult r = sonlink(c.args);
    EXPECT_EQ(r.status, 255) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  RunResult r = sonpart({"fifo", "/dev/null"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "sonpart: fifo: not a regular file\nsonpart: fifo: not split\n"
            "sonpart: /dev/null: not a regular file\nsonpart: /dev/null: not split\n");
}

}  // namespace
}  // namespace sonlink::testing
