// The banner printed at the start of every run, and the help text.
#pragma once

#include <string_view>

namespace sonlink {

void print_banner();

// The help text, on standard output. The text for too few arguments is the
// original one; `with_chapters` (--help) adds the -c option and its example.
void print_help(bool with_chapters = false);

// "NAME 0.5" on standard output, for --version.
void print_version(std::string_view program);

// The only argument asks for the help text or the version.
bool asks_for(std::string_view option, int argc, char** argv);

}  // namespace sonlink
