/*
 * Checks that a name can be printed without its bytes acting on the terminal: controls and bytes
 * that are not valid UTF-8 come out as C escapes, readable characters as they are.
 */
#include "base/shown_name.h"

#include <gtest/gtest.h>

namespace sonlink {
namespace {

TEST(EscapeForTerminal, ControlsAndInvalidBytesBecomeEscapes) {
  struct Case {
    std::string name, shown;
  };
  // Bytes without a letter escape become three octal digits, so 1B hex is \033. Some literals are
  // split because a hex escape would otherwise take the 2 behind it as a digit, and the row that
  // starts with a NUL gives its length, 9, for the same reason of not ending early.
  for (const Case& c : std::vector<Case>{
           {"plain name.mp3", "plain name.mp3"},
           {"evil\x1b[2J.mp3", "evil\\033[2J.mp3"},
           {"fake\rline\n.mp3", "fake\\rline\\n.mp3"},
           {std::string("\x00\x01\a\b\t\v\f\x1f\x7f", 9), "\\000\\001\\a\\b\\t\\v\\f\\037\\177"},
#ifdef _WIN32
           {"back\\slash", "back\\slash"},  // the folder separator there
#else
           {"back\\slash", "back\\\\slash"},
#endif
           {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
           {"c1 \xC2\x9B"
            "2J",
            "c1 \\302\\2332J"},  // CSI as a UTF-8 character
           {"raw \x9B"
            "2J",
            "raw \\2332J"},  // CSI as a lone byte
           {"latin1-\xE9\xFF", "latin1-\\351\\377"},
           {"cut \xE2\x82", "cut \\342\\202"},  // sequence cut short
           {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\300\\257 \\340\\200\\257"},
           {"surrogate \xED\xA0\x80", "surrogate \\355\\240\\200"},
       }) {
    EXPECT_EQ(escape_for_terminal(c.name), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace sonlink
