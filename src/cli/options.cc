#include "cli/options.h"

#include "base/console.h"
#include "base/failure.h"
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

std::vector<std::string> vet_input_operands(const Options& options, int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = options.operand_base() + 1; i < argc; ++i) {
    if (is_directory(argv[i])) {
      outf("sonlink: omitting %s directory\n", argv[i]);
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  return inputs;
}

}  // namespace sonlink
