#include "ops/split.h"

#include <cerrno>

#include "base/failure.h"
#include "io/copy.h"

namespace sonlink {
namespace {

// Copies the member into the temporary file and closes it, synced.
void write_member(const WrappedFile& wrapped, std::size_t k, const std::string& path,
                  OutputFile& output) {
  const IndexEntry& entry = wrapped.index().entries[k];
  const std::uint64_t size = wrapped.index().member_size(k);
  std::uint32_t crc = 0;
  const CopyResult result = copy_range(wrapped.file, wrapped.member_start(k), size, &output, crc);
  if (result.copied != size) {
    if (result.read_error != 0) fail_system(path, result.read_error);
    fail(path + ": member " + entry.name + " runs past the end of the file\n");
  }
  output.close(true);
}

// Puts the finished temporary file under its real name; without force an
// existing file is never replaced, even one that appeared meanwhile.
bool put_in_place(const std::string& temp_name, const std::string& target, bool force) {
  return force ? rename_replacing(temp_name, target) : rename_no_replace(temp_name, target);
}

MemberOutcome extract_member(const WrappedFile& wrapped, std::size_t k, const std::string& path,
                             const SplitOptions& options, mode_t file_mode) {
  MemberOutcome outcome;
  outcome.size = wrapped.index().member_size(k);
  const std::optional<std::string> name = safe_member_name(wrapped.index().entries[k].name);
  if (!name) {
    outcome.problem = path + ": member with an unsafe name skipped\n";
    return outcome;
  }
  outcome.target = options.directory + "/" + *name;
  if (!options.force && name_exists(outcome.target)) {
    outcome.problem = outcome.target + " exists, not overwritten (use -f)\n";
    return outcome;
  }
  const std::string prefix = options.directory + "/.sonpart-";
  int error_number = 0;
  std::optional<OutputFile> output = OutputFile::create_unique(prefix, file_mode, error_number);
  if (!output) {
    outcome.problem = system_error_text(prefix + "XXXXXX", error_number);
    return outcome;
  }
  const std::string temp_name = output->name();
  try {
    write_member(wrapped, k, path, *output);
  } catch (const Failure& failure) {
    remove_name(temp_name);
    outcome.problem = failure.message;
    return outcome;
  }
  if (!put_in_place(temp_name, outcome.target, options.force)) {
    outcome.problem = system_error_text(outcome.target, errno);
    remove_name(temp_name);
  }
  return outcome;
}

}  // namespace

std::optional<std::string> safe_member_name(std::string_view stored) {
  const std::size_t slash = stored.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? stored : stored.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::string(name);
}

void split_members(const WrappedFile& wrapped, const std::string& path, const SplitOptions& options,
                   const std::function<void(const MemberOutcome&)>& report) {
  const mode_t file_mode = default_file_mode();
  for (std::size_t k = 0; k < wrapped.index().entries.size(); ++k) {
    report(extract_member(wrapped, k, path, options, file_mode));
  }
}

}  // namespace sonlink
