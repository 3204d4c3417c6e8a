// Cutting a wrapped file back into the files it was made from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ops/reader.h"

namespace sonlink {

struct SplitOptions {
  std::string directory = ".";  // where the members are written
  bool force = false;           // overwrite existing files; extract despite a bad checksum
};

// What became of one member: written as `target`, or not, for `problem`
// (a message for standard error).
struct MemberOutcome {
  std::string target;
  std::uint64_t size = 0;
  std::optional<std::string> problem;
};

// The file name a stored member name is written under: its last path
// component (after the last '/' or '\'). Empty, ".", ".." and names holding a
// control character are refused (nullopt).
std::optional<std::string> safe_member_name(std::string_view stored);

// Writes every member of `wrapped` (opened as `path`, its index sound) into
// the directory, each through a temporary file that is renamed into place
// when complete, and hands each outcome to `report` in member order.
void split_members(const WrappedFile& wrapped, const std::string& path, const SplitOptions& options,
                   const std::function<void(const MemberOutcome&)>& report);

}  // namespace sonlink
