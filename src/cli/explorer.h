// Runs that Explorer started on Windows: the program alone in a console
// window of its own, which closes as soon as the program ends, started by a
// double click or with the files dropped onto it as its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonlink {

// Behind a blank line, after all the program's output.
constexpr std::string_view CLOSE_PROMPT = "\nPress Enter to close this window.\n";

// True when the operands are what Explorer passes for files dropped onto a
// program: one or more, each a full path (from a drive letter, or a share's
// \\server\share), and no option among them.
bool are_dropped_files(int argc, char** argv);

// The folder that sonpart splits a dropped wrapped file into: beside it and
// named after it without its extension ("D:\Books\book_SONLINK" for
// "D:\Books\book_SONLINK.mp3"); for a name without extension, the name
// with "_parts".
std::string folder_beside(std::string_view path);

// What sonlink makes of files dropped onto it: the folder that they have in
// common, their names from there in natural order, and the OUTPUTFILE
// operand: the folder's name; at a drive's root, the first name's folder,
// or for a file there its name without extension.
struct DroppedRezi {
  std::string folder;
  std::vector<std::string> names;
  std::string output;
};

// nullopt when the files have no folder in common (they lie on different
// drives or shares).
std::optional<DroppedRezi> dropped_rezi(const std::vector<std::string>& paths);

// Ends a run that is alone on its console: CLOSE_PROMPT on standard output,
// then waits for Enter, so that the window stays until its text was read.
void hold_window();

}  // namespace sonlink
