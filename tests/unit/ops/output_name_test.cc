/*
 * Checks how the name of an output is formed from what the user typed and a suffix, and how the
 * directory in front of a name is cut out. Both work on the text alone.
 */
#include "ops/output_name.h"

#include <gtest/gtest.h>

#include "io/file.h"

namespace sonlink {
namespace {

TEST(OutputName, FormedFromOperandAndSuffix) {
  struct Case {
    const char* operand;
    const char* name;
  };
  // An operand that already holds the suffix is kept, even with more behind it, as in
  // album_SONLINK.mp3.bak. Otherwise a lowercase .mp3 at the end is replaced, if something stands
  // in front of it; ALBUM.MP3 just gets the suffix added.
  for (const Case& c :
       {Case{"album.mp3", "album_SONLINK.mp3"}, Case{"album", "album_SONLINK.mp3"},
        Case{"album_SONLINK.mp3", "album_SONLINK.mp3"},
        Case{"album_SONLINK.mp3.bak", "album_SONLINK.mp3.bak"},
        Case{"ALBUM.MP3", "ALBUM.MP3_SONLINK.mp3"}, Case{"a.mp3", "a_SONLINK.mp3"},
        Case{".mp3", ".mp3_SONLINK.mp3"}, Case{"live.mp3.old", "live.mp3.old_SONLINK.mp3"},
        Case{"music/album.mp3", "music/album_SONLINK.mp3"}, Case{"", "_SONLINK.mp3"}}) {
    EXPECT_EQ(form_output_name(c.operand, "_SONLINK.mp3"), c.name) << c.operand;
  }
}

TEST(OutputName, OtherSuffixes) {
  // The .mp3 of the operand goes even when the suffix brings none of its own.
  EXPECT_EQ(form_output_name("album.mp3", "_SONLINK_"), "album_SONLINK_");
  EXPECT_EQ(form_output_name("x-SONLINK-joined.mp3", "-SONLINK-joined.mp3"),
            "x-SONLINK-joined.mp3");
}

TEST(OutputName, DirectoryPrefix) {
  struct Case {
    const char* path;
    const char* prefix;
  };
  // The prefix keeps its separator, so a file name can be put straight behind it; it is empty when
  // the name has no directory.
  for (const Case& c : {Case{"w.mp3", ""}, Case{"music/w.mp3", "music/"},
                        Case{"/media/stick/book_SONLINK.mp3", "/media/stick/"}, Case{"/w.mp3", "/"},
                        Case{"", ""}}) {
    EXPECT_EQ(directory_prefix(c.path), c.prefix) << c.path;
  }
  // Windows names part a directory at backslashes and after a drive too.
  const bool windows = WINDOWS_FILE_NAMES;
  EXPECT_EQ(directory_prefix("E:\\book\\w.mp3"), windows ? "E:\\book\\" : "");
  EXPECT_EQ(directory_prefix("E:w.mp3"), windows ? "E:" : "");
}

}  // namespace
}  // namespace sonlink
