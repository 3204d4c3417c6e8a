/*
 * Works out what to do with files dropped onto the program, purely from the text of their paths,
 * and holds the console window open at the end. are_dropped_files recognises such a run;
 * folder_beside and dropped_rezi then derive folders and names without touching the disk. All of
 * them accept both slash and backslash as separators.
 */
#include "cli/explorer.h"

#include <algorithm>

#include "base/console.h"
#include "base/failure.h"
#include "base/unicode.h"
#include "ops/natural_order.h"
#include "platform/process.h"

namespace sonlink {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The length of the root of a full path: "D:\" or "\\server\share\"; 0 for
// any other name.
std::size_t root_length(std::string_view path) {
  // A drive letter needs the separator too: "D:a.mp3" is relative to the drive's current folder
  // and has no root here.
  const bool letter = path.size() >= 3 &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (letter && path[1] == ':' && is_separator(path[2])) return 3;
  if (path.size() < 5 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
  const auto separator = [&path](std::size_t from) {
    const auto at =
        std::find_if(path.begin() + static_cast<std::ptrdiff_t>(from), path.end(), is_separator);
    return static_cast<std::size_t>(at - path.begin());
  };
  // For "\\nas\music\a.mp3" server_end is 5 and share_end 11, so the root has 12 characters. An
  // empty server or share, or a share without a closing separator, gives 0.
  const std::size_t server_end = separator(2);
  if (server_end == 2 || server_end >= path.size()) return 0;
  const std::size_t share_end = separator(server_end + 1);
  if (share_end == server_end + 1 || share_end >= path.size()) return 0;
  return share_end + 1;
}

// The parts of a path behind its root, empty ones left out.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (!is_separator(c)) {
      part.push_back(c);
    } else if (!part.empty()) {
      parts.push_back(std::move(part));
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The name without its extension; empty when it has none.
std::string_view without_extension(std::string_view name) {
  // A dot at the very start begins no extension, so ".mp3" yields empty, while "a.b.mp3" yields
  // "a.b".
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(0, dot);
}

}  // namespace

// A bare root such as "D:\" is refused as well, because it names no file. One operand that fails
// the test is enough for false.
bool are_dropped_files(int argc, char** argv) {
  if (argc < 2) return false;
  return std::all_of(argv + 1, argv + argc, [](const char* operand) {
    const std::string_view path(operand);
    return root_length(path) > 0 && root_length(path) < path.size();
  });
}

std::string folder_beside(std::string_view path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), is_separator);
  const std::size_t name_start = static_cast<std::size_t>(path.rend() - last);
  const std::string_view name = path.substr(name_start);
  const std::string_view stem = without_extension(name);
  std::string folder(path.substr(0, name_start));
  // Without an extension to drop, the folder would get the file's own path, so a suffix keeps the
  // two apart.
  if (stem.empty()) return folder.append(name).append("_parts");
  return folder.append(stem);
}

std::optional<DroppedRezi> dropped_rezi(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  const std::string_view root = std::string_view(paths[0]).substr(0, root_length(paths[0]));
  std::vector<std::vector<std::string>> parts;
  for (const std::string& path : paths) {
    const std::size_t length = root_length(path);
    if (length == 0 || !equal_ignoring_ascii_case(std::string_view(path).substr(0, length), root))
      return std::nullopt;
    parts.push_back(components(std::string_view(path).substr(length)));
    if (parts.back().empty()) return std::nullopt;
  }
  // The folders that every file lies in: all but a file's own name.
  std::size_t common = parts[0].size() - 1;
  // common can only shrink, and the test on k + 1 keeps a file's own name out of it. For
  // "D:\Books\CD1\1.mp3" and "D:\Books\CD2\1.mp3" it goes from 2 to 1: the folder is "D:\Books",
  // the names start at CD1 and CD2, and the output is "Books".
  for (const std::vector<std::string>& file : parts) {
    std::size_t k = 0;
    while (k < common && k + 1 < file.size() && equal_ignoring_ascii_case(file[k], parts[0][k]))
      ++k;
    common = k;
  }
  DroppedRezi rezi;
  rezi.folder = std::string(root);
  // The root already ends in a separator, so the first part gets none in front.
  for (std::size_t k = 0; k < common; ++k)
    rezi.folder.append(k == 0 ? "" : "\\").append(parts[0][k]);
  for (const std::vector<std::string>& file : parts) {
    std::string name;
    for (std::size_t k = common; k < file.size(); ++k)
      name.append(k == common ? "" : "\\").append(file[k]);
    rezi.names.push_back(std::move(name));
  }
  std::stable_sort(rezi.names.begin(), rezi.names.end(),
                   [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  if (common > 0) {
    rezi.output = parts[0][common - 1];
  } else {
    // At a root: the first name's folder, or the file itself, names the output.
    const std::string_view first =
        std::string_view(rezi.names[0]).substr(0, rezi.names[0].find('\\'));
    const std::string_view stem = without_extension(first);
    rezi.output = std::string(stem.empty() ? first : stem);
  }
  return rezi;
}

void hold_window() {
  // Input typed during the run is dropped first, so that an earlier Enter does not close the
  // window at once.
  platform::discard_console_input();
  try {
    out(CLOSE_PROMPT);
    out_flush();
  } catch (const Failure&) {
    return;  // nothing to read there; the failure was reported before
  }
  platform::wait_for_enter();
}

}  // namespace sonlink
