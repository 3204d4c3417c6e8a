#include "ops/member_path.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace sonlink {
namespace {

struct PathCase {
  std::string stored;
  std::optional<std::string> kept;  // directory parts kept
  std::optional<std::string> last;  // last component only (-j)
};

TEST(MemberPath, MapsStoredNamesUnderTheTargetDirectory) {
  const std::optional<std::string> refused;
  for (const PathCase& c : std::vector<PathCase>{
           {"01.mp3", "01.mp3", "01.mp3"},
           {"CD1/01.mp3", "CD1/01.mp3", "01.mp3"},
           {"/etc/passwd", "etc/passwd", "passwd"},
           {"//a//./b.mp3", "a/b.mp3", "b.mp3"},
           {"C:\\Music\\CD\\x.mp3", "Music/CD/x.mp3", "x.mp3"},
           {"c:x.mp3", "x.mp3", "x.mp3"},
           {"\\\\server\\share\\x.mp3", "server/share/x.mp3", "x.mp3"},
           {"1:x.mp3", "1:x.mp3", "1:x.mp3"},  // not a drive letter
           {"../x.mp3", refused, "x.mp3"},
           {"a/../../b", refused, "b"},
           {"a/..", refused, refused},
           {"..", refused, refused},
           {".", refused, refused},
           {"a/.", refused, refused},
           {"dir/", refused, refused},
           {"", refused, refused},
           {"/", refused, refused},
           {"C:", refused, refused},
           {"..x/y..", "..x/y..", "y.."},
           {"new\nline\x7f/bell\a.mp3", "new_line_/bell_.mp3", "bell_.mp3"},
           {"latin1-\xE9.mp3", "latin1-\xE9.mp3", "latin1-\xE9.mp3"},
       }) {
    // These two are names Windows cannot hold, changed there (windows_name_test).
    if (platform::WINDOWS_FILE_NAMES && (c.stored == "1:x.mp3" || c.stored == "..x/y..")) continue;
    EXPECT_EQ(member_path(c.stored, false), c.kept) << c.stored;
    EXPECT_EQ(member_path(c.stored, true), c.last) << c.stored;
  }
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
