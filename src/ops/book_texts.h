// The texts and cover of a book (a wrapped file made for players): as the
// command line sets them, or else as the members and the files beside them
// suggest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/id3.h"

namespace sonlink {

// What --title, --artist and --cover set.
struct BookChoices {
  std::optional<std::string> title, artist;
  std::optional<std::string> cover;  // a picture file's name

  bool any() const { return title || artist || cover; }
};

// What the book's header tag gets. Empty texts: the template's (or, with
// `kept`, none given anew).
struct BookTexts {
  std::string title, artist;
  std::optional<Id3Picture> cover;
  std::optional<Id3Frames> kept;  // an earlier header tag's frames that stay
};

// Fails unless a book is being made: the texts and cover are a book's.
void refuse_book_choices_without_book(const BookChoices& choices);

// Fails when an input `name` whose first bytes are `head` is a picture.
void refuse_picture_as_input(const std::string& name, bool picture);

// The picture file `name` as a front cover: JPEG or PNG by its bytes, at
// most MAX_COVER_SIZE bytes; anything else fails.
constexpr std::uint64_t MAX_COVER_SIZE = std::uint64_t{16} * 1024 * 1024;
Id3Picture read_cover_file(const std::string& name);

// A picture named cover, folder or front (.jpg, .jpeg or .png, any case)
// in the folder of `member` (a path as given), if one is there.
std::optional<Id3Picture> cover_beside(const std::string& member);

// The album that `albums` share, or where they differ only by a disc or
// part number at their end (" (CD 1)", " - Disc 2", " Part 3", " CD1") the
// part they share; empty when they do not agree or one has none.
std::string shared_album(const std::vector<std::string>& albums);

// The name of the output file `output_name` without its folder and its
// `suffix` (else a final ".mp3"): the book's title when nothing else gives one.
std::string title_from_output_name(std::string_view output_name, std::string_view suffix);

}  // namespace sonlink
