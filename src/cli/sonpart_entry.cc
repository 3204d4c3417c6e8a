#include "cli/sonpart_entry.h"

#include <getopt.h>

#include <string>

#include "base/console.h"
#include "base/failure.h"
#include "io/file.h"
#include "ops/split.h"

namespace sonlink {
namespace {

constexpr const char* USAGE =
    "usage: sonpart [-f] [-d DIR] WRAPPEDFILE...\n"
    "Writes the members of each wrapped file into DIR (default: the current directory).\n"
    "  -d DIR  write the members into DIR\n"
    "  -f      overwrite existing files, and split files whose checksum does not match\n";

constexpr std::string_view PREFIX = "sonpart: ";

void report(const std::string& message) {
  print_failure(Failure{FAILURE_STATUS, message, {}}, PREFIX);
}

// Reads and checks the index of `path`; nullopt (after a report) when the
// file is refused.
std::optional<WrappedFile> read_wrapped(const std::string& path, bool force) {
  ReadOptions read;
  read.show_progress = false;
  read.on_mismatch = [force] {
    if (!force) fail("Error: bad CRC, the file might be damaged!\n");
    report("Warning: bad CRC, the file might be damaged; going on.\n");
  };
  try {
    WrappedFile wrapped = open_wrapped_file(path, read);
    wrapped.require_sound();
    return wrapped;
  } catch (const Failure& failure) {
    print_failure(failure, PREFIX);
    report(path + ": not split\n");
    return std::nullopt;
  }
}

// Splits every file; false when anything was not written.
bool split_all(int first, int argc, char** argv, const SplitOptions& options) {
  bool all_written = true;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    const std::optional<WrappedFile> wrapped = read_wrapped(path, options.force);
    if (!wrapped) {
      all_written = false;
      continue;
    }
    split_members(*wrapped, path, options, [&](const MemberOutcome& member) {
      if (member.problem) {
        report(*member.problem);
        all_written = false;
      } else {
        outf("sonpart: %s (%llu bytes)\n", member.target.c_str(),
             static_cast<unsigned long long>(member.size));
      }
    });
  }
  return all_written;
}

}  // namespace

int run_sonpart(int argc, char** argv) {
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
  const int directory = directory_status(options.directory);
  if (directory != 0) {
    report(directory > 0 ? system_error_text(options.directory, directory)
                         : options.directory + ": not a directory\n");
    return 1;
  }
  int status = 0;
  try {
    if (!split_all(optind, argc, argv, options)) status = 1;
  } catch (const Failure& failure) {
    print_failure(failure, PREFIX);  // standard output failed
    status = 1;
  }
  finish_stdout(status);
  return status == 0 ? 0 : 1;
}

}  // namespace sonlink
