/*
 * Derives the output's name from an operand and guards it before anything is written. Files are
 * matched by identity rather than by spelling, so a different path to the same file is still
 * recognised. Some checks end the run through a failure, while the note about an operand that is
 * not joined only prints and lets the run go on.
 */
#include "ops/output_name.h"

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "format/constants.h"
#include "io/file.h"
#include "ops/file_names.h"

namespace sonlink {

std::string form_output_name(std::string_view operand, std::string_view suffix) {
  // A match anywhere counts, not just at the end. With the suffix "_w.mp3", "a.mp3" becomes
  // "a_w.mp3", which a second call leaves alone.
  if (operand.find(suffix) != std::string_view::npos) return std::string(operand);
  std::string name(without_mp3_suffix(operand, LetterCase::exact));
  name += suffix;
  return name;
}

void check_name_length(std::string_view name) {
  // Bytes are counted, so a letter of several bytes uses up several; a name of exactly the limit
  // passes.
  if (name.size() > MAX_TEXT_LENGTH) {
    fail("Error: name longer than 511 characters: " + name_on_stderr(name) + "\n");
  }
}

std::string shown_directory(const std::string& operand, const std::string& target) {
  std::string named = directory_prefix(operand);
  const std::string resolved = directory_prefix(target);
  if (named == resolved) return named;
  const std::optional<FileId> here = file_id(named.empty() ? "." : named);
  // An empty prefix means the current directory, hence ".". Testing `here` first keeps two failed
  // lookups from comparing equal.
  return here && here == file_id(resolved.empty() ? "." : resolved) ? named : resolved;
}

void refuse_input_as_output(const std::string& name, const std::vector<Input>& inputs) {
  const std::optional<FileId> output = file_id(name);
  // An output without an identity has nothing to compare with the inputs and passes.
  if (output) refuse_input_as_output(name, *output, inputs);
}

void refuse_input_as_output(const std::string& name, const FileId& output,
                            const std::vector<Input>& inputs) {
  for (const Input& input : inputs) {
    if (input.id == output) {
      fail("Error: input file " + name_on_stderr(input.name) + " is the output file " +
           name_on_stderr(name) + "!\n");
    }
  }
}

void note_operand_not_joined(const std::string& operand, std::string_view suffix,
                             const std::string& output_name, const std::vector<Input>& inputs) {
  if (operand.ends_with(suffix) || !is_readable_regular_file(operand)) return;
  const std::optional<FileId> id = file_id(operand);
  for (const Input& input : inputs) {
    if (input.id == id) return;  // it is joined after all
  }
  const std::string shown = name_on_stderr(operand);
  errf(
      "Note: %s is not joined: the first name only names the output (%s); to join it, name the "
      "output first: sonlink NAME %s ...\n",
      shown.c_str(), name_on_stderr(output_name).c_str(), shown.c_str());
}

void ask_before_overwrite(const std::string& name) {
  if (!can_open_for_reading(name)) return;
  errf("Warning: %s exists, overwrite ? (y/n) ", name_on_stderr(name).c_str());
  // The Failure carries a status but empty texts, so declining adds no message.
  if (!answer_is_yes()) throw Failure{FAILURE_STATUS, {}, {}};
}

}  // namespace sonlink
