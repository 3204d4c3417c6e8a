#include "ops/list.h"

#include "base/console.h"
#include "base/shown_name.h"

namespace sonlink {
namespace {

// Member numbers stand right-aligned in three columns.
const char* number_padding(int number) {
  return number <= 9 ? "  " : number <= 99 ? " " : "";
}

}  // namespace

void list_wrapped_file(const WrappedFile& wrapped, bool verbose) {
  const Index& index = wrapped.index();
  outf("List of wrapped files in %s:\n", name_on_stdout(wrapped.path).c_str());
  const char* ruler = " --- --------\t--------\n";
  if (verbose) {
    out("  #\tSize\t\tName\n");
    out(ruler);
  } else {
    out("\n");
  }
  for (std::size_t k = 0; k < index.entries.size(); ++k) {
    if (verbose) {
      const int number = static_cast<int>(k) + 1;
      out(number_padding(number));
      outf("%d) %lu\t", number, static_cast<unsigned long>(index.member_size(k)));
    }
    out(name_on_stdout(index.entries[k].name));
    // A member whose own checksum fails is marked behind its name.
    if (verbose && wrapped.member_check(k) == MemberCheck::bad) out("\t(bad checksum)");
    out("\n");
  }
  if (!wrapped.decoded.damage.empty()) {
    // The padding of the member being read when the damage showed.
    if (verbose) out(number_padding(index.member_count() + 1));
    wrapped.require_sound();
  }
  if (verbose) {
    out(ruler);
    outf("     %lu\t%d files\n", static_cast<unsigned long>(index.end_offset),
         index.member_count());
  } else {
    out("\n");
  }
}

}  // namespace sonlink
