#include "ops/output_name.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/console.h"
#include "cli/run_end.h"
#include "format/constants.h"
#include "format/stream.h"

namespace sonlink {
namespace {

void refuse_input_as_output(const std::string& name, const std::vector<std::string>& inputs,
                            const std::vector<FileId>& input_ids) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return;
  for (std::size_t i = 0; i < input_ids.size(); ++i) {
    if (input_ids[i].device == st.st_dev && input_ids[i].inode == st.st_ino) {
      fail("Error: input file " + inputs[i] + " is the output file " + name + "!\n");
    }
  }
}

void ask_before_overwrite(const std::string& name) {
  if (!can_open_for_reading(name)) return;
  errf("Warning: %s exists, overwrite ? (y/n) ", name.c_str());
  if (!answer_is_yes()) end_run(FAILURE_STATUS);
}

}  // namespace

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

std::string choose_output_name(Mode mode, std::string_view operand, std::string_view suffix,
                               const std::vector<std::string>& inputs,
                               const std::vector<FileId>& input_ids) {
  std::string name =
      mode == Mode::add ? std::string(TEMP_OUTPUT_NAME) : form_output_name(operand, suffix);
  check_name_length(name);
  refuse_input_as_output(name, inputs, input_ids);
  if (mode == Mode::rezi) ask_before_overwrite(name);
  return name;
}

}  // namespace sonlink
