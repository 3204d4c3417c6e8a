#include "cli/sonpart_entry.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>

#include <string>

#include "cli/console.h"
#include "cli/run_end.h"
#include "ops/splitter.h"

namespace sonlink {
namespace {

constexpr const char* USAGE =
    "usage: sonpart [-f] [-d DIR] WRAPPEDFILE...\n"
    "Writes the members of each wrapped file into DIR (default: the current directory).\n"
    "  -d DIR  write the members into DIR\n"
    "  -f      overwrite existing files, and split files whose checksum does not match\n";

}  // namespace

int run_sonpart(int argc, char** argv) {
  set_message_prefix("sonpart: ");
  SplitOptions options;
  int letter;
  while ((letter = getopt(argc, argv, "fd:")) != -1) {
    if (letter == 'f') {
      options.force = true;
    } else if (letter == 'd') {
      options.directory = optarg;
    } else {
      err(USAGE);
      return 1;
    }
  }
  if (optind >= argc) {
    err(USAGE);
    return 1;
  }
  struct stat st;
  if (stat(options.directory.c_str(), &st) != 0) {
    report_system(options.directory);
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    report(options.directory + ": not a directory\n");
    return 1;
  }
  int status = 0;
  try {
    for (int i = optind; i < argc; ++i) {
      if (!split_wrapped_file(argv[i], options)) status = 1;
    }
  } catch (const RunEnd&) {
    status = 1;  // standard output failed
  }
  finish_stdout(status);
  return status == 0 ? 0 : 1;
}

}  // namespace sonlink
