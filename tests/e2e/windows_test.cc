// What only the Windows build does: expanding wild cards itself, Unicode
// names from the wide command line, the settings file beside SONLINK.EXE,
// member names Windows cannot hold. It runs under Wine, against the Linux
// build of the same sources.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

const std::string CLOSE_PROMPT = "\nPress Enter to close this window.\n";

class WindowsTest : public SonlinkTest {
 protected:
  void SetUp() override {
    if (!testing_windows_build()) GTEST_SKIP() << "needs the Windows build (tests/wine/run-e2e)";
  }

  // Runs a copy of sonlink.exe, placed at `exe` in the test directory.
  RunResult run_copy(const std::string& exe, const std::vector<std::string>& args) {
    fs::create_directories((dir / exe).parent_path());
    fs::copy_file(windows_program("sonlink.exe"), dir / exe);
    std::vector<std::string> wine_args = {(dir / exe).string()};
    wine_args.insert(wine_args.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = dir.path();
    return run_program(std::getenv("SONLINK_WINE_RUN"), wine_args, options);
  }

  // The path of one of the build's Windows programs ("sonlink.exe").
  static std::string windows_program(const std::string& exe) {
    return (fs::path(SONLINK_EXE).parent_path() / exe).string();
  }

  // `path` as a Windows program names it: on drive Z:, Wine's root.
  static std::string windows_path(const fs::path& path) {
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  }

  // A Wine run of `args` in the test directory with a terminal for its
  // console: one of its own, as Explorer gives a program, unless the run is
  // started by cmd, which shares its console with the programs it starts.
  std::unique_ptr<Child> on_console(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path();
    options.console = true;
    return std::make_unique<Child>(std::getenv("SONLINK_WINE_RUN"), args, options);
  }

  // Waits for the prompt that keeps a window of its own open, checks that
  // the program waits there, and presses Enter.
  RunResult close_window(Child& child) {
    EXPECT_TRUE(child.wait_for_console(CLOSE_PROMPT));
    EXPECT_TRUE(child.running());
    child.send("\r");
    RunResult r = child.wait();
    r.out = console_text(r.out);
    // The console may end with a line end of its own.
    while (r.out.ends_with("\n\n"))
      r.out.pop_back();
    return r;
  }

  // `text` as the console shows it: tabs to the next multiple of 8 columns.
  static std::string on_screen(const std::string& text) {
    std::string shown;
    std::size_t column = 0;
    for (const char c : text) {
      if (c == '\t') {
        shown.append(8 - column % 8, ' ');
        column += 8 - column % 8;
      } else {
        shown.push_back(c);
        column = c == '\n' ? 0 : column + 1;
      }
    }
    return shown;
  }

  std::vector<std::string> member_names(const std::string& wrapped) {
    RunResult r = sonlink({"-l", wrapped});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    const std::string head = BANNER + "List of wrapped files in " + wrapped + ":\n\n";
    if (!r.out.starts_with(head)) return {"<unexpected listing>", r.out};
    std::size_t at = head.size();
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos && end > at;
         at = end + 1) {
      names.push_back(r.out.substr(at, end - at));
    }
    return names;
  }
};

TEST_F(WindowsTest, JoinsListsAndSplitsTheSamplesLikeTheLinuxBuild) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(SAMPLES_DIR)) {
    if (entry.path().extension() != ".mp3") continue;
    names.push_back(entry.path().filename().string());
    fs::copy_file(entry.path(), dir / names.back());
  }
  std::sort(names.begin(), names.end());
  RunOptions options;
  options.cwd = dir.path();
  std::vector<std::string> args = {"linux"};
  args.insert(args.end(), names.begin(), names.end());
  const RunResult on_linux = run_program(SONLINK_BUILT_EXE, args, options);
  args[0] = "windows";
  const RunResult on_windows = sonlink(args);
  ASSERT_EQ(on_windows.status, 0) << on_windows.err;
  ASSERT_EQ(on_linux.status, 0) << on_linux.err;
  EXPECT_EQ(get("windows_SONLINK.mp3"), get("linux_SONLINK.mp3"));

  fs::rename(dir / "linux_SONLINK.mp3", dir / "same_SONLINK.mp3");
  const RunResult listed_on_linux =
      run_program(SONLINK_BUILT_EXE, {"-lv", "same_SONLINK.mp3"}, options);
  EXPECT_EQ(sonlink({"-lv", "same_SONLINK.mp3"}).out, listed_on_linux.out);

  fs::create_directory(dir / "parts");
  RunResult r = sonpart({"-d", "parts", "windows_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& name : names)
    EXPECT_EQ(read_file(dir / "parts" / name), get(name)) << name;
}

TEST_F(WindowsTest, WildcardsAreExpandedByTheProgram) {
  for (const char* name : {"b.mp3", "a.mp3", "C.MP3", "x.mp3_old", "sub/2.mp3", "sub/1.mp3"}) {
    fs::create_directories((dir / name).parent_path());
    put(name, name);
  }
  fs::create_directory(dir / "d.mp3");
  RunResult r = sonlink({"out", "*.mp3", "sub/?.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("sonlink: omitting d.mp3 directory\n"), std::string::npos) << r.out;
  EXPECT_EQ(member_names("out_SONLINK.mp3"),
            (std::vector<std::string>{"a.mp3", "b.mp3", "C.MP3", "sub/1.mp3", "sub/2.mp3"}));

  // No match: the pattern stays as typed. Quoted (it holds a blank), or with
  // a wild card in a folder part: never expanded. The message says why.
  for (const char* pattern : {"*.none", "with blank *.mp3", "su?\\*.mp3"}) {
    r = sonlink({"out2", "a.mp3", pattern});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string(pattern) +
                         ": no such file (wild cards expand in the last part of a name only, and "
                         "not inside quotes)\n");
  }
}

// Typed as -d "out\", a folder reaches the program as out" with the rest of
// the line: the message says what to write instead.
TEST_F(WindowsTest, AQuoteKeptByABackslashIsExplained) {
  fs::copy_file(windows_program("sonpart.exe"), dir / "sonpart.exe");
  put("w_SONLINK.mp3", expected_wrapped_file({"a.mp3"}, {"A"}));
  put("split.bat",
      "@sonpart.exe w_SONLINK.mp3 -d \"out\\\"\r\n"
      "@sonpart.exe -d \"new out\\\" w_SONLINK.mp3\r\n");
  RunOptions options;
  options.cwd = dir.path();
  const RunResult r =
      run_program(std::getenv("SONLINK_WINE_RUN"), {"cmd", "/c", "split.bat"}, options);
  const std::string why =
      ": not a valid name (a \\ just before a quote makes the quote part of the "
      "name: write \"";
  EXPECT_EQ(r.err, "sonpart: out\"" + why + "out\" instead of \"out\\\")\n" +
                       "sonpart: new out\" w_SONLINK.mp3" + why +
                       "new out\" instead of \"new out\\\")\n");
  EXPECT_FALSE(exists("a.mp3"));
}

TEST_F(WindowsTest, NamesTravelAsUtf8) {
  const std::vector<std::string> names = {"\xC3\xA9t\xC3\xA9.mp3", "\xE4\xB8\xAD\xE6\x96\x87.mp3"};
  for (const std::string& name : names)
    put(name, "content of " + name);
  std::vector<std::string> args = {"out"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult r = sonlink(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("out_SONLINK.mp3"), expected_wrapped_file(names, {get(names[0]), get(names[1])}));
  EXPECT_EQ(member_names("out_SONLINK.mp3"), names);
}

TEST_F(WindowsTest, FileBesideAnExecutableNamedSONLINK_EXE) {
  put("a.mp3", "A");
  fs::create_directory(dir / "tools");
  put("tools/sonlink.ini", "EXT=_tools_SONLINK.mp3\n");
  RunResult r = run_copy("tools/SONLINK.EXE", {"album", "a.mp3", "a.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists("album_tools_SONLINK.mp3"));

  // Under the lower-case name only the working directory's file counts.
  fs::create_directory(dir / "low");
  put("low/sonlink.ini", "EXT=_low_SONLINK.mp3\n");
  r = run_copy("low/sonlink.exe", {"album", "a.mp3", "a.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists("album_SONLINK.mp3"));
}

TEST_F(WindowsTest, SonpartRenamesNamesWindowsCannotHold) {
  const std::vector<std::string> names = {
      "CON.mp3",    "x1:b?.mp3",       "trail.mp3. ", "dir\\nul", "CONIN$",     "CONOUT$.mp3",
      "sub/CONIN$", "COM\xC2\xB9.mp3", "lpt\xC2\xB3", "...",      "bad\xE9.mp3"};
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < names.size(); ++i)
    contents.push_back(pattern_bytes(10 + i, static_cast<std::uint32_t>(i)));
  put("w_SONLINK.mp3", expected_wrapped_file(names, contents));
  RunResult r = sonpart({"-d", "out\\new", "w_SONLINK.mp3"});
  EXPECT_EQ(r.status, 1);  // "..." leaves no name at all; "bad\xE9.mp3" is not UTF-8
  EXPECT_EQ(r.err,
            "sonpart: w_SONLINK.mp3: member with an unsafe name skipped: ... (no file name is "
            "left of it)\n"
            "sonpart: w_SONLINK.mp3: member with an unsafe name skipped: bad\\351.mp3 (it is not "
            "valid UTF-8, as Windows file names must be)\n");
  const std::vector<std::string> written = {"_CON.mp3",    "x1_b_.mp3",        "trail.mp3",
                                            "dir/_nul",    "_CONIN$",          "_CONOUT$.mp3",
                                            "sub/_CONIN$", "_COM\xC2\xB9.mp3", "_lpt\xC2\xB3"};
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(read_file(dir / "out" / "new" / written[i]), contents[i]) << written[i];
    std::string shown = "out\\new\\" + written[i];
    std::replace(shown.begin(), shown.end(), '/', '\\');
    out += "sonpart: " + shown + " (" + std::to_string(contents[i].size()) + " bytes)\n";
  }
  EXPECT_EQ(r.out, out);  // paths with the system's separator
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out" / "new"), fs::directory_iterator()),
            9);
}

// A name that a wild card finds is never taken for options.
TEST_F(WindowsTest, WildcardMatchesThatBeginWithADash) {
  put("-04 Leading Dash.mp3", "dash");
  put("01.mp3", "one");
  RunResult r = sonlink({"album", "*.mp3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(member_names("album_SONLINK.mp3"),
            (std::vector<std::string>{".\\-04 Leading Dash.mp3", "01.mp3"}));
  r = sonpart({"-d", "out", "album_SONLINK.mp3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out" / "-04 Leading Dash.mp3"), "dash");
}

// The first add waits at its question about a bad checksum, holding the
// lock of the wrapped file's directory and the file's; a second add meets
// them, from the same directory or another.
TEST_F(WindowsTest, AddsThatMeetAreRefused) {
  std::string damaged = expected_wrapped_file({"a.mp3"}, {"AAAA"});
  damaged[damaged.size() - 2] ^= 1;
  const std::string sound = expected_wrapped_file({"b.mp3"}, {"BB"});
  const std::string question = "Continue anyway? (y/n) ";
  for (const char* name : {"c.mp3", "d.mp3"})
    put(name, name);
  fs::create_directory(dir / "one");
  fs::create_directory(dir / "two");

  struct Case {
    fs::path first_cwd, second_cwd;
    std::vector<std::string> first, second;
    std::string refusal;
  };
  for (const Case& c : {
           Case{dir.path(),
                dir.path(),
                {"-a", "w1.mp3", "c.mp3"},
                {"-a", "w2.mp3", "d.mp3"},
                "Error: another sonlink is adding files in this directory; try again when it has "
                "finished!\n"},
           Case{dir / "one",
                dir / "two",
                {"-a", "../w1.mp3", "../c.mp3"},
                {"-a", "../w1.mp3", "../d.mp3"},
                "Error: another sonlink is adding files in this directory; try again when it has "
                "finished!\n"},
       }) {
    put("w1.mp3", damaged);
    put("w2.mp3", sound);
    RunOptions first_options;
    first_options.cwd = c.first_cwd;
    Child first(SONLINK_EXE, c.first, first_options);
    ASSERT_TRUE(first.wait_for_err(question));
    RunOptions second_options;
    second_options.cwd = c.second_cwd;
    const RunResult second = run_program(SONLINK_EXE, c.second, second_options);
    EXPECT_EQ(second.status, 255);
    EXPECT_TRUE(second.err.ends_with(c.refusal)) << second.err;
    EXPECT_EQ(get("w2.mp3"), sound);

    first.send("y");
    const RunResult r = first.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(question) != std::string::npos, true);
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
    EXPECT_EQ(temporary_files("one"), std::vector<std::string>{});
  }
}

// cmd's "if errorlevel 1" holds for a status of 1 or more: a failure must
// not end with -1.
TEST_F(WindowsTest, BatchFilesSeeFailures) {
  for (const char* exe : {"sonlink.exe", "sonpart.exe"})
    fs::copy_file(windows_program(exe), dir / exe);
  put("w_SONLINK.mp3", expected_wrapped_file({"a.mp3"}, {"A"}));
  struct Case {
    std::string command, level;
  };
  for (const Case& c :
       {Case{"sonlink.exe", "255"}, Case{"sonlink.exe -l missing.mp3", "255"},
        Case{"sonpart.exe missing.mp3", "1"}, Case{"sonlink.exe -l w_SONLINK.mp3", "0 or less"}}) {
    const std::string line = c.command +
                             " >nul 2>nul & if errorlevel 256 (echo above 255) else if errorlevel "
                             "255 (echo 255) else if errorlevel 2 (echo 2 to 254) else if "
                             "errorlevel 1 (echo 1) else echo 0 or less";
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = run_program(std::getenv("SONLINK_WINE_RUN"), {"cmd", "/c", line}, options);
    EXPECT_EQ(r.out, c.level + "\r\n") << c.command;
  }
}

// Started from Explorer, a program has its console window to itself: the
// window stays until Enter, and a wrapped file dropped onto sonpart is
// split into a folder beside it. A file that is not split gets no folder.
TEST_F(WindowsTest, WrappedFilesDroppedOntoSonpart) {
  put("book_SONLINK.mp3", expected_wrapped_file({"CD1/01.mp3", "02.mp3"}, {"one", "two"}));
  put("plain.mp3", "not a wrapped file");
  std::unique_ptr<Child> child =
      on_console({windows_program("sonpart.exe"), windows_path(dir / "book_SONLINK.mp3"),
                  windows_path(dir / "plain.mp3")});
  const RunResult r = close_window(*child);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(get("book_SONLINK/CD1/01.mp3"), "one");
  EXPECT_EQ(get("book_SONLINK/02.mp3"), "two");
  EXPECT_FALSE(exists("plain"));
  const std::string folder = windows_path(dir / "book_SONLINK");
  EXPECT_EQ(r.out, ("sonpart: " + folder + "\\CD1\\01.mp3 (3 bytes)\n" + "sonpart: " + folder +
                    "\\02.mp3 (3 bytes)\n" + "sonpart: Error: this is not a valid sonlink file!\n" +
                    "sonpart: " + windows_path(dir / "plain.mp3") + ": not split\n") +
                       CLOSE_PROMPT);
}

// MP3 files dropped onto sonlink are joined in the folder they have in
// common, in natural order as Explorer shows their names, into a new wrapped file
// named after the folder; one wrapped file dropped alone is listed.
TEST_F(WindowsTest, FilesDroppedOntoSonlink) {
  const std::vector<std::string> names = {"Ch1.mp3", "ch2.mp3", "CD2/ch1.mp3", "ch10.mp3"};
  const std::vector<std::string> ordered = {"CD2\\ch1.mp3", "Ch1.mp3", "ch2.mp3", "ch10.mp3"};
  std::vector<std::string> args = {windows_program("sonlink.exe")};
  for (const std::string& name : names) {
    fs::create_directories((dir / "Book" / name).parent_path());
    put("Book/" + name, "content of " + name);
    args.push_back(windows_path(dir / "Book" / name));
  }
  std::unique_ptr<Child> child = on_console(args);
  RunResult r = close_window(*child);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> contents;
  std::vector<std::uint32_t> sizes;
  for (std::string name : ordered) {
    std::replace(name.begin(), name.end(), '\\', '/');
    contents.push_back(get("Book/" + name));
    sizes.push_back(static_cast<std::uint32_t>(contents.back().size()));
  }
  EXPECT_EQ(get("Book/Book_SONLINK.mp3"), expected_wrapped_file(ordered, contents));
  EXPECT_TRUE(r.out.starts_with(BANNER + "Joining the 4 dropped files in " +
                                windows_path(dir / "Book") + ", in the order of their names:\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(final_message("Book_SONLINK.mp3") + CLOSE_PROMPT)) << r.out;

  const std::string wrapped = windows_path(dir / "Book" / "Book_SONLINK.mp3");
  const std::string listing = on_screen(expected_listing(wrapped, ordered, sizes, true));
  child = on_console({windows_program("sonlink.exe"), wrapped});
  r = close_window(*child);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(listing + CLOSE_PROMPT)) << r.out;
}

// Started by cmd, a program shares cmd's console: it ends without waiting,
// and a full path is an operand as any other.
TEST_F(WindowsTest, NothingChangesInACommandPrompt) {
  put("book_SONLINK.mp3", expected_wrapped_file({"01.mp3"}, {"one"}));
  std::unique_ptr<Child> child = on_console(
      {"cmd", "/c", windows_program("sonpart.exe") + " " + windows_path(dir / "book_SONLINK.mp3")});
  const bool ended = wait_until([&] { return !child->running(); });
  EXPECT_TRUE(ended) << "it waits for Enter";
  if (!ended) child->send("\r");
  const RunResult r = child->wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(get("01.mp3"), "one");
  EXPECT_EQ(console_text(r.out).find("Press Enter"), std::string::npos) << r.out;
}

// Double-clicked, without arguments, sonlink shows its help until Enter.
TEST_F(WindowsTest, HelpStaysOnTheScreen) {
  std::unique_ptr<Child> child = on_console({windows_program("sonlink.exe")});
  const RunResult r = close_window(*child);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, on_screen(BANNER + HELP + CLOSE_PROMPT));
}

}  // namespace
}  // namespace sonlink::testing
