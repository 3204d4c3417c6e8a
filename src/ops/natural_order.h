// Natural order of file names: runs of digits compare by their value
// ("Track 2" before "Track 10"), paths compare folder by folder, a folder
// before the files beside it, and letters compare as the platform's file
// names do (case folded on Windows only).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonlink {

// Below 0, 0 or above 0 as `a` comes before, with, or after `b`: one name,
// no separators. `fold_case` compares ASCII letters without their case.
int compare_natural_names(std::string_view a, std::string_view b, bool fold_case);

// True when the path `a` comes before the path `b` in natural order.
bool natural_less(std::string_view a, std::string_view b);

// The first name of `names` that comes after the one behind it in natural
// order although it comes before it as text, the first digit where they
// differ deciding: where a list sorted as text puts "Track 10" before
// "Track 2". Names put in an order of their own ("intro.mp3" before
// "01.mp3", "id3v2.mp3" before "id3v1.mp3") are not looked at.
std::optional<std::size_t> first_out_of_natural_order(const std::vector<std::string>& names);

}  // namespace sonlink
