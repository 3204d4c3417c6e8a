/*
 * Orders paths in two layers: a character walk compares single names, and a component walk applies
 * it folder by folder until a pair differs. Components that compare equal, such as "1" and "01",
 * pass the decision on to the next pair. The search for a list sorted as text combines this path
 * order with a plain character comparison of neighbours. The component views point into the
 * caller's strings, and no state is kept between calls.
 */
#include "ops/natural_order.h"

#include <algorithm>

#include "base/unicode.h"
#include "io/file.h"

namespace sonlink {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The cast makes bytes from 0x80 up sort behind ASCII even where char is signed.
unsigned char folded(char c, bool fold_case) {
  return static_cast<unsigned char>(fold_case ? ascii_lower(c) : c);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // The extra pass at path.size() closes the last part. Empty parts are kept: "" gives one,
    // "a//b" gives three.
    if (i == path.size() || is_path_separator(path[i])) {
      parts.push_back(path.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return parts;
}

}  // namespace

int compare_natural_names(std::string_view a, std::string_view b, bool fold_case) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // The values of the two runs: leading zeros dropped, then the longer
      // run is the larger number, else the first digit that differs decides.
      while (i < a.size() && a[i] == '0')
        ++i;
      while (j < b.size() && b[j] == '0')
        ++j;
      std::size_t a_end = i, b_end = j;
      while (a_end < a.size() && is_digit(a[a_end]))
        ++a_end;
      while (b_end < b.size() && is_digit(b[b_end]))
        ++b_end;
      // No run is converted to a number, so long ones cannot overflow: "2" against "10" is one
      // digit against two, giving -1.
      if (a_end - i != b_end - j) return a_end - i < b_end - j ? -1 : 1;
      const int digits = a.substr(i, a_end - i).compare(b.substr(j, b_end - j));
      if (digits != 0) return digits;
      i = a_end;
      j = b_end;
      continue;
    }
    const unsigned char x = folded(a[i], fold_case), y = folded(b[j], fold_case);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool natural_less(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> x = components(a), y = components(b);
  for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) {
    const int order = compare_natural_names(x[k], y[k], WINDOWS_FILE_NAMES);
    if (order == 0) continue;
    // A folder comes before the files beside it.
    const bool x_folder = k + 1 < x.size(), y_folder = k + 1 < y.size();
    if (x_folder != y_folder) return x_folder;
    return order < 0;
  }
  // The shared components were equal, so the shorter path comes first: "CD" before "CD/1.mp3".
  return x.size() < y.size();
}

std::optional<std::size_t> first_out_of_natural_order(const std::vector<std::string>& names) {
  // `a` before `b` as text, decided by a digit: there a text order and the
  // natural one can disagree.
  const auto text_order_by_digit = [](std::string_view a, std::string_view b) {
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end(), [](char p, char q) {
      return folded(p, WINDOWS_FILE_NAMES) == folded(q, WINDOWS_FILE_NAMES);
    });
    return x != a.end() && y != b.end() && is_digit(*x) && is_digit(*y) && *x < *y;
  };
  for (std::size_t k = 0; k + 1 < names.size(); ++k) {
    // For "Track 10", "Track 2" the first difference is '1' against '2', yet natural order wants
    // them swapped, so k is returned.
    if (natural_less(names[k + 1], names[k]) && text_order_by_digit(names[k], names[k + 1]))
      return k;
  }
  return std::nullopt;
}

}  // namespace sonlink
