// The banner printed at the start of every run, and the help text.
#pragma once

namespace sonlink {

void print_banner();

// Prints the help text to standard output and ends the run with -1.
[[noreturn]] void print_help_and_end();

}  // namespace sonlink
