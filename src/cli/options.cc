/*
 * Turns the argument list into Options and a vetted list of inputs. parse_options must run first:
 * it lowers argc and fixes operand_base(), on which the argument count check and the reading of
 * operands both rely. The inputs are then gathered and opened, their number is checked, and they
 * are sorted or merely compared with natural order. Problems with the options or the number of
 * inputs end the run through fail, while an input that could not be opened stays in the list with
 * its failure recorded.
 */
#include "cli/options.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "format/constants.h"
#include "io/file.h"
#include "ops/natural_order.h"
#include "platform/process.h"

namespace sonlink {
namespace {

// Codes of the long options that have no letter.
enum : int { TITLE = 256, ARTIST, COVER };

// Parsing and the later removal read this one table, so both agree on which options take a value.
// It is static because long_option_of returns pointers into it.
const std::vector<platform::LongOption>& long_options() {
  static const std::vector<platform::LongOption> options{
      {"chapters", 'c'},        {"sort", 's'},         {"recursive", 'r'}, {"title", TITLE, true},
      {"artist", ARTIST, true}, {"cover", COVER, true}};
  return options;
}

// The long option that `argument` ("--name" or "--name=value") names, as
// getopt_long matched it: the exact name, else the one it abbreviates.
const platform::LongOption* long_option_of(std::string_view argument) {
  // Without "=", find gives npos and substr cuts the huge length down to the rest: "--title=x" and
  // "--title" both give "title".
  const std::string_view name = argument.substr(2, argument.find('=') - 2);
  const platform::LongOption* found = nullptr;
  for (const platform::LongOption& option : long_options()) {
    const std::string_view full = option.name;
    if (full == name) return &option;
    // A prefix match is only remembered, since an exact name further down the table must still
    // win.
    if (full.starts_with(name)) found = &option;
  }
  return found;
}

// Takes the long options, and the values written apart from them, out of the
// option arguments in front of `end`; true when option letters stay.
bool remove_long_options(int& argc, char** argv, int end) {
  // argv[0] stays in place; kept is the next slot to fill and never passes i, so the list can be
  // compacted in place.
  int kept = 1;
  bool letters = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (i < end && argument.size() > 2 && argument.starts_with("--")) {
      const platform::LongOption* option = long_option_of(argument);
      // The value is a separate argument here, so it is skipped too. "-c --title T out a.mp3"
      // becomes "-c out a.mp3": argc falls from 6 to 4, and operand_base() is 2.
      if (option != nullptr && option->takes_argument && argument.find('=') == argument.npos) ++i;
      continue;
    }
    if (i < end && argument != "--") letters = true;
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  argc = kept;
  return letters;
}

// A missing value becomes an empty string, so the option still counts as given in its
// std::optional.
std::string optional_text() {
  const char* text = platform::option_argument();
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

Options parse_options(int& argc, char** argv) {
  Options options;
  int letter;
  // Long options without a letter return codes from 256 up, which cannot collide with a letter.
  // When both -l and -a are given, the last one sets the mode.
  while ((letter = platform::next_option(argc, argv, "lavcsr", long_options())) != -1) {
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
        options.make_book = true;
        break;
      case 's':
        options.sort = true;
        break;
      case 'r':
        options.recursive = true;
        break;
      case TITLE:
        options.title = optional_text();
        break;
      case ARTIST:
        options.artist = optional_text();
        break;
      case COVER:
        options.cover = optional_text();
        break;
      default:
        fail("Run without arguments to see HELP. Read man page for complete documentation.\n");
    }
    options.option_seen = true;
  }
  // Has to wait for the end of the loop, when the operand index marks where the options stop.
  // option_seen stays true for long options although they leave the list.
  options.letters_seen = remove_long_options(argc, argv, platform::next_operand_index());
  return options;
}

bool too_few_arguments(const Options& options, int argc) {
  const int operands = argc - options.operand_base();
  if (options.mode == Mode::list) return operands < 1;
  // OUTPUTFILE counts as an operand: "out a.mp3" is too few on its own, but enough once any option
  // was given.
  return operands < (options.option_seen ? 2 : 3);
}

VettedInputs vet_input_operands(const Options& options, int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = options.operand_base() + 1; i < argc; ++i) {
    if (options.recursive && is_directory(argv[i])) {
      std::vector<std::string> below = mp3_files_below(argv[i]);
      names.insert(names.end(), below.begin(), below.end());
    } else {
      names.emplace_back(argv[i]);
    }
  }
  // Decided after folders were expanded, so that the count covers the files found below them.
  const bool keep_open = may_keep_inputs_open(names.size());
  VettedInputs vetted;
  for (const std::string& name : names) {
    OpenedOperand opened = File::open_operand(name);
    if (opened.directory) {
      outf("sonlink: omitting %s directory\n", name_on_stdout(name).c_str());
      ++vetted.folders;
      continue;
    }
    // An input that failed to open is still added, with its failure, and so counts towards the
    // limit on members.
    Input& input = vetted.inputs.emplace_back();
    input.name = name;
    input.failure = opened.failure;
    if (keep_open && opened.file)
      input.file = std::make_shared<const File>(std::move(*opened.file));
  }
  return vetted;
}

void check_input_count(const Options& options, std::size_t count) {
  if (count <= static_cast<std::size_t>(MAX_MEMBERS)) return;
  std::string message = "Error: too many files to rezi!\nat most " + std::to_string(MAX_MEMBERS) +
                        " files go into one wrapped file; " + std::to_string(count) +
                        " were given\n";
  if (options.make_book) {
    message += "To make volumes, join them in runs of at most " + std::to_string(MAX_MEMBERS) +
               " (--sort keeps each run in natural "
               "order; the README shows how with sort -V and split).\n";
  }
  fail(message);
}

void order_inputs(const Options& options, std::vector<Input>& inputs) {
  if (options.sort) {
    // A stable sort keeps names that compare equal in the order they were given.
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const Input& a, const Input& b) { return natural_less(a.name, b.name); });
    return;
  }
  const std::vector<std::string> names = names_of(inputs);
  // Only the first pair out of order is named; k is the index of its first name, so k + 1 is
  // valid.
  if (const std::optional<std::size_t> k = first_out_of_natural_order(names)) {
    err("Note: the inputs are not in natural order (" + name_on_stderr(names[*k]) +
        " comes before " + name_on_stderr(names[*k + 1]) +
        "); --sort joins them in natural order\n");
  }
}

}  // namespace sonlink
