// Naming the output of a run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ops/writer.h"

namespace sonlink {

// How messages show the directory of `target`, the path `operand` leads
// to: the directory part of the operand as typed where it names the same
// directory, else that of `target`; "" or ending in a separator.
std::string shown_directory(const std::string& operand, const std::string& target);

// The rezi output name: the operand unchanged when it contains the suffix,
// else the operand without a final ".mp3" (when longer than four characters)
// followed by the suffix.
std::string form_output_name(std::string_view operand, std::string_view suffix);

// Fails when `name` is longer than 511 bytes.
void check_name_length(std::string_view name);

// Fails when `name` is the same file as one of the inputs.
void refuse_input_as_output(const std::string& name, const std::vector<Input>& inputs);
// Fails when the output `name`, the file `output`, is one of the inputs.
void refuse_input_as_output(const std::string& name, const FileId& output,
                            const std::vector<Input>& inputs);

// In rezi, the note that an OUTPUTFILE operand naming an existing regular
// file only names the output, unless it ends in the output suffix or is one
// of the inputs as well.
void note_operand_not_joined(const std::string& operand, std::string_view suffix,
                             const std::string& output_name, const std::vector<Input>& inputs);

// Asks before an existing file is overwritten; a declined question ends the
// run with -1 and no further message.
void ask_before_overwrite(const std::string& name);

}  // namespace sonlink
