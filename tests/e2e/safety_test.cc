// Nothing is lost when runs meet: concurrent adds, files replaced under a
// reader, closed standard descriptors, same-named members, FIFOs and names
// that would talk to the terminal. Races are held at a chosen point: a run
// whose standard output is a full pipe stops at its first flush, and strace
// stops a run with SIGSTOP at a chosen system call on a chosen file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

class SafetyTest : public SonlinkTest {
 protected:
  RunOptions in(const fs::path& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return options;
  }
  RunOptions held_in(const fs::path& cwd) {
    RunOptions options = in(cwd);
    options.hold_stdout = true;
    return options;
  }
  std::string absolute(const std::string& name) { return (dir / name).string(); }
  // The command prefix that runs a program as a user to whom a directory's
  // mode applies: none, or for root (who reads any directory) setpriv as
  // nobody; nullopt where that cannot be had here.
  std::optional<std::vector<std::string>> as_unprivileged() {
    if (geteuid() != 0) return std::vector<std::string>{};
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups"};
    std::vector<std::string> probe(command.begin() + 1, command.end());
    probe.push_back("/bin/true");
    if (run_program(command[0], probe, in(dir.path())).status != 0) return std::nullopt;
    return command;
  }
  const std::string old_file = expected_wrapped_file({"a.mp3", "b.mp3"}, {"AAAA", "BB"});
  void SetUp() override {
    put("a.mp3", "AAAA");
    put("b.mp3", "BB");
    put("c.mp3", "CCC");
    put("d.mp3", "D");
  }
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(SafetyTest, SecondAddInTheSameDirectoryIsRefused) {
  SKIP_ON_WINDOWS(
      "a full pipe stops the program at an earlier write under Wine; "
      "WindowsTest holds adds at a question instead");
  put("w1.mp3", old_file);
  const std::string other = expected_wrapped_file({"c.mp3"}, {"CCC"});
  put("w2.mp3", other);
  // The first add stops at its first flush, with its temporary file written in part.
  Child first(SONLINK_EXE, {"-a", "w1.mp3", "c.mp3"}, held_in(dir.path()));
  ASSERT_TRUE(wait_until([&] { return exists("temp_SONLINK.mp3"); }));
  RunResult second = sonlink({"-a", "w2.mp3", "d.mp3"});
  EXPECT_EQ(second.status, 255);
  EXPECT_TRUE(ends_with(second.err,
                        "Error: another sonlink is adding files in this directory; try again "
                        "when it has finished!\n"))
      << second.err;
  EXPECT_EQ(get("w2.mp3"), other);

  RunResult r = first.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w1.mp3"),
            expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"}));
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
}

// From another directory, and through a link from there: the temporary
// file stands beside the wrapped file, whose directory is guarded.
TEST_F(SafetyTest, SecondAddToTheSameFileIsRefused) {
  SKIP_ON_WINDOWS(
      "a full pipe stops the program at an earlier write under Wine; "
      "WindowsTest holds adds at a question instead");
  put("w.mp3", old_file);
  fs::create_directory(dir / "one");
  fs::create_directory(dir / "two");
  fs::create_symlink("../w.mp3", dir / "two" / "link.mp3");
  Child first(SONLINK_EXE, {"-a", "../w.mp3", "../c.mp3"}, held_in(dir / "one"));
  ASSERT_TRUE(wait_until([&] { return exists("temp_SONLINK.mp3"); }));
  for (const std::string& wrapped : {std::string("../w.mp3"), std::string("link.mp3")}) {
    RunResult second = run_program(SONLINK_EXE, {"-a", wrapped, "../d.mp3"}, in(dir / "two"));
    EXPECT_EQ(second.status, 255);
    EXPECT_TRUE(ends_with(second.err,
                          "Error: another sonlink is adding files in this directory; try again "
                          "when it has finished!\n"))
        << second.err;
  }
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"temp_SONLINK.mp3"});
  EXPECT_EQ(temporary_files("one"), std::vector<std::string>{});

  RunResult r = first.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w.mp3"),
            expected_wrapped_file({"a.mp3", "b.mp3", "../c.mp3"}, {"AAAA", "BB", "CCC"}));
}

// A file put in the place of the wrapped file right after a reader opened it.
TEST_F(SafetyTest, ReadersCopyFromTheFileTheyOpened) {
  SKIP_ON_WINDOWS("strace cannot stop a Windows program at its own system calls under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string replacement = expected_wrapped_file({"a.mp3", "b.mp3"}, {"XXXX", "YY"});
  put("w.mp3", old_file);
  fs::create_directory(dir / "out");
  StoppedRun split(SONPART_EXE, {"-d", "out", absolute("w.mp3")}, in(dir.path()), "openat",
                   dir / "w.mp3");
  ASSERT_TRUE(split.wait_for_stop());
  put("new.mp3", replacement);
  fs::rename(dir / "new.mp3", dir / "w.mp3");
  RunResult r = split.resume();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "AAAA");
  EXPECT_EQ(read_file(dir / "out" / "b.mp3"), "BB");

  put("w.mp3", old_file);
  StoppedRun add(SONLINK_EXE, {"-a", absolute("w.mp3"), "c.mp3"}, in(dir.path()), "openat",
                 dir / "w.mp3");
  ASSERT_TRUE(add.wait_for_stop());
  put("new.mp3", replacement);
  fs::rename(dir / "new.mp3", dir / "w.mp3");
  r = add.resume();
  // Either the old members are merged or the add is refused; never a mix.
  if (r.status == 0) {
    EXPECT_EQ(get("w.mp3"),
              expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"}));
  } else {
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(get("w.mp3"), replacement);
  }
}

// A name changed while an add runs, held where it syncs its merged file:
// the rename goes to the file that was locked and read, or nowhere.
TEST_F(SafetyTest, AddReplacesOnlyTheFileItLocked) {
  SKIP_ON_WINDOWS("strace cannot stop a Windows program at its own system calls under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string merged =
      expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"});
  const std::string out = BANNER + "\n" +
                          copy_display(old_file.size(), 460 + 40, old_file.size() - 1) +
                          progress_lines({"c.mp3"}, "Adding").substr(1);

  // A link pointed elsewhere: the file it pointed to is updated, the other one kept.
  put("real.mp3", old_file);
  put("B.txt", "unrelated");
  fs::create_symlink("real.mp3", dir / "link.mp3");
  {
    StoppedRun add(SONLINK_EXE, {"-a", "link.mp3", "c.mp3"}, in(dir.path()), "fsync,fdatasync");
    ASSERT_TRUE(add.wait_for_stop());
    fs::remove(dir / "link.mp3");
    fs::create_symlink("B.txt", dir / "link.mp3");
    RunResult r = add.resume();
    EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({"c.mp3"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out + final_message("link.mp3"));
    EXPECT_EQ(get("real.mp3"), merged);
    EXPECT_EQ(get("B.txt"), "unrelated");
    EXPECT_EQ(fs::read_symlink(dir / "link.mp3"), "B.txt");
  }

  // Another file renamed onto the name: it stays, and the merged file goes.
  put("w.mp3", old_file);
  put("other.txt", "other");
  {
    StoppedRun add(SONLINK_EXE, {"-a", "w.mp3", "c.mp3"}, in(dir.path()), "fsync,fdatasync");
    ASSERT_TRUE(add.wait_for_stop());
    fs::rename(dir / "other.txt", dir / "w.mp3");
    RunResult r = add.resume();
    EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({"c.mp3"}) +
                         "Error: w.mp3 was replaced while it was opened; try again!\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(get("w.mp3"), "other");
    EXPECT_FALSE(exists("temp_SONLINK.mp3"));
  }
}

// Where no lock can be had, an add goes on unguarded and says so once.
TEST_F(SafetyTest, AddWithoutLocks) {
  SKIP_ON_WINDOWS("strace cannot inject faults into a Windows program under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string merged =
      expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"});
  for (const std::string& error : {std::string("ENOLCK"), std::string("EOPNOTSUPP")}) {
    put("w.mp3", old_file);
    RunResult r = run_traced(SONLINK_EXE, {"-a", "w.mp3", "c.mp3"}, in(dir.path()),
                             {"trace=flock", "inject=flock:error=" + error})
                      .result;
    EXPECT_EQ(r.err, "Warning: no lock can be had, so concurrent adds are not guarded: .: " +
                         std::string(error == "ENOLCK" ? "No locks available"
                                                       : "Operation not supported") +
                         "\n" + CRC_OK + no_audio_warnings({"c.mp3"}))
        << error;
    EXPECT_EQ(r.status, 0) << error;
    EXPECT_EQ(get("w.mp3"), merged) << error;
    EXPECT_FALSE(exists("temp_SONLINK.mp3"));
  }
}

// Two unguarded adds in a directory that cannot be locked, the first held
// with its merged file written: each has a temporary file of its own, and
// each wrapped file gets its own new member.
TEST_F(SafetyTest, UnguardedAddsInOneDirectoryKeepApart) {
  SKIP_ON_WINDOWS("Windows directories have no POSIX mode");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const std::optional<std::vector<std::string>> unprivileged = as_unprivileged();
  if (!unprivileged) GTEST_SKIP() << "cannot run as an unprivileged user here";
  std::vector<std::string> command = *unprivileged;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory(dir / "wx");
  for (const char* name : {"w1.mp3", "w2.mp3"})
    write_file(dir / "wx" / name, old_file);
  write_file(dir / "wx/c.mp3", "CCC");
  write_file(dir / "wx/d.mp3", "D");
  fs::permissions(dir / "wx", fs::perms(0333));
  const auto add = [&](const char* wrapped, const char* input) {
    std::vector<std::string> all = command;
    all.insert(all.end(), {SONLINK_EXE, "-a", wrapped, input});
    return all;
  };
  const std::vector<std::string> first_command = add("w1.mp3", "c.mp3");
  StoppedRun first(first_command[0], {first_command.begin() + 1, first_command.end()},
                   in(dir / "wx"), "fsync,fdatasync");
  ASSERT_TRUE(first.wait_for_stop());
  ASSERT_EQ(temporary_files("wx"), std::vector<std::string>{"temp_SONLINK.mp3"});
  const std::vector<std::string> second_command = add("w2.mp3", "d.mp3");
  RunResult second = run_program(
      second_command[0], {second_command.begin() + 1, second_command.end()}, in(dir / "wx"));
  RunResult r = first.resume();
  fs::permissions(dir / "wx", fs::perms::owner_all, fs::perm_options::add);
  const std::string unguarded =
      "Warning: no lock can be had, so concurrent adds are not guarded: .: Permission denied\n";
  for (const RunResult& run : {r, second}) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.starts_with(unguarded)) << run.err;
  }
  EXPECT_EQ(read_file(dir / "wx/w1.mp3"),
            expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"}));
  EXPECT_EQ(read_file(dir / "wx/w2.mp3"),
            expected_wrapped_file({"a.mp3", "b.mp3", "d.mp3"}, {"AAAA", "BB", "D"}));
  EXPECT_EQ(temporary_files("wx"), std::vector<std::string>{});
}

// A directory that may be written but not read cannot be locked; a user to
// whom the mode applies still adds there.
TEST_F(SafetyTest, AddInADirectoryThatCannotBeRead) {
  SKIP_ON_WINDOWS("Windows directories have no POSIX mode");
  const std::optional<std::vector<std::string>> unprivileged = as_unprivileged();
  if (!unprivileged) GTEST_SKIP() << "cannot run as an unprivileged user here";
  std::vector<std::string> command = *unprivileged;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory(dir / "wx");
  write_file(dir / "wx/w.mp3", old_file);
  write_file(dir / "wx/c.mp3", "CCC");
  fs::permissions(dir / "wx", fs::perms(0333));
  command.insert(command.end(), {SONLINK_EXE, "-a", "w.mp3", "c.mp3"});
  const std::vector<std::string> args(command.begin() + 1, command.end());
  RunResult r = run_program(command[0], args, in(dir / "wx"));
  fs::permissions(dir / "wx", fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(r.err,
            "Warning: no lock can be had, so concurrent adds are not guarded: .: Permission "
            "denied\n" +
                CRC_OK + no_audio_warnings({"c.mp3"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "wx/w.mp3"),
            expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"}));
  EXPECT_FALSE(fs::exists(dir / "wx/temp_SONLINK.mp3"));
}

TEST_F(SafetyTest, ClosedStandardOutputIsReportedAndNeverWrittenIntoAFile) {
  put("w.mp3", old_file);
  RunOptions closed = in(dir.path());
  closed.closed_fds = {1};
  RunResult r = run_program(SONLINK_EXE, {"-a", "w.mp3", "c.mp3"}, closed);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(ends_with(r.err, "standard output: Bad file descriptor\n")) << r.err;
  EXPECT_EQ(get("w.mp3"), old_file);

  r = run_program(SONLINK_EXE, {"out", "a.mp3", "b.mp3"}, closed);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(ends_with(r.err, "standard output: Bad file descriptor\n")) << r.err;
  EXPECT_FALSE(exists("out_SONLINK.mp3"));

  put("w.mp3", old_file);
  fs::create_directory(dir / "out");
  r = run_program(SONPART_EXE, {"-d", "out", "w.mp3"}, closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sonpart: standard output: Bad file descriptor\n");
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "AAAA");
}

// Standard output that fails (a full device, closed, a pipe that nobody
// reads): the run fails at its first flush, names the failure last, and
// leaves no file under the output name and the old file as it was.
TEST_F(SafetyTest, FailingStandardOutputLeavesNoFile) {
  struct Case {
    std::string name;
    std::string redirection;  // for the shell
    RunOptions options;
    std::string error;
  };
  RunOptions closed = in(dir.path());
  closed.closed_fds = {1};
  RunOptions pipe = in(dir.path());
  pipe.stdout_closed_pipe = true;
  for (const Case& c : {
           Case{"full device", ">/dev/full", in(dir.path()), "No space left on device"},
           Case{"closed", "", closed, "Bad file descriptor"},
           Case{"pipe nobody reads", "", pipe, "Broken pipe"},
       }) {
    SCOPED_TRACE(c.name);
    if (c.name == "full device") SKIP_ON_WINDOWS("no /dev/full there");
    const auto run = [&](const std::vector<std::string>& args) {
      std::string command = "exec \"$0\"";
      for (std::size_t i = 1; i <= args.size(); ++i)
        command += " \"$" + std::to_string(i) + "\"";
      std::vector<std::string> sh_args = {"-c", command + " " + c.redirection, SONLINK_EXE};
      sh_args.insert(sh_args.end(), args.begin(), args.end());
      RunOptions options = c.options;
      options.input = "y";
      return c.redirection.empty() ? run_program(SONLINK_EXE, args, options)
                                   : run_program("/bin/sh", sh_args, options);
    };
    fs::remove(dir / "out_SONLINK.mp3");
    RunResult r = run({"out", "a.mp3", "b.mp3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.err, "standard output: " + c.error + "\n")) << r.err;
    EXPECT_FALSE(exists("out_SONLINK.mp3"));

    put("out_SONLINK.mp3", "old");
    r = run({"out", "a.mp3", "b.mp3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.err, "standard output: " + c.error + "\n")) << r.err;
    EXPECT_EQ(get("out_SONLINK.mp3"), "old");

    put("w.mp3", old_file);
    r = run({"-a", "w.mp3", "c.mp3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(ends_with(r.err, "standard output: " + c.error + "\n")) << r.err;
    EXPECT_EQ(get("w.mp3"), old_file);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  }
}

// Held where it syncs its finished file, a run has its temporary file beside
// the output, not in the working directory. A temporary file that no longer
// reads back is removed, and one put under its name by someone else is left
// alone; the old file stays either way.
TEST_F(SafetyTest, OnlyTheFileARunWroteAndCanReadTakesTheName) {
  SKIP_ON_WINDOWS("strace cannot stop a Windows program at its own system calls under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  fs::create_directory(dir / "music");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // as messages name it
    std::string old;
  };
  for (const Case& c : {
           Case{{"music/out", "a.mp3", "b.mp3"}, "music/out_SONLINK.mp3", "old"},
           Case{{"-a", "music/w.mp3", "c.mp3"}, "music/w.mp3", old_file},
       }) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(c.output + (replaced ? ", replaced" : ", damaged"));
      put(c.output, c.old);
      RunOptions options = in(dir.path());
      options.input = "y";
      StoppedRun run(SONLINK_EXE, c.args, options, "fsync,fdatasync");
      ASSERT_TRUE(run.wait_for_stop());
      EXPECT_EQ(temporary_files(), std::vector<std::string>{});
      ASSERT_EQ(temporary_files("music"), std::vector<std::string>{"temp_SONLINK.mp3"});
      const fs::path temp = dir / "music" / "temp_SONLINK.mp3";
      if (replaced) {
        put("other", "someone else's");
        fs::rename(dir / "other", temp);
      } else {
        // The magic of the index block no longer there.
        Fd fd(open(temp.c_str(), O_WRONLY));
        ASSERT_EQ(pwrite(fd.get(), "XXXX", 4, 460), 4);
      }
      RunResult r = run.resume();
      EXPECT_EQ(r.status, 255);
      const std::string error =
          replaced ? "Error: music/temp_SONLINK.mp3 is no longer the file this run wrote; it is "
                     "left as it is!\n"
                   : "Error: the file written for " + c.output +
                         " does not read back as a wrapped file, so it was not put in place!\n";
      EXPECT_TRUE(ends_with(r.err, error)) << r.err;
      EXPECT_EQ(get(c.output), c.old);
      if (replaced) {
        EXPECT_EQ(read_file(temp), "someone else's");
        fs::remove(temp);
      }
      EXPECT_EQ(temporary_files("music"), std::vector<std::string>{});
    }
  }
}

// With standard input or error closed, a run stopped where it syncs a
// finished file has none of the standard descriptors on a file of its own.
TEST_F(SafetyTest, ClosedStandardInputAndErrorNeverNameADataFile) {
  SKIP_ON_WINDOWS("strace cannot stop a Windows program at its own system calls under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  fs::create_directory(dir / "out");
  for (const std::string& run : {std::string(SONLINK_EXE) + " -a w.mp3 c.mp3",
                                 std::string(SONPART_EXE) + " -f -d out w.mp3"}) {
    for (int fd : {0, 2}) {
      put("w.mp3", old_file);
      // The shell closes the descriptor inside the traced process.
      StoppedRun stopped(
          "/bin/sh",
          std::vector<std::string>{"-c", "exec " + run + " " + std::to_string(fd) + ">&-"},
          in(dir.path()), "fsync,fdatasync");
      ASSERT_TRUE(stopped.wait_for_stop()) << run << ", " << fd << " closed";
      for (int standard : {0, 1, 2}) {
        EXPECT_EQ(descriptor_target(stopped.pid(), standard).find(dir.path().string()),
                  std::string::npos)
            << run << ": descriptor " << standard << " with " << fd << " closed";
      }
      RunResult r = stopped.resume();
      EXPECT_EQ(r.status, 0) << r.err;
      if (run.starts_with(SONLINK_EXE)) {
        EXPECT_EQ(get("w.mp3"),
                  expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"}));
      } else {
        EXPECT_EQ(get("out/b.mp3"), "BB");
      }
    }
  }
}

class SplitSafetyTest : public SafetyTest {
 protected:
  std::vector<std::string> files_under(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(d)) {
      if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), d).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SplitSafetyTest, SameNamedMembersAllComeBack) {
  fs::create_directories(dir / "CD1");
  fs::create_directories(dir / "CD2");
  put("CD1/01.mp3", "one");
  put("CD2/01.mp3", "two");
  ASSERT_EQ(sonlink({"box", "CD1/01.mp3", "CD2/01.mp3"}).status, 0);

  fs::create_directory(dir / "out");
  RunResult r = sonpart({"-d", "out", "box_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            shown_path("sonpart: out/CD1/01.mp3 (3 bytes)\nsonpart: out/CD2/01.mp3 (3 bytes)\n"));
  EXPECT_EQ(read_file(dir / "out/CD1/01.mp3"), "one");
  EXPECT_EQ(read_file(dir / "out/CD2/01.mp3"), "two");

  // Last components only: the later member takes a numbered name, even with -f.
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{"-j"}, {"-j", "-f"}}) {
    fs::remove_all(dir / "flat");
    fs::create_directory(dir / "flat");
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"-d", "flat", "box_SONLINK.mp3"});
    r = sonpart(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown_path("sonpart: flat/01.mp3 (3 bytes)\n"
                                "sonpart: flat/01~2.mp3 (3 bytes; flat/01.mp3 was taken)\n"));
    EXPECT_EQ(files_under(dir / "flat"), (std::vector<std::string>{"01.mp3", "01~2.mp3"}));
    EXPECT_EQ(read_file(dir / "flat/01.mp3"), "one");
    EXPECT_EQ(read_file(dir / "flat/01~2.mp3"), "two");
  }
}

TEST_F(SplitSafetyTest, ControlCharactersAreReplaced) {
  put("w.mp3", expected_wrapped_file({"new\nline.mp3", "esc\x1b[2J.mp3"}, {"N", "E"}));
  fs::create_directory(dir / "out");
  RunResult r = sonpart({"-d", "out", "w.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out/new_line.mp3"), "N");
  EXPECT_EQ(read_file(dir / "out/esc_[2J.mp3"), "E");
}

// A member named like a directory that an earlier member's path made.
TEST_F(SplitSafetyTest, MemberNamedLikeADirectoryOfTheRun) {
  put("w.mp3", expected_wrapped_file({"CD/01.mp3", "CD"}, {"one", "cd"}));
  for (const char* force : {"", "-f"}) {
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {"-d", "out", "w.mp3"};
    if (*force != '\0') args.insert(args.begin(), force);
    RunResult r = sonpart(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "out/CD/01.mp3"), "one");
    EXPECT_EQ(read_file(dir / "out/CD~2"), "cd");
  }
  // The other order: a file holds the directory's name, so the directory is numbered.
  put("w.mp3", expected_wrapped_file({"CD", "CD/01.mp3", "CD/02.mp3"}, {"cd", "one", "two"}));
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  RunResult r = sonpart({"-d", "out", "w.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, shown_path("sonpart: out/CD (2 bytes)\n"
                              "sonpart: out/CD~2/01.mp3 (3 bytes; out/CD/01.mp3 was taken)\n"
                              "sonpart: out/CD~2/02.mp3 (3 bytes; out/CD/02.mp3 was taken)\n"));
  EXPECT_EQ(read_file(dir / "out/CD"), "cd");
  EXPECT_EQ(read_file(dir / "out/CD~2/02.mp3"), "two");
}

TEST_F(SplitSafetyTest, NeverReplacesAFileItSplits) {
  const std::string inner = expected_wrapped_file({"b_SONLINK.mp3", "c.mp3"}, {"inner", "CCC"});
  const std::string outer = expected_wrapped_file({"b_SONLINK.mp3"}, {"other"});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;  // the members written, in order
  };
  for (const Case& c : {
           Case{{"b_SONLINK.mp3"}, {"b_SONLINK~2.mp3", "c.mp3"}},
           Case{{"-f", "b_SONLINK.mp3"}, {"b_SONLINK~2.mp3", "c.mp3"}},
           // Split before the operand is read, and after.
           Case{{"-f", "a_SONLINK.mp3", "b_SONLINK.mp3"}, {"b_SONLINK~2.mp3", "b_SONLINK~3.mp3"}},
           Case{{"-f", "b_SONLINK.mp3", "a_SONLINK.mp3"}, {"b_SONLINK~2.mp3", "b_SONLINK~3.mp3"}},
       }) {
    fs::remove_all(dir / "run");
    fs::create_directory(dir / "run");
    write_file(dir / "run/b_SONLINK.mp3", inner);
    write_file(dir / "run/a_SONLINK.mp3", outer);
    RunResult r = run_program(SONPART_EXE, c.args, in(dir / "run"));
    EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
    EXPECT_EQ(read_file(dir / "run/b_SONLINK.mp3"), inner) << c.args.back();
    EXPECT_EQ(read_file(dir / "run/a_SONLINK.mp3"), outer) << c.args.back();
    for (const std::string& file : c.files)
      EXPECT_TRUE(fs::exists(dir / "run" / file)) << file;
  }
}

// The file a join or add replaces keeps its mode and owner; through a link
// the link stays and the file it leads to is replaced, in its own directory.
TEST_F(SafetyTest, ReplacedFilesKeepModeOwnerAndLinks) {
  SKIP_ON_WINDOWS("Windows files have no POSIX mode or owner, and links are not followed there");
  const std::string merged =
      expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"AAAA", "BB", "CCC"});
  struct Case {
    std::string file;  // what the run replaces
    std::string old;
    std::vector<std::string> args;
    std::string link;                    // a link to real/`file`, given as the name
    std::vector<std::string> link_args;  // the run through that link
    std::string result;
  };
  for (const Case& c : {
           Case{"out_SONLINK.mp3",
                "old",
                {"out", "a.mp3", "b.mp3"},
                "link_SONLINK.mp3",
                {"link", "a.mp3", "b.mp3"},
                old_file},
           Case{"w.mp3",
                old_file,
                {"-a", "w.mp3", "c.mp3"},
                "link.mp3",
                {"-a", "link.mp3", "c.mp3"},
                merged},
       }) {
    SCOPED_TRACE(c.file);
    put(c.file, c.old);
    ASSERT_EQ(chmod((dir / c.file).c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((dir / c.file).c_str(), 4321, 4322), 0);
    }
    RunResult r = sonlink(c.args, "y");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(c.file), c.result);
    struct stat st;
    ASSERT_EQ(stat((dir / c.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 4322u);
    }

    fs::create_directories(dir / "real");
    put("real/" + c.file, c.old);
    fs::create_symlink("real/" + c.file, dir / c.link);
    r = sonlink(c.link_args, "y");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    EXPECT_EQ(fs::read_symlink(dir / c.link), "real/" + c.file);
    EXPECT_EQ(get("real/" + c.file), c.result);
    EXPECT_EQ(temporary_files("real"), std::vector<std::string>{});
  }
}

// A last member of 127 bytes beginning with "TAG" makes the file end like one
// with an ID3v1 tag appended.
TEST_F(SafetyTest, FileEndingLikeAnAppendedTagVerifies) {
  const std::string tag_like = "TAG" + pattern_bytes(124, 7);
  put("t.mp3", tag_like);
  ASSERT_EQ(sonlink({"w", "a.mp3", "t.mp3"}).status, 0);
  std::string appended_tag = expected_wrapped_file({"a.mp3", "b.mp3"}, {"AAAA", "BB"});
  appended_tag += "TAG" + std::string(125, 'x');
  put("tagged.mp3", appended_tag);

  for (const std::string& name : {std::string("w_SONLINK.mp3"), std::string("tagged.mp3")}) {
    RunResult r = sonlink({"-l", name});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, CRC_OK) << name;
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    r = sonpart({"-d", "out", name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  EXPECT_EQ(read_file(dir / "out/a.mp3"), "AAAA");
  RunResult r = sonlink({"-a", "w_SONLINK.mp3", "c.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w_SONLINK.mp3"),
            expected_wrapped_file({"a.mp3", "t.mp3", "c.mp3"}, {"AAAA", tag_like, "CCC"}));
}

TEST_F(SafetyTest, FifoOutputIsRefusedWithoutBlocking) {
  put("big.mp3", pattern_bytes(1 << 20, 3));
  ASSERT_EQ(mkfifo((dir / "out_SONLINK.mp3").c_str(), 0644), 0);
  // A reader drains the FIFO, so that a run writing into it ends instead of hanging.
  const int fifo = open((dir / "out_SONLINK.mp3").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  std::atomic<bool> done = false;
  std::atomic<std::size_t> drained = 0;
  std::thread reader([&] {
    char block[65536];
    while (!done) {
      ssize_t n = read(fifo, block, sizeof block);
      if (n > 0) drained += static_cast<std::size_t>(n);
      if (n <= 0) usleep(1000);
    }
  });
  RunResult r = sonlink({"out", "a.mp3", "big.mp3"}, "y");
  done = true;
  reader.join();
  close(fifo);
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(ends_with(r.err, "out_SONLINK.mp3: not a regular file\n")) << r.err;
  EXPECT_EQ(drained, 0u);
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
}

TEST_F(SafetyTest, ControlBytesInListedNamesAreEscapedOnATerminal) {
  SKIP_ON_WINDOWS("on a terminal Wine draws a console of its own around the output");
  const std::vector<std::string> names = {"evil\x1b[2J.mp3", "fake\r  1) 4\tok.mp3",
                                          "caf\xC3\xA9.mp3"};
  const std::vector<std::string> shown = {"evil\\033[2J.mp3", "fake\\r  1) 4\\tok.mp3",
                                          "caf\xC3\xA9.mp3"};
  put("w.mp3", expected_wrapped_file(names, {"1", "22", "333"}));
  for (bool verbose : {false, true}) {
    const std::string option = verbose ? "-lv" : "-l";
    RunOptions terminal = in(dir.path());
    terminal.stdout_terminal = true;
    RunResult r = run_program(SONLINK_EXE, {option, "w.mp3"}, terminal);
    EXPECT_EQ(r.status, 0);
    std::string listing = expected_listing("w.mp3", names, {1, 2, 3}, verbose);
    for (std::size_t k = 0; k < names.size(); ++k)
      listing.replace(listing.find(names[k]), names[k].size(), shown[k]);
    EXPECT_EQ(r.out, BANNER + listing);
    r = sonlink({option, "w.mp3"});  // not a terminal: the bytes as stored
    EXPECT_EQ(r.out, BANNER + expected_listing("w.mp3", names, {1, 2, 3}, verbose));
  }
}

TEST_F(SafetyTest, ControlBytesInNamesAreEscapedOnATerminalWhereverTheyArePrinted) {
  SKIP_ON_WINDOWS("on a terminal Wine draws a console of its own around the output");
  const std::string evil = "evil\x1b[2J.mp3", fake = "fake\r  100 %.mp3", bell = "bell\x07.mp3";
  const std::string shown_evil = "evil\\033[2J.mp3", shown_fake = "fake\\r  100 %.mp3",
                    shown_bell = "bell\\a.mp3";
  put(evil, "1");
  put(fake, "22");
  put(bell, "333");
  RunOptions terminals = in(dir.path());
  terminals.stdout_terminal = true;
  terminals.stderr_terminal = true;
  const auto on_terminals = [&](const char* exe, const std::vector<std::string>& args) {
    return run_program(exe, args, terminals);
  };
  RunResult r = on_terminals(SONLINK_EXE, {"w\x1b[2J", evil, fake});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER + progress_lines({shown_evil, shown_fake}) +
                       final_message("w\\033[2J_SONLINK.mp3"));
  EXPECT_EQ(r.err, no_audio_warnings({shown_evil, shown_fake}));
  const std::string wrapped = "w\x1b[2J_SONLINK.mp3", shown_wrapped = "w\\033[2J_SONLINK.mp3";

  r = on_terminals(SONLINK_EXE, {"-a", wrapped, bell});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.find("\n  100 %")),
            progress_lines({shown_bell}, "Adding") + final_message(shown_wrapped));
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({shown_bell}));

  r = on_terminals(SONLINK_EXE, {"-l", wrapped});
  EXPECT_EQ(r.out.substr(BANNER.size()), "List of wrapped files in " + shown_wrapped + ":\n\n" +
                                             shown_evil + "\n" + shown_fake + "\n" + shown_bell +
                                             "\n\n");
  fs::create_directory(dir / "d\x1b[2J");
  r = on_terminals(SONLINK_EXE, {"third", "d\x1b[2J", evil});
  EXPECT_EQ(r.out.substr(BANNER.size(), 37), "sonlink: omitting d\\033[2J directory\n");

  // Failures name the file as well.
  r = on_terminals(SONLINK_EXE, {"out", evil, "gone\x1b[2J.mp3"});
  EXPECT_EQ(r.err, "gone\\033[2J.mp3: No such file or directory\n");
  const std::string output = "o\x1b[2J_SONLINK.mp3", shown_output = "o\\033[2J_SONLINK.mp3";
  put(output, "x");
  r = on_terminals(SONLINK_EXE, {output, output, fake});
  EXPECT_EQ(r.err,
            "Error: input file " + shown_output + " is the output file " + shown_output + "!\n");
  r = on_terminals(SONLINK_EXE, {output, evil, fake});
  EXPECT_EQ(r.err, no_audio_warnings({shown_evil, shown_fake}) + "Warning: " + shown_output +
                       " exists, overwrite ? (y/n) ");

  // sonpart: the operand in its lines; member names are written without controls.
  r = on_terminals(SONPART_EXE, {"-t", wrapped});
  EXPECT_EQ(r.out, shown_wrapped + ": OK\n");
  fs::create_directory(dir / "parts");
  r = on_terminals(SONPART_EXE, {"-d", "parts", "-n", "1", wrapped});
  EXPECT_EQ(r.out, "sonpart: parts/evil_[2J.mp3 (1 bytes)\n");
  r = on_terminals(SONPART_EXE, {"-d", "parts", "-n", "1", wrapped});
  EXPECT_EQ(r.err, "sonpart: parts/evil_[2J.mp3 exists, not overwritten (use -f): member 1 (" +
                       shown_evil + ") of " + shown_wrapped + "\n");

  // Not on a terminal: the bytes as they are, for scripts.
  r = sonlink({"-l", wrapped});
  EXPECT_EQ(r.out, BANNER + expected_listing(wrapped, {evil, fake, bell}, {1, 2, 3}, false));
  EXPECT_EQ(sonpart({"-t", wrapped}).out, wrapped + ": OK\n");
  r = sonlink({"other", evil, fake});
  EXPECT_EQ(r.out, BANNER + progress_lines({evil, fake}) + final_message("other_SONLINK.mp3"));
  EXPECT_EQ(r.err, no_audio_warnings({evil, fake}));
}

}  // namespace
}  // namespace sonlink::testing
