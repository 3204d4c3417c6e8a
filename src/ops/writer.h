// Writing a wrapped file: header tag, index block, members, end byte and
// payload checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

namespace sonlink {

class OutputFile;

// Add-mode steps that run inside the write sequence.
class AddSteps {
 public:
  virtual ~AddSteps() = default;
  // Appends the old members to `output`, extending `crc` over them.
  virtual void copy_old_payload(OutputFile& output, std::uint32_t& crc) = 0;
  // Puts the finished temporary file in the place of the old wrapped file.
  virtual void replace_wrapped_file() = 0;
};

struct WriteJob {
  Mode mode = Mode::rezi;
  std::string output_operand;             // OUTPUTFILE as typed
  std::vector<std::string> inputs;        // new members, in operand order
  std::string suffix;                     // output suffix for rezi names
  std::vector<std::uint8_t> index_block;  // zero-filled, sized B; kept names in add mode
  std::vector<std::uint32_t> offsets;     // existing_count + 1 entries set in add mode
  int existing_count = 0;
  AddSteps* add_steps = nullptr;  // add mode only
};

// Runs the whole write sequence and prints the final message. Every failure
// reports and ends the run.
void write_wrapped_file(WriteJob& job);

}  // namespace sonlink
