/*
 * Tests for and strips the ".mp3" suffix and the directory part of a name; the views returned
 * point into the caller's string, which must outlive them.
 */
#include "ops/file_names.h"

#include <algorithm>

#include "base/unicode.h"

namespace sonlink {

namespace {

constexpr std::string_view MP3_SUFFIX = ".mp3";

}  // namespace

bool has_mp3_suffix(std::string_view name, LetterCase letters) {
  // A bare ".mp3" does not count, so stripping cannot leave an empty name.
  if (name.size() <= MP3_SUFFIX.size()) return false;
  const std::string_view suffix = name.substr(name.size() - MP3_SUFFIX.size());
  if (letters == LetterCase::exact) return suffix == MP3_SUFFIX;
  return std::equal(suffix.begin(), suffix.end(), MP3_SUFFIX.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

std::string_view without_mp3_suffix(std::string_view name, LetterCase letters) {
  return has_mp3_suffix(name, letters) ? name.substr(0, name.size() - MP3_SUFFIX.size()) : name;
}

std::string_view without_directory(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  // A name that ends in a separator gives an empty view.
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace sonlink
