#include "ops/output_name.h"

#include "base/console.h"
#include "base/failure.h"
#include "format/constants.h"

namespace sonlink {

std::string form_output_name(std::string_view operand, std::string_view suffix) {
  std::string name(operand);
  if (name.find(suffix) != std::string::npos) return name;
  if (name.size() > 4 && name.ends_with(".mp3")) name.resize(name.size() - 4);
  name += suffix;
  return name;
}

void check_name_length(std::string_view name) {
  if (name.size() > MAX_TEXT_LENGTH) {
    fail("Error: name longer than 511 characters: " + std::string(name) + "\n");
  }
}

void refuse_input_as_output(const std::string& name, const std::vector<Input>& inputs) {
  const std::optional<FileId> output = file_id(name);
  if (!output) return;
  for (const Input& input : inputs) {
    if (input.id == *output) {
      fail("Error: input file " + input.name + " is the output file " + name + "!\n");
    }
  }
}

void ask_before_overwrite(const std::string& name) {
  if (!can_open_for_reading(name)) return;
  errf("Warning: %s exists, overwrite ? (y/n) ", name.c_str());
  if (!answer_is_yes()) throw Failure{FAILURE_STATUS, {}, {}};
}

}  // namespace sonlink
