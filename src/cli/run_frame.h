// What both programs do around a run: the standard descriptors made sure
// of, a failure printed and turned into the exit status, standard output
// checked at the end, and a window that Explorer opened held open.
#pragma once

#include <string_view>

namespace sonlink {

struct RunFrame {
  // Runs the program on its arguments; `alone` tells whether it has its
  // console window to itself (see cli/explorer.h).
  int (*run)(int argc, char** argv, bool alone) = nullptr;
  // Put in front of every failure printed.
  std::string_view prefix;
};

// Runs `frame.run`; a failure ends it with the failure's status.

int run_in_frame(const RunFrame& frame, int argc, char** argv);

}  // namespace sonlink
