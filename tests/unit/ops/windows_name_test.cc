/*
 * Checks how a single file name is changed to one Windows can hold, or refused when nothing usable
 * is left. The rules are tested as plain text, so they run on any platform.
 */
#include "ops/windows_name.h"

#include <gtest/gtest.h>

namespace sonlink {
namespace {

TEST(WindowsName, NamesWindowsCannotHoldAreChanged) {
  struct Case {
    const char* name;
    const char* fit;  // nullptr: refused
  };
  // A device name counts up to the first dot, in any case and with spaces behind it, so Nul.tar.gz
  // and "aux .mp3" get an underscore while x.CON does not. Trailing dots and spaces go as well:
  // nul. becomes _nul. The bytes C2 B9, C2 B2 and C2 B3 are superscript digits, which count as
  // port numbers just as 1 to 9 do.
  for (const Case& c : {
           Case{"01 - Intro.mp3", "01 - Intro.mp3"},
           Case{"a<b>c:d\"e|f?g*h.mp3", "a_b_c_d_e_f_g_h.mp3"},
           Case{"song.mp3.", "song.mp3"},
           Case{"song. . ", "song"},
           Case{"CON", "_CON"},
           Case{"con.mp3", "_con.mp3"},
           Case{"Nul.tar.gz", "_Nul.tar.gz"},
           Case{"aux .mp3", "_aux .mp3"},
           Case{"COM1.mp3", "_COM1.mp3"},
           Case{"lpt9", "_lpt9"},
           Case{"COM0.mp3", "COM0.mp3"},
           Case{"COM10.mp3", "COM10.mp3"},
           Case{"CONSOLE.mp3", "CONSOLE.mp3"},
           Case{"nul.", "_nul"},
           Case{"x.CON", "x.CON"},
           Case{"CONIN$", "_CONIN$"},
           Case{"conout$.mp3", "_conout$.mp3"},
           Case{"CONIN$x.mp3", "CONIN$x.mp3"},
           Case{"COM\xC2\xB9.mp3", "_COM\xC2\xB9.mp3"},
           Case{"lpt\xC2\xB3", "_lpt\xC2\xB3"},
           Case{"LPT\xC2\xB2.x", "_LPT\xC2\xB2.x"},
           Case{"COM\xC2\xB9\xC2\xB9", "COM\xC2\xB9\xC2\xB9"},
           Case{"COM\xE2\x81\xB4", "COM\xE2\x81\xB4"},  // superscript four: no device
           Case{"...", nullptr},
           Case{" ", nullptr},
       }) {
    const std::optional<std::string> fit = windows_file_name(c.name);
    if (c.fit == nullptr) {
      EXPECT_FALSE(fit) << c.name;
    } else {
      // An unexpected refusal then fails as a readable text instead of reading an empty optional.
      EXPECT_EQ(fit.value_or("(refused)"), c.fit) << c.name;
    }
  }
}

}  // namespace
}  // namespace sonlink
