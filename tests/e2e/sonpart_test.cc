// The splitter: sonpart gives back every member of a wrapped file.
#include <sys/stat.h>

#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests that split files. A test puts wrapped files into `dir`, runs sonpart there
// and compares exit status, stdout, stderr and the directory listing, mostly as exact strings, so
// a changed word in a message breaks tests here. split() starts from an emptied "out" on each
// call; a test that needs files to stand there beforehand, or to survive from one run to the next,
// calls sonpart() directly with its own -d.
class SonpartTest : public SonlinkTest {
 protected:
  // Splits `wrapped` into a fresh directory "out"; returns the run.
  RunResult split(const std::string& wrapped, std::vector<std::string> extra = {}) {
    // remove_all() accepts a path that does not exist, so the first call in a test works too.
    // Without the wipe, files of an earlier split would be refused as existing or would pass for
    // output of this one.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    std::vector<std::string> args = {"-d", "out"};
    // The options go before the file name, which comes last. `wrapped` is passed as given,
    // relative to `dir`, and this is the spelling that the expected messages repeat.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(wrapped);
    return sonpart(args);
  }
  // A damaged file is not split, with or without -f.
  void expect_not_split_without_rescue(const std::string& wrapped) {
    // The empty list stands for a plain split, {"-f"} for a forced one. Both must give the same
    // two lines of error: force permits overwriting, it does not make sonpart accept a bad
    // checksum.
    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{}, {"-f"}}) {
      RunResult r = split(wrapped, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "sonpart: Error: bad CRC, the file might be damaged!\nsonpart: " + wrapped +
                           ": not split\n");
      // split() has just made the directory, so an empty listing also rules out leftover temporary
      // files and folders.
      EXPECT_TRUE(files_in(dir / "out").empty());
    }
  }
  // Lists one level only: a subfolder shows up as its bare name, its contents need a call of their
  // own. The directory must exist, since directory_iterator throws otherwise.
  std::vector<std::string> files_in(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(d))
      names.push_back(entry.path().filename());
    // Directory order is unspecified, so expected lists are written in byte order. '.' sorts
    // before '~', which puts "a.mp3" before "a~2.mp3".
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SonpartTest, RoundTripOfTheSamples) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() != ".mp3") continue;
    names.push_back(entry.path().filename());
    fs::copy_file(entry.path(), dir / names.back());
  }
  // The sorted order becomes the member order. The output lines below are built in that order, and
  // files_in() returns its names sorted too, so both comparisons rest on this sort.
  std::sort(names.begin(), names.end());
  std::vector<std::string> args = {"album"};
  args.insert(args.end(), names.begin(), names.end());
  // The first argument is the stem of the result: "album" gives album_SONLINK.mp3. Without that
  // file the rest has nothing to test, hence ASSERT.
  ASSERT_EQ(sonlink(args).status, 0);
  RunResult r = split("album_SONLINK.mp3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string expected_out;
  for (const std::string& name : names) {
    // sonpart prints one line per member, with the size in bytes; the source files in `dir` are
    // still there to supply both size and contents.
    expected_out += "sonpart: " + shown_path("out/" + name) + " (" +
                    std::to_string(fs::file_size(dir / name)) + " bytes)\n";
    EXPECT_EQ(read_file(dir / "out" / name), get(name)) << name;
  }
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(files_in(dir / "out"), names);  // no temporary file is left
}

TEST_F(SonpartTest, EmptyMembersDirectoryPartsAndRepeatedFiles) {
  fs::create_directory(dir / "music");
  put("music/01.mp3", "first");
  put("empty.mp3", "");
  put("a.mp3", "AAA");
  // Four members: one with a folder part, one of zero bytes, and a.mp3 twice. The folder part must
  // come back as a real folder "music", and the empty member as an empty file, not be left out.
  ASSERT_EQ(sonlink({"w", "music/01.mp3", "empty.mp3", "a.mp3", "a.mp3"}).status, 0);
  RunResult r = split("w_SONLINK.mp3");
  // The second a.mp3 finds the first in place and takes a numbered name.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files_in(dir / "out"),
            (std::vector<std::string>{"a.mp3", "a~2.mp3", "empty.mp3", "music"}));
  EXPECT_EQ(read_file(dir / "out" / "music" / "01.mp3"), "first");
  EXPECT_EQ(read_file(dir / "out" / "empty.mp3"), "");
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "AAA");
  EXPECT_EQ(read_file(dir / "out" / "a~2.mp3"), "AAA");
  // Only the status is checked with -f here; which names repeated members get under -f is pinned
  // down in ForcedSplitsGiveTheSameFilesAgain.
  r = split("w_SONLINK.mp3", {"-f"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SonpartTest, ExistingFilesAreKeptWithoutForce) {
  put("a.mp3", "new");
  ASSERT_EQ(sonlink({"-v", "w", "a.mp3"}).status, 0);
  fs::create_directory(dir / "out");
  // The file must stand in "out" before the run, so split(), which empties the directory, cannot
  // be used here.
  write_file(dir / "out" / "a.mp3", "mine");
  RunResult r = sonpart({"-d", "out", "w_SONLINK.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "mine");
  // The refused run must have left the directory usable: the same command with -f added now
  // replaces the file and succeeds.
  r = sonpart({"-f", "-d", "out", "w_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "new");
}

TEST_F(SonpartTest, AfterAddingAndFromAFormatZeroFile) {
  put("a.mp3", "AAAA");
  put("b.mp3", "BB");
  put("c.mp3", "C");
  ASSERT_EQ(sonlink({"w", "a.mp3", "b.mp3"}).status, 0);
  // The second run extends the file that the first one made, so the split has to find a member
  // that was added later behind the original two.
  ASSERT_EQ(sonlink({"-a", "w_SONLINK.mp3", "c.mp3"}).status, 0);
  RunResult r = split("w_SONLINK.mp3");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    EXPECT_EQ(read_file(dir / "out" / name), get(name));
  }
  // An index of the old format, which carries no checksum, must still split without a complaint.
  // split() clears "out" first, so the a.mp3 and b.mp3 read below can only come from old.mp3.
  put("old.mp3", format0_wrapped_file({"a.mp3", "b.mp3"}, {"AAAA", "BB"}));
  r = split("old.mp3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "AAAA");
  EXPECT_EQ(read_file(dir / "out" / "b.mp3"), "BB");
}

TEST_F(SonpartTest, MaximumMemberCount) {
  std::vector<std::string> names, contents;
  for (int i = 0; i < 255; ++i) {
    names.push_back("t" + std::to_string(i) + ".mp3");
    // The loop index goes into both arguments, so the contents vary from member to member and an
    // offset wrong by one member shows up in the comparison below. The names t0.mp3 to t254.mp3
    // are distinct, so no numbered names come into play.
    contents.push_back(pattern_bytes(static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
  }
  put("w.mp3", expected_wrapped_file(names, contents));
  RunResult r = split("w.mp3");
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(read_file(dir / "out" / names[i]), contents[i]);
  }
}

TEST_F(SonpartTest, UnsafeNamesNeverLeaveTheDirectory) {
  fs::create_directory(dir / "out");
  // Without -j, "../x" loses its climb and becomes x, the absolute path lands in out/etc, and the
  // drive path is cut at its backslashes into win/evil.mp3. The control character in "bell\a"
  // turns into '_'. "a/../../b" climbs only after a folder name and is skipped, as are "..",
  // "dir/" and ".", which leave no file name to write.
  const std::vector<std::string> names = {"../x",  "/etc/x-sonpart-test", "a/../../b", "..",
                                          "dir/",  "c:\\win\\evil.mp3",   ".",         "bell\a",
                                          "ok.mp3"};
  std::vector<std::string> contents(names.size(), "data");
  put("w.mp3", expected_wrapped_file(names, contents));
  const std::string skipped = "sonpart: w.mp3: member with an unsafe name skipped: ";
  // The messages and the listing depend on the flags, so a case carries both. The order of the
  // skip messages is the member order.
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> written;  // what the directory holds at its top
    std::string err;
  };
  for (const Case& c : {
           // -j keeps just the last part of a name. "a/../../b" is therefore written as b instead
           // of being skipped, evil.mp3 and x-sonpart-test move to the top level, and the notice
           // about leading '../' disappears because no folder part is used.
           Case{{"-f"},
                {"bell_", "etc", "ok.mp3", "win", "x"},
                "sonpart: removing leading '../' from member names\n" + skipped +
                    "a/../../b (\"..\" behind a folder name; -j writes it as b)\n" + skipped +
                    ".. (no file name is left of it)\n" + skipped + "dir/ (it names a folder)\n" +
                    skipped + ". (it names a folder)\n"},
           Case{{"-f", "-j"},
                {"b", "bell_", "evil.mp3", "ok.mp3", "x", "x-sonpart-test"},
                skipped + ".. (no file name is left of it)\n" + skipped +
                    "dir/ (it names a folder)\n" + skipped + ". (it names a folder)\n"},
       }) {
    RunResult r = split("w.mp3", c.flags);
    // Skipped members make the status 1 even though the others were written.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files_in(dir / "out"), c.written);
    EXPECT_FALSE(fs::exists("/etc/x-sonpart-test"));
    // Followed literally, "../x" and "a/../../b" would both land beside "out" in `dir`, as x and
    // b. A listing with nothing but "out" and the input rules out both.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"out", "w.mp3"}));
    EXPECT_EQ(r.err, c.err);
  }
  // Relies on the -j case having run last: in the first case this file lies in out/etc instead.
  EXPECT_EQ(read_file(dir / "out" / "x-sonpart-test"), "data");
}

// Joined from a folder below, the names climb out of it; they come back
// below DIR, with one notice per wrapped file.
TEST_F(SonpartTest, LeadingParentFoldersAreDropped) {
  fs::create_directories(dir / "pod");
  fs::create_directories(dir / "a" / "sub");
  put("pod/ep1.mp3", "one");
  put("pod/ep2.mp3", "two");
  RunOptions in_sub;
  // Run from a/sub, sonlink is given names that start with "../../", and these are the names the
  // wrapped file must hold for this test. The result is written to that folder too, so it is moved
  // up before the split.
  in_sub.cwd = dir / "a" / "sub";
  ASSERT_EQ(
      run_program(SONLINK_EXE, {"rel", "../../pod/ep1.mp3", "../../pod/ep2.mp3"}, in_sub).status,
      0);
  fs::rename(dir / "a" / "sub" / "rel_SONLINK.mp3", dir / "rel_SONLINK.mp3");
  put("other.mp3", expected_wrapped_file({"../up.mp3"}, {"up"}));
  RunResult r = sonpart({"-d", "out", "rel_SONLINK.mp3", "other.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Three members climb, but there are two notices: one for the two members of rel_SONLINK.mp3 and
  // one for other.mp3. Dropping the prefix counts as success, so the status stays 0.
  EXPECT_EQ(r.err,
            "sonpart: removing leading '../' from member names\n"
            "sonpart: removing leading '../' from member names\n");
  EXPECT_EQ(r.out, shown_path("sonpart: out/pod/ep1.mp3 (3 bytes)\nsonpart: out/pod/ep2.mp3 (3 "
                              "bytes)\nsonpart: out/up.mp3 (2 bytes)\n"));
  EXPECT_EQ(read_file(dir / "out" / "pod" / "ep1.mp3"), "one");
  EXPECT_EQ(read_file(dir / "out" / "pod" / "ep2.mp3"), "two");
}

TEST_F(SonpartTest, AMemberThatCannotBeCreatedIsNamed) {
  SKIP_ON_WINDOWS("strace cannot fail a Windows program's system calls under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  fs::create_directories(dir / "out" / "ro");
  put("w.mp3", expected_wrapped_file({"ro/x.mp3", "y.mp3"}, {"X", "Y"}));
  // Every openat in out/ro fails, as in a folder the user may not write.
  RunOptions options;
  options.cwd = dir.path();
  // The error is injected instead of taking away write permission, because permission bits do not
  // stop a test run as root. The path given last limits the injection to out/ro; canonical() needs
  // that folder to exist, so it is created first.
  const RunResult r =
      run_traced(SONPART_EXE, {"-d", "out", "w.mp3"}, options,
                 {"trace=openat", "inject=openat:error=EACCES"}, fs::canonical(dir / "out" / "ro"))
          .result;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sonpart: out/ro/x.mp3: Permission denied\n");
  // One failed member does not end the run: y.mp3, which comes after it, is still written, and
  // only the status tells of the failure.
  EXPECT_EQ(r.out, "sonpart: out/y.mp3 (1 bytes)\n");
  EXPECT_TRUE(files_in(dir / "out" / "ro").empty());
}

// Links that stand in DIR: a folder part that is one takes a numbered name
// (as one that a file holds), and -f replaces a link that stands under a
// member's name itself, never what it points to. DIR itself may be a link.
TEST_F(SonpartTest, LinksInTheDirectoryAreNeverFollowed) {
  SKIP_ON_WINDOWS("Wine shows a Unix link as what it points to");
  fs::create_directories(dir / "d");
  fs::create_directories(dir / "outside");
  put("outside/x.mp3", "mine");
  // Three kinds of link: music leads to a real folder, gone to a target that does not exist, and
  // top.mp3 to a file outside. The link "dl" has the relative target "d", which resolves from the
  // folder the link itself stands in.
  fs::create_directory_symlink(dir / "outside", dir / "d" / "music");
  fs::create_directory_symlink(dir / "nowhere", dir / "d" / "gone");
  fs::create_symlink(dir / "outside" / "x.mp3", dir / "d" / "top.mp3");
  fs::create_directory_symlink("d", dir / "dl");
  put("w.mp3",
      expected_wrapped_file({"music/x.mp3", "gone/y.mp3", "top.mp3"}, {"new", "yy", "top"}));
  // Both runs must print the same two lines, apart from the name given with -d. In the second run
  // music~2 and gone~2 already exist from the first one and are used again, not passed over for
  // music~3.
  const auto lines = [](const std::string& d) {
    return "sonpart: " + d + "/music~2/x.mp3 (3 bytes; " + d +
           "/music is a link, not followed)\n"
           "sonpart: " +
           d + "/gone~2/y.mp3 (2 bytes; " + d + "/gone is a dangling link, not followed)\n";
  };
  RunResult r = sonpart({"-d", "d", "w.mp3"});
  // The two members with a linked folder succeed under numbered names; the status is 1 because of
  // top.mp3 alone.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, lines("d"));
  EXPECT_EQ(r.err,
            "sonpart: d/top.mp3 exists, not overwritten (use -f): member 3 (top.mp3) of "
            "w.mp3\n");
  r = sonpart({"-f", "-d", "dl", "w.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines("dl") + "sonpart: dl/top.mp3 (3 bytes)\n");
  EXPECT_EQ(read_file(dir / "d" / "music~2" / "x.mp3"), "new");
  EXPECT_EQ(read_file(dir / "d" / "gone~2" / "y.mp3"), "yy");
  // The link itself must be gone, with a regular file in its place. Had sonpart written through
  // it, top.mp3 would still be a link and outside/x.mp3 would hold "top" instead of "mine".
  EXPECT_FALSE(fs::is_symlink(dir / "d" / "top.mp3"));
  EXPECT_EQ(read_file(dir / "d" / "top.mp3"), "top");
  EXPECT_EQ(files_in(dir / "outside"), std::vector<std::string>{"x.mp3"});
  EXPECT_EQ(read_file(dir / "outside" / "x.mp3"), "mine");
  // Writing through the dangling link could have created its target.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A link put in place of a folder while the run is held: right after the
// folder was made, or after the member's file was made in it.
TEST_F(SonpartTest, ALinkPlantedDuringTheSplitIsNeverWrittenThrough) {
  SKIP_ON_WINDOWS("strace cannot stop a Windows program at its own system calls under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  put("w.mp3", expected_wrapped_file({"music/x.mp3"}, {"new"}));
  struct Case {
    std::string stop_at;
    bool move_folder;  // the folder made is moved away (else removed) before the link goes in
    int status;
    std::string out, err;
  };
  for (const Case& c : {
           // In the first case sonpart meets a link where it has just made a folder, and must
           // refuse. In the second the member's file already exists when the folder is moved, so
           // the run finishes in the moved folder and reports success under the path it started
           // with, d/music/x.mp3.
           Case{"mkdirat", false, 1, "", "sonpart: d/music: a link, not followed\n"},
           Case{"fsync", true, 0, "sonpart: d/music/x.mp3 (3 bytes)\n", ""},
       }) {
    // The case before leaves a link at d/music. remove_all() deletes a link without touching its
    // target, so `outside` is cleared separately.
    fs::remove_all(dir / "d");
    fs::remove_all(dir / "outside");
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "outside");
    RunOptions options;
    options.cwd = dir.path();
    StoppedRun run(SONPART_EXE, {"-f", "-d", "d", "w.mp3"}, options, c.stop_at);
    // The swap below is only meaningful while sonpart is held; without the stop it would race with
    // the run.
    ASSERT_TRUE(run.wait_for_stop()) << c.stop_at;
    if (c.move_folder) {
      fs::rename(dir / "d" / "music", dir / "d" / "moved");
    } else {
      // fs::remove() deletes only an empty folder, which fits the stop right after mkdirat. At the
      // fsync stop the folder already holds the member's file, so that case renames it.
      fs::remove(dir / "d" / "music");
    }
    fs::create_directory_symlink(dir / "outside", dir / "d" / "music");
    const RunResult r = run.resume();
    EXPECT_EQ(r.status, c.status) << c.stop_at;
    EXPECT_EQ(r.out, c.out) << c.stop_at;
    EXPECT_EQ(r.err, c.err) << c.stop_at;
    EXPECT_TRUE(files_in(dir / "outside").empty()) << c.stop_at;
    if (c.move_folder) {
      // The bytes went to the folder that sonpart had made, not to whatever stands at its path by
      // now.
      EXPECT_EQ(read_file(dir / "d" / "moved" / "x.mp3"), "new");
    }
  }
}

// With -f the same split gives the same files again: a numbered name that
// the earlier run wrote is replaced, not passed for the next number.
TEST_F(SonpartTest, ForcedSplitsGiveTheSameFilesAgain) {
  fs::create_directory(dir / "out");
  // A plain file named f blocks the folder that the member f/x.mp3 needs, so the folder becomes
  // f~2. The file is kept, even with -f, as the listing below shows.
  put("out/f", "a file where a folder is wanted");
  put("w.mp3", expected_wrapped_file({"a.mp3", "a.mp3", "a.mp3", "f/x.mp3"}, {"1", "2", "3", "x"}));
  const std::string lines = shown_path(
      "sonpart: out/a.mp3 (1 bytes)\n"
      "sonpart: out/a~2.mp3 (1 bytes; out/a.mp3 was taken)\n"
      "sonpart: out/a~3.mp3 (1 bytes; out/a.mp3 was taken)\n"
      "sonpart: out/f~2/x.mp3 (1 bytes; out/f/x.mp3 was taken)\n");
  // In the second round all the names are taken already. Member 1 replaces a.mp3; member 2 must
  // not overwrite what this same run has just written, so it goes to a~2.mp3 and replaces the copy
  // from the first round. The output is thus the same in both rounds.
  for (int run = 0; run < 2; ++run) {
    RunResult r = sonpart({"-f", "-d", "out", "w.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines);
    EXPECT_EQ(files_in(dir / "out"),
              (std::vector<std::string>{"a.mp3", "a~2.mp3", "a~3.mp3", "f", "f~2"}));
    EXPECT_EQ(read_file(dir / "out" / "a~3.mp3"), "3");
    EXPECT_EQ(files_in(dir / "out" / "f~2"), std::vector<std::string>{"x.mp3"});
  }
  // Without -f nothing is replaced, and each refusal names its member.
  RunResult r = sonpart({"-d", "out", "w.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Members 2 and 3 are refused over a.mp3 as well: without -f they do not move on to a~4.mp3,
  // which would add new copies with each run. Member 4 is refused at f~2/x.mp3, the place the
  // earlier runs gave it.
  const std::string exists = "sonpart: " + shown_path("out/a.mp3") + " exists, not overwritten";
  EXPECT_EQ(r.err, exists + " (use -f): member 1 (a.mp3) of w.mp3\n" + exists +
                       " (use -f): member 2 (a.mp3) of w.mp3\n" + exists +
                       " (use -f): member 3 (a.mp3) of w.mp3\n"
                       "sonpart: " +
                       shown_path("out/f~2/x.mp3") +
                       " exists, not overwritten (use -f): member 4 (f/x.mp3) of w.mp3\n");
}

TEST_F(SonpartTest, OnlyTheChosenMembers) {
  std::vector<std::string> names, contents;
  for (int i = 1; i <= 6; ++i) {
    names.push_back(std::to_string(i) + ".mp3");
    // Member i is i bytes long, so the size tells which member a file came from, even where two
    // share a name.
    contents.push_back(std::string(static_cast<std::size_t>(i), 'm'));
  }
  names[4] = "1.mp3";  // member 5 meets member 1's name
  put("w.mp3", expected_wrapped_file(names, contents));
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> written;
  };
  for (const Case& c : {
           Case{{"-n", "3"}, {"3.mp3"}},
           Case{{"-n", "1,4-6"}, {"1.mp3", "1~2.mp3", "4.mp3", "6.mp3"}},
           Case{{"-n", "2", "-n", "2-2,5"}, {"1~2.mp3", "2.mp3"}},  // as in a whole split
       }) {
    RunResult r = split("w.mp3", c.flags);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_in(dir / "out"), c.written) << c.flags[1];
  }
  // Still the output of the last case. Five bytes prove that this is member 5, not member 1.
  EXPECT_EQ(read_file(dir / "out" / "1~2.mp3"), "mmmmm");

  // A number the file does not have: nothing written. A list that is none: usage.
  RunResult r = split("w.mp3", {"-n", "2,7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sonpart: w.mp3: no member 7 (it has 6)\nsonpart: w.mp3: not split\n");
  EXPECT_TRUE(files_in(dir / "out").empty());
  // Zero, a reversed range, a word, an empty item at either end, a range without its end, a
  // fraction and an empty list. Each is refused as a whole; no valid part of it is used.
  for (const char* list : {"0", "3-2", "x", "1,", ",1", "1-", "2.5", ""}) {
    r = split("w.mp3", {"-n", list});
    EXPECT_EQ(r.status, 1) << list;
    EXPECT_EQ(r.err, std::string("sonpart: -n ") + list +
                         ": not a list of member numbers (from 1, as in -n 3 or -n 1,4-6)\n");
    EXPECT_TRUE(files_in(dir / "out").empty());
  }
}

// Long lists of wide ranges take no memory to speak of: the ranges stay ranges.
TEST_F(SonpartTest, MemberListsAreNotExpanded) {
  SKIP_ON_WINDOWS("the memory limit is set by a POSIX shell");
  put("w.mp3", expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {"A", "B", "C"}));
  std::string list = "2-3";
  // Stops at 120004 characters, 17143 ranges of 1000 numbers each. Linux limits a single argument
  // to 128 KiB, so the list is kept below that and passed 14 times instead. Expanded, this would
  // be about 240 million numbers, which do not fit under the limit of 400000 KiB set below.
  while (list.size() < 120000)
    list += ",1-1000";
  // "$0" takes the path of sonpart and "$@" the arguments after it. exec puts sonpart in the
  // shell's place, so the limit applies to it and its status is the one returned.
  std::vector<std::string> args = {"-c", "ulimit -v 400000; exec \"$0\" \"$@\"", SONPART_EXE};
  for (int i = 0; i < 14; ++i)
    args.insert(args.end(), {"-n", list});
  args.insert(args.end(), {"-d", "out", "w.mp3"});
  RunOptions options;
  options.cwd = dir.path();
  // A build that reserves much address space at its start would fail for that reason alone. Trying
  // --version under the same limit tells that apart from a list that takes too much memory.
  RunResult probe = run_program(
      "/bin/sh", {"-c", "ulimit -v 400000; exec \"$0\" --version", SONPART_EXE}, options);
  if (probe.status != 0) GTEST_SKIP() << "sonpart does not start under the limit (a sanitizer?)";
  RunResult r = run_program("/bin/sh", args, options);
  // The first number of 1-1000 that a file of three members lacks is 4, and that one is reported.
  // The range 2-3 at the head of the list is valid and must not hide it.
  EXPECT_EQ(r.err, "sonpart: w.mp3: no member 4 (it has 3)\nsonpart: w.mp3: not split\n");
  EXPECT_EQ(r.status, 1);
}

// A file cut short, as by an interrupted copy: a rescue gives back the
// members wholly inside, the bytes inside of the member it cuts as damaged,
// and names each other one with what it lacks.
TEST_F(SonpartTest, AFileCutShortGivesBackItsWholeMembers) {
  // Real MPEG audio is needed for a member that a rescue is to trust: it looks for an audio frame
  // at the start, and text such as "AAA" would be marked as damaged.
  const std::string audio = read_file(fs::path(SAMPLES_DIR) / "cbr.mp3");
  const std::string whole =
      expected_wrapped_file({"a.mp3", "b.mp3", "c.mp3"}, {audio, "BBBBBB", "CCC"});
  put("w.mp3", whole.substr(0, whole.size() - 7));  // 3 bytes of b.mp3, c.mp3 and the end byte
  expect_not_split_without_rescue("w.mp3");

  // Three grades of loss: a.mp3 is complete and keeps its name, b.mp3 has 3 of its 6 bytes and is
  // written with .damaged added, c.mp3 has none and gets a message but no file.
  RunResult r = split("w.mp3", {"--rescue"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, shown_path("sonpart: out/a.mp3 (" + std::to_string(audio.size()) +
                              " bytes)\nsonpart: out/b.mp3.damaged (3 bytes)\n"));
  EXPECT_EQ(r.err,
            "sonpart: Warning: bad CRC, the file might be damaged; going on.\n"
            "sonpart: w.mp3: member 2 (b.mp3) cannot be trusted: 3 of its 6 bytes are missing "
            "(the file is cut short); written as " +
                shown_path("out/b.mp3.damaged") +
                "\n"
                "sonpart: w.mp3: member c.mp3 not written: 3 of its 3 bytes are missing (the file "
                "is cut short)\n");
  EXPECT_EQ(files_in(dir / "out"), (std::vector<std::string>{"a.mp3", "b.mp3.damaged"}));
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), audio);
  EXPECT_EQ(read_file(dir / "out" / "b.mp3.damaged"), "BBB");

  // Whole members alone come from a damaged file: the status still says so.
  r = split("w.mp3", {"--rescue", "-n", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_in(dir / "out"), std::vector<std::string>{"a.mp3"});
  r = split("w.mp3", {"--rescue", "-n", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(files_in(dir / "out").empty());
}

// A rescue writes under their own names only the members that show no
// damage; the others, and every member without --rescue, are not.
TEST_F(SonpartTest, ARescueWritesUntrustedMembersOnlyAsDamaged) {
  const std::string audio = read_file(fs::path(SAMPLES_DIR) / "cbr.mp3");
  // The size is given explicitly, so the string really holds 5000 zero bytes.
  const std::string zeros(5000, '\0');
  const std::string text = "plain text, no audio";
  std::string wrapped =
      expected_wrapped_file({"a.mp3", "z.mp3", "t.txt", "e.mp3"}, {audio, zeros, text, ""});
  // The last byte of the file is the end byte, and e.mp3 is empty, so the second to last is the
  // final letter of the text: 'o' with its lowest bit flipped is 'n', giving "audin".
  wrapped[wrapped.size() - 2] ^= 1;  // in the text
  put("bad.mp3", wrapped);
  expect_not_split_without_rescue("bad.mp3");

  RunResult r = split("bad.mp3", {"--rescue"});
  EXPECT_EQ(r.status, 1);
  // z.mp3 is in fact intact, and t.txt would fail the audio test even without the flipped bit: a
  // rescue judges by how a member looks, and the bad checksum does not say where the damage is.
  // The empty e.mp3 gives no ground for doubt and keeps its name.
  EXPECT_EQ(r.out,
            shown_path("sonpart: out/a.mp3 (" + std::to_string(audio.size()) +
                       " bytes)\nsonpart: out/z.mp3.damaged (5000 bytes)\n"
                       "sonpart: out/t.txt.damaged (20 bytes)\nsonpart: out/e.mp3 (0 bytes)\n"));
  EXPECT_EQ(r.err,
            "sonpart: Warning: bad CRC, the file might be damaged; going on.\n"
            "sonpart: bad.mp3: member 2 (z.mp3) cannot be trusted: all its 5000 bytes are "
            "zero; written as " +
                shown_path("out/z.mp3.damaged") +
                "\n"
                "sonpart: bad.mp3: member 3 (t.txt) cannot be trusted: no MPEG audio frame "
                "where its first frame should be; written as " +
                shown_path("out/t.txt.damaged") + "\n");
  EXPECT_EQ(files_in(dir / "out"),
            (std::vector<std::string>{"a.mp3", "e.mp3", "t.txt.damaged", "z.mp3.damaged"}));
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), audio);
  EXPECT_EQ(read_file(dir / "out" / "z.mp3.damaged"), zeros);

  // A rescue keeps existing files, as any split does; -f replaces them.
  put("out/a.mp3", "edited");
  put("out/z.mp3.damaged", "kept");
  fs::remove(dir / "out" / "t.txt.damaged");
  r = sonpart({"--rescue", "-d", "out", "bad.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), "edited");
  EXPECT_EQ(read_file(dir / "out" / "z.mp3.damaged"), "kept");
  EXPECT_EQ(read_file(dir / "out" / "t.txt.damaged"), "plain text, no audin");
  // Only a part is searched for, since stderr also carries the checksum warning and the messages
  // about the other members.
  EXPECT_NE(r.err.find(shown_path("out/a.mp3") + " exists, not overwritten (use -f): member 1"),
            std::string::npos);
  r = sonpart({"--rescue", "-f", "-d", "out", "bad.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "out" / "a.mp3"), audio);
  EXPECT_EQ(read_file(dir / "out" / "z.mp3.damaged"), zeros);

  // Of a sound file the same members are written under their names.
  put("good.mp3", expected_wrapped_file({"z.mp3", "t.txt"}, {zeros, text}));
  // With a matching checksum the look of the members does not matter: all zeros and plain text are
  // written under their own names, without a warning and with status 0.
  r = split("good.mp3", {"--rescue"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files_in(dir / "out"), (std::vector<std::string>{"t.txt", "z.mp3"}));
}

TEST_F(SonpartTest, DamagedOrForeignFiles) {
  put("plain.mp3", "no index here");
  put("good.mp3", expected_wrapped_file({"a.mp3"}, {"AAAA"}));
  // One refused file does not stop the next.
  RunResult r = sonpart({"-d", "out", "--rescue", "plain.mp3", "missing.mp3", "good.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "sonpart: Error: this is not a valid sonlink file!\nsonpart: plain.mp3: not split\n"
            "sonpart: missing.mp3: No such file or directory\nsonpart: missing.mp3: not split\n");
  EXPECT_EQ(r.out, shown_path("sonpart: out/a.mp3 (4 bytes)\n"));
}

TEST_F(SonpartTest, TheDirectoryIsCreatedWithItsParents) {
  put("w.mp3", expected_wrapped_file({"a.mp3"}, {"A"}));
  // Neither `new` nor `deeper` exists yet. Trailing slashes are not repeated in the messages:
  // "new/deeper/" and "new//" both print a single slash before the member's name.
  RunResult r = sonpart({"-d", "new/deeper/", "w.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, shown_path("sonpart: new/deeper/a.mp3 (1 bytes)\n"));
  EXPECT_EQ(read_file(dir / "new" / "deeper" / "a.mp3"), "A");
  r = sonpart({"-d", "new//", "w.mp3"});
  EXPECT_EQ(r.out, shown_path("sonpart: new/a.mp3 (1 bytes)\n"));
  // A file in the way is reported, and nothing is written.
  r = sonpart({"-d", "w.mp3/sub", "w.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sonpart: w.mp3: not a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(SonpartTest, Usage) {
  // No file at all, an unknown option, and -d without its argument.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-x", "w.mp3"}, {"-d"}}) {
    RunResult r = sonpart(args);
    EXPECT_EQ(r.status, 1);
    // Searched for, not compared, because a message about the wrong option may stand before the
    // usage text.
    EXPECT_NE(r.err.find("usage: sonpart [-f] [-j] [-d DIR] [-n LIST] [--rescue] WRAPPEDFILE...\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace sonlink::testing
