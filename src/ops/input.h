// The new members of a rezi or an add, as measured before anything is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "copy/input_copies.h"
#include "ops/audio_start.h"
#include "ops/book_layout.h"

namespace sonlink {

// A new member, from its operand on: the command line's look gives the
// name (stored as typed), the file kept open where the process may keep
// every input open (else null, and it is opened again when measured), or
// why it cannot be read; measuring gives the rest.
struct Input : InputSource {
  std::optional<Failure> failure;  // why the operand cannot be read
  AudioStart audio;
  std::optional<MemberInfo> book;  // read for a book
  bool wrapped = false;            // a wrapped file itself
};

// Whether a run may keep `count` inputs open at once, beside the descriptors
// open already and those it needs besides.
bool may_keep_inputs_open(std::size_t count);

std::vector<std::string> names_of(const std::vector<Input>& inputs);

// Appends the inputs, measured for a book, to its members (their book
// information moved there); a picture among them is refused.
void append_book_members(std::vector<Input>& inputs, std::vector<BookMember>& members);

// The .mp3 files (the suffix in any case) below the folder `folder`, each
// named by its path from there, in natural order with every folder's
// folders before its files; names that begin with "." are left out, and
// links to folders are not followed. An unreadable folder fails.
std::vector<std::string> mp3_files_below(const std::string& folder);

// What measuring reads of each input beyond its length and audio start.
enum class BookInfo {
  none,
  without_cover,
  first_cover,  // the first input's cover too
};

// The note for each input that is a wrapped file itself: it becomes one
// member as any other file does.
void note_wrapped_inputs(const std::vector<Input>& inputs);

// Measures each input and looks for its audio, in the file opened when the
// operands were looked at (kept open for the copy), or else in one opened
// now and closed again; every failure throws, the first operand's first.
std::vector<Input> measure_inputs(std::vector<Input> inputs, BookInfo book = BookInfo::none);

}  // namespace sonlink
