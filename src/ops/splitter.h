// Cutting a wrapped file back into the files it was made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonlink {

struct SplitOptions {
  std::string directory = ".";  // where the members are written
  bool force = false;           // overwrite existing files; extract despite a bad checksum
};

// The file name a stored member name is written under: its last path
// component (after the last '/' or '\'). Empty, ".", ".." and names holding a
// control character are refused (nullopt).
std::optional<std::string> safe_member_name(std::string_view stored);

// Writes every member of the wrapped file `path` into the directory, each
// through a temporary file that is renamed into place when complete. Reports
// each member on standard output and each problem on standard error; returns
// true when every member was written.
bool split_wrapped_file(const std::string& path, const SplitOptions& options);

}  // namespace sonlink
