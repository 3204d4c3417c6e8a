/*
 * Checks how names stored in an archive become paths below a target directory, and how such paths
 * are numbered and folded to compare them without regard to case. The helper outcome turns the
 * result of member_path into one text, so a table row can state a path, a dropped parent or a
 * refusal alike. The expectations depend on the platform where Windows cannot hold a name.
 */
#include "ops/member_path.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace sonlink {
namespace {

// How a stored name comes out: the path, or why it is refused, and whether
// leading ".." components were dropped.
std::string outcome(std::string_view stored, bool last_component_only) {
  const MemberPath placed = member_path(stored, last_component_only);
  // No default label, so that a compiler can warn when a new NameRefusal has no text here. The
  // return behind the switch is reached only by a value outside these cases.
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
  // Drive letters and leading separators go first, then leading parents: C:..\x loses C: and then
  // .., which leaves x. A parent behind a real component is refused, not resolved, so a/../b does
  // not become b. When nothing but parents was there, no name is left; an empty text, a single dot
  // or a trailing separator names a folder. Control characters become underscores.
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
    // With the last component only, the parts in front are not judged: a/../b gives b, and
    // ../x.mp3 gives x.mp3 without the mark for dropped parents.
    EXPECT_EQ(outcome(c.stored, true), c.last) << c.stored;
  }
}

TEST(MemberPath, NamesThatAreNotUtf8AreRefusedWhereWindowsRulesHold) {
  // The byte E9 opens a sequence of three bytes, but a slash follows, so the name is not valid
  // UTF-8. Where any bytes may form a name it passes through unchanged.
  const std::string expected = platform::WINDOWS_FILE_NAMES ? "refused: not UTF-8" : "a\xE9/b";
  EXPECT_EQ(outcome("a\xE9/b", false), expected);
  EXPECT_EQ(outcome("\xC3\xA9t\xC3\xA9/\xE4\xB8\xAD.mp3", false),
            "\xC3\xA9t\xC3\xA9/\xE4\xB8\xAD.mp3");
}

TEST(MemberPath, NumberedNamesKeepTheExtension) {
  // The number goes in front of the last dot of the last component, so a.b.mp3 becomes a.b~3.mp3.
  // A dot in a directory or at the very start of the name begins no extension: .hidden gets its
  // number at the end.
  EXPECT_EQ(numbered_name("01.mp3", 2), "01~2.mp3");
  EXPECT_EQ(numbered_name("out/CD1/01.mp3", 12), "out/CD1/01~12.mp3");
  EXPECT_EQ(numbered_name("a.b.mp3", 3), "a.b~3.mp3");
  EXPECT_EQ(numbered_name("out/noext", 2), "out/noext~2");
  EXPECT_EQ(numbered_name("out.d/.hidden", 2), "out.d/.hidden~2");
}

TEST(MemberPath, FoldedNamesMeetWhereOnlyCaseDiffers) {
  struct Fold {
    std::string name;
    std::string folded;
  };
  // Folding cannot simply add 20 hex to a code point, as É to é would suggest: that would turn ×
  // into ÷ and ß into ÿ. Ÿ folds to a letter of another block, C5 B8 to C3 BF. In each row the
  // folded name has as many bytes as the name.
  for (const Fold& c : std::vector<Fold>{
           {"Case.MP3", "case.mp3"},
           {"CD/01 [Live].mp3", "cd/01 [live].mp3"},
           {"\xC3\x89T\xC3\x89 \xC3\x97 \xC3\x9F.mp3",
            "\xC3\xA9t\xC3\xA9 \xC3\x97 \xC3\x9F.mp3"},  // × and ß stay
           {"\xC5\xB8\xC4\xB0\xC4\xB1",
            "\xC3\xBF\xC4\xB0\xC4\xB1"},  // Ÿ -> ÿ; dotted and dotless i stay
           {"\xC5\x81\xC3\xB3"
            "d\xC5\xBA \xC5\xBB\xC3\xB3\xC5\x82w",
            "\xC5\x82\xC3\xB3"
            "d\xC5\xBA \xC5\xBC\xC3\xB3\xC5\x82w"},                   // Łódź Żółw
           {"\xCE\x86\xCE\xA3\xCF\x83", "\xCE\xAC\xCF\x83\xCF\x83"},  // Greek
           {"\xD0\x81\xD0\x96\xD1\x91", "\xD1\x91\xD0\xB6\xD1\x91"},  // Cyrillic
           {"\xE4\xB8\xAD\xC3 \xC3", "\xE4\xB8\xAD\xC3 \xC3"},  // wider and broken sequences stay
           {"\xE9T\xC9", "\xE9t\xC9"},  // a broken lead byte leaves the letter behind it
       }) {
    EXPECT_EQ(folded_name(c.name), c.folded) << c.name;
  }
}

}  // namespace
}  // namespace sonlink
