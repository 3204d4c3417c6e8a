#include "ops/split.h"

#include <algorithm>
#include <cerrno>

#include "base/failure.h"
#include "copy/copy.h"
#include "ops/member_path.h"

namespace sonlink {
namespace {

// Copies the member into the temporary file and closes it, synced.
void write_member(const WrappedFile& wrapped, std::size_t k, const std::string& path,
                  OutputFile& output) {
  const IndexEntry& entry = wrapped.index().entries[k];
  const std::uint64_t size = wrapped.index().member_size(k);
  std::uint32_t crc = 0;
  prepare_output(output, size);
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

// The free name a member takes when its target is taken: the first numbered
// name under which nothing stands.
std::string first_free_numbered_name(const std::string& target) {
  int number = 2;
  while (name_exists(numbered_name(target, number)))
    ++number;
  return numbered_name(target, number);
}

// The directory part a member goes under: a component that a file (not a
// directory) already holds takes its first numbered name that is free or a
// directory, so that the member still comes back.
std::string free_directory_part(const std::string& base, const std::string& parents) {
  std::string result, path = base;
  for (std::size_t start = 0; start < parents.size();) {
    std::size_t slash = parents.find('/', start);
    if (slash == std::string::npos) slash = parents.size();
    std::string candidate = path + "/" + parents.substr(start, slash - start);
    if (directory_status(candidate) < 0) {
      int number = 2;
      while (directory_status(numbered_name(candidate, number)) < 0)
        ++number;
      candidate = numbered_name(candidate, number);
    }
    if (!result.empty()) result += '/';
    result.append(candidate, path.size() + 1);
    path = std::move(candidate);
    start = slash + 1;
  }
  return result;
}

MemberOutcome extract_member(const WrappedFile& wrapped, std::size_t k, const std::string& path,
                             const SplitOptions& options, TakenFiles& taken, mode_t file_mode) {
  MemberOutcome outcome;
  outcome.size = wrapped.index().member_size(k);
  const std::optional<std::string> relative =
      member_path(wrapped.index().entries[k].name, options.last_component_only);
  if (!relative) {
    outcome.problem = path + ": member with an unsafe name skipped\n";
    return outcome;
  }
  std::string placed = *relative;
  bool replace = options.force;
  const std::size_t slash = placed.rfind('/');
  if (slash != std::string::npos) {
    const std::string parents = free_directory_part(options.directory, placed.substr(0, slash));
    if (parents.size() != slash) {
      outcome.taken = options.directory + "/" + placed;
      placed = parents + placed.substr(slash);
      replace = false;  // a numbered name never replaces anything
    }
    std::string problem = make_directories(options.directory, parents);
    if (!problem.empty()) {
      outcome.problem = std::move(problem);
      return outcome;
    }
  }
  outcome.target = options.directory + "/" + placed;
  // A directory there (one this run made for another member's path, say)
  // can never be replaced by a file either.
  if (taken.contains(outcome.target) || directory_status(outcome.target) == 0) {
    if (outcome.taken.empty()) outcome.taken = outcome.target;
    outcome.target = first_free_numbered_name(outcome.target);
    replace = false;  // a numbered name never replaces anything
  }
  if (!replace && name_exists(outcome.target)) {
    outcome.problem = outcome.target + " exists, not overwritten (use -f)\n";
    return outcome;
  }
  // The temporary file stands beside the target, so that the rename stays
  // within one directory.
  const std::string prefix = outcome.target.substr(0, outcome.target.rfind('/')) + "/.sonpart-";
  int error_number = 0;
  std::optional<OutputFile> output =
      OutputFile::create_unique(prefix, file_mode, outcome.target, error_number);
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
  if (!put_in_place(temp_name, outcome.target, replace)) {
    outcome.problem = system_error_text(outcome.target, errno);
    remove_name(temp_name);
    return outcome;
  }
  if (const std::optional<FileId> id = file_id(outcome.target)) taken.ids.push_back(*id);
  return outcome;
}

}  // namespace

bool TakenFiles::contains(const std::string& name) const {
  const std::optional<FileId> id = file_id(name);
  return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
}

void split_members(const WrappedFile& wrapped, const std::string& path, const SplitOptions& options,
                   TakenFiles& taken, const std::function<void(const MemberOutcome&)>& report) {
  const mode_t file_mode = default_file_mode();
  for (std::size_t k = 0; k < wrapped.index().entries.size(); ++k) {
    report(extract_member(wrapped, k, path, options, taken, file_mode));
  }
}

}  // namespace sonlink
