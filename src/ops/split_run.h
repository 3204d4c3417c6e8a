// sonpart's split of a wrapped file as its console shows it: the file read
// and checked, and a line for each member. The command line and the browser
// page both split through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ops/reader.h"
#include "ops/split.h"

namespace sonlink {

inline constexpr std::string_view SONPART_PREFIX = "sonpart: ";

// Reads and checks `path` for a split: a bad checksum refuses it unless a
// rescue goes on (with a warning), and so does a file cut short unless a
// rescue takes what lies inside it, or a chosen number that it lacks.
// nullopt, after the reason and "PATH: not split" on standard error, when
// the file is refused.
std::optional<WrappedFile> read_for_split(const std::string& path, const SplitOptions& options);

// Reports that print each member's line as sonpart does; `all_written`
// turns false at a member that was not written.
SplitReports console_split_reports(bool& all_written);

}  // namespace sonlink
