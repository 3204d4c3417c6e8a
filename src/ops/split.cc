#include "ops/split.h"

#include <algorithm>
#include <memory>

#include "base/failure.h"
#include "base/shown_name.h"
#include "copy/copy.h"
#include "copy/member_copies.h"
#include "ops/audio_start.h"
#include "ops/member_path.h"

namespace sonlink {
namespace {

// What a member that cannot be trusted is written as: its name and this.
constexpr const char* DAMAGED_SUFFIX = ".damaged";

// The bytes of one member that a split writes: all of them, or of a member
// that a file cut short lacks in part, those inside the file.
struct Piece {
  std::size_t number = 0;  // from 0, in index order
  const std::string* name = nullptr;
  std::uint64_t start = 0;   // file position
  std::uint64_t length = 0;  // bytes to write
};

// True when the `length` bytes at `start` are all zero; a failed read
// counts as not (the copy reports it).
bool all_zero(const File& file, std::uint64_t start, std::uint64_t length) {
  std::vector<std::uint8_t> block(COPY_BLOCK_SIZE);
  for (std::uint64_t done = 0; done < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), length - done));
    const ReadResult got = file.read_at(start + done, block.data(), want);
    if (got.size < want ||
        std::any_of(block.data(), block.data() + want, [](std::uint8_t b) { return b != 0; })) {
      return false;
    }
    done += want;
  }
  return true;
}

// Why member k of a damaged file cannot be trusted, or empty. A member's
// own checksum, where the file has one, settles it.
std::string distrust_reason(const WrappedFile& wrapped, std::size_t k) {
  switch (wrapped.member_check(k)) {
    case MemberCheck::ok:
      return {};
    case MemberCheck::bad:
      return "its own checksum does not match";
    case MemberCheck::unknown:
      break;
  }
  const std::uint64_t size = wrapped.index().member_size(k);
  if (size == 0) return {};
  const MemberBytes bytes{&wrapped.file, wrapped.member_start(k), size};
  if (all_zero(wrapped.file, bytes.start, size))
    return "all its " + std::to_string(size) + " bytes are zero";
  const AudioStart audio = find_audio_start(bytes);
  if (audio.readable && !audio.frame) return "no MPEG audio frame where its first frame should be";
  return {};
}

// A temporary file that is removed unless it was put in place.
class TemporaryName {
 public:
  TemporaryName(const Directory& directory, std::string name)
      : directory_(directory), name_(std::move(name)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!name_.empty()) directory_.remove(name_);
  }
  const std::string& name() const { return name_; }
  void keep() { name_.clear(); }

 private:
  const Directory& directory_;
  std::string name_;
};

// `name` with the case of its ASCII letters turned round.
std::string swapped_case(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return name;
}

// How `folder` spells the entry that a look-up of `name` finds there
// (something must stand there): `name` itself where the folder tells case
// apart, the one name it holds that equals `name` case-folded where it folds
// names together (FAT, exFAT, Windows); nullopt where no one such name is
// found.
std::optional<std::string> stored_spelling(const Directory& folder, const std::string& name) {
  // A folder that tells case apart finds nothing under the other case.
  const std::string swapped = swapped_case(name);
  if (swapped != name && folder.entry(swapped) == Directory::Entry::none) return name;
  const std::vector<std::string> names = folder.names();
  if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  const std::string folded = folded_name(name);
  std::optional<std::string> found;
  for (const std::string& held : names) {
    if (folded_name(held) != folded) continue;
    if (found) return std::nullopt;
    found = held;
  }
  return found;
}

// Whether `folder` folds names together: a new file of its own is found
// under the other case too. False where no file can be made there (the
// members then report why).
bool folds_names(const Directory& folder) {
  std::string name;
  try {
    name = folder.create_unique(".sonpart-", 0600, folder.path()).name();
  } catch (const Failure&) {
    return false;
  }
  bool folds = false;
  try {
    folds = folder.entry(swapped_case(name)) != Directory::Entry::none;
  } catch (const Failure&) {
  }
  folder.remove(name);
  return folds;
}

// Whether a chosen member's target equals a left-out one's case-folded, so
// that only a folder that folds names together can tell whether it is taken.
bool meets_left_out_name(const std::vector<MemberPath>& paths, const Directory& directory,
                         const SplitOptions& options, const TakenFiles& taken) {
  std::vector<std::string> left_out;
  for (const std::string& name : taken.names)
    left_out.push_back(folded_name(name));
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (!options.chosen(k) && paths[k].refusal == NameRefusal::none)
      left_out.push_back(folded_name(directory.path_of(paths[k].path)));
  }
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (!options.chosen(k) || paths[k].refusal != NameRefusal::none) continue;
    const std::string folded = folded_name(directory.path_of(paths[k].path));
    if (std::find(left_out.begin(), left_out.end(), folded) != left_out.end()) return true;
  }
  return false;
}

// Why a stored name is not written, for the member's message.
std::string refusal_text(const std::string& path, const std::string& stored,
                         const MemberPath& placed) {
  std::string why;
  switch (placed.refusal) {
    case NameRefusal::parent_inside: {
      why = "\"..\" behind a folder name";
      const MemberPath last = member_path(stored, true);
      if (last.refusal == NameRefusal::none)
        why += "; -j writes it as " + escape_for_terminal(last.path);
      break;
    }
    case NameRefusal::names_folder:
      why = "it names a folder";
      break;
    case NameRefusal::no_name:
    case NameRefusal::none:
      why = "no file name is left of it";
      break;
    case NameRefusal::not_utf8:
      why = "it is not valid UTF-8, as Windows file names must be";
      break;
  }
  return name_on_stderr(path) +
         ": member with an unsafe name skipped: " + escape_for_terminal(stored) + " (" + why +
         ")\n";
}

// The folders of `parents` ('/'-separated) entered from `root` one at a
// time, created where missing. A component that a link or anything but a
// directory holds takes its first numbered name that is free or a
// directory; the first link met is noted in `outcome`. `key` gets the path
// of the folder below `root` as the folders spell it.
const Directory& enter_folders(const Directory& root, const std::string& parents,
                               std::optional<Directory>& held, MemberOutcome& outcome,
                               bool& numbered, std::string& key) {
  const Directory* at = &root;
  for (std::size_t start = 0; start < parents.size();) {
    std::size_t slash = parents.find('/', start);
    if (slash == std::string::npos) slash = parents.size();
    std::string part = parents.substr(start, slash - start);
    start = slash + 1;
    Directory::Entry entry = at->entry(part);
    if (entry != Directory::Entry::none && entry != Directory::Entry::directory) {
      const bool link = entry == Directory::Entry::link || entry == Directory::Entry::dangling_link;
      if (link && outcome.link.empty()) {
        outcome.link = at->path_of(part);
        outcome.dangling = entry == Directory::Entry::dangling_link;
      }
      const std::string component = part;
      for (int number = 2;; ++number) {
        part = numbered_name(component, number);
        entry = at->entry(part);
        if (entry == Directory::Entry::none || entry == Directory::Entry::directory) break;
      }
      numbered = true;
    }
    const std::optional<std::string> stored =
        entry == Directory::Entry::none ? part : stored_spelling(*at, part);
    key += "/" + stored.value_or(part);
    Directory next = at->child(part, entry == Directory::Entry::none);
    held = std::move(next);
    at = &*held;
  }
  return *at;
}

std::string exists_text(const WrappedFile& wrapped, const Piece& piece, const std::string& target) {
  return name_on_stderr(target) + " exists, not overwritten (use -f): member " +
         std::to_string(piece.number + 1) + " (" + escape_for_terminal(*piece.name) + ") of " +
         name_on_stderr(wrapped.file.name()) + "\n";
}

// The name in `folder` a member meant for `name` takes: `name` itself unless
// it is taken or a directory, else the first numbered name that is free or,
// with force, that a file of an earlier run may hold.
std::string placed_name(const Directory& folder, const std::string& key, const std::string& name,
                        bool force, const TakenFiles& taken) {
  const auto usable = [&](const std::string& candidate) {
    const Directory::Entry entry = folder.entry(candidate);
    if (entry == Directory::Entry::none) return !taken.contains(folder, key, candidate);
    if (entry == Directory::Entry::directory || taken.contains(folder, key, candidate))
      return false;
    return force;
  };
  const Directory::Entry entry = folder.entry(name);
  if (entry != Directory::Entry::directory && !taken.contains(folder, key, name)) return name;
  int number = 2;
  while (!usable(numbered_name(name, number)))
    ++number;
  return numbered_name(name, number);
}

// A member on its way: placed, and being written into its temporary file
// unless `output` is empty, when `outcome` tells why it is not written.
struct StagedMember {
  Piece piece;
  std::string distrust;
  std::optional<Directory> held;  // the folder, when it is not the target directory
  const Directory* folder = nullptr;
  std::string name;  // in the folder
  std::string key;   // the folder below the target directory, as `written` has it
  MemberOutcome outcome;
  std::optional<OutputFile> output;
  std::optional<TemporaryName> temporary;
};

// Places the piece under `relative`, or as `relative`.damaged when
// `distrust` says why it cannot be trusted, and creates its temporary file,
// prepared for its bytes.
std::unique_ptr<StagedMember> start_member(const WrappedFile& wrapped, const Piece& piece,
                                           const Directory& root, const std::string& relative,
                                           const std::string& distrust, const SplitOptions& options,
                                           const TakenFiles& taken, mode_t file_mode) {
  auto member = std::make_unique<StagedMember>();
  member->piece = piece;
  member->distrust = distrust;
  MemberOutcome& outcome = member->outcome;
  outcome.size = piece.length;
  const std::size_t slash = relative.rfind('/');
  bool numbered = false;
  const Directory& folder = slash == std::string::npos
                                ? root
                                : enter_folders(root, relative.substr(0, slash), member->held,
                                                outcome, numbered, member->key);
  member->folder = &folder;
  const std::string meant = relative.substr(slash == std::string::npos ? 0 : slash + 1) +
                            (distrust.empty() ? "" : DAMAGED_SUFFIX);
  member->name = placed_name(folder, member->key, meant, options.force, taken);
  outcome.target = folder.path_of(member->name);
  if (member->name != meant) numbered = true;
  if (numbered && outcome.link.empty()) {
    outcome.taken = root.path_of(relative + (distrust.empty() ? "" : DAMAGED_SUFFIX));
  }
  if (!options.force && folder.entry(member->name) != Directory::Entry::none) {
    outcome.problem = exists_text(wrapped, piece, outcome.target);
    return member;
  }
  // The temporary file stands beside the target, so that the rename stays
  // within one directory.
  member->output.emplace(folder.create_unique(".sonpart-", file_mode, outcome.target));
  member->temporary.emplace(folder, member->output->name());
  prepare_output(*member->output, piece.length);
  return member;
}

// Closes the member's temporary file, synced, once `copy` wrote it, and puts
// it in place.
MemberOutcome finish_member(const WrappedFile& wrapped, StagedMember& member,
                            const std::function<CopyResult()>& copy, const SplitOptions& options,
                            TakenFiles& taken) {
  const Piece& piece = member.piece;
  const CopyResult result = copy();
  if (result.copied != piece.length) {
    if (result.read_error != 0) fail_system(wrapped.file.name(), result.read_error);
    fail(name_on_stderr(wrapped.file.name()) + ": member " + escape_for_terminal(*piece.name) +
         " runs past the end of the file\n");
  }
  member.output->close(true);
  MemberOutcome& outcome = member.outcome;
  const Directory& folder = *member.folder;
  if (!folder.rename(member.temporary->name(), member.name, options.force, outcome.target)) {
    outcome.problem = exists_text(wrapped, piece, outcome.target);
    return outcome;
  }
  if (!member.distrust.empty()) {
    outcome.distrust = name_on_stderr(wrapped.file.name()) + ": member " +
                       std::to_string(piece.number + 1) + " (" + escape_for_terminal(*piece.name) +
                       ") cannot be trusted: " + member.distrust + "; written as " +
                       name_on_stderr(outcome.target) + "\n";
  }
  member.temporary->keep();
  if (const std::optional<FileId> id = folder.id_of(member.name)) taken.ids.push_back(*id);
  // Looked up again: a rename onto an existing name may keep that one's spelling.
  taken.written.push_back(member.key + "/" +
                          stored_spelling(folder, member.name).value_or(member.name));
  return outcome;
}

MemberOutcome failed(const Failure& failure) {
  MemberOutcome outcome;
  outcome.problem = failure.message;
  return outcome;
}

// A name with its letters in one case and without the numbers that a taken
// name gets ("CD~2/01~3.mp3" is of the family of "cd/01.mp3"), component by
// component: a member can only meet the names of its own family.
std::vector<std::string> name_family(const std::string& path) {
  std::vector<std::string> family;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = folded_name(path.substr(start, slash - start));
    start = slash + 1;
    if (part.empty()) continue;
    std::string bare;
    for (std::size_t i = 0; i < part.size(); ++i) {
      std::size_t digits = i + 1;
      while (part[i] == '~' && digits < part.size() && part[digits] >= '0' && part[digits] <= '9')
        ++digits;
      if (part[i] == '~' && digits > i + 1) {
        i = digits - 1;
      } else {
        bare += part[i];
      }
    }
    family.push_back(std::move(bare));
  }
  return family;
}

// Whether a member placed under `placed` (a file) stands where one of
// `family` may look: its own name, or a folder on its way.
bool in_the_way(const std::vector<std::string>& placed, const std::vector<std::string>& family) {
  return placed.size() <= family.size() && std::equal(placed.begin(), placed.end(), family.begin());
}

// How many members may be open at once: each holds its temporary file and
// the folder it stands in, and the run keeps room for its own files.
std::size_t members_open_at_once() {
  constexpr std::uint64_t KEPT_FOR_THE_RUN = 16;
  constexpr std::uint64_t MOST = 64;
  const std::uint64_t spare = free_descriptors();
  return spare <= KEPT_FOR_THE_RUN
             ? 1
             : static_cast<std::size_t>(std::min(MOST, (spare - KEPT_FOR_THE_RUN) / 2));
}

// One member's turn in a split: a line reported as it is, a member left out
// (whose name stays taken), or a piece written.
struct SplitStep {
  enum class Kind { report, left_out, write } kind = Kind::report;
  MemberOutcome outcome;  // report
  std::string name;       // left_out: as shown
  Piece piece;            // write
  std::string relative;
  std::optional<std::string> distrust;  // write: known from the start, or looked up at its turn
};

// Takes the steps in order, the pieces written through copy_members.
void take_steps(const WrappedFile& wrapped, const Directory& directory, const SplitOptions& options,
                TakenFiles& taken, const SplitReports& reports, std::vector<SplitStep>& steps) {
  const mode_t file_mode = default_file_mode();
  std::vector<MemberCopy> copies;
  copies.reserve(steps.size());
  for (const SplitStep& step : steps) {
    copies.push_back(step.kind == SplitStep::Kind::write
                         ? MemberCopy{step.piece.start, step.piece.length}
                         : MemberCopy{});
  }
  std::vector<std::unique_ptr<StagedMember>> staged(steps.size());
  std::vector<std::vector<std::string>> open_families(steps.size());
  std::vector<std::size_t> open;  // the steps whose members are open
  // Ends member k's staging: its temporary file is removed unless put in place.
  const auto unstage = [&](std::size_t k) {
    staged[k].reset();
    open.erase(std::find(open.begin(), open.end(), k));
  };
  MemberEvents events;
  events.open = [&](std::size_t k, OutputFile*& output) {
    SplitStep& step = steps[k];
    if (step.kind == SplitStep::Kind::left_out) taken.names.push_back(step.name);
    if (step.kind != SplitStep::Kind::write) return Opening::skip;
    if (!step.distrust) step.distrust = distrust_reason(wrapped, step.piece.number);
    const std::string suffix = step.distrust->empty() ? "" : DAMAGED_SUFFIX;
    const std::vector<std::string> family = name_family(step.relative + suffix);
    // A member open before it may still take a name it looks at.
    for (const std::size_t before : open) {
      if (in_the_way(open_families[before], family)) return Opening::later;
    }
    try {
      staged[k] = start_member(wrapped, step.piece, directory, step.relative, *step.distrust,
                               options, taken, file_mode);
    } catch (const Failure& failure) {
      step.outcome = failed(failure);
      return Opening::skip;
    }
    if (!staged[k]->output) {
      step.outcome = std::move(staged[k]->outcome);
      staged[k].reset();
      return Opening::skip;
    }
    open_families[k] = name_family(staged[k]->key + "/" + staged[k]->name);
    open.push_back(k);
    output = &*staged[k]->output;
    return Opening::open;
  };
  events.done = [&](std::size_t k, const std::function<CopyResult()>& copy) {
    SplitStep& step = steps[k];
    if (staged[k]) {
      try {
        step.outcome = finish_member(wrapped, *staged[k], copy, options, taken);
      } catch (const Failure& failure) {
        step.outcome = failed(failure);
      }
      unstage(k);
    }
    if (step.kind != SplitStep::Kind::left_out) reports.member(step.outcome);
  };
  events.drop = [&](std::size_t k) {
    SplitStep& step = steps[k];
    if (step.kind == SplitStep::Kind::left_out)
      taken.names.erase(std::find(taken.names.begin(), taken.names.end(), step.name));
    if (staged[k]) unstage(k);
  };
  copy_members(wrapped.file, copies, events, members_open_at_once());
}

}  // namespace

void SplitOptions::choose(MemberRange range) {
  std::bitset<MAX_MEMBER_NUMBER + 1> range_bits;
  range_bits.set();
  range_bits >>= range_bits.size() - static_cast<std::size_t>(range.last - range.first + 1);
  range_bits <<= static_cast<std::size_t>(range.first);
  if ((range_bits & ~taken_).none()) return;
  taken_ |= range_bits;
  numbers.push_back(range);
}

bool SplitOptions::chosen(std::size_t k) const {
  return numbers.empty() || (k < MAX_MEMBER_NUMBER && taken_.test(k + 1));
}

int SplitOptions::first_missing(int count) const {
  for (const MemberRange& range : numbers) {
    if (range.last > count) return std::max(range.first, count + 1);
  }
  return 0;
}

bool TakenFiles::contains(const Directory& directory, const std::string& key,
                          const std::string& name) const {
  const std::string shown = directory.path_of(name);
  const auto holds = [&](const std::string& left_out) {
    return left_out == shown || (folded_names && folded_name(left_out) == folded_name(shown));
  };
  if (std::any_of(names.begin(), names.end(), holds)) return true;
  const auto known = [this](const std::optional<FileId>& id) {
    return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
  };
  const std::optional<FileId> id = directory.id_of(name);
  if (!id) return false;
  if (known(id)) return true;
  // A folder that folds names together finds a file under another name
  // (written as Case.mp3, found as case.mp3): the name it holds tells. One
  // it cannot tell is kept clear, never replaced.
  const std::optional<std::string> stored = stored_spelling(directory, name);
  if (!stored) return true;
  return std::find(written.begin(), written.end(), key + "/" + *stored) != written.end() ||
         (*stored != name && known(directory.id_of(*stored)));
}

void split_members(const WrappedFile& wrapped, const Directory& directory,
                   const SplitOptions& options, TakenFiles& taken, const SplitReports& reports) {
  const std::vector<IndexEntry>& entries = wrapped.index().entries;
  std::vector<MemberPath> paths;
  bool dropped_parents = false;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    paths.push_back(member_path(entries[k].name, options.last_component_only));
    const MemberPath& placed = paths.back();
    if (options.chosen(k) && placed.refusal == NameRefusal::none && placed.dropped_parents)
      dropped_parents = true;
  }
  if (dropped_parents) reports.notice("removing leading '../' from member names\n");
  if (!taken.folded_names && meets_left_out_name(paths, directory, options, taken))
    taken.folded_names = folds_names(directory);

  const std::string& path = wrapped.file.name();
  std::vector<SplitStep> steps;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    SplitStep step;
    if (paths[k].refusal != NameRefusal::none) {
      if (!options.chosen(k)) continue;
      step.outcome.problem = refusal_text(path, entries[k].name, paths[k]);
    } else if (!options.chosen(k)) {
      // Left out, it still holds its name, so that a member behind it takes
      // the name it takes in a whole split.
      step.kind = SplitStep::Kind::left_out;
      step.name = directory.path_of(paths[k].path);
    } else {
      step.kind = SplitStep::Kind::write;
      step.piece =
          Piece{k, &entries[k].name, wrapped.member_start(k), wrapped.index().member_size(k)};
      step.relative = paths[k].path;
      if (!wrapped.damaged()) step.distrust = "";
    }
    steps.push_back(std::move(step));
  }
  // The members a file cut short lacks: the first of them may have bytes
  // inside the file, which a rescue writes as damaged.
  const std::vector<CutMember>& cut = wrapped.decoded.cut;
  std::uint64_t start = wrapped.index_start + wrapped.index().end_offset;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    const std::size_t number = entries.size() + i;
    const std::uint64_t inside = cut[i].size - cut[i].missing;
    const std::string problem = std::to_string(cut[i].missing) + " of its " +
                                std::to_string(cut[i].size) +
                                " bytes are missing (the file is cut short)";
    if (options.chosen(number)) {
      SplitStep step;
      const MemberPath placed = member_path(cut[i].name, options.last_component_only);
      if (inside > 0 && options.rescue && placed.refusal == NameRefusal::none) {
        step.kind = SplitStep::Kind::write;
        step.piece = Piece{number, &cut[i].name, start, inside};
        step.relative = placed.path;
        step.distrust = problem;
      } else {
        step.outcome.size = cut[i].size;
        step.outcome.problem = name_on_stderr(path) + ": member " +
                               escape_for_terminal(cut[i].name) + " not written: " + problem + "\n";
      }
      steps.push_back(std::move(step));
    }
    start += cut[i].size;
  }
  take_steps(wrapped, directory, options, taken, reports, steps);
}

}  // namespace sonlink
