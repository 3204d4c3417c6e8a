// Cutting a wrapped file back into the files it was made from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/reader.h"

namespace sonlink {

struct SplitOptions {
  std::string directory = ".";       // where the members are written
  bool force = false;                // overwrite existing files; extract despite a bad checksum
  bool last_component_only = false;  // drop the stored directory parts (-j)
};

// Files no member may replace, with or without force: the wrapped files of
// the run and every member written so far.
struct TakenFiles {
  std::vector<FileId> ids;
  bool contains(const std::string& name) const;
};

// What became of one member: written as `target`, or not, for `problem`
// (a message for standard error).
struct MemberOutcome {
  std::string target;
  std::string taken;  // when not empty: the target it was meant for, which was taken
  std::uint64_t size = 0;
  std::optional<std::string> problem;
};

// Writes every member of `wrapped` (opened as `path`, its index sound) into
// the directory under its stored relative path (see member_path), each
// through a temporary file that is renamed into place when complete, and
// hands each outcome to `report` in member order. A target in `taken` makes
// the member take the first free numbered name (see numbered_name); what is
// written is added to `taken`.
void split_members(const WrappedFile& wrapped, const std::string& path, const SplitOptions& options,
                   TakenFiles& taken, const std::function<void(const MemberOutcome&)>& report);

}  // namespace sonlink
