/*
 * Checks the small helpers that take file names apart as text: the .mp3 ending, the part behind
 * the last separator, and what counts as a separator on the system the tests run on. No file is
 * opened, so the tables can hold names that do not exist.
 */
#include "ops/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/file.h"

namespace sonlink {
namespace {

TEST(FileNames, Mp3Suffix) {
  struct Case {
    std::string name;
    const char* exact;  // without the suffix, matched in case; nullptr: none
    const char* any;    // the same, in any case
  };
  const std::vector<Case> cases{
      {"a.mp3", "a", "a"},         {"music/01 Intro.mp3", "music/01 Intro", "music/01 Intro"},
      {"a.MP3", nullptr, "a"},     {"a.Mp3", nullptr, "a"},
      {".mp3", nullptr, nullptr},  // nothing in front of it
      {"mp3", nullptr, nullptr},   {"a.mp3.txt", nullptr, nullptr},
      {"a_mp3", nullptr, nullptr}, {"a.mp3 ", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The two functions have to agree: where has_mp3_suffix says no, without_mp3_suffix returns
    // the name whole. So a.MP3 stays as it is under exact and becomes a under any.
    EXPECT_EQ(has_mp3_suffix(c.name, LetterCase::exact), c.exact != nullptr) << c.name;
    EXPECT_EQ(has_mp3_suffix(c.name, LetterCase::any), c.any != nullptr) << c.name;
    EXPECT_EQ(without_mp3_suffix(c.name, LetterCase::exact), c.exact ? c.exact : c.name) << c.name;
    EXPECT_EQ(without_mp3_suffix(c.name, LetterCase::any), c.any ? c.any : c.name) << c.name;
  }
}

TEST(FileNames, WithoutDirectory) {
  struct Case {
    std::string name, last;
  };
  // Slash and backslash both part a name here whatever the system, unlike in is_path_separator. A
  // name that ends in a separator has an empty last part.
  for (const Case& c : std::vector<Case>{{"a.mp3", "a.mp3"},
                                         {"music/a.mp3", "a.mp3"},
                                         {"music\\a.mp3", "a.mp3"},
                                         {"x/y\\z/a.mp3", "a.mp3"},
                                         {"music/", ""},
                                         {"", ""}}) {
    EXPECT_EQ(without_directory(c.name), c.last) << c.name;
  }
}

TEST(FileNames, PathSeparatorsOfTheSystem) {
  EXPECT_TRUE(is_path_separator('/'));
  // Elsewhere a backslash is an ordinary character of a file name, so treating it as a separator
  // would split valid names.
  EXPECT_EQ(is_path_separator('\\'), WINDOWS_FILE_NAMES);
  EXPECT_FALSE(is_path_separator(':'));
  EXPECT_EQ(PATH_SEPARATOR, WINDOWS_FILE_NAMES ? '\\' : '/');
}

}  // namespace
}  // namespace sonlink
