// The listing of a wrapped file's members (-l, and -lv with sizes).
#pragma once

#include <string>

#include "ops/reader.h"

namespace sonlink {

// Prints the listing to standard output and ends the run with status 0.
[[noreturn]] void list_wrapped_file(ExistingIndex& index, const std::string& operand, bool verbose);

}  // namespace sonlink
