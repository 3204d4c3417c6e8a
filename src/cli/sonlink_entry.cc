#include "cli/sonlink_entry.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/failure.h"
#include "cli/explorer.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/run_frame.h"
#include "cli/settings.h"
#include "io/file.h"
#include "ops/add.h"
#include "ops/list.h"
#include "ops/output_name.h"
#include "ops/reader.h"
#include "ops/rezi.h"
#include "platform/process.h"

namespace sonlink {
namespace {

// The run from the output suffix on, with the options parsed and `count`
// arguments left.
void run_mode(const Options& options, int count, char** argv) {
  const std::string suffix =
      load_output_suffix(platform::settings_program_path(argv[0]), options.verbose);
  const std::string operand = argv[options.operand_base()];
  VettedInputs vetted = vet_input_operands(options, count, argv);
  std::vector<Input>& inputs = vetted.inputs;
  check_input_count(options, inputs.size());
  for (const Input& input : inputs)
    check_name_length(input.name);
  if (options.mode != Mode::list) order_inputs(options, inputs);
  const BookChoices book{options.title, options.artist, options.cover};
  const bool only_folders = !options.recursive && vetted.folders > 0 && inputs.empty();

  switch (options.mode) {
    case Mode::rezi:
      rezi_files(ReziSettings{operand, suffix, std::move(inputs), options.make_book, book});
      if (options.make_book && only_folders) {
        err("Note: every input was a folder, so the book has no members; -r (--recursive) "
            "joins the .mp3 files inside them\n");
      }
      break;
    case Mode::list:
      list_wrapped_file(open_wrapped_file(operand, ReadOptions{}), options.verbose);
      break;
    case Mode::add:
      add_files(AddSettings{operand, suffix, std::move(inputs), options.make_book, book});
      break;
  }
}

// Files dropped onto the program in Explorer: one is listed as -lv lists it;
// two or more are joined in the folder they have in common, in natural
// order, into a new wrapped file named after that folder, as if typed there
// as "sonlink --sort FOLDER NAME...". None of them only names the output,
// and no existing file is replaced unless the user says so.
void run_dropped(int argc, char** argv) {
  Options options;
  std::vector<std::string> arguments = {argv[0]};
  if (argc == 2) {
    options.mode = Mode::list;
    options.verbose = true;
    options.option_seen = true;
    options.letters_seen = true;
    arguments.insert(arguments.end(), {"-lv", argv[1]});
  } else {
    const std::vector<std::string> paths(argv + 1, argv + argc);
    if (std::all_of(paths.begin(), paths.end(),
                    [](const std::string& path) { return is_directory(path); })) {
      fail("Error: only folders were dropped; open a folder and drop the files in it.\n");
    }
    const std::optional<DroppedRezi> rezi = dropped_rezi(paths);
    if (!rezi) {
      fail(
          "Error: the dropped files lie on different drives; join them in a Command Prompt "
          "(see windows.txt).\n");
    }
    if (const platform::Status changed = platform::change_directory(rezi->folder); !changed) {
      fail_system(rezi->folder, changed.error());
    }
    outf("Joining the %d dropped files in %s, in the order of their names:\n", argc - 1,
         rezi->folder.c_str());
    arguments.push_back(rezi->output);
    arguments.insert(arguments.end(), rezi->names.begin(), rezi->names.end());
  }
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  run_mode(options, static_cast<int>(arguments.size()), pointers.data());
}

int run(int argc, char** argv, bool alone) {
  if (asks_for("--version", argc, argv)) {
    print_version("sonlink");
    return 0;
  }
  print_banner();
  if (alone && are_dropped_files(argc, argv)) {
    run_dropped(argc, argv);
    return 0;
  }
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
  run_mode(options, count, argv);
  return 0;
}

}  // namespace

int run_sonlink(int argc, char** argv) {
  return run_in_frame(RunFrame{run, ""}, argc, argv);
}

}  // namespace sonlink
