// The rezi mode (the default): files joined into a new wrapped file.
#pragma once

#include <string>
#include <vector>

#include "ops/book_texts.h"
#include "ops/input.h"

namespace sonlink {

struct ReziSettings {
  std::string output_operand;  // OUTPUTFILE as typed
  std::string suffix;          // marks the output name
  std::vector<Input> inputs;   // the members, in operand order
  bool make_book = false;      // a book (-c)
  BookChoices book;            // the book's texts and cover, where given
};

// Measures the inputs, names the output (asking before it overwrites a file),
// writes the wrapped file beside it under a temporary name, renames it into
// place when it is complete and prints the final message. Failures throw,
// leaving an old output as it was.
void rezi_files(const ReziSettings& settings);

}  // namespace sonlink
