// Options and operands of a sonlink run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ops/input.h"

namespace sonlink {

enum class Mode { rezi, add, list };

struct Options {
  Mode mode = Mode::rezi;
  bool verbose = false;      // -v
  bool make_book = false;    // -c, --chapters: a book (rezi and add)
  bool sort = false;         // -s, --sort: the inputs in natural order
  bool recursive = false;    // -r, --recursive: folders stand for the .mp3 files below them
  bool option_seen = false;  // any option accepted
  // An argument of option letters stands in front of the operands (long
  // options are taken out of the argument list).
  bool letters_seen = false;
  // The book's own texts and cover (--title, --artist, --cover).
  std::optional<std::string> title, artist, cover;

  // Position of OUTPUTFILE in the argument list: 1, or 2 behind an argument
  // of option letters.
  int operand_base() const { return 1 + (letters_seen ? 1 : 0); }
};

// Parses "lavcsr" and the long options with the system's getopt (GNU
// ordering: options after operands are moved in front of them), then takes
// the long options and their values out of the argument list, lowering
// `argc`: options written as letters stand where the letters alone would
// stand. An unknown option fails.
Options parse_options(int& argc, char** argv);

// True when the argument count is too small for the mode (help is due).
bool too_few_arguments(const Options& options, int argc);

// The input operands behind OUTPUTFILE, each looked at once: directories
// announced on standard output and dropped (with -r replaced by the .mp3
// files below them), the others kept open where the run may keep them.
struct VettedInputs {
  std::vector<Input> inputs;
  int folders = 0;  // directories among the operands
};
VettedInputs vet_input_operands(const Options& options, int argc, char** argv);

// Fails with "Error: too many files to rezi!" and the numbers when there are
// more inputs than a wrapped file holds.
void check_input_count(const Options& options, std::size_t count);

// Puts the inputs in natural order with -s; without it, says on standard
// error where the order given is not natural.
void order_inputs(const Options& options, std::vector<Input>& inputs);

}  // namespace sonlink
