// The optional settings file "sonlink.ini" and its one key, "EXT=", which
// sets the suffix that marks the name of a new wrapped file.
#pragma once

#include <string>
#include <string_view>

namespace sonlink {

constexpr std::string_view SETTINGS_FILE_NAME = "sonlink.ini";
constexpr std::string_view PROGRAM_FILE_NAME = "SONLINK.EXE";

// The settings file beside the executable: the program path up to its first
// "SONLINK.EXE", followed by "sonlink.ini"; the bare name when the path
// does not contain it.
std::string settings_candidate_beside(std::string_view program_path);

// The output suffix: DEFAULT_SUFFIX unless the first line holding "EXT=" of
// ./sonlink.ini, or else of the file beside the executable, sets another.
// With `verbose` it reports on standard output what it reads. Never fails.
std::string load_output_suffix(std::string_view program_path, bool verbose);

}  // namespace sonlink
