/*
 * Turns operands into measured members: a folder is expanded into a list of file names, and each
 * input then gets its length, identity, audio start and, for a book, its member information.
 * Measuring has to come first, since append_book_members and note_wrapped_inputs read what it
 * fills in.
 */
#include "ops/input.h"

#include <algorithm>
#include <memory>

#include "base/console.h"
#include "base/failure.h"
#include "io/file.h"
#include "ops/file_names.h"
#include "ops/natural_order.h"
#include "ops/reader.h"

namespace sonlink {
namespace {

// Descriptors a run needs besides its inputs and those open when it looks:
// the output, the file it replaces, the wrapped file and its lock, the
// directory's lock, and some to spare.
constexpr std::uint64_t OTHER_DESCRIPTORS = 13;

// Recurses depth first and appends to the one list `files`, so the order of the calls is the order
// of the result.
void add_mp3_files_below(const std::string& folder, std::vector<std::string>& files) {
  DirectoryListing listing = read_directory(folder);
  if (listing.failure) throw *listing.failure;
  std::vector<DirectoryEntry>& entries = listing.entries;
  const bool ends_in_separator = !folder.empty() && is_path_separator(folder.back());
  const std::string prefix = ends_in_separator ? folder : folder + PATH_SEPARATOR;
  // Folders stay whatever their suffix, while a leading dot drops files and folders alike, and
  // with a folder all that is below it.
  std::erase_if(entries, [](const DirectoryEntry& entry) {
    return entry.name.starts_with('.') ||
           (!entry.directory && !has_mp3_suffix(entry.name, LetterCase::any));
  });
  // Folders first, each in natural order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirectoryEntry& a, const DirectoryEntry& b) {
                     if (a.directory != b.directory) return a.directory;
                     const int order = compare_natural_names(a.name, b.name, WINDOWS_FILE_NAMES);
                     // Names that differ but compare equal in natural order fall back to plain
                     // comparison, so the result does not depend on the order of the listing.
                     return order != 0 ? order < 0 : a.name < b.name;
                   });
  for (const DirectoryEntry& entry : entries) {
    if (entry.directory) {
      add_mp3_files_below(prefix + entry.name, files);
    } else {
      files.push_back(prefix + entry.name);
    }
  }
}

}  // namespace

std::vector<std::string> mp3_files_below(const std::string& folder) {
  std::vector<std::string> files;
  add_mp3_files_below(folder, files);
  return files;
}

bool may_keep_inputs_open(std::size_t count) {
  // With 20 descriptors free, 7 inputs may stay open and 8 may not.
  return count + OTHER_DESCRIPTORS <= free_descriptors();
}

std::vector<std::string> names_of(const std::vector<Input>& inputs) {
  std::vector<std::string> names;
  names.reserve(inputs.size());
  for (const Input& input : inputs)
    names.push_back(input.name);
  return names;
}

void append_book_members(std::vector<Input>& inputs, std::vector<BookMember>& members) {
  for (Input& input : inputs) {
    // Needs inputs measured with a BookInfo other than none, as `book` is dereferenced unchecked.
    // The information is moved out on the next line, so `input.book` must not be read for its
    // contents afterwards.
    refuse_picture_as_input(input.name, input.book->picture);
    members.push_back(BookMember{input.name, input.length, std::move(*input.book)});
  }
}

void note_wrapped_inputs(const std::vector<Input>& inputs) {
  for (const Input& input : inputs) {
    if (input.wrapped)
      err("Note: " + input.name + " is a wrapped file; it is joined as one member\n");
  }
}

std::vector<Input> measure_inputs(std::vector<Input> inputs, BookInfo book) {
  for (Input& input : inputs) {
    if (input.failure) throw *input.failure;
    // An input not kept open is measured in a file opened now and closed again.
    std::shared_ptr<const File> in =
        input.file ? input.file : std::make_shared<const File>(File::open_regular(input.name));
    input.length = in->length();
    input.id = in->id();
    const MemberBytes bytes{in.get(), 0, input.length};
    input.audio = find_audio_start(bytes);
    input.wrapped = holds_wrapped_index(bytes);
    if (book != BookInfo::none) {
      // Compared by address, so only the first element is asked for its cover, even if the same
      // name is given again.
      const bool cover = book == BookInfo::first_cover && &input == &inputs.front();
      input.book = read_member_info(bytes, input.audio, cover);
    }
  }
  return inputs;
}

}  // namespace sonlink
