// Naming the output of a run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ops/writer.h"

namespace sonlink {

// The output name in add mode, in the current working directory.
constexpr std::string_view TEMP_OUTPUT_NAME = "temp_SONLINK.mp3";

// The rezi output name: the operand unchanged when it contains the suffix,
// else the operand without a final ".mp3" (when longer than four characters)
// followed by the suffix.
std::string form_output_name(std::string_view operand, std::string_view suffix);

// Fails when `name` is longer than 511 bytes.
void check_name_length(std::string_view name);

// Fails when `name` is the same file as one of the inputs.
void refuse_input_as_output(const std::string& name, const std::vector<Input>& inputs);

// Asks before an existing file is overwritten; a declined question ends the
// run with -1 and no further message.
void ask_before_overwrite(const std::string& name);

}  // namespace sonlink
