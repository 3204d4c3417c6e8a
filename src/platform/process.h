// The process under the entries: the start of main(), the command line, the
// console and the current directory. The entries (cli/) use these calls
// directly; the file system is reached through the file layer (io/).
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace sonlink::platform {

// The arguments as UTF-8. On Windows they come from the wide command line,
// with unquoted * and ? expanded, since the command interpreter leaves
// that to the program; elsewhere they are `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// Called first thing: binary standard streams, an unbuffered standard error
// (so that a question is seen before its answer is read), the source of
// the texts for the platform's own error numbers, and writes past a closed
// pipe or the file-size limit that fail instead of ending the process.
void prepare_process();

// The program path that the settings file is looked for beside: argument 0
// where it is the path the program was started by, the executable's own
// path (as the system names it) on Windows, where argument 0 is only what
// was typed.
std::string settings_program_path(const char* argument0);

// The exit status as the shell sees it, from 0 to 255: a failure's -1 ends
// the process with 255 on every system. (Windows would hand -1 on as it is,
// which a batch file's "if errorlevel 1" takes for success.)
constexpr int exit_status(int status) {
  return status & 0xFF;
}

// What main() does: prepares the process and runs `entry` on the program's
// arguments, returning its exit status.
inline int run_main(int argc, char** argv, int (*entry)(int argc, char** argv)) {
  prepare_process();
  std::vector<std::string> arguments = program_arguments(argc, argv);
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return exit_status(entry(static_cast<int>(arguments.size()), pointers.data()));
}

// True when the program has its console window to itself and reads and
// writes there: Explorer started it (a double click, or files dropped onto
// it) in a window that closes when it ends. False in a command prompt,
// PowerShell, a pipe or a script, and wherever there are no such windows.
bool alone_on_console();

// Drops what was typed on the console so far, and then waits until Enter is
// pressed there; returns at once when the console cannot be read.
void discard_console_input();
void wait_for_enter();

// Makes `name` the current directory.
Status change_directory(const std::string& name);

// A long option ("--chapters", or "--title TEXT" with an argument) that
// stands for an option letter or code.
struct LongOption {
  const char* name;
  int letter;
  bool takes_argument = false;
};

// The system library's getopt in the GNU ordering: options written after
// operands are moved ahead of them unless POSIXLY_CORRECT is set. Long
// options are recognised as getopt_long recognises them.
int next_option(int argc, char** argv, const char* options,
                const std::vector<LongOption>& long_options = {});
int next_operand_index();       // getopt's optind
const char* option_argument();  // getopt's optarg

// Makes sure the standard descriptors 0, 1 and 2 are open, so that no file
// the program opens takes one of them: a closed one is opened on the null
// device in the direction it does not serve, so that using it still fails.
void open_standard_descriptors();

}  // namespace sonlink::platform
