// The settings file and the output suffix it sets.
#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

const std::string READING = "Reading configuration file...\n";
const std::string WARNING = "Warning: your extension does not contain SONLINK string!\n";

std::string using_line(const std::string& suffix) {
  return "Using \"" + suffix + "\" as extension.\n";
}

class SettingsTest : public SonlinkTest {
 protected:
  void SetUp() override { put("a.mp3", "A"); }

  // Runs a verbose rezi of a.mp3 into "album.mp3"; checks that exactly
  // `output` was written and returns the settings messages.
  std::string settings_output(const std::string& output, const std::vector<std::string>& extra = {},
                              std::optional<std::string> argv0 = std::nullopt) {
    std::vector<std::string> args = {"-v", "album.mp3", "a.mp3"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.cwd = dir.path();
    options.argv0 = std::move(argv0);
    RunResult r = run_program(SONLINK_EXE, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, no_audio_warnings({"a.mp3"}));
    EXPECT_TRUE(exists(output)) << output;
    if (exists(output)) fs::remove(dir / output);
    const std::string tail = progress_lines({"a.mp3"}) + final_message(output);
    if (r.out.size() < BANNER.size() + tail.size()) return "<short output>";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    return r.out.substr(BANNER.size(), r.out.size() - BANNER.size() - tail.size());
  }
};

TEST_F(SettingsTest, KeyLinesAndTheSuffixTheyGive) {
  struct Case {
    std::string content;
    std::string output;
    std::string messages;
  };
  const std::vector<Case> cases = {
      {"EXT=_sonlink.mp3\n", "album_sonlink.mp3", READING + using_line("_sonlink.mp3")},
      {"EXT=-SONLINK-joined.mp3\n", "album-SONLINK-joined.mp3",
       READING + using_line("-SONLINK-joined.mp3")},
      {"EXT=.mp3\n", "album_SONLINK_.mp3", READING + WARNING + using_line("_SONLINK_.mp3")},
      {"EXT=\n", "album_SONLINK_", READING + WARNING + using_line("_SONLINK_")},
      {"EXT=_SonLink.mp3\n", "album_SONLINK__SonLink.mp3",
       READING + WARNING + using_line("_SONLINK__SonLink.mp3")},
      {"EXT= _SONLINK.mp3\n", "album _SONLINK.mp3", READING + using_line(" _SONLINK.mp3")},
      {"NEXT=-sonlink.mp3\n", "album-sonlink.mp3", READING + using_line("-sonlink.mp3")},
      {"ext=_x_SONLINK.mp3\nEXT =_y_SONLINK.mp3\n", "album_SONLINK.mp3", READING},
      {"ext=_x_SONLINK.mp3\nEXT=_z_SONLINK.mp3\n", "album_z_SONLINK.mp3",
       READING + using_line("_z_SONLINK.mp3")},
      {"EXT=_crlf_SONLINK.mp3\r\n", "album_crlf_SONLINK.mp3",
       READING + using_line("_crlf_SONLINK.mp3")},
      {"EXT=_one_SONLINK.mp3\nEXT=_two_SONLINK.mp3\n", "album_one_SONLINK.mp3",
       READING + using_line("_one_SONLINK.mp3")},
      {"# no key here\n", "album_SONLINK.mp3", READING},
      {"", "album_SONLINK.mp3", READING},
      {"EXT=_last_SONLINK.mp3", "album_last_SONLINK.mp3",
       READING + using_line("_last_SONLINK.mp3")},
      {"EXT=_cr_SONLINK.mp3\r\r\n", "album_cr_SONLINK.mp3\r",
       READING + using_line("_cr_SONLINK.mp3\r")},
  };
  for (const Case& c : cases) {
    // Windows names cannot hold a carriage return.
    if (testing_windows_build() && c.output.find('\r') != std::string::npos) continue;
    put("sonlink.ini", c.content);
    EXPECT_EQ(settings_output(c.output), c.messages) << c.content;
  }
}

TEST_F(SettingsTest, NothingPrintedWithoutVerboseOrWithoutAFile) {
  RunResult r = sonlink({"album", "a.mp3", "a.mp3"});
  EXPECT_EQ(r.out,
            BANNER + progress_lines({"a.mp3", "a.mp3"}) + final_message("album_SONLINK.mp3"));
  put("sonlink.ini", "EXT=.mp3\n");
  fs::remove(dir / "album_SONLINK.mp3");
  r = sonlink({"album", "a.mp3", "a.mp3"});
  EXPECT_EQ(r.out,
            BANNER + progress_lines({"a.mp3", "a.mp3"}) + final_message("album_SONLINK_.mp3"));
  // No file at all: no message even with -v.
  fs::remove(dir / "sonlink.ini");
  EXPECT_EQ(settings_output("album_SONLINK.mp3"), "");
}

TEST_F(SettingsTest, LongLinesArriveInPiecesOf510Bytes) {
  // Listing a missing file shows the settings messages without using the suffix.
  auto messages = [&] {
    RunResult r = sonlink({"-lv", "missing.mp3"});
    EXPECT_EQ(r.status, 255);
    return r.out.substr(BANNER.size());
  };
  // "EXT=" inside the first piece: the value ends with that piece.
  std::string value(600, 'v');
  put("sonlink.ini", "EXT=_SONLINK" + value + "\n");
  EXPECT_EQ(messages(), READING + using_line("_SONLINK" + value.substr(0, 510 - 4 - 8)));

  // "EXT=" only in the second piece: found there, as a line of its own.
  put("sonlink.ini", std::string(520, '#') + "EXT=_two_SONLINK.mp3\n");
  EXPECT_EQ(messages(), READING + using_line("_two_SONLINK.mp3"));

  // "EXT=" across the border of two pieces: not found.
  put("sonlink.ini", std::string(508, '#') + "EXT=_x_SONLINK.mp3\n");
  EXPECT_EQ(messages(), READING);

  // A 506-byte value without the marker gives a 515-byte suffix; it is kept
  // whole, and a name made with it is refused as too long.
  std::string unmarked(506, 'u');
  put("sonlink.ini", "EXT=" + unmarked + "\n");
  EXPECT_EQ(messages(), READING + WARNING + using_line("_SONLINK_" + unmarked));
  RunResult r = sonlink({"album", "a.mp3", "a.mp3"});
  EXPECT_EQ(r.err, "Error: name longer than 511 characters: album_SONLINK_" + unmarked + "\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(SettingsTest, FileBesideTheExecutable) {
  SKIP_ON_WINDOWS("argument 0 is not the program path there (see WindowsTest)");
  fs::create_directory(dir / "tools");
  write_file(dir / "tools" / "sonlink.ini", "EXT=_tools_SONLINK.mp3\n");
  write_file(dir / "tools" / "Xsonlink.ini", "EXT=_x_SONLINK.mp3\n");
  EXPECT_EQ(settings_output("album_tools_SONLINK.mp3", {}, "tools/SONLINK.EXE"),
            READING + using_line("_tools_SONLINK.mp3"));
  EXPECT_EQ(settings_output("album_x_SONLINK.mp3", {}, "tools/XSONLINK.EXE"),
            READING + using_line("_x_SONLINK.mp3"));
  // Lower case or no extension: only the bare name, which is absent here.
  EXPECT_EQ(settings_output("album_SONLINK.mp3", {}, "tools/sonlink.exe"), "");
  EXPECT_EQ(settings_output("album_SONLINK.mp3", {}, "tools/SONLINK"), "");
  // One in the working directory wins.
  put("sonlink.ini", "EXT=_cwd_SONLINK.mp3\n");
  EXPECT_EQ(settings_output("album_cwd_SONLINK.mp3", {}, "tools/SONLINK.EXE"),
            READING + using_line("_cwd_SONLINK.mp3"));
}

TEST_F(SettingsTest, StartedThroughALinkNamedLikeTheExecutable) {
  SKIP_ON_WINDOWS("the executable's own path counts there, not the link it is started by");
  fs::create_directory(dir / "bin");
  fs::create_symlink(SONLINK_EXE, dir / "bin" / "SONLINK.EXE");
  write_file(dir / "bin" / "sonlink.ini", "EXT=_bin_SONLINK.mp3\n");
  RunOptions options;
  options.cwd = dir.path();
  options.argv0 = "bin/SONLINK.EXE";
  RunResult r =
      run_program((dir / "bin" / "SONLINK.EXE").string(), {"-v", "album", "a.mp3"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists("album_bin_SONLINK.mp3"));
}

TEST_F(SettingsTest, TooLongCandidateBesideTheExecutableIsNotTried) {
  const std::string deep(501, 'd');
  // 501 + "sonlink.ini" = 512 characters: over the limit, so not opened.
  EXPECT_EQ(settings_output("album_SONLINK.mp3", {}, deep + "SONLINK.EXE"), "");
}

TEST_F(SettingsTest, ReadInListAndAddModeToo) {
  put("sonlink.ini", "EXT=.mp3\n");
  for (const char* option : {"-lv", "-av"}) {
    RunResult r = sonlink({option, "missing.mp3", "a.mp3"});
    EXPECT_EQ(r.out.substr(0, BANNER.size() + READING.size() + WARNING.size()),
              BANNER + READING + WARNING)
        << option;
    EXPECT_NE(r.out.find(using_line("_SONLINK_.mp3")), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace sonlink::testing
