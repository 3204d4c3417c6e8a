#include "ops/member_path.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"
#include "io/file.h"
#include "ops/windows_name.h"

namespace sonlink {

MemberPath member_path(std::string_view stored, bool last_component_only) {
  MemberPath result;
  const auto refuse = [&result](NameRefusal why) {
    result.refusal = why;
    return result;
  };
  if (WINDOWS_FILE_NAMES && !is_valid_utf8(stored)) return refuse(NameRefusal::not_utf8);
  std::string name(stored);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') name.erase(0, 2);

  std::vector<std::string_view> parts;
  std::string_view rest = name;
  while (true) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A name that ends in a separator or "." names a directory, not a file.
  if (parts.back().empty() || parts.back() == ".") return refuse(NameRefusal::names_folder);
  if (last_component_only) parts.erase(parts.begin(), parts.end() - 1);

  std::string& path = result.path;
  for (std::string_view part : parts) {
    if (part == "..") {
      if (!path.empty()) {
        path.clear();
        return refuse(NameRefusal::parent_inside);
      }
      result.dropped_parents = true;
      continue;
    }
    if (part.empty() || part == ".") continue;
    std::string component;
    for (char c : part) {
      const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      component += control ? '_' : c;
    }
    // Never a device or a stream of another file.
    if (WINDOWS_FILE_NAMES) {
      std::optional<std::string> fit = windows_file_name(component);
      if (!fit) {
        path.clear();
        return refuse(NameRefusal::no_name);
      }
      component = std::move(*fit);
    }
    if (!path.empty()) path += '/';
    path += component;
  }
  if (path.empty()) return refuse(NameRefusal::no_name);
  return result;
}

std::string numbered_name(std::string_view path, int number) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot <= base) dot = path.size();
  std::string name(path.substr(0, dot));
  name += '~' + std::to_string(number);
  name += path.substr(dot);
  return name;
}

namespace {

// The lower-case letter of the upper-case one `c` (below U+0800), or `c`.
char32_t lower_case(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  // Latin Extended-A pairs each capital with the small letter behind it:
  // on even code points, then on odd ones from U+0139 to U+0148 and from
  // U+0179 to U+017E.
  const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  const bool even_pairs = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
  if ((odd_pairs && c % 2 == 1) || (even_pairs && c % 2 == 0)) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  return c;
}

}  // namespace

std::string folded_name(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Character c = decode_utf8(name, i);
    if (c.length == 1 || c.length == 2) {
      // The letters folded here all lie below U+0800.
      append_utf8(folded, lower_case(c.code));
      i += c.length;
    } else {
      // A longer character, or a byte of none, as it is.
      const std::size_t length = std::max<std::size_t>(c.length, 1);
      folded += name.substr(i, length);
      i += length;
    }
  }
  return folded;
}

}  // namespace sonlink
