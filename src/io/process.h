// The process as the entries see it: the start of main(), the command-line
// options and the program path. Thin names over the platform layer, so that
// the entries and operations never call it themselves.
#pragma once

#include <string>

#include "platform/file_types.h"
#include "platform/process.h"

namespace sonlink {

// True where file names follow the Windows rules (see platform.h).
inline constexpr bool WINDOWS_FILE_NAMES = platform::WINDOWS_FILE_NAMES;

// True where a file that is open cannot be replaced by a rename.
inline constexpr bool OPEN_FILES_BLOCK_REPLACING = platform::OPEN_FILES_BLOCK_REPLACING;

// What main() does: prepares the process and runs `entry` on the program's
// arguments (as UTF-8, wild cards expanded where the shell does not),
// returning its exit status.
inline int run_main(int argc, char** argv, int (*entry)(int argc, char** argv)) {
  return platform::run_main(argc, argv, entry);
}

// The program path that the settings file is looked for beside.
inline std::string settings_program_path(const char* argument0) {
  return platform::settings_program_path(argument0);
}

// True when the program has its console window to itself (Explorer started
// it), which closes when the program ends (see platform.h).
inline bool alone_on_console() {
  return platform::alone_on_console();
}

// Drops what was typed on the console so far; then waits for Enter there.
inline void discard_console_input() {
  platform::discard_console_input();
}
inline void wait_for_enter() {
  platform::wait_for_enter();
}

// Makes `name` the current directory.
inline platform::Status change_directory(const std::string& name) {
  return platform::change_directory(name);
}

// The system library's getopt in the GNU ordering, and its optind and optarg;
// long options ("--chapters") as getopt_long takes them.
using LongOption = platform::LongOption;
inline int next_option(int argc, char** argv, const char* options,
                       const std::vector<LongOption>& long_options = {}) {
  return platform::next_option(argc, argv, options, long_options);
}
inline int next_operand_index() {
  return platform::next_operand_index();
}
inline const char* option_argument() {
  return platform::option_argument();
}

}  // namespace sonlink
