/*
 * Gathers what a book's tag can take from its surroundings: a cover picture, an album name the
 * members share, and a title from the output name. A named cover and one found beside a member
 * both pass through front_cover_in, which judges the bytes; an unsuitable named file fails, while
 * an unsuitable found one only gives way to the next candidate. The album helpers work on views
 * into the caller's string and shorten them in place, so the order in which pieces are taken is
 * the grammar they accept.
 */
#include "ops/book_texts.h"

#include <algorithm>
#include <array>

#include "base/failure.h"
#include "base/unicode.h"
#include "io/file.h"
#include "ops/file_names.h"
#include "ops/output_name.h"

namespace sonlink {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes a run of digits from the front of `text`; false when there is none.
bool take_number(std::string_view& text) {
  // The value is not computed, so a long run of digits cannot overflow.
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n]))
    ++n;
  text.remove_prefix(n);
  return n > 0;
}

// On a mismatch `text` stays as it was, so callers can try one alternative after another or ignore
// the result for an optional piece.
bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size() ||
      !equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix))
    return false;
  text.remove_prefix(prefix.size());
  return true;
}

// "CD 1", "Disc 2", "disk3", "Part 3", "CD 1 of 2", "CD 1/2": the whole of `text`.
bool is_disc_marker(std::string_view text) {
  bool keyword = false;
  // The || stops taking after the first word that matches, so at most one keyword is consumed.
  for (std::string_view word : {"cd", "disc", "disk", "part"})
    keyword = keyword || take_prefix(text, word);
  if (!keyword) return false;
  // Both are optional but in this order: "Disc. 2" passes, "Disc .2" does not.
  take_prefix(text, ".");
  take_prefix(text, " ");
  if (!take_number(text)) return false;
  if (take_prefix(text, "/") || take_prefix(text, " of ")) {
    if (!take_number(text)) return false;
  }
  // Anything left over makes it no marker, so "Part 3 Live" keeps its number.
  return text.empty();
}

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty()) {
    // These separators are ASCII, so they cannot match a byte inside a longer UTF-8 character; the
    // en dash has to go as its three bytes together.
    if (std::string_view(" -_,:;").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
    } else if (text.ends_with("\xE2\x80\x93")) {  // an en dash
      text.remove_suffix(3);
    } else {
      break;
    }
  }
  return text;
}

// The album without a disc or part number at its end.
std::string_view without_disc_number(std::string_view album) {
  while (album.ends_with(' '))
    album.remove_suffix(1);
  if (album.ends_with(')') || album.ends_with(']')) {
    // For "Saga (CD 1)", 11 bytes long, `open` is 5 and the 4 bytes from 6 on are "CD 1"; what
    // stays is "Saga ", trimmed to "Saga". An album that is nothing but "(CD 1)" is kept, as
    // `open` must be above 0.
    const std::size_t open = album.find_last_of(album.back() == ')' ? '(' : '[');
    if (open != std::string_view::npos && open > 0 &&
        is_disc_marker(album.substr(open + 1, album.size() - open - 2))) {
      return without_trailing_separators(album.substr(0, open));
    }
    return album;
  }
  // A marker counts only behind a separator, so "ABCD 1" is not cut at its "CD". In "Saga - Disc
  // 2" the first match is at 7, and trimming "Saga - " leaves "Saga".
  for (std::size_t p = 1; p < album.size(); ++p) {
    if (std::string_view(" -_,:").find(album[p - 1]) == std::string_view::npos) continue;
    if (is_disc_marker(album.substr(p))) return without_trailing_separators(album.substr(0, p));
  }
  return album;
}

std::vector<std::uint8_t> read_whole(const File& file) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.length()));
  std::size_t done = 0;
  // A read may return less than asked for, so reading goes on until the length taken at the start
  // is reached. A read of nothing means the file ended early, and the buffer is then cut to what
  // came.
  while (done < bytes.size()) {
    const ReadResult got = file.read_at(done, bytes.data() + done, bytes.size() - done);
    if (got.error != 0) fail_system(file.name(), got.error);
    if (got.size == 0) break;
    done += got.size;
  }
  bytes.resize(done);
  return bytes;
}

// The file as a front cover, where it is a JPEG or PNG picture.
std::optional<Id3Picture> front_cover_in(const File& file) {
  Id3Picture picture;
  picture.data = read_whole(file);
  picture.mime = picture_mime_of(picture.data);
  if (picture.mime.empty()) return std::nullopt;
  // The ID3v2 picture type for a front cover.
  picture.type = 3;
  return picture;
}

}  // namespace

void refuse_book_choices_without_book(const BookChoices& choices) {
  if (!choices.any()) return;
  fail(
      "Error: --title, --artist and --cover are for books: join with -c, or add with -ac to make "
      "a plain file a book!\n");
}

void refuse_picture_as_input(const std::string& name, bool picture) {
  if (!picture) return;
  fail("Error: " + name +
       " is a picture, not MP3 audio; to make it the book's cover, give it as --cover " + name +
       "!\n");
}

Id3Picture read_cover_file(const std::string& name) {
  const File file = File::open_regular(name);
  // Checked before the file is read into memory; exactly 16 MiB still passes.
  if (file.length() > MAX_COVER_SIZE) {
    fail("Error: " + name + " is too large for a cover (at most 16 MiB)!\n");
  }
  std::optional<Id3Picture> picture = front_cover_in(file);
  if (!picture) fail("Error: " + name + " is not a JPEG or PNG picture!\n");
  return std::move(*picture);
}

std::optional<Id3Picture> cover_beside(const std::string& member) {
  const std::string folder = directory_prefix(member);
  // A member named without a folder is looked up in the current directory, while `folder` stays
  // empty so that the names opened below have no prefix.
  const DirectoryListing listing = read_directory(folder.empty() ? "." : folder);
  // A cover found this way is optional, so an unreadable folder means none instead of a failure.
  if (listing.failure) return std::nullopt;
  // cover before folder before front; within each, by name.
  constexpr std::array<std::string_view, 3> STEMS{"cover", "folder", "front"};
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const DirectoryEntry& entry : listing.entries) {
    if (entry.directory) continue;
    // The last dot splits the name: "cover.old.jpg" has the stem "cover.old" and does not match.
    const std::size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view stem = std::string_view(entry.name).substr(0, dot);
    const std::string_view extension = std::string_view(entry.name).substr(dot + 1);
    if (!equal_ignoring_ascii_case(extension, "jpg") &&
        !equal_ignoring_ascii_case(extension, "jpeg") &&
        !equal_ignoring_ascii_case(extension, "png"))
      continue;
    for (std::size_t k = 0; k < STEMS.size(); ++k) {
      if (equal_ignoring_ascii_case(stem, STEMS[k])) found.emplace_back(k, entry.name);
    }
  }
  // Pairs compare by rank, then by name, so the choice does not depend on the order of the
  // listing: cover.jpg, cover.png, Folder.png.
  std::sort(found.begin(), found.end());
  for (const auto& [rank, name] : found) {
    const std::optional<File> file = File::open_regular_if_there(folder + name);
    if (!file || file->length() > MAX_COVER_SIZE) continue;
    if (std::optional<Id3Picture> picture = front_cover_in(*file)) return picture;
  }
  return std::nullopt;
}

std::string shared_album(const std::vector<std::string>& albums) {
  if (albums.empty() || albums.front().empty()) return {};
  // Albums that are all equal are returned whole, even with a disc number at the end.
  if (std::all_of(albums.begin(), albums.end(),
                  [&](const std::string& album) { return album == albums.front(); }))
    return albums.front();
  const std::string_view base = without_disc_number(albums.front());
  if (base.empty()) return {};
  // "Saga (CD 1)", "Saga - Disc 2" and plain "Saga" agree on "Saga". The comparison minds case,
  // and an empty album cannot match since `base` is not empty here.
  for (const std::string& album : albums) {
    if (without_disc_number(album) != base) return {};
  }
  return std::string(base);
}

std::string title_from_output_name(std::string_view output_name, std::string_view suffix) {
  std::string_view name = without_directory(output_name);
  // The suffix must leave something in front of it, or the title would be empty. With the suffix
  // "_all.mp3", "out/Saga_all.mp3" gives "Saga"; with one that does not match, it gives
  // "Saga_all".
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  } else {
    name = without_mp3_suffix(name, LetterCase::any);
  }
  return std::string(name);
}

}  // namespace sonlink
