#include "cli/options.h"

#include <dirent.h>
#include <getopt.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/run_end.h"

namespace sonlink {
namespace {

bool is_directory(const char* name) {
  DIR* dir = opendir(name);
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

}  // namespace

RunMode parse_options(int argc, char** argv) {
  RunMode run;
  int letter;
  while ((letter = getopt(argc, argv, "lav")) != -1) {
    switch (letter) {
      case 'l':
        run.mode = Mode::list;
        break;
      case 'a':
        run.mode = Mode::add;
        break;
      case 'v':
        run.verbose = true;
        break;
      default:
        fail("Run without arguments to see HELP. Read man page for complete documentation.\n");
    }
    run.option_seen = true;
  }
  return run;
}

bool too_few_arguments(const RunMode& mode, int argc) {
  return mode.mode == Mode::list ? argc <= 2 : argc <= 3;
}

std::vector<std::string> vet_input_operands(const RunMode& mode, int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = mode.operand_base() + 1; i < argc; ++i) {
    if (is_directory(argv[i])) {
      outf("sonlink: omitting %s directory\n", argv[i]);
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  return inputs;
}

}  // namespace sonlink
