// What the copy of a run's members promises on every path: progress lines
// that follow the copy, members that are one whole version of their input,
// and the same bytes when threads, memory or descriptors run short.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/pinned.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MiB = 1024 * 1024;

class CopyPathTest : public PinnedPathTest {};

INSTANTIATE_TEST_SUITE_P(CopyPaths, CopyPathTest, ::testing::ValuesIn(COPY_PATHS), copy_path_name);

// Calls that strace logged as finished in `trace`.
std::size_t finished_calls(const fs::path& trace) {
  const std::string log = read_file(trace);
  std::size_t count = 0;
  for (std::size_t at = log.find(") = "); at != std::string::npos; at = log.find(") = ", at + 1))
    ++count;
  return count;
}

// Every read of the second input is slowed down; the first input's line
// must be done while most of them are still to come.
TEST_P(CopyPathTest, AnInputsLineEndsWhenItsBytesAreStored) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string in1 = pattern_bytes(1 * MiB, 1), in2 = pattern_bytes(16 * MiB, 2);
  put("in1.mp3", in1);
  put("in2.mp3", in2);
  const fs::path trace = dir / "trace";
  std::vector<std::string> args = {"-f",
                                   "-o",
                                   trace.string(),
                                   "-P",
                                   (dir / "in2.mp3").string(),
                                   "-e",
                                   "trace=pread64",
                                   "-e",
                                   "inject=pread64:delay_enter=10000",
                                   pinned_sonlink()};
  for (const std::string& arg : pinned({"out", "in1.mp3", "in2.mp3"}))
    args.push_back(arg);
  RunOptions options;
  options.cwd = dir.path();
  options.env.emplace_back("LSAN_OPTIONS=detect_leaks=0");  // no leak check under ptrace
  Child join("/usr/bin/strace", args, options);
  ASSERT_TRUE(join.wait_for_out("in1.mp3 ... OK\n", 60000));
  // Copying in2.mp3 takes 128 reads of 128 KiB (the ring's 16 of 1 MiB
  // come only after in1.mp3's line); on four threads in1.mp3 is done
  // within two chunks of 8 reads on each.
  EXPECT_LT(finished_calls(trace), 100u);
  const RunResult r = join.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            BANNER + progress_lines({"in1.mp3", "in2.mp3"}) + final_message("out_SONLINK.mp3"));
  EXPECT_TRUE(get("out_SONLINK.mp3") == expected_wrapped_file({"in1.mp3", "in2.mp3"}, {in1, in2}));
}

// An input saved over (a new file renamed over it) while it is copied: the
// member is the file that was measured, whole.
TEST_P(CopyPathTest, AnInputRenamedOverDuringItsCopyGivesTheMeasuredFile) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string measured = pattern_bytes(16 * MiB, 3), saved = pattern_bytes(16 * MiB, 4);
  put("a.mp3", "A");
  put("in.mp3", measured);
  put("saved.tmp", saved);
  RunOptions options;
  options.cwd = dir.path();
  // Measuring reads at most three times (no tag in front); the fourth read
  // is the copy's.
  StoppedRun join(pinned_sonlink(), pinned({"out", "a.mp3", "in.mp3"}), options, "pread64",
                  dir / "in.mp3", 4);
  ASSERT_TRUE(join.wait_for_stop());
  fs::rename(dir / "saved.tmp", dir / "in.mp3");
  const RunResult r = join.resume();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(get("out_SONLINK.mp3") ==
              expected_wrapped_file({"a.mp3", "in.mp3"}, {"A", measured}));
}

// The members of a split open while those before them are still written
// where their names cannot meet; members that share chunks, names that a
// member before takes or stands in the way of, a left-out member's name and
// a file already there come out on every path as one member after another
// gives them, with room for a single member open at once as well.
TEST_P(CopyPathTest, MembersAreNamedAndWrittenAsOneAfterAnother) {
  std::vector<std::string> names, contents;
  auto member = [&](const std::string& name, std::size_t size) {
    names.push_back(name);
    contents.push_back(pattern_bytes(size, static_cast<int>(names.size())));
  };
  for (int i = 0; i < 24; ++i)
    member("small/" + std::to_string(i) + ".mp3", 50000 + static_cast<std::size_t>(i));
  member("a.mp3", 3 * MiB + 1);
  member("A.MP3", 200000);
  member("a.mp3", 5);
  member("d", 70000);
  member("d/x.mp3", 2 * MiB);
  member("left/out.mp3", 10);
  member("left/out.mp3", 30000);
  member("there.mp3", 40000);
  member("a~2.mp3", 90000);
  member("", 0);
  member("small/24.mp3", 0);
  put("w_SONLINK.mp3", expected_wrapped_file(names, contents));
  const std::vector<std::string> args = {"-n", "1-29,31-35", "-d", "parts", "w_SONLINK.mp3"};
  auto split = [&](const std::string& path, const std::vector<std::string>& limit) {
    fs::remove_all(dir / "parts");
    fs::create_directory(dir / "parts");
    put("parts/there.mp3", "old");
    std::vector<std::string> command = limit;
    command.push_back(PINNED_SONPART_EXE);
    command.push_back(path);
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = run_program(command[0], {command.begin() + 1, command.end()}, options);
    // The tree written, in order of names.
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "parts")) {
      tree.push_back(entry.path().lexically_relative(dir.path()).string() +
                     (entry.is_regular_file() ? ": " + std::to_string(fs::file_size(entry)) : "/"));
    }
    std::sort(tree.begin(), tree.end());
    for (const std::string& line : tree)
      r.out += line + "\n";
    return r;
  };
  const RunResult one_by_one = split("single_loop", {});
  EXPECT_EQ(one_by_one.status, 1);
  EXPECT_NE(one_by_one.out.find("a~2.mp3 (5 bytes; parts/a.mp3 was taken)"), std::string::npos)
      << one_by_one.out;
  EXPECT_NE(one_by_one.err.find("there.mp3 exists"), std::string::npos) << one_by_one.err;
  for (const auto& limit : {std::vector<std::string>{},
                            std::vector<std::string>{"/usr/bin/prlimit", "--nofile=12:12"}}) {
    SCOPED_TRACE(limit.empty() ? "no limit" : limit[1]);
    const RunResult r = split(GetParam(), limit);
    EXPECT_EQ(r.status, one_by_one.status);
    EXPECT_EQ(r.out, one_by_one.out);
    EXPECT_EQ(r.err, one_by_one.err);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k].starts_with("small/")) {
        EXPECT_TRUE(get("parts/" + names[k]) == contents[k]) << names[k];
      }
    }
    EXPECT_TRUE(get("parts/d~2/x.mp3") == contents[28]);
    EXPECT_EQ(get("parts/there.mp3"), "old");
  }
}

// A book's frames are walked as the copy passes the members, in as many
// stretches as the path cuts them into: every path gives the bytes of the
// single loop, which walks each member in one go. The frames carry false
// headers every 50 bytes, and junk stands between them, so that walks that
// start at a stretch's beginning enter the stream elsewhere now and then.
TEST_P(CopyPathTest, ABooksFramesCountAlikeOnEveryPath) {
  std::string frame = "\xFF\xFB\x90\x64" + pattern_bytes(413, 5);
  for (std::size_t at = 50; at + 4 < frame.size(); at += 50)
    frame.replace(at, 4, frame.substr(0, 4));
  std::string member;
  for (std::size_t i = 0; member.size() < 6 * MiB; ++i) {
    member += frame;
    if (i % 997 == 0) member += pattern_bytes(i % 5000 + 1, static_cast<std::uint32_t>(i));
  }
  put("a.mp3", member.substr(3));
  put("b.mp3", member + "\xFF\xFB");
  put("c.mp3", member.substr(0, 2 * MiB + 11));
  RunOptions options;
  options.cwd = dir.path();
  auto book = [&](const std::string& path) {
    RunResult r = run_program(pinned_sonlink(), {path, "-c", "book", "a.mp3", "b.mp3"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_program(pinned_sonlink(), {path, "-a", "book_SONLINK.mp3", "c.mp3"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = get("book_SONLINK.mp3");
    fs::remove(dir / "book_SONLINK.mp3");
    return bytes;
  };
  const std::string walked = book(GetParam());
  EXPECT_TRUE(walked == book("single_loop"));
}

// Runs with a limit the programs meet while copying: no worker thread (or
// only one or two) can be started, the address space is too small for the mappings and the
// buffers of the workers, or too few descriptors for an input each. Every
// run still does its work in one pass, with the same bytes.
TEST(CopyLimitsTest, RunsWithoutThreadsMemoryOrDescriptorsGiveTheSameBytes) {
  if (testing_windows_build()) GTEST_SKIP() << "the Windows build copies on one thread";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
  struct Limit {
    const char* what;
    std::vector<std::string> command;  // put in front of the program and its arguments
  };
  std::vector<Limit> limits = {
      {"no threads",
       {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=clone,clone3:error=EAGAIN"}},
      // One worker, then two: the others' share of the work falls to those started.
      {"one thread",
       {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
        "inject=clone,clone3:error=EAGAIN:when=2+"}},
      {"two threads",
       {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
        "inject=clone,clone3:error=EAGAIN:when=3+"}},
      {"12 MB of address space", {"/bin/sh", "-c", "ulimit -v 12000 && exec \"$@\"", "sh"}},
      {"7 descriptors", {"/usr/bin/prlimit", "--nofile=7:7"}},
  };
  // The limit on processes holds for users other than root only.
  if (geteuid() != 0) limits.push_back({"one process", {"/usr/bin/prlimit", "--nproc=1"}});
  TempDir dir;
  std::vector<std::string> names, contents;
  for (int i = 0; i < 10; ++i) {
    names.push_back("in" + std::to_string(i) + ".mp3");
    contents.push_back(pattern_bytes(3 * MiB + static_cast<std::size_t>(i), i));
    write_file(dir / names.back(), contents.back());
  }
  const std::string joined = expected_wrapped_file(names, contents);
  std::vector<std::string> all = names;
  all.emplace_back("more.mp3");
  std::vector<std::string> all_contents = contents;
  all_contents.push_back(pattern_bytes(17 * MiB, 20));
  write_file(dir / "more.mp3", all_contents.back());
  const std::string added = expected_wrapped_file(all, all_contents);
  for (const Limit& limit : limits) {
    if (limit.command[0] == "/usr/bin/strace" && !can_trace()) continue;
    SCOPED_TRACE(limit.what);
    auto run = [&](const char* program, std::vector<std::string> args) {
      std::vector<std::string> command(limit.command.begin() + 1, limit.command.end());
      command.push_back(program);
      command.insert(command.end(), args.begin(), args.end());
      RunOptions options;
      options.cwd = dir.path();
      return run_program(limit.command[0], command, options);
    };
    std::vector<std::string> join = {"w"};
    join.insert(join.end(), names.begin(), names.end());
    fs::remove(dir / "w_SONLINK.mp3");
    RunResult r = run(SONLINK_EXE, join);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "w_SONLINK.mp3") == joined);
    r = run(SONLINK_EXE, {"-l", "w_SONLINK.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, CRC_OK);
    r = run(SONLINK_EXE, {"-a", "w_SONLINK.mp3", "more.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "w_SONLINK.mp3") == added) << r.err;
    EXPECT_FALSE(fs::exists(dir / "temp_SONLINK.mp3"));
    r = run(SONPART_EXE, {"-t", "w_SONLINK.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "w_SONLINK.mp3: OK\n");
    fs::remove_all(dir / "parts");
    fs::create_directory(dir / "parts");
    r = run(SONPART_EXE, {"-d", "parts", "w_SONLINK.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (std::size_t k = 0; k < all.size(); ++k)
      EXPECT_TRUE(read_file(dir / "parts" / all[k]) == all_contents[k]) << all[k];
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "parts"), fs::directory_iterator()),
              static_cast<long>(all.size()));
  }
}

}  // namespace
}  // namespace sonlink::testing
