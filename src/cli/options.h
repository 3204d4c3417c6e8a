// Options and operands of a sonlink run.
#pragma once

#include <string>
#include <vector>

#include "ops/input.h"

namespace sonlink {

enum class Mode { rezi, add, list };

struct Options {
  Mode mode = Mode::rezi;
  bool verbose = false;      // -v
  bool chapters = false;     // -c, --chapters: the players' layout (join and add)
  bool option_seen = false;  // any option letter accepted

  // Position of OUTPUTFILE in the argument list: 1, or 2 behind an option argument.
  int operand_base() const { return 1 + (option_seen ? 1 : 0); }
};

// Parses "lavc" and "--chapters" with the system's getopt (GNU ordering: options after operands
// are moved in front of them). An unknown option fails.
Options parse_options(int argc, char** argv);

// True when the argument count is too small for the mode (help is due).
bool too_few_arguments(const Options& options, int argc);

// The input operands behind OUTPUTFILE, each looked at once: directories
// announced on standard output and dropped, the others kept open where the
// run may keep them.
std::vector<InputOperand> vet_input_operands(const Options& options, int argc, char** argv);

}  // namespace sonlink
