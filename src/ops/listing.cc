/*
 * Prints a wrapped file's member names, in verbose mode with numbers, sizes and a total, while
 * walk_index_entries goes through the index. It finishes by ending the run with status 0.
 */
#include "ops/listing.h"

#include "cli/console.h"
#include "cli/run_end.h"

namespace sonlink {

void list_wrapped_file(ExistingIndex& index, const std::string& operand, bool verbose) {
  outf("List of wrapped files in %s:\n", operand.c_str());
  const char* ruler = " --- --------\t--------\n";
  if (verbose) {
    out("  #\tSize\t\tName\n");
    out(ruler);
  } else {
    out("\n");
  }
  walk_index_entries(index, [&](int k, const std::string& name) {
    if (verbose) {
      const int number = k + 1;
      // Pads the number to three columns.
      out(number <= 9 ? "  " : number <= 99 ? " " : "");
      const std::size_t i = static_cast<std::size_t>(k);
      // A size is the distance to the next offset: 100 and 350 give 250. Entry k + 1 must
      // therefore be in `offsets` when member k is shown.
      outf("%d) %lu\t", number,
           static_cast<unsigned long>(index.offsets[i + 1] - index.offsets[i]));
    }
    out(name);
    out("\n");
  });
  if (verbose) {
    out(ruler);
    outf("     %lu\t%d files\n", static_cast<unsigned long>(index.offsets.back()),
         index.member_count);
  } else {
    out("\n");
  }
  end_run(0);
}

}  // namespace sonlink
