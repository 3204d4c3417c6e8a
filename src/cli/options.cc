#include "cli/options.h"

#include <algorithm>
#include <memory>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "io/file.h"
#include "io/process.h"

namespace sonlink {

Options parse_options(int argc, char** argv) {
  Options options;
  int letter;
  const std::vector<LongOption> long_options{{"chapters", 'c'}};
  while ((letter = sonlink::next_option(argc, argv, "lavc", long_options)) != -1) {
    switch (letter) {
      case 'l':
        options.mode = Mode::list;
        break;
      case 'a':
        options.mode = Mode::add;
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'c':
        options.chapters = true;
        break;
      default:
        fail("Run without arguments to see HELP. Read man page for complete documentation.\n");
    }
    options.option_seen = true;
  }
  return options;
}

bool too_few_arguments(const Options& options, int argc) {
  return options.mode == Mode::list ? argc <= 2 : argc <= 3;
}

std::vector<InputOperand> vet_input_operands(const Options& options, int argc, char** argv) {
  const int first = options.operand_base() + 1;
  const bool keep_open = may_keep_inputs_open(static_cast<std::size_t>(std::max(argc - first, 0)));
  std::vector<InputOperand> inputs;
  for (int i = first; i < argc; ++i) {
    OpenedOperand opened = File::open_operand(argv[i]);
    if (opened.directory) {
      outf("sonlink: omitting %s directory\n", name_on_stdout(argv[i]).c_str());
      continue;
    }
    InputOperand& input = inputs.emplace_back(InputOperand{argv[i], nullptr, opened.failure});
    if (keep_open && opened.file)
      input.file = std::make_shared<const File>(std::move(*opened.file));
  }
  return inputs;
}

}  // namespace sonlink
