#include "ops/member_path.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace sonlink {
namespace {

// How a stored name comes out: the path, or why it is refused, and whether
// leading ".." components were dropped.
std::string outcome(std::string_view stored, bool last_component_only) {
  const MemberPath placed = member_path(stored, last_component_only);
  switch (placed.refusal) {
    case NameRefusal::none:
      return placed.path + (placed.dropped_parents ? " (dropped ..)" : "");
    case NameRefusal::parent_inside:
      return "refused: .. inside";
    case NameRefusal::names_folder:
      return "refused: a folder";
    case NameRefusal::no_name:
      return "refused: no name";
    case NameRefusal::not_utf8:
      return "refused: not UTF-8";
  }
  return "?";
}

TEST(MemberPath, MapsStoredNamesUnderTheTargetDirectory) {
  struct PathCase {
    std::string stored;
    std::string kept;  // directory parts kept
    std::string last;  // last component only (-j)
  };
  for (const PathCase& c : std::vector<PathCase>{
           {"01.mp3", "01.mp3", "01.mp3"},
           {"CD1/01.mp3", "CD1/01.mp3", "01.mp3"},
           {"/etc/passwd", "etc/passwd", "passwd"},
           {"//a//./b.mp3", "a/b.mp3", "b.mp3"},
           {"C:\\Music\\CD\\x.mp3", "Music/CD/x.mp3", "x.mp3"},
           {"c:x.mp3", "x.mp3", "x.mp3"},
           {"\\\\server\\share\\x.mp3", "server/share/x.mp3", "x.mp3"},
           {"1:x.mp3", "1:x.mp3", "1:x.mp3"},  // not a drive letter
           {"../x.mp3", "x.mp3 (dropped ..)", "x.mp3"},
           {"../../pod/ep1.mp3", "pod/ep1.mp3 (dropped ..)", "ep1.mp3"},
           {"/../.\\../a/b", "a/b (dropped ..)", "b"},
           {"C:..\\x", "x (dropped ..)", "x"},
           {"a/../../b", "refused: .. inside", "b"},
           {"a/../b", "refused: .. inside", "b"},
           {"a/..", "refused: .. inside", "refused: no name"},
           {"..", "refused: no name", "refused: no name"},
           {"../..", "refused: no name", "refused: no name"},
           {".", "refused: a folder", "refused: a folder"},
           {"a/.", "refused: a folder", "refused: a folder"},
           {"dir/", "refused: a folder", "refused: a folder"},
           {"", "refused: a folder", "refused: a folder"},
           {"/", "refused: a folder", "refused: a folder"},
           {"C:", "refused: a folder", "refused: a folder"},
           {"..x/y..", "..x/y..", "y.."},
           {"new\nline\x7f/bell\a.mp3", "new_line_/bell_.mp3", "bell_.mp3"},
           {"latin1-\xE9.mp3", "latin1-\xE9.mp3", "latin1-\xE9.mp3"},
       }) {
    // Names Windows cannot hold, changed there (windows_name_test), or refused.
    if (platform::WINDOWS_FILE_NAMES &&
        (c.stored == "1:x.mp3" || c.stored == "..x/y.." || c.stored.starts_with("latin1")))
      continue;
    EXPECT_EQ(outcome(c.stored, false), c.kept) << c.stored;
    EXPECT_EQ(outcome(c.stored, true), c.last) << c.stored;
  }
}

TEST(MemberPath, NamesThatAreNotUtf8AreRefusedWhereWindowsRulesHold) {
  const std::string expected = platform::WINDOWS_FILE_NAMES ? "refused: not UTF-8" : "a\xE9/b";
  EXPECT_EQ(outcome("a\xE9/b", false), expected);
  EXPECT_EQ(outcome("\xC3\xA9t\xC3\xA9/\xE4\xB8\xAD.mp3", false),
            "\xC3\xA9t\xC3\xA9/\xE4\xB8\xAD.mp3");
}

TEST(MemberPath, NumberedNamesKeepTheExtension) {
  EXPECT_EQ(numbered_name("01.mp3", 2), "01~2.mp3");
  EXPECT_EQ(numbered_name("out/CD1/01.mp3", 12), "out/CD1/01~12.mp3");
  EXPECT_EQ(numbered_name("a.b.mp3", 3), "a.b~3.mp3");
  EXPECT_EQ(numbered_name("out/noext", 2), "out/noext~2");
  EXPECT_EQ(numbered_name("out.d/.hidden", 2), "out.d/.hidden~2");
}

}  // namespace
}  // namespace sonlink
