#include "cli/sonlink_entry.h"

#include <exception>

#include "base/console.h"
#include "base/failure.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/settings.h"
#include "format/constants.h"
#include "io/file.h"
#include "io/process.h"
#include "ops/add.h"
#include "ops/join.h"
#include "ops/list.h"
#include "ops/output_name.h"
#include "ops/reader.h"

namespace sonlink {
namespace {

int run(int argc, char** argv) {
  if (asks_for("--version", argc, argv)) {
    print_version("sonlink");
    return 0;
  }
  print_banner();
  if (asks_for("--help", argc, argv)) {
    print_help(true);
    return 0;
  }
  int count = argc;
  const Options options = parse_options(count, argv);
  if (too_few_arguments(options, count)) {
    print_help();
    return FAILURE_STATUS;
  }
  const std::string suffix = load_output_suffix(settings_program_path(argv[0]), options.verbose);
  const std::string operand = argv[options.operand_base()];
  VettedInputs vetted = vet_input_operands(options, count, argv);
  std::vector<InputOperand>& inputs = vetted.inputs;
  check_input_count(options, inputs.size());
  for (const InputOperand& input : inputs)
    check_name_length(input.name);
  if (options.mode != Mode::list) order_inputs(options, inputs);
  const BookChoices book{options.title, options.artist, options.cover};
  const bool only_folders = !options.recursive && vetted.folders > 0 && inputs.empty();

  switch (options.mode) {
    case Mode::rezi:
      join_files(JoinSettings{operand, suffix, std::move(inputs), options.chapters, book});
      if (options.chapters && only_folders) {
        err("Note: every input was a folder, so the book has no members; -r (--recursive) "
            "joins the .mp3 files inside them\n");
      }
      break;
    case Mode::list:
      list_wrapped_file(open_wrapped_file(operand, ReadOptions{}), options.verbose);
      break;
    case Mode::add:
      add_files(AddSettings{operand, suffix, std::move(inputs), options.chapters, book});
      break;
  }
  return 0;
}

}  // namespace

int run_sonlink(int argc, char** argv) {
  open_standard_descriptors();
  int status = 0;
  try {
    status = run(argc, argv);
  } catch (const Failure& failure) {
    print_failure(failure);
    status = failure.status;
  } catch (const std::exception& exception) {
    // Whatever else went wrong is reported as a failure too, once the
    // operation has removed what it had begun.
    const Failure failure = failure_of(exception);
    print_failure(failure);
    status = failure.status;
  }
  // Output that could not be written is a failure, even after success.
  finish_stdout(status);
  return status;
}

}  // namespace sonlink
