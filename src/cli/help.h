// The banner printed at the start of every run, and the help text.
#pragma once

namespace sonlink {

void print_banner();

// The help text, on standard output; the run then ends with -1.
void print_help();

}  // namespace sonlink
