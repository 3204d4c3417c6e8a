// Naming the output of a run.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace sonlink {

// The output name in add mode, in the current working directory.
constexpr std::string_view TEMP_OUTPUT_NAME = "temp_SONLINK.mp3";

// Identity of a measured input, to refuse writing over it.
struct FileId {
  dev_t device;
  ino_t inode;
};

// The rezi output name: the operand unchanged when it contains the suffix,
// else the operand without a final ".mp3" (when longer than four characters)
// followed by the suffix.
std::string form_output_name(std::string_view operand, std::string_view suffix);

// Names the output (TEMP_OUTPUT_NAME in add mode), refuses a name longer than
// 511 bytes or one that is the same file as an input, and in rezi mode asks
// before an existing file is overwritten; a declined question ends with -1.
std::string choose_output_name(Mode mode, std::string_view operand, std::string_view suffix,
                               const std::vector<std::string>& inputs,
                               const std::vector<FileId>& input_ids);

// Ends the run with a message when `name` is longer than 511 bytes.
void check_name_length(std::string_view name);

}  // namespace sonlink
