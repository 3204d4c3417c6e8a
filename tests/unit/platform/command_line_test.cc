/*
 * Checks how a Windows command line becomes a list of arguments: split_command_line parts the text
 * and marks arguments with wildcards, and expand_arguments replaces the marked ones with matching
 * names from a directory lister. The lister is passed in, so the tests use made-up folders and run
 * on any system. The last tests cover the conversion between UTF-16 and UTF-8 that carries such
 * names.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/utf16.h"

namespace sonlink {
namespace {

// Joins the mark to the text so that one comparison covers both fields.
std::vector<std::string> texts(const std::vector<CommandArgument>& arguments) {
  std::vector<std::string> out;
  for (const CommandArgument& a : arguments)
    out.push_back(a.text + (a.expand ? " [expand]" : ""));
  return out;
}

TEST(CommandLine, SplitsByTheRuntimeRules) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  // Backslashes count only in front of a quote: a pair gives one, and an odd one left over makes
  // the quote literal, so a\\\"b gives a\"b. Two quotes inside a quoted part give one quote. The
  // program name follows simpler rules, where a backslash never escapes: p\"q r" style text keeps
  // it and the quote still opens. A wildcard marks the argument only when it stands outside
  // quotes.
  for (const Case& c : {
           Case{"sonlink", {"sonlink"}},
           Case{R"("C:\Program Files\SONLINK.EXE" a  b)",
                {R"(C:\Program Files\SONLINK.EXE)", "a", "b"}},
           Case{R"(p "a b" c"d e"f)", {"p", "a b", "cd ef"}},
           Case{"p \"\" \t x", {"p", "", "x"}},
           Case{R"(p a\b c\\d)", {"p", R"(a\b)", R"(c\\d)"}},
           Case{R"(p a\"b c\\"d e" f)", {"p", R"(a"b)", R"(c\d e)", "f"}},
           Case{R"(p a\\\"b "x""y")", {"p", R"(a\"b)", R"(x"y)"}},
           Case{R"(p\"q r)", {R"(p\q r)"}},
           Case{"p *.mp3 \"*.mp3\" d\\a?.mp3 \"my dir\"\\*",
                {"p", "*.mp3 [expand]", "*.mp3", "d\\a?.mp3 [expand]", "my dir\\* [expand]"}},
           Case{"p \xC3\xA9t\xC3\xA9.mp3", {"p", "\xC3\xA9t\xC3\xA9.mp3"}},
       }) {
    EXPECT_EQ(texts(split_command_line(c.line)), c.arguments) << c.line;
  }
}

TEST(CommandLine, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The pattern has to cover the whole name, without regard to case. A question mark takes one
  // character, not one byte: four bytes of a note sign, an encoded lone surrogate and a stray byte
  // each count as one. In a*b*c the first star may have to give way, as the first b found need not
  // be the right one.
  for (const Case& c : {
           Case{"*.mp3", "a.mp3", true},
           Case{"*.mp3", "A.MP3", true},
           Case{"*.mp3", "x.mp3_old", false},
           Case{"*.mp3", ".mp3", true},
           Case{"a?c", "abc", true},
           Case{"a?c", "ac", false},
           Case{"a?c",
                "a\xC3\xA9"
                "c",
                true},
           Case{"*", "", true},
           Case{"a*b*c", "aXbYbZc", true},
           Case{"a*b*c", "aXbYbZ", false},
           Case{"**x", "abx", true},
           Case{"?", "\xE4\xB8\xAD", true},
           Case{"?", "\xF0\x9F\x8E\xB5", true},
           Case{"a?c",
                "a\xED\xA0\x80"
                "c",
                true},  // a lone surrogate of a Windows name
           Case{"a?c",
                "a\xE9"
                "c",
                true},  // a byte of no sequence
           Case{"a?",
                "a\xE9"
                "c",
                false},
       }) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(CommandLine, ExpandsOnlyMarkedArgumentsSortedWithTheirDirectory) {
  // The keys are directory texts with their separator, as the lister receives them; the empty one
  // is the current folder. The two spellings of sub hold different names, so the result shows
  // which was asked for.
  const std::map<std::string, std::vector<std::string>> tree = {
      {"", {".", "..", "b.mp3", "A.mp3", "c.MP3", "x.mp3_old", "a.txt", "sub"}},
      {"sub\\", {".", "..", "2.mp3", "1.mp3"}},
      {"sub/", {"1.mp3"}},
  };
  const DirectoryLister list =
      [&](const std::string& directory) -> std::optional<std::vector<std::string>> {
    auto found = tree.find(directory);
    // No value stands for a folder that cannot be listed, which differs from an empty one.
    if (found == tree.end()) return std::nullopt;
    return found->second;
  };
  const std::vector<CommandArgument> arguments = {
      {"sonlink", false},   {"-v", false},   {"*.mp3", true}, {"*.mp3", false},
      {"sub\\*.mp3", true}, {"sub/*", true}, {"none*", true}, {"gone\\*", true},
      {"s*\\*.mp3", true},  {"?", true},     {"*", true},
  };
  // An argument with no match is passed on as typed. The question mark would match the entry "."
  // but stays, so the dot entries are not offered. A wildcard in the folder part is not expanded:
  // s*\*.mp3 stays although sub would fit.
  EXPECT_EQ(
      expand_arguments(arguments, list),
      (std::vector<std::string>{"sonlink", "-v", "A.mp3", "b.mp3", "c.MP3", "*.mp3", "sub\\1.mp3",
                                "sub\\2.mp3", "sub/1.mp3", "none*", "gone\\*", "s*\\*.mp3", "?",
                                "A.mp3", "a.txt", "b.mp3", "c.MP3", "sub", "x.mp3_old"}));
}

// A match that would read as an option is passed on as a path.
TEST(CommandLine, MatchesThatBeginWithADashComeWithTheirFolder) {
  const DirectoryLister list = [](const std::string& directory) {
    return std::optional<std::vector<std::string>>(
        directory.empty() ? std::vector<std::string>{"-04 Leading Dash.mp3", "01.mp3", "-v"}
                          : std::vector<std::string>{"-x.mp3"});
  };
  const std::vector<CommandArgument> arguments = {
      {"sonlink", false}, {"-v", false}, {"*.mp3", true}, {"sub\\*.mp3", true}, {"-?", true}};
  EXPECT_EQ(expand_arguments(arguments, list),
            (std::vector<std::string>{"sonlink", "-v", ".\\-04 Leading Dash.mp3", "01.mp3",
                                      "sub\\-x.mp3", ".\\-v"}));
}

TEST(Utf16, RoundTripsNamesIncludingLoneSurrogates) {
  // D83C and DFB5 form a pair and become four bytes. D800 before z and DC00 at the end are alone
  // and become three bytes each, which strict UTF-8 forbids but the way back needs to restore the
  // name exactly.
  const std::u16string wide = {u'a', 0x00E9, 0x4E2D, 0xD83C, 0xDFB5, 0xD800, u'z', 0xDC00};
  const std::string utf8 = utf16_to_utf8(wide);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5\xED\xA0\x80z\xED\xB0\x80");
  EXPECT_EQ(utf8_to_utf16(utf8), wide);
}

TEST(Utf16, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xFF\xC3"), (std::u16string{u'a', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong
  // F4 90 80 80 would be 110000 hex. Only the last unit is checked: the x behind the broken
  // sequence must survive, however many replacements come before it.
  EXPECT_EQ(utf8_to_utf16("\xF4\x90\x80\x80x").back(), u'x');              // past U+10FFFF
}

}  // namespace
}  // namespace sonlink
