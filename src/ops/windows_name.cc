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
  constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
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
