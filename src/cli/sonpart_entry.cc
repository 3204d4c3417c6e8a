#include "cli/sonpart_entry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "cli/explorer.h"
#include "cli/help.h"
#include "cli/run_frame.h"
#include "io/file.h"
#include "ops/split.h"
#include "ops/split_run.h"
#include "ops/wrapped_test.h"
#include "platform/process.h"

namespace sonlink {
namespace {

constexpr const char* USAGE =
    "usage: sonpart [-f] [-j] [-d DIR] [-n LIST] [--rescue] WRAPPEDFILE...\n"
    "       sonpart -t WRAPPEDFILE...\n"
    "Writes the members of each wrapped file into DIR (default: the current directory),\n"
    "under their stored paths.\n"
    "  -d DIR   write the members into DIR, which is created when missing\n"
    "  -f       overwrite existing files\n"
    "  -j       junk the stored directories: write every member directly into DIR\n"
    "  -n LIST  write only the members with these numbers, counted from 1 as\n"
    "           sonlink -lv lists them: -n 3, -n 1,4-6\n"
    "  -t       only test each file: its index, its checksum and that every member lies\n"
    "           inside it; nothing is written\n"
    "  --rescue write what can be saved of a damaged file (a bad checksum, cut short):\n"
    "           members that cannot be trusted only as NAME.damaged; status 1\n";

constexpr std::string_view PREFIX = SONPART_PREFIX;

void report(const std::string& message) {
  print_failure(Failure{FAILURE_STATUS, message, {}}, PREFIX);
}

// The numbers of "-n LIST": numbers from 1 and ranges "4-6", separated by
// commas; nullopt for anything else.
std::optional<std::vector<MemberRange>> member_numbers(std::string_view list) {
  std::vector<MemberRange> ranges;
  const auto number = [&list](int& value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < list.size() && list[digits] >= '0' && list[digits] <= '9' &&
           value <= MAX_MEMBER_NUMBER)
      value = value * 10 + (list[digits++] - '0');
    list.remove_prefix(digits);
    return digits > 0 && value >= 1 && value <= MAX_MEMBER_NUMBER;
  };
  while (true) {
    int first = 0, last = 0;
    if (!number(first)) return std::nullopt;
    last = first;
    if (list.starts_with('-')) {
      list.remove_prefix(1);
      if (!number(last) || last < first) return std::nullopt;
    }
    ranges.push_back(MemberRange{first, last});
    if (list.empty()) return ranges;
    if (!list.starts_with(',')) return std::nullopt;
    list.remove_prefix(1);
  }
}

// Splits every file into `into`, or where that is null into the folder
// beside the file that is named after it (made once the file was read, when
// missing); false when anything was not written.
bool split_all(int first, int argc, char** argv, const Directory* into,
               const SplitOptions& options) {
  // No member replaces a file of the run, whether it was split already or not.
  TakenFiles taken;
  for (int i = first; i < argc; ++i) {
    if (const std::optional<FileId> id = file_id(argv[i])) taken.ids.push_back(*id);
  }
  bool all_written = true;
  const SplitReports reports = console_split_reports(all_written);
  for (int i = first; i < argc; ++i) {
    const std::optional<WrappedFile> wrapped = read_for_split(argv[i], options);
    if (!wrapped) {
      all_written = false;
      continue;
    }
    const Directory* target = into;
    std::optional<Directory> beside;
    if (target == nullptr) {
      try {
        const std::string folder = folder_beside(argv[i]);
        make_directories(folder);
        beside.emplace(Directory::open(folder));
      } catch (const Failure& failure) {
        print_failure(failure, PREFIX);
        report(name_on_stderr(argv[i]) + ": not split\n");
        all_written = false;
        continue;
      }
      target = &*beside;
    }
    split_members(*wrapped, *target, options, taken, reports);
    // What a rescue saved of a damaged file is never the whole file.
    if (wrapped->damaged()) all_written = false;
  }
  return all_written;
}

// Tests every file as a split would read it, writing nothing; one line per
// file on standard output. False when any file is not sound.
bool test_all(int first, int argc, char** argv) {
  bool all_sound = true;
  for (int i = first; i < argc; ++i)
    all_sound = test_wrapped_file(argv[i]) && all_sound;
  return all_sound;
}

int run(int argc, char** argv, bool alone) {
  // Wrapped files dropped onto the program: each into a folder beside it.
  if (alone && are_dropped_files(argc, argv)) {
    return split_all(1, argc, argv, nullptr, SplitOptions{}) ? 0 : 1;
  }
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
  constexpr int RESCUE = 0x100;  // no letter: never typed by accident
  while ((letter = platform::next_option(argc, argv, "fjd:n:t", {{"rescue", RESCUE}})) != -1) {
    if (letter == 'f') {
      options.force = true;
    } else if (letter == RESCUE) {
      options.rescue = true;
    } else if (letter == 'j') {
      options.last_component_only = true;
    } else if (letter == 'd') {
      options.directory = platform::option_argument();
    } else if (letter == 'n') {
      std::optional<std::vector<MemberRange>> numbers = member_numbers(platform::option_argument());
      if (!numbers) {
        report(std::string("-n ") + platform::option_argument() +
               ": not a list of member numbers (from 1, as in -n 3 or -n 1,4-6)\n");
        return 1;
      }
      for (const MemberRange& range : *numbers)
        options.choose(range);
    } else if (letter == 't') {
      test_only = true;
    } else {
      err(USAGE);
      return 1;
    }
  }
  // -d "E:\Music\" takes the quote and all that follows into DIR: said
  // before the missing operands are.
  const std::string problem = name_problem(options.directory);
  if (!problem.empty()) fail(name_on_stderr(options.directory) + ": " + problem + "\n");
  const int first_operand = platform::next_operand_index();
  if (first_operand >= argc) {
    err(USAGE);
    return 1;
  }
  if (test_only) return test_all(first_operand, argc, argv) ? 0 : 1;
  make_directories(options.directory);
  const Directory directory = Directory::open(options.directory);
  return split_all(first_operand, argc, argv, &directory, options) ? 0 : 1;
}

}  // namespace

int run_sonpart(int argc, char** argv) {
  // A failure here: DIR is not to be had, or standard output failed.
  return run_in_frame(RunFrame{run, PREFIX}, argc, argv) == 0 ? 0 : 1;
}

}  // namespace sonlink
