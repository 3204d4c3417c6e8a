#include "cli/sonpart_entry.h"

#include <algorithm>
#include <string>

#include "base/console.h"
#include "base/failure.h"
#include "cli/help.h"
#include "io/file.h"
#include "io/process.h"
#include "ops/split.h"

namespace sonlink {
namespace {

constexpr const char* USAGE =
    "usage: sonpart [-f] [-j] [-d DIR] WRAPPEDFILE...\n"
    "       sonpart -t WRAPPEDFILE...\n"
    "Writes the members of each wrapped file into DIR (default: the current directory),\n"
    "under their stored paths.\n"
    "  -d DIR  write the members into DIR\n"
    "  -f      overwrite existing files, and split files whose checksum does not match\n"
    "  -j      junk the stored directories: write every member directly into DIR\n"
    "  -t      only test each file: its index, its checksum and that every member lies\n"
    "          inside it; nothing is written\n";

constexpr const char* BAD_CHECKSUM = "Error: bad CRC, the file might be damaged!\n";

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
    if (!force) fail(BAD_CHECKSUM);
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
  // No member replaces a file of the run, whether it was split already or not.
  TakenFiles taken;
  for (int i = first; i < argc; ++i) {
    if (const std::optional<FileId> id = file_id(argv[i])) taken.ids.push_back(*id);
  }
  bool all_written = true;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    const std::optional<WrappedFile> wrapped = read_wrapped(path, options.force);
    if (!wrapped) {
      all_written = false;
      continue;
    }
    split_members(*wrapped, path, options, taken, [&](const MemberOutcome& member) {
      if (member.problem) {
        report(*member.problem);
        all_written = false;
        return;
      }
      outf("sonpart: %s (%llu bytes", member.target.c_str(),
           static_cast<unsigned long long>(member.size));
      if (!member.taken.empty()) outf("; %s was taken", member.taken.c_str());
      out(")\n");
    });
  }
  return all_written;
}

// What is wrong with `path`, in one line: the failure's message without the
// name it may begin with.
std::string verdict_line(std::string message, const std::string& path) {
  while (!message.empty() && message.back() == '\n')
    message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  const std::string named = path + ": ";
  return message.starts_with(named) ? message.substr(named.size()) : message;
}

// Tests every file as a split would read it, writing nothing; one line per
// file on standard output. False when any file is not sound.
bool test_all(int first, int argc, char** argv) {
  bool all_sound = true;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    std::string verdict = "OK";
    try {
      ReadOptions read;
      read.show_progress = false;
      read.on_mismatch = [] { fail(BAD_CHECKSUM); };
      const WrappedFile wrapped = open_wrapped_file(path, read);
      wrapped.require_sound();
      if (wrapped.index().format == 0) verdict = "OK, without checksum (old index format)";
    } catch (const Failure& failure) {
      verdict = verdict_line(failure.message, path);
      all_sound = false;
    }
    outf("%s: %s\n", path.c_str(), verdict.c_str());
  }
  return all_sound;
}

int run(int argc, char** argv) {
  if (asks_for("--help", argc, argv)) {
    out(USAGE);
    return 0;
  }
  if (asks_for("--version", argc, argv)) {
    print_version("sonpart");
    return 0;
  }
  SplitOptions options;
  bool test_only = false;
  int letter;
  while ((letter = next_option(argc, argv, "fjd:t")) != -1) {
    if (letter == 'f') {
      options.force = true;
    } else if (letter == 'j') {
      options.last_component_only = true;
    } else if (letter == 'd') {
      options.directory = option_argument();
    } else if (letter == 't') {
      test_only = true;
    } else {
      err(USAGE);
      return 1;
    }
  }
  const int first_operand = next_operand_index();
  if (first_operand >= argc) {
    err(USAGE);
    return 1;
  }
  if (test_only) return test_all(first_operand, argc, argv) ? 0 : 1;
  const int directory = directory_status(options.directory);
  if (directory != 0) {
    report(directory > 0 ? system_error_text(options.directory, directory)
                         : options.directory + ": not a directory\n");
    return 1;
  }
  return split_all(first_operand, argc, argv, options) ? 0 : 1;
}

}  // namespace

int run_sonpart(int argc, char** argv) {
  open_standard_descriptors();
  int status = 0;
  try {
    status = run(argc, argv);
  } catch (const Failure& failure) {
    print_failure(failure, PREFIX);  // standard output failed
    status = 1;
  }
  finish_stdout(status, PREFIX);
  return status == 0 ? 0 : 1;
}

}  // namespace sonlink
