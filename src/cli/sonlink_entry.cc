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
  const Options options = parse_options(argc, argv);
  if (too_few_arguments(options, argc)) {
    print_help();
    return FAILURE_STATUS;
  }
  const std::string suffix = load_output_suffix(settings_program_path(argv[0]), options.verbose);
  const std::string operand = argv[options.operand_base()];
  std::vector<InputOperand> inputs = vet_input_operands(options, argc, argv);
  if (inputs.size() > static_cast<std::size_t>(MAX_MEMBERS)) {
    fail("Error: too many files to rezi!\n");
  }
  for (const InputOperand& input : inputs)
    check_name_length(input.name);

  switch (options.mode) {
    case Mode::rezi:
      join_files(JoinSettings{operand, suffix, std::move(inputs), options.chapters});
      break;
    case Mode::list:
      list_wrapped_file(open_wrapped_file(operand, ReadOptions{}), options.verbose);
      break;
    case Mode::add:
      add_files(AddSettings{operand, std::move(inputs), options.chapters});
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
