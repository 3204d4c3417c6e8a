// The program's entry: one run from the argument list to its exit status.
#pragma once

namespace sonlink {

// Runs sonlink and returns the exit status (-1 for every failure).
int run_sonlink(int argc, char** argv);

}  // namespace sonlink
