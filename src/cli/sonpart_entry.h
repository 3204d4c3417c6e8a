// The splitter's entry: sonpart [-f] [-d DIR] WRAPPEDFILE...
#pragma once

namespace sonlink {

// Runs sonpart; returns 0 when every member of every file was written, else 1.
int run_sonpart(int argc, char** argv);

}  // namespace sonlink
