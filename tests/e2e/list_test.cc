// Reading and listing wrapped files.
#include <random>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

// All that standard error holds when the checksum does not match, up to where the program waits
// for an answer. Tests compare it whole, so an extra message fails them too.
const std::string CRC_QUESTION =
    "Calculating CRC, please wait... \nWARNING: Bad CRC. File might be damaged. Continue anyway? "
    "(y/n) ";

// Fixture for the listing tests, which patch and cut files at fixed positions. The header tag
// fills bytes 0 to 459 and the magic starts at 460, followed by two version digits, the format
// number at 466 and the one-byte member count at 467. In the newer format four checksum bytes
// follow, so offset[0] stands at 472 and the first name at 476. Offsets count from the magic, not
// from the start of the file.
class ListTest : public SonlinkTest {
 protected:
  // Writes a wrapped file of members named m1, m2, ... with 1, 2, ... bytes.
  void put_members(const std::string& file, int count, std::vector<std::string>& names,
                   std::vector<std::uint32_t>& sizes) {
    std::vector<std::string> contents;
    for (int i = 1; i <= count; ++i) {
      // Names and sizes are appended, never cleared, so callers must pass empty vectors: contents
      // holds this call's members only and has to match names one to one.
      names.push_back("m" + std::to_string(i));
      sizes.push_back(static_cast<std::uint32_t>(i));
      contents.push_back(pattern_bytes(static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
    }
    put(file, expected_wrapped_file(names, contents));
  }
};

TEST_F(ListTest, LayoutsForEveryWidthOfMemberNumber) {
  // The counts sit on both sides of each change from one to two and three digits. 255 is the most
  // a one-byte count can hold, and 0 checks that an empty wrapped file still lists with status 0.
  for (int count : {0, 1, 9, 10, 99, 100, 255}) {
    std::vector<std::string> names;
    std::vector<std::uint32_t> sizes;
    put_members("w.mp3", count, names, sizes);
    for (bool verbose : {false, true}) {
      RunResult r = sonlink({verbose ? "-lv" : "-l", "w.mp3"});
      EXPECT_EQ(r.status, 0) << count;
      EXPECT_EQ(r.err, CRC_OK);
      EXPECT_EQ(r.out, BANNER + expected_listing("w.mp3", names, sizes, verbose)) << count;
    }
  }
}

TEST_F(ListTest, WorkedExampleFooterShowsTheLastOffset) {
  // The footer is the last offset, not the sum of the sizes. Each entry takes 4 offset bytes plus
  // a 7-byte terminated name, so the block has 12 + 2 * 11 + 8 = 42 bytes, and 42 + 4000000 +
  // 3500000 = 7500042.
  put("01.mp3", std::string(4000000, 'a'));
  put("02.mp3", std::string(3500000, 'b'));
  ASSERT_EQ(sonlink({"album", "01.mp3", "02.mp3"}).status, 0);
  RunResult r = sonlink({"-lv", "album_SONLINK.mp3"});
  EXPECT_EQ(r.out, BANNER +
                       "List of wrapped files in album_SONLINK.mp3:\n"
                       "  #\tSize\t\tName\n --- --------\t--------\n"
                       "  1) 4000000\t01.mp3\n  2) 3500000\t02.mp3\n"
                       " --- --------\t--------\n     7500042\t2 files\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ListTest, OperandsAfterTheWrappedFileAreVettedAndIgnored) {
  std::vector<std::string> names;
  std::vector<std::uint32_t> sizes;
  put_members("w.mp3", 2, names, sizes);
  std::filesystem::create_directory(dir / "d");
  // The directory earns a message, but the missing file earns none and leaves the status at 0.
  RunResult r = sonlink({"-l", "w.mp3", "d", "nothere.mp3"});
  EXPECT_EQ(r.out, BANNER + "sonlink: omitting d directory\n" +
                       expected_listing("w.mp3", names, sizes, false));
  EXPECT_EQ(r.status, 0);
}

TEST_F(ListTest, FormatZeroHasNoChecksum) {
  // The block has 8 + (4 + 6) + (4 + 7) + 8 = 37 bytes, and the 8 member bytes bring the footer to
  // 45. With nothing to verify, standard error stays empty.
  put("old.mp3", format0_wrapped_file({"a.mp3", "bb.mp3"}, {"AAA", "BBBBB"}));
  RunResult r = sonlink({"-lv", "old.mp3"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Offsets of a format-0 block are 4 smaller, so the footer is too.
  EXPECT_EQ(r.out, BANNER +
                       "List of wrapped files in old.mp3:\n  #\tSize\t\tName\n"
                       " --- --------\t--------\n  1) 3\ta.mp3\n  2) 5\tbb.mp3\n"
                       " --- --------\t--------\n     45\t2 files\n");
}

TEST_F(ListTest, IndexFoundWhereverTheLeadingTagEnds) {
  const std::string wrapped = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  // Dropping the 460-byte header tag leaves a body that begins with the magic.
  const std::string body = wrapped.substr(460);
  const std::string listing = BANNER + expected_listing("w.mp3", {"a.mp3"}, {4}, false);
  // A tag editor's larger ID3v2 tag (body 1014 bytes) in place of the header tag.
  std::string other_tag =
      std::string("ID3\x03\x00\x00\x00\x00\x07\x76", 10) + std::string(1014, '\0');
  // The file begins with the magic; and a plain prefix without an ID3v2 tag.
  for (const std::string& prefix : {other_tag, std::string(), std::string(3000, 'x')}) {
    // The prefixes are 1024, 0 and 3000 bytes long. Listing and checksum verdict must not change
    // with them, since offsets are relative to the magic.
    put("w.mp3", prefix + body);
    RunResult r = sonlink({"-l", "w.mp3"});
    EXPECT_EQ(r.err, CRC_OK) << prefix.size();
    EXPECT_EQ(r.out, listing) << prefix.size();
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(ListTest, RefusedFiles) {
  const std::string wrapped = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  const std::string not_valid = "Error: this is not a valid sonlink file!\n";
  const std::string repaired = not_valid +
                               "It holds MPEG audio but no index: repair tools such as \"mp3val "
                               "-f\" strip the index; the backup they keep may still hold it.\n";
  const std::string cbr = read_file(std::filesystem::path(SAMPLES_DIR) / "cbr.mp3");
  const std::string too_old =
      "Error: This version of sonlink is too old for this file.\n"
      "Get the latest version at https://sonlink.example.org/en!\n";
  std::string newer = wrapped;
  // Byte 466 is the format number; 2 is above the formats the program accepts.
  newer[466] = 2;
  struct Case {
    std::string content;
    std::string err;
  };
  // In the "LIN" case the scan has matched three letters when it meets the L of the real magic,
  // and does not start a new match there. The last case lacks the format number and counts as too
  // new; with one byte more, the file fails as a damaged index instead, as DamagedIndexEndsTheRun
  // shows.
  for (const Case& c : {
           Case{"", "Error: file is empty!\n"},
           Case{"just some bytes that hold no index", not_valid},
           Case{std::string(70000, 'x') + wrapped.substr(460), not_valid},  // beyond the scan limit
           Case{"L" + wrapped.substr(460), not_valid},  // the L consumes the real magic's L
           Case{"LIN" + wrapped.substr(460), not_valid}, Case{newer, too_old},
           Case{cbr, repaired},  // a wrapped file with its index stripped plays on
           Case{std::string(70000, 'x') + cbr, not_valid},  // audio too far in to tell
           Case{wrapped.substr(0, 466), too_old},           // ends behind the version digits
       }) {
    put("w.mp3", c.content);
    RunResult r = sonlink({"-l", "w.mp3"});
    EXPECT_EQ(r.out, BANNER) << c.content.size();
    EXPECT_EQ(r.err, c.err) << c.content.size();
    EXPECT_EQ(r.status, 255);
  }
  RunResult r = sonlink({"-l", "nothere.mp3"});
  EXPECT_EQ(r.err, "nothere.mp3: No such file or directory\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(ListTest, ChangedByteAsksWhetherToGoOn) {
  const std::string wrapped = expected_wrapped_file({"a.mp3", "b.mp3"}, {"AAAA", "BBBBBB"});
  for (std::size_t pos : {476ul, 497ul, 500ul, wrapped.size() - 1}) {  // name, trailer, member, end
    std::string damaged = wrapped;
    // Flipping the lowest bit keeps the index readable, so the checksum alone can notice: at 476
    // the name's 'a' (0x61) becomes a backquote (0x60).
    damaged[pos] = static_cast<char>(damaged[pos] ^ 0x01);
    put("w.mp3", damaged);
    struct Case {
      std::optional<std::string> answer;
      int status;
    };
    // Only a lowercase y goes on. Declining gives status 1, unlike the 255 of a refused file.
    for (const Case& c :
         {Case{"y\n", 0}, Case{"Y\n", 1}, Case{"n\n", 1}, Case{"\n", 1}, Case{std::nullopt, 1}}) {
      RunResult r = sonlink({"-l", "w.mp3"}, c.answer);
      EXPECT_EQ(r.err, CRC_QUESTION) << pos;
      EXPECT_EQ(r.status, c.status) << pos;
      if (c.status == 0) {
        // The full listing is not compared, because the change at 476 alters the first name in it.
        EXPECT_NE(r.out.find("List of wrapped files in w.mp3:"), std::string::npos);
      } else {
        EXPECT_EQ(r.out, BANNER);
      }
    }
  }
}

TEST_F(ListTest, TagsAppendedAtTheEnd) {
  const std::string wrapped = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  std::string damaged = wrapped;
  // The last byte is the end byte, so this changes the last 'A' of the member.
  damaged[damaged.size() - 2] ^= 1;
  struct Case {
    std::string content;
    bool sound;
  };
  const Case cases[] = {
      // Appended to the wrapped file later: left out of the checksum.
      {wrapped + ID3V1_TAIL, true},
      {wrapped + APE_TAIL, true},
      {wrapped + APE_TAIL + ID3V1_TAIL, true},
      {damaged + APE_TAIL + ID3V1_TAIL, false},
      {wrapped + ID3V1_TAIL + APE_TAIL, false},  // not where tag editors put them
      // The last member's own tags, followed by the end byte: covered like all bytes.
      {expected_wrapped_file({"a.mp3"}, {"AAAA" + ID3V1_TAIL}), true},
      {expected_wrapped_file({"a.mp3"}, {"AAAA" + APE_TAIL + ID3V1_TAIL}), true},
  };
  for (const Case& c : cases) {
    put("w.mp3", c.content);
    RunResult r = sonlink({"-l", "w.mp3"}, "n");
    EXPECT_EQ(r.err, c.sound ? CRC_OK : CRC_QUESTION) << c.content.size();
    EXPECT_EQ(r.status, c.sound ? 0 : 1);
    // The splitter must reach the same verdict as the lister on the same bytes.
    EXPECT_EQ(sonpart({"-t", "w.mp3"}).out,
              c.sound ? "w.mp3: OK\n" : "w.mp3: Error: bad CRC, the file might be damaged!\n");
  }
}

TEST_F(ListTest, DamagedIndexEndsTheRun) {
  const std::string long_name(512, 'n');
  const std::string wrapped = expected_wrapped_file({"a.mp3", "b.mp3"}, {"AAAA", "BBBBBB"});
  // offset[1] fills bytes 482 to 485 and holds 44 (0x2C), so clearing 485 makes it 0, below
  // offset[0] = 40. offset[2] fills 492 to 495 and holds 50 (0x32); 0x7F at 494 makes it 0x7F32 =
  // 32562, while the whole file has 511 bytes. In that case the first member is still listed, as
  // its own two offsets hold.
  std::string decreasing = wrapped, past_end = wrapped;
  decreasing[485] = 0;   // offset[1] = 0x00 00 00 00 < offset[0]
  past_end[494] = 0x7F;  // offset[2] far behind the end
  struct Case {
    std::string content;
    std::string err;
    std::string listed;  // what stdout shows before the failure
  };
  const std::string ends = "Error: damaged index: the file ends inside the index!\n";
  const std::string bad_offsets =
      "Error: damaged index: offsets decrease or point past the end of the file!\n";
  for (const Case& c : {
           Case{wrapped.substr(0, 467), ends, ""},         // before the member count
           Case{wrapped.substr(0, 474), ends, ""},         // inside offset[0]
           Case{wrapped.substr(0, 479), bad_offsets, ""},  // offset[0] behind the cut
           // Format-0 blocks whose small offsets hold, cut inside name[0] and inside offset[1].
           Case{std::string("LINK05\0\x01\0\0\0\x0C"
                            "abc",
                            15),
                ends, "\n"},
           Case{std::string("LINK05\0\x01\0\0\0\x0C"
                            "ab\0\0\0",
                            17),
                ends, "\n"},
           Case{decreasing, bad_offsets, "\n"},
           Case{past_end, bad_offsets, "\na.mp3\n"},
           Case{expected_wrapped_file({long_name}, {"x"}),
                "Error: damaged index: a stored name is longer than 511 bytes!\n", "\n"},
       }) {
    put("w.mp3", c.content);
    // Damage can also break the checksum, so the "y" lets the run get past the question and reach
    // the index error.
    RunResult r = sonlink({"-l", "w.mp3"}, "y");
    EXPECT_EQ(r.status, 255) << c.content.size();
    // The question may precede the error, so only the end is compared. Without this check a
    // shorter output would make the unsigned subtraction wrap and substr throw.
    ASSERT_GE(r.err.size(), c.err.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.content.size();
    if (!c.listed.empty()) {
      EXPECT_EQ(r.out, BANNER + "List of wrapped files in w.mp3:\n" + c.listed);
    }
  }
}

TEST_F(ListTest, FailedListingWriteFails) {
  std::vector<std::string> names;
  std::vector<std::uint32_t> sizes;
  put_members("w.mp3", 3, names, sizes);
  RunOptions options;
  options.cwd = dir.path();
  // The shell passes the program as $0 and exec replaces the shell with it, so the status is the
  // program's own.
  RunResult r =
      run_program("/bin/sh", {"-c", "exec \"$0\" -l w.mp3 >/dev/full", SONLINK_EXE}, options);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, CRC_OK + "standard output: No space left on device\n");
}

TEST_F(ListTest, TruncatedAndCorruptedFilesNeverCrash) {
  const std::string wrapped = expected_wrapped_file(
      {"a.mp3", "bb.mp3", "ccc.mp3"}, {pattern_bytes(300, 1), "", pattern_bytes(50, 2)});
  auto check = [&](const std::string& content, const std::string& what) {
    put("w.mp3", content);
    RunResult r = sonlink({"-lv", "w.mp3"}, "y");
    // A bad file may be listed, declined or refused, but must not end the program by a signal.
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << what << " " << r.status;
  };
  // A process start costs some 40 ms under Wine: there a sample of the cases.
  const std::size_t stride = testing_windows_build() ? 9 : 1;
  const int corruptions = testing_windows_build() ? 40 : 300;
  // The file has 460 + 53 + 350 + 1 = 864 bytes, so this makes 864 runs, or 96 with a stride of 9.
  for (std::size_t length = 0; length < wrapped.size(); length += stride) {
    check(wrapped.substr(0, length), "truncated to " + std::to_string(length));
  }
  // The fixed seed and plain remainders give the same damage on each run, so a failing case number
  // can be repeated.
  std::mt19937 random(12345);
  for (int i = 0; i < corruptions; ++i) {
    std::string damaged = wrapped;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
      // Mostly the tag and index, where the reader's decisions are made.
      std::size_t pos = random() % 4 == 0 ? random() % damaged.size() : random() % 560;
      damaged[pos] = static_cast<char>(random());
    }
    check(damaged, "corruption " + std::to_string(i));
  }
}

}  // namespace
}  // namespace sonlink::testing
