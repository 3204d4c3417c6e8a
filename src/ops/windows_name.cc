#include "ops/windows_name.h"

#include <algorithm>
#include <array>

namespace sonlink {
namespace {

bool is_device_name(std::string_view name) {
  // The device is named by the part before the first dot, blanks at its end ignored.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  std::string upper(base);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",    "AUX",
                                                     "NUL", "CONIN$", "CONOUT$"};
  if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // A digit from 1 to 9, or a superscript one, two or three (UTF-8).
  constexpr std::array<std::string_view, 3> superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
         std::find(superscripts.begin(), superscripts.end(), number) != superscripts.end();
}

}  // namespace

std::optional<std::string> windows_file_name(std::string_view name) {
  std::string fit(name);
  for (char& c : fit) {
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
  while (!fit.empty() && (fit.back() == '.' || fit.back() == ' '))
    fit.pop_back();
  if (fit.empty()) return std::nullopt;
  if (is_device_name(fit)) fit.insert(0, 1, '_');
  return fit;
}

}  // namespace sonlink
