// Names of the files this program joins: their ".mp3" suffix and the name
// behind the directory part.
#pragma once

#include <string_view>

namespace sonlink {

// Whether the letters of ".mp3" must match in case: the name an output is
// formed from and a member's name must hold ".mp3" itself; a folder's
// files, or the title an output name gives, may say ".MP3" too.
enum class LetterCase { exact, any };

// True when `name` ends in ".mp3" and holds more than that.
bool has_mp3_suffix(std::string_view name, LetterCase letters);

// `name` without the ".mp3" suffix that has_mp3_suffix finds; all of `name`
// where it finds none.
std::string_view without_mp3_suffix(std::string_view name, LetterCase letters);

// What follows the last '/' or '\\' of `name`, all of it where there is
// neither: both separate, as in the names sonpart gives members back under.
std::string_view without_directory(std::string_view name);

}  // namespace sonlink
