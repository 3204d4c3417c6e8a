// Writing a new wrapped file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program to join inputs into a new wrapped file and checks its messages, its exit status
// and the bytes on disk. Most inputs are short texts that hold no MPEG audio, so the expected
// standard error usually begins with the warnings about that, followed by the overwrite question
// or a failure. That order also shows how far a run came: an error without those warnings was
// raised before they were printed. Tests that expect a refusal put known contents under the output
// name, or check that no file appeared there.
class ReziTest : public SonlinkTest {};

TEST_F(ReziTest, WorkedExampleByteForByte) {
  const std::string a = pattern_bytes(100, 1), b = pattern_bytes(200, 2);
  put("a.mp3", a);
  put("b.mp3", b);
  // The output name comes from the first argument, with its .mp3 replaced by the suffix.
  RunResult r = sonlink({"album.mp3", "a.mp3", "b.mp3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, no_audio_warnings({"a.mp3", "b.mp3"}));
  EXPECT_EQ(r.out, BANNER +
                       "\n  50 %\t--> Wrapping a.mp3 ... OK\n  100 %\t--> Wrapping b.mp3 ... OK\n"
                       "\n  Calculating CRC, please wait...\n" +
                       final_message("album_SONLINK.mp3"));
  const std::string file = get("album_SONLINK.mp3");
  // 460 bytes of tag, 40 of index block, 100 and 200 of members and 1 end byte.
  ASSERT_EQ(file.size(), 801u);
  EXPECT_EQ(file, expected_wrapped_file({"a.mp3", "b.mp3"}, {a, b}));
  EXPECT_EQ(file.substr(21, 2), "02");
  // Offsets count from the magic at 460, so 40, 140 and 340 are file positions 500, 600 and 800.
  // The last one marks the end byte.
  EXPECT_EQ(be32_at(file, 472), 40u);
  EXPECT_EQ(be32_at(file, 482), 140u);
  EXPECT_EQ(be32_at(file, 492), 340u);
  EXPECT_EQ(file.substr(500, 100), a);
  EXPECT_EQ(file.substr(600, 200), b);
  EXPECT_EQ(file[800], '\0');
}

TEST_F(ReziTest, ProgressPercentages) {
  std::vector<std::string> names;
  for (int i = 1; i <= 7; ++i) {
    names.push_back(std::to_string(i) + ".mp3");
    put(names.back(), "x");
  }
  std::vector<std::string> args = {"seven"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = sonlink(args);
  EXPECT_EQ(r.status, 0);
  // Percentages are cut, not rounded: 2 of 7 is 28.57 and shows as 28. They are spelled out here
  // so that the test does not rest on progress_lines alone.
  for (const char* pct : {"  14 %", "  28 %", "  42 %", "  57 %", "  71 %", "  85 %", "  100 %"}) {
    EXPECT_NE(r.out.find(std::string(pct) + "\t--> Wrapping "), std::string::npos) << pct;
  }
  EXPECT_EQ(r.out, BANNER + progress_lines(names) + final_message("seven_SONLINK.mp3"));
}

TEST_F(ReziTest, EmptyAndRepeatedMembers) {
  put("empty.mp3", "");
  put("a.mp3", "abc");
  // A repeated input is stored twice, and the empty one gets two equal offsets around it: the four
  // offsets are 54, 57, 57 and 60.
  RunResult r = sonlink({"out", "a.mp3", "empty.mp3", "a.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("out_SONLINK.mp3"),
            expected_wrapped_file({"a.mp3", "empty.mp3", "a.mp3"}, {"abc", "", "abc"}));
}

TEST_F(ReziTest, OverwriteQuestion) {
  const std::string question =
      no_audio_warnings({"a.mp3", "b.mp3"}) + "Warning: out_SONLINK.mp3 exists, overwrite ? (y/n) ";
  put("a.mp3", "A");
  put("b.mp3", "B");
  struct Case {
    std::optional<std::string> answer;
    bool overwrites;
  };
  // An answer beginning with a lowercase y is enough, with or without a newline. An uppercase Y,
  // an empty line or no answer at all keeps the old file.
  for (const Case& c : {Case{"y", true}, Case{"yes\n", true}, Case{"n\n", false},
                        Case{"Y\n", false}, Case{"\n", false}, Case{std::nullopt, false}}) {
    // Written anew for each case, because an accepted overwrite replaces it.
    put("out_SONLINK.mp3", "old contents");
    RunResult r = sonlink({"out", "a.mp3", "b.mp3"}, c.answer);
    EXPECT_EQ(r.err, question);
    if (c.overwrites) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file({"a.mp3", "b.mp3"}, {"A", "B"}));
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, BANNER);
      EXPECT_EQ(get("out_SONLINK.mp3"), "old contents");
    }
  }
}

TEST_F(ReziTest, MissingInputEndsBeforeTheOutputIsNamed) {
  put("a.mp3", "A");
  put("out_SONLINK.mp3", "old");
  RunResult r = sonlink({"out", "a.mp3", "nothere.mp3"});
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err, "nothere.mp3: No such file or directory\n");  // no question either
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(get("out_SONLINK.mp3"), "old");
}

TEST_F(ReziTest, OutputThatCannotBeCreated) {
  put("a.mp3", "A");
  put("b.mp3", "B");
  RunResult r = sonlink({"nodir/out.mp3", "a.mp3", "b.mp3"});
  // The warnings come first, so the inputs are examined before the output is created. The message
  // gives the name without the suffix that album.mp3 gets above.
  EXPECT_EQ(r.err,
            no_audio_warnings({"a.mp3", "b.mp3"}) + "nodir/out.mp3: No such file or directory\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(ReziTest, InputThatIsTheOutputIsRefused) {
  put("a.mp3", "A");
  put("out_SONLINK.mp3", "precious");
  // The link has another name but leads to the output, so a comparison of names alone would miss
  // it.
  fs::create_symlink("out_SONLINK.mp3", dir / "link.mp3");
  for (const char* input : {"out_SONLINK.mp3", "link.mp3"}) {
    RunResult r = sonlink({"out", "a.mp3", input}, "y");
    // Neither warnings nor the question appear, so the "y" is not needed and the run stops before
    // it can touch the output.
    EXPECT_EQ(r.err,
              std::string("Error: input file ") + input + " is the output file out_SONLINK.mp3!\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(get("out_SONLINK.mp3"), "precious");
  }
}

// An existing file named first only names the output: the run says so, and
// writes the file the format defines.
TEST_F(ReziTest, NoteWhenTheFirstNameIsAnExistingFile) {
  // Each file contains its own name, which lets the check below use the input names as the
  // expected contents.
  for (const char* name : {"ch1.mp3", "ch2.mp3", "ch3.mp3"})
    put(name, name);
  fs::create_directory(dir / "box.mp3");
  put("album_SONLINK.mp3", "old");
  put("ch1_SONLINK.mp3.bak", "bak");
  const std::string note =
      "Note: ch1.mp3 is not joined: the first name only names the output (ch1_SONLINK.mp3); to "
      "join it, name the output first: sonlink NAME ch1.mp3 ...\n";
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string err;
    bool asked = false;  // the output exists
  };
  // The cases share one directory, so each needs an output name of its own: a file left by an
  // earlier case would bring up the question where asked is false.
  for (const Case& c : {
           Case{{"ch1.mp3", "ch2.mp3", "ch3.mp3"}, "ch1_SONLINK.mp3", note},
           Case{{"ch1_SONLINK.mp3.bak", "ch2.mp3", "ch3.mp3"},
                "ch1_SONLINK.mp3.bak",
                "Note: ch1_SONLINK.mp3.bak is not joined: the first name only names the output "
                "(ch1_SONLINK.mp3.bak); to join it, name the output first: sonlink NAME "
                "ch1_SONLINK.mp3.bak ...\n",
                true},
           // No note: the name ends in the suffix, names no file, a
           // directory, or a file that is joined as well.
           Case{{"album_SONLINK.mp3", "ch2.mp3", "ch3.mp3"}, "album_SONLINK.mp3", "", true},
           Case{{"book", "ch2.mp3", "ch3.mp3"}, "book_SONLINK.mp3", ""},
           Case{{"box.mp3", "ch2.mp3", "ch3.mp3"}, "box_SONLINK.mp3", ""},
           Case{{"ch2.mp3", "ch2.mp3", "ch3.mp3"}, "ch2_SONLINK.mp3", ""},
       }) {
    RunResult r = sonlink(c.args, "y");
    const std::vector<std::string> inputs(c.args.begin() + 1, c.args.end());
    const std::string question =
        c.asked ? "Warning: " + c.output + " exists, overwrite ? (y/n) " : "";
    EXPECT_EQ(r.err, c.err + no_audio_warnings(inputs) + question) << c.args[0];
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, BANNER + progress_lines(inputs) + final_message(c.output)) << c.args[0];
    // Relies on each case having exactly two inputs after the output name.
    EXPECT_EQ(get(c.output), expected_wrapped_file(inputs, {inputs[0], inputs[1]})) << c.args[0];
  }
  EXPECT_EQ(get("ch1.mp3"), "ch1.mp3");
}

TEST_F(ReziTest, FailedOutputWriteIsReported) {
  put("a.mp3", pattern_bytes(300000, 3));
  put("b.mp3", "B");
  // The link makes the output name exist, hence the question, and leads to a device on which
  // writes fail for lack of space.
  fs::create_symlink("/dev/full", dir / "full_SONLINK.mp3");
  RunResult r = sonlink({"full", "a.mp3", "b.mp3"}, "y");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, no_audio_warnings({"a.mp3", "b.mp3"}) +
                       "Warning: full_SONLINK.mp3 exists, overwrite ? (y/n) "
                       "full_SONLINK.mp3: No space left on device\n");
  EXPECT_EQ(r.out.find("created successfully"), std::string::npos);
}

TEST_F(ReziTest, FailedStandardOutputWriteFails) {
  put("a.mp3", "A");
  put("b.mp3", "B");
  RunOptions options;
  options.cwd = dir.path();
  // Standard output on a full device: the run fails, and leaves no wrapped file.
  RunResult r = run_program(
      "/bin/sh", {"-c", std::string("exec \"$0\" out a.mp3 b.mp3 >/dev/full"), SONLINK_EXE},
      options);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            no_audio_warnings({"a.mp3", "b.mp3"}) + "standard output: No space left on device\n");
  EXPECT_FALSE(exists("out_SONLINK.mp3"));
}

TEST_F(ReziTest, WrappedFilesOf4GiBAreRefusedWithoutReadingInputs) {
  struct Sparse {
    const char* name;
    off_t size;
  };
  // The sizes add up to 0xFFFFFF00, 256 bytes short of 4 GiB. The tag, the 46-byte block and the
  // end byte need 507, so the total passes the limit by 251 bytes.
  for (const Sparse& s : {Sparse{"big1.mp3", 0x7FFFFF00}, Sparse{"big2.mp3", 0x80000000}}) {
    int fd = open((dir / s.name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, s.size), 0);  // sparse: nothing is allocated
    close(fd);
  }
  // The members alone fit 32 bits; tag, index block and end byte push the file over.
  RunResult r = sonlink({"big", "big1.mp3", "big2.mp3"});
  // No warnings about missing audio come first, although the files hold only zeros: the sizes
  // decide before the contents are examined.
  EXPECT_EQ(r.err,
            "Error: the wrapped file would be 4 GiB or larger, more than its index can address!\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_FALSE(exists("big_SONLINK.mp3"));
}

TEST_F(ReziTest, OverlongNamesAreRefused) {
  // One character over the limit. No such file exists, yet the error is about the length, so names
  // are measured before files are opened.
  const std::string long_name(512, 'n');
  put("a.mp3", "A");
  RunResult r = sonlink({"out", "a.mp3", long_name});
  EXPECT_EQ(r.err, "Error: name longer than 511 characters: " + long_name + "\n");
  EXPECT_EQ(r.status, 255);

  // 500 characters are within the limit, but the 12 of "_SONLINK.mp3" make 512, so it is the
  // finished output name that is measured.
  const std::string long_output(500, 'o');
  r = sonlink({long_output, "a.mp3", "a.mp3"});
  EXPECT_EQ(r.err, "Error: name longer than 511 characters: " + long_output + "_SONLINK.mp3\n");
  EXPECT_EQ(r.status, 255);
}

}  // namespace
}  // namespace sonlink::testing
