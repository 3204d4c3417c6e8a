// The listing of a wrapped file's members (-l, and -lv with sizes).
#pragma once

#include "ops/reader.h"

namespace sonlink {

// Prints the listing to standard output, headed by the file's path. A
// damaged index fails after the members in front of the damage were listed.
void list_wrapped_file(const WrappedFile& wrapped, bool verbose);

}  // namespace sonlink
