// Adding files to an existing wrapped file.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "format/checksum.h"
#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

const std::string OLD_INDEX = "Warning: old index version. Updating to new version...\n";

class AddTest : public SonlinkTest {
 protected:
  // Members "m1".. with contents of i * 37 bytes, and the contents.
  std::vector<std::string> names, contents;
  void make_members(int count) {
    for (int i = 1; i <= count; ++i) {
      names.push_back("m" + std::to_string(i));
      contents.push_back(
          pattern_bytes(static_cast<std::size_t>(i) * 37, static_cast<std::uint32_t>(i)));
      put(names.back(), contents.back());
    }
  }
  std::vector<std::string> first(std::size_t n, const std::vector<std::string>& v) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  std::vector<std::string> rest(std::size_t n, const std::vector<std::string>& v) {
    return {v.begin() + static_cast<std::ptrdiff_t>(n), v.end()};
  }
  RunResult add(const std::string& wrapped, const std::vector<std::string>& inputs,
                std::optional<std::string> input = std::nullopt) {
    std::vector<std::string> args = {"-a", wrapped};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return sonlink(args, std::move(input));
  }
};

TEST_F(AddTest, MergedFileEqualsReziOfAllInputs) {
  make_members(4);
  const std::string old_file = expected_wrapped_file(first(2, names), first(2, contents));
  put("w.mp3", old_file);
  RunResult r = add("w.mp3", rest(2, names));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings(rest(2, names)));
  const std::uint64_t old_start = 460 + 20 + 2 * 7;
  EXPECT_EQ(r.out, BANNER + "\n" + copy_display(old_file.size(), old_start, old_file.size() - 1) +
                       progress_lines(rest(2, names), "Adding").substr(1) + final_message("w.mp3"));
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(names, contents));
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
}

// Gone on with "y" despite a bad checksum, an add does not checksum the
// damaged members anew: the merged file fails as the old one did, and with
// the damage undone it is the file a join of all makes.
TEST_F(AddTest, DamageAcceptedWithYesStaysVisible) {
  make_members(3);
  std::string old = expected_wrapped_file(first(2, names), first(2, contents));
  const std::size_t at = old.size() - 10;  // in the last old member
  old[at] ^= 1;
  put("w.mp3", old);
  RunResult r = add("w.mp3", rest(2, names), "n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(get("w.mp3"), old);
  r = add("w.mp3", rest(2, names), "y");
  ASSERT_EQ(r.status, 0) << r.err;
  r = sonpart({"-t", "w.mp3"});
  EXPECT_EQ(r.out, "w.mp3: Error: bad CRC, the file might be damaged!\n");
  std::string merged = get("w.mp3");
  const std::string all = expected_wrapped_file(names, contents);
  ASSERT_EQ(merged.size(), all.size());
  merged[at + (all.size() - old.size()) - contents[2].size()] ^= 1;
  EXPECT_EQ(merged, all);
}

TEST_F(AddTest, FormatZeroOldFileIsConverted) {
  make_members(3);
  const std::string old_file = format0_wrapped_file(first(2, names), first(2, contents));
  put("old.mp3", old_file);
  RunResult r = add("old.mp3", rest(2, names));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, OLD_INDEX + no_audio_warnings(rest(2, names)));
  const std::string merged = get("old.mp3");
  EXPECT_EQ(merged, expected_wrapped_file(names, contents));
  // The block grew by the new entry plus the 4-byte checksum field.
  EXPECT_EQ(be32_at(merged, 472) - be32_at(old_file, 468), 4u + 4 + 2 + 1);
}

TEST_F(AddTest, NothingNewRewritesTheFile) {
  make_members(2);
  put("w.mp3", expected_wrapped_file(names, contents));
  // A format-1 file stays as it was; a format-0 file becomes format 1.
  fs::create_directory(dir / "d");
  RunResult r = add("w.mp3", {"d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(names, contents));
  put("w.mp3", format0_wrapped_file(names, contents));
  r = add("w.mp3", {"d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(names, contents));
}

TEST_F(AddTest, OldFileWithoutMembers) {
  make_members(1);
  put("w.mp3", expected_wrapped_file({}, {}));
  RunResult r = add("w.mp3", names);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER + "\nCopying files from input file...  0%\n\n" +
                       progress_lines(names, "Adding").substr(1) + final_message("w.mp3"));
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(names, contents));
}

TEST_F(AddTest, MemberLimitOfTheMergedFile) {
  std::vector<std::string> many(255, "x");
  std::vector<std::string> bytes(255, "y");
  put("a.mp3", "A");
  put("b.mp3", "B");
  put("full.mp3", expected_wrapped_file(many, bytes));
  RunResult r = add("full.mp3", {"a.mp3"});
  EXPECT_EQ(r.err, CRC_OK + "Error: too many file to rezi in this file!\n");
  EXPECT_EQ(r.status, 255);

  many.pop_back();
  bytes.pop_back();
  put("w.mp3", expected_wrapped_file(many, bytes));
  r = add("w.mp3", {"a.mp3", "b.mp3"});
  EXPECT_EQ(r.err, CRC_OK + "Error: too many file to rezi in this file!\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
  r = add("w.mp3", {"a.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  many.push_back("a.mp3");
  bytes.push_back("A");
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(many, bytes));
}

TEST_F(AddTest, DisplayOfTheWorkedExample) {
  // 10000 bytes with the first member at 502: a 17-byte name gives B = 42.
  const std::string name = "abcdefghijklm.mp3";
  put("w.mp3", expected_wrapped_file({name}, {pattern_bytes(10000 - 502 - 1, 9)}));
  ASSERT_EQ(get("w.mp3").size(), 10000u);
  put("n.mp3", "N");
  RunResult r = add("w.mp3", {"n.mp3"});
  EXPECT_EQ(r.status, 0);
  std::string display = "Copying files from input file...  0%";
  for (int pct = 6; pct <= 99; ++pct) {
    display += std::string(pct > 9 ? "\b" : "") + "\b\b" + std::to_string(pct) + "%";
  }
  EXPECT_EQ(r.out.substr(BANNER.size() + 1, display.size() + 2), display + "\n\n");
}

TEST_F(AddTest, ShortOldFileShowsOnlyTheInitialZero) {
  // An index block at position 0 and no members: 21 bytes in all.
  put("tiny.mp3", expected_wrapped_file({}, {}).substr(460));
  put("a.mp3", "A");
  RunResult r = add("tiny.mp3", {"a.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(BANNER.size(), 40), "\nCopying files from input file...  0%\n\n ");
  EXPECT_EQ(get("tiny.mp3"), expected_wrapped_file({"a.mp3"}, {"A"}));
}

TEST_F(AddTest, AppendedTagsAreLeftBehind) {
  make_members(3);
  for (const std::string& tail : {ID3V1_TAIL, APE_TAIL, APE_TAIL + ID3V1_TAIL}) {
    put("w.mp3", expected_wrapped_file(first(2, names), first(2, contents)) + tail);
    RunResult r = add("w.mp3", rest(2, names));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, CRC_OK + no_audio_warnings(rest(2, names)));
    EXPECT_EQ(get("w.mp3"), expected_wrapped_file(names, contents)) << tail.size();
  }
}

// A file under the temporary name is never touched: the merged file takes a
// unique name beside it, also when the wrapped file or an input has that name.
TEST_F(AddTest, FileUnderTheTemporaryNameIsLeftAlone) {
  make_members(3);
  const std::string old_file = expected_wrapped_file(first(1, names), first(1, contents));
  put("w.mp3", old_file);
  put("temp_SONLINK.mp3", "left over");
  RunResult r = add("w.mp3", {names[1]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({names[1]}));  // no question
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(first(2, names), first(2, contents)));
  EXPECT_EQ(get("temp_SONLINK.mp3"), "left over");
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"temp_SONLINK.mp3"});

  // The wrapped file, then a new member, under the temporary name.
  put("temp_SONLINK.mp3", old_file);
  r = add("temp_SONLINK.mp3", {names[1]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("temp_SONLINK.mp3"), expected_wrapped_file(first(2, names), first(2, contents)));
  put("w.mp3", old_file);
  put("temp_SONLINK.mp3", contents[2]);
  r = add("w.mp3", {"temp_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("w.mp3"),
            expected_wrapped_file({names[0], "temp_SONLINK.mp3"}, {contents[0], contents[2]}));
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"temp_SONLINK.mp3"});

  SKIP_ON_WINDOWS("links are not made by users there");
  fs::remove(dir / "temp_SONLINK.mp3");
  put("w.mp3", old_file);
  put("victim", "precious");
  fs::create_symlink("victim", dir / "temp_SONLINK.mp3");
  r = add("w.mp3", {names[1]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("victim"), "precious");
  EXPECT_EQ(fs::read_symlink(dir / "temp_SONLINK.mp3"), "victim");
  EXPECT_EQ(get("w.mp3"), expected_wrapped_file(first(2, names), first(2, contents)));
}

TEST_F(AddTest, WrappedFileAsItsOwnInputIsRefused) {
  make_members(2);
  const std::string old_file = expected_wrapped_file(first(1, names), first(1, contents));
  put("w.mp3", old_file);
  for (const std::string& self : {std::string("w.mp3"), std::string("./w.mp3")}) {
    RunResult r = add("w.mp3", {names[1], self});
    EXPECT_EQ(r.err, CRC_OK + "Error: input file " + self + " is the output file w.mp3!\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(get("w.mp3"), old_file);
    EXPECT_FALSE(exists("temp_SONLINK.mp3"));
  }
}

// The merged file of an add on another file system is written beside the
// wrapped file, so that the rename can put it in place.
TEST_F(AddTest, WrappedFileOnAnotherFileSystem) {
  SKIP_ON_WINDOWS("mounts another file system with POSIX calls");
  fs::path other = dir / "stick";
  fs::create_directory(other);
  bool mounted = geteuid() == 0 && mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m") == 0;
  struct stat shm, here;
  if (!mounted) {
    other = fs::path("/dev/shm") / ("sonlink-test-" + std::to_string(getpid()));
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || !fs::create_directory(other)) {
      GTEST_SKIP() << "needs a tmpfs to mount or /dev/shm on another file system";
    }
  }
  struct Cleanup {
    fs::path path;
    bool mounted;
    ~Cleanup() {
      if (mounted) {
        umount(path.c_str());
      } else {
        fs::remove_all(path);
      }
    }
  } cleanup{other, mounted};

  make_members(3);
  const std::string old_file = expected_wrapped_file(first(1, names), first(1, contents));
  write_file(other / "book_SONLINK.mp3", old_file);
  const std::string wrapped = (other / "book_SONLINK.mp3").string();
  RunResult r = add(wrapped, rest(1, names));
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings(rest(1, names)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER + "\n" +
                       copy_display(old_file.size(), 460 + 20 + 7, old_file.size() - 1) +
                       progress_lines(rest(1, names), "Adding").substr(1) + final_message(wrapped));
  EXPECT_EQ(read_file(other / "book_SONLINK.mp3"), expected_wrapped_file(names, contents));
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
  EXPECT_FALSE(fs::exists(other / "temp_SONLINK.mp3"));

  // The directory that holds the temporary file is the one guarded: an add
  // working there meanwhile is refused.
  write_file(other / "book_SONLINK.mp3", old_file);
  write_file(other / "other.mp3", old_file);
  RunOptions held;
  held.cwd = dir.path();
  held.hold_stdout = true;
  Child first_add(SONLINK_EXE, {"-a", wrapped, names[1]}, held);
  ASSERT_TRUE(wait_until([&] { return fs::exists(other / "temp_SONLINK.mp3"); }));
  RunOptions there;
  there.cwd = other;
  RunResult second =
      run_program(SONLINK_EXE, {"-a", "other.mp3", (dir / names[2]).string()}, there);
  EXPECT_EQ(second.err,
            "Error: another sonlink is adding files in this directory; try again when it has "
            "finished!\n");
  EXPECT_EQ(second.status, 255);
  EXPECT_EQ(read_file(other / "other.mp3"), old_file);
  r = first_add.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(other / "book_SONLINK.mp3"),
            expected_wrapped_file(first(2, names), first(2, contents)));
}

TEST_F(AddTest, FailedRenameLeavesTheOldFileAndTheMergedOne) {
  SKIP_ON_WINDOWS("strace cannot inject faults into a Windows program under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  make_members(2);
  const std::string old_file = expected_wrapped_file(first(1, names), first(1, contents));
  put("w.mp3", old_file);
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run_traced(SONLINK_EXE, {"-a", "w.mp3", names[1]}, options,
                           {"trace=?rename,?renameat,renameat2",
                            "inject=?rename,?renameat,renameat2:error=EXDEV"})
                    .result;
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings(rest(1, names)) +
                       "Error: could not rename temp_SONLINK.mp3! Do it manually.\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
  EXPECT_EQ(get("w.mp3"), old_file);
  EXPECT_EQ(get("temp_SONLINK.mp3"), expected_wrapped_file(names, contents));

  // With that name taken, the message names the one the merged file has.
  r = run_traced(
          SONLINK_EXE, {"-a", "w.mp3", names[1]}, options,
          {"trace=?rename,?renameat,renameat2", "inject=?rename,?renameat,renameat2:error=EXDEV"})
          .result;
  const std::vector<std::string> left = temporary_files();
  ASSERT_EQ(left.size(), 2u);
  const std::string& used = left[0] == "temp_SONLINK.mp3" ? left[1] : left[0];
  EXPECT_EQ(used.size(), std::string("temp_SONLINK-123456.mp3").size()) << used;
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings(rest(1, names)) + "Error: could not rename " + used +
                       "! Do it manually.\n");
  EXPECT_EQ(get(used), expected_wrapped_file(names, contents));
  EXPECT_EQ(get("w.mp3"), old_file);
}

// A read error while the old members are copied is reported as the system
// gives it; a file that ends early has changed.
TEST_F(AddTest, ReadErrorInTheOldMembers) {
  SKIP_ON_WINDOWS("strace cannot inject faults into a Windows program under Wine");
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  // One member smaller than any copy block: its copy is the file's last read.
  const std::string member = pattern_bytes(50000, 4);
  const std::string old_file = expected_wrapped_file({"m.mp3"}, {member});
  put("w.mp3", old_file);
  put("n.mp3", "N");
  RunOptions options;
  options.cwd = dir.path();
  const std::vector<std::string> args = {"-a", (dir / "w.mp3").string(), "n.mp3"};
  const int reads =
      run_traced(SONLINK_EXE, args, options, {"trace=pread64"}, dir / "w.mp3", "pread64").calls;
  ASSERT_GT(reads, 1);
  put("w.mp3", old_file);
  RunResult r =
      run_traced(SONLINK_EXE, args, options,
                 {"trace=pread64", "inject=pread64:error=EIO:when=" + std::to_string(reads)},
                 dir / "w.mp3")
          .result;
  EXPECT_EQ(r.err, CRC_OK + no_audio_warnings({"n.mp3"}) + args[1] + ": Input/output error\n");
  EXPECT_EQ(r.status, 255);
  const std::string display = copy_display(old_file.size(), 460 + 25, 460 + 25 + 1);
  EXPECT_EQ(r.out, BANNER + "\n" + display.substr(0, display.size() - 2) + "\n");
  EXPECT_EQ(get("w.mp3"), old_file);
}

TEST_F(AddTest, DamagedOldIndexIsRefusedBeforeAnythingIsWritten) {
  make_members(2);
  std::string bad_offsets = expected_wrapped_file(first(1, names), first(1, contents));
  bad_offsets[480] = 0x10;  // offset[1] far past the end
  // A first offset smaller than the names need.
  std::string crowded = expected_wrapped_file({"a-rather-long-name.mp3"}, {"x"});
  crowded[475] = 20;
  for (const std::string& old_file : {bad_offsets, crowded}) {
    put("w.mp3", old_file);
    RunResult r = add("w.mp3", rest(1, names), "y");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Error: damaged index"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("temp_SONLINK.mp3"));
    EXPECT_EQ(get("w.mp3"), old_file);
  }
}

TEST_F(AddTest, GapBehindTheOldIndexIsABuildError) {
  // Four bytes between the old block and its first member: the merged block,
  // sized from the old first offset, cannot end where its names end.
  std::string old_file = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  old_file.insert(490, 4, '\0');
  old_file[475] = 34;  // offset[0]
  old_file[485] = 38;  // offset[1]
  const std::uint32_t crc = crc32_update(0, old_file.data() + 472, old_file.size() - 472);
  for (int i = 0; i < 4; ++i)
    old_file[468 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
  put("w.mp3", old_file);
  put("b.mp3", "BB");
  RunResult r = add("w.mp3", {"b.mp3"});
  EXPECT_EQ(r.err, CRC_OK + "Error: index build error!\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
  EXPECT_EQ(get("w.mp3"), old_file);
}

TEST_F(AddTest, MergedFileOf4GiBIsRefused) {
  // A sparse old file of nearly 4 GiB behind a format-0 index at position 0
  // (no checksum to verify): the merged file's offsets would no longer fit.
  const std::uint32_t end = 0xFFFFFFF8u;
  std::string index = std::string("LINK05\0\x01\0\0\0\x16x\0", 14);
  for (int shift = 24; shift >= 0; shift -= 8)
    index.push_back(static_cast<char>(end >> shift));
  put("huge.mp3", index);
  std::filesystem::resize_file(dir / "huge.mp3", std::uint64_t{end} + 1);
  put("a.mp3", "A");
  RunResult r = add("huge.mp3", {"a.mp3"});
  EXPECT_EQ(r.err, OLD_INDEX +
                       "Error: the wrapped file would be 4 GiB or larger, more than its index can "
                       "address!\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(exists("temp_SONLINK.mp3"));
}

TEST_F(AddTest, KilledAddLeavesTheOldFileAsItWas) {
  const std::string big = pattern_bytes(48 << 20, 5);
  put("big.mp3", big);
  put("n.mp3", pattern_bytes(1 << 20, 6));
  ASSERT_EQ(sonlink({"-v", "w", "big.mp3"}).status, 0);
  const std::string old_file = get("w_SONLINK.mp3");
  // What the add makes when it is left to finish: a kill that comes after
  // its rename finds that file in place.
  ASSERT_EQ(sonlink({"-a", "w_SONLINK.mp3", "n.mp3"}).status, 0);
  const std::string merged_file = get("w_SONLINK.mp3");
  put("w_SONLINK.mp3", old_file);
  std::mt19937 random(7);
  for (int attempt = 0; attempt < 4; ++attempt) {
    RunOptions options;
    options.cwd = dir.path();
    Child child(SONLINK_EXE, {"-a", "w_SONLINK.mp3", "n.mp3"}, options);
    ASSERT_TRUE(child.wait_for_err(CRC_OK));
    usleep(static_cast<useconds_t>(random() % 40000));
    child.kill(SIGKILL);
    RunResult r = child.wait();
    EXPECT_TRUE(r.signal == SIGKILL || r.status == 0);
    if (r.status != 0) {
      // Replaced whole or not at all.
      const std::string now = get("w_SONLINK.mp3");
      EXPECT_TRUE(now == old_file || now == merged_file) << attempt;
    }
    put("w_SONLINK.mp3", old_file);
  }
}

}  // namespace
}  // namespace sonlink::testing
