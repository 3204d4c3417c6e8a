// Faults and hostile input: full file systems, inputs that change, killed
// runs, closed standard input, odd names and files that are not regular.
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>

#include "support/sonlink_test.h"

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

// A 512 KiB tmpfs inside the test directory; only root may mount it.
class FullFileSystemTest : public FaultsTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    fs::create_directory(dir / "small");
    if (mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=512k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount((dir / "small").c_str());
  }
  RunResult run_in_small(const std::string& exe, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir / "small";
    return run_program(exe, args, options);
  }
  bool mounted_ = false;
};

TEST_F(FullFileSystemTest, Rezi) {
  put("big.mp3", pattern_bytes(1 << 20, 1));
  put("a.mp3", "A");
  RunResult r = sonlink({"small/out", "a.mp3", "big.mp3"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, no_audio_warnings({"a.mp3", "big.mp3"}) +
                       "small/out_SONLINK.mp3: No space left on device\n");
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
}

TEST_F(FullFileSystemTest, AddLeavesTheOldFileUnchanged) {
  const std::string old_file = expected_wrapped_file({"a.mp3"}, {pattern_bytes(200000, 2)});
  write_file(dir / "small" / "w.mp3", old_file);
  put("new.mp3", pattern_bytes(400000, 3));
  RunResult r = run_in_small(SONLINK_EXE, {"-a", "w.mp3", "../new.mp3"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({"../new.mp3"}) +
                       "temp_SONLINK.mp3: No space left on device\n");
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
  EXPECT_EQ(read_file(dir / "small" / "w.mp3"), old_file);
}

TEST_F(FullFileSystemTest, SonpartLeavesNoHalfMember) {
  put("big.mp3", pattern_bytes(1 << 20, 4));
  put("a.mp3", "A");
  ASSERT_EQ(sonlink({"w", "a.mp3", "big.mp3"}).status, 0);
  RunResult r = sonpart({"-d", "small", "w_SONLINK.mp3"});
  EXPECT_EQ(r.status, 1);
  // The member is named, not the temporary file it was being written to.
  EXPECT_EQ(r.err, "sonpart: " + shown_path("small/big.mp3") + ": No space left on device\n");
  EXPECT_EQ(r.out, "sonpart: " + shown_path("small/a.mp3") + " (1 bytes)\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "small"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"a.mp3"});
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

// A memory file system, where the inputs of a large enough join are copied
// in one parallel pass; empty when /dev/shm is none.
fs::path memory_directory() {
  struct statfs fs;
  return statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC ? "/dev/shm" : "";
}

TEST_F(FaultsTest, ChangedInputStopsTheParallelPassLikeTheSingleOne) {
  const fs::path memory = memory_directory();
  if (memory.empty()) GTEST_SKIP() << "no memory file system at /dev/shm";
  // 10 MiB in all: copied on several threads into a mapped output there, and
  // one input after another on disks that are not mapped.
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
           Case{25, [](const fs::path& d) { write_file(d / "in25.mp3", "longer"); },
                "Error: in25.mp3 changed size since it was measured!\n"},
           Case{25, [](const fs::path& d) { fs::remove(d / "in25.mp3"); },
                "in25.mp3: No such file or directory\n"},
           Case{0, [](const fs::path& d) { fs::remove(d / "in0.mp3"); },
                "in0.mp3: No such file or directory\n"},
           Case{39, [](const fs::path& d) { fs::resize_file(d / "in39.mp3", 5); },
                "Error: in39.mp3 changed size since it was measured!\n"},
       }) {
    SCOPED_TRACE(c.error);
    std::vector<RunResult> runs;
    std::vector<std::string> left;
    for (const fs::path& parent : {fs::temp_directory_path(), memory}) {
      TempDir where(parent);
      for (std::size_t k = 0; k < names.size(); ++k)
        write_file(where / names[k], contents[k]);
      write_file(where / "out_SONLINK.mp3", "old");
      std::vector<std::string> args = {"out"};
      args.insert(args.end(), names.begin(), names.end());
      RunOptions options;
      options.cwd = where.path();
      Child child(SONLINK_EXE, args, options);
      ASSERT_TRUE(child.wait_for_err("overwrite ? (y/n) "));
      c.change(where.path());
      child.send("y");
      runs.push_back(child.wait());
      left.push_back(read_file(where / "out_SONLINK.mp3"));
    }
    EXPECT_EQ(runs[0].status, 255);
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_TRUE(runs[0].err.ends_with(" FAILED\n" + c.error)) << runs[0].err;
    std::string shown = progress_lines(names);
    shown.resize(shown.find(names[c.input] + " ... OK\n") + names[c.input].size() + 4);
    EXPECT_TRUE(runs[0].out.ends_with(shown)) << runs[0].out;
    // Both leave the bytes written before the failing input, and only those;
    // the checksum, stored last, is not there yet.
    std::string whole = expected_wrapped_file(names, contents);
    whole.replace(468, 4, std::string(4, '\0'));
    std::size_t before = whole.size() - 1;
    for (std::size_t k = c.input; k < names.size(); ++k)
      before -= contents[k].size();
    EXPECT_TRUE(left[0] == whole.substr(0, before)) << left[0].size() << " bytes left";
    EXPECT_TRUE(left[1] == left[0]);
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
