#include "ops/member_path.h"

#include <vector>

#include "io/process.h"
#include "ops/shown_name.h"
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

}  // namespace sonlink
