// The command line: banner, help, options and operand vetting.
#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

class CliTest : public SonlinkTest {};

// Whether `err` is what the parser and the entry say about an unknown
// option letter. On Windows the parser is the MinGW library's: its wording
// follows the executable's path, and it names a word after two dashes whole
// (`windows_word`).
bool reports_unknown_option(const std::string& err, char letter,
                            const std::string& windows_word = "") {
  const std::string help_line =
      "Run without arguments to see HELP. Read man page for complete documentation.\n";
  if (testing_windows_build()) {
    const std::string word = windows_word.empty() ? std::string(1, letter) : windows_word;
    return err.ends_with("sonlink.exe: unknown option -- " + word + "\n" + help_line);
  }
  // A word behind two hyphens is looked for among the long options.
  if (!windows_word.empty()) {
    return err == std::string(SONLINK_EXE) + ": unrecognized option '--" + windows_word + "'\n" +
                      help_line;
  }
  return err == std::string(SONLINK_EXE) + ": invalid option -- '" + letter + "'\n" + help_line;
}

TEST_F(CliTest, NoArgumentsPrintsBannerAndHelp) {
  RunResult r = sonlink({});
  EXPECT_EQ(r.out, BANNER + HELP);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
}

TEST_F(CliTest, BannerShowsTheProjectVersion) {
  // The version is set once, in the build; the banner and the file format follow it.
  EXPECT_EQ(BANNER.substr(0, BANNER.find(" - ")),
            std::string("SonLink ") + SONLINK_PROJECT_VERSION);
}

TEST_F(CliTest, HelpAndVersionAsTheOnlyArgument) {
  for (const auto& [arg, out] : std::vector<std::pair<std::string, std::string>>{
           {"--help", BANNER + FULL_HELP},
           {"--version", std::string("sonlink ") + SONLINK_PROJECT_VERSION + "\n"}}) {
    RunResult r = sonlink({arg});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // Beside other arguments they are unknown options, as any other.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help", "out", "a.mp3"}, {"--version", "x"}, {"out", "--help"}}) {
    RunResult r = sonlink(args);
    EXPECT_EQ(r.out, BANNER);
    const std::string& word = args[0].starts_with("--") ? args[0] : args[1];
    EXPECT_TRUE(reports_unknown_option(r.err, '-', word.substr(2))) << r.err;
    EXPECT_EQ(r.status, 255);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(CliTest, TooFewArgumentsPerMode) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"out"}, {"out", "a.mp3"}, {"-l"}, {"-a", "old"}, {"-v", "out"}, {"-lv"}, {"-al"}}) {
    RunResult r = sonlink(args);
    EXPECT_EQ(r.out, BANNER + HELP) << args.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(CliTest, UnknownOptionEndsEvenAfterValidOptions) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-x", "out", "a", "b"}, {"-vx", "out", "a", "b"}}) {
    RunResult r = sonlink(args);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_TRUE(reports_unknown_option(r.err, 'x')) << r.err;
    EXPECT_EQ(r.status, 255);
  }
}

TEST_F(CliTest, OneInputNeedsAnOptionArgument) {
  put("a.mp3", "AAAA");
  RunResult r = sonlink({"-v", "out", "a.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file({"a.mp3"}, {"AAAA"}));
  EXPECT_EQ(r.out, BANNER + progress_lines({"a.mp3"}) + final_message("out_SONLINK.mp3"));
}

TEST_F(CliTest, OptionAfterOperandsActsAsIfFirst) {
  put("a.mp3", "A");
  RunResult r = sonlink({"out", "a.mp3", "-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file({"a.mp3"}, {"A"}));

  // In the POSIX order it is one more input.
  r = sonlink({"new", "a.mp3", "-v"}, std::nullopt, {"POSIXLY_CORRECT=1"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "-v: No such file or directory\n");
}

TEST_F(CliTest, DirectoriesAreAnnouncedAndDropped) {
  put("a.mp3", "AA");
  put("b.mp3", "BBB");
  std::filesystem::create_directory(dir / "d1");
  std::filesystem::create_directory(dir / "d2");
  RunResult r = sonlink({"out", "d1", "a.mp3", "d2", "b.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BANNER + "sonlink: omitting d1 directory\nsonlink: omitting d2 directory\n" +
                       progress_lines({"a.mp3", "b.mp3"}) + final_message("out_SONLINK.mp3"));
  EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file({"a.mp3", "b.mp3"}, {"AA", "BBB"}));
}

TEST_F(CliTest, OnlyDirectoriesGiveAWrappedFileWithoutMembers) {
  std::filesystem::create_directory(dir / "d1");
  std::filesystem::create_directory(dir / "d2");
  RunResult r = sonlink({"out", "d1", "d2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BANNER + "sonlink: omitting d1 directory\nsonlink: omitting d2 directory\n" +
                       progress_lines({}) + final_message("out_SONLINK.mp3"));
  EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file({}, {}));
}

TEST_F(CliTest, MemberLimit) {
  std::vector<std::string> names;
  for (int i = 0; i < 256; ++i)
    names.push_back("m" + std::to_string(i));
  // 256 inputs are refused before any of them is opened: none exists.
  std::vector<std::string> args = {"out"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = sonlink(args);
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err,
            "Error: too many files to rezi!\n"
            "at most 255 files go into one wrapped file; 256 were given\n");
  EXPECT_EQ(r.status, 255);

  // 255 inputs, plus a directory that does not count, are accepted.
  for (int i = 0; i < 255; ++i)
    put(names[static_cast<std::size_t>(i)], std::to_string(i));
  std::filesystem::create_directory(dir / "m255");
  r = sonlink(args);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> contents;
  for (int i = 0; i < 255; ++i)
    contents.push_back(std::to_string(i));
  names.pop_back();
  EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file(names, contents));
}

TEST_F(CliTest, SeparateOptionArgumentBecomesOutputFile) {
  put("a.mp3", "A");
  put("b.mp3", "B");
  // "-v" is the second option argument, so it is OUTPUTFILE and names the output.
  RunResult r = sonlink({"-v", "-v", "a.mp3", "b.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("-v_SONLINK.mp3"), expected_wrapped_file({"a.mp3", "b.mp3"}, {"A", "B"}));
}

}  // namespace
}  // namespace sonlink::testing
