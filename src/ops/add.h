// Adding files to an existing wrapped file: the old index decoded, the new
// members appended, the old members moved behind the grown block, and the
// merged file written as a temporary file that then replaces the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/index.h"
#include "ops/book_texts.h"
#include "ops/input.h"

namespace sonlink {

struct AddSettings {
  std::string wrapped_path;   // OUTPUTFILE as typed
  std::string suffix;         // the marker of wrapped files' names
  std::vector<Input> inputs;  // the new members, in operand order
  // Make a plain file a book (-c); a book stays one.
  bool make_book = false;
  // A book's texts and cover given anew; the rest of its header tag stays.
  BookChoices book;
};

// The size B of the merged block: the old first offset grown by the new
// names, plus the checksum field a format-0 block lacks. Fails when the old
// first member does not follow its block.
std::uint32_t merged_block_size(const Index& old, const std::vector<std::string>& new_names);

// Runs the whole add and prints the final message. Failures throw; the old
// file is only ever replaced whole, by one rename.
void add_files(const AddSettings& settings);

}  // namespace sonlink
