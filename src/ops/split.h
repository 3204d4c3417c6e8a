// Cutting a wrapped file back into the files it was made from.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "io/file.h"
#include "ops/reader.h"

namespace sonlink {

// Member numbers first to last, counted from 1.
struct MemberRange {
  int first = 0;
  int last = 0;
};

// The highest member number -n takes.
inline constexpr int MAX_MEMBER_NUMBER = 1000;

struct SplitOptions {
  std::string directory = ".";       // where the members are written
  bool force = false;                // replace existing files (-f)
  bool rescue = false;               // write what can be saved of a damaged file (--rescue)
  bool last_component_only = false;  // drop the stored directory parts (-j)
  // -n: the members to write, as ranges in the order given; a range that
  // adds no number is not kept, so the list stays short. Empty: all.
  std::vector<MemberRange> numbers;

  // Adds a range of 1 to MAX_MEMBER_NUMBER.
  void choose(MemberRange range);
  bool chosen(std::size_t k) const;
  // The first number chosen, in the order given, that a file with `count`
  // members does not have; 0 when it has them all.
  int first_missing(int count) const;

 private:
  std::bitset<MAX_MEMBER_NUMBER + 1> taken_;
};

// Files no member may replace, with or without force: the wrapped files of
// the run and every member written so far; and the names that the members
// left out by -n would have taken.
struct TakenFiles {
  std::vector<FileId> ids;
  std::vector<std::string> names;  // as shown
  bool folded_names = false;       // the target directory folds `names` together with their
                                   // other spellings (Case.mp3 holds case.mp3 too)
  // The members written, as "/folder/name" below the target directory spelt
  // as the folders store them: where a folder folds names together, their
  // identities may not tell them (a file system that numbers files by the
  // name they were found under).
  std::vector<std::string> written;
  // Whether `name` in `directory` (at `key` below the target directory, as
  // `written` has it) is taken; a name that the directory folds onto a
  // taken file counts as that file.
  bool contains(const Directory& directory, const std::string& key, const std::string& name) const;
};

// What became of one member: written as `target`, or not, for `problem`
// (a message for standard error).
struct MemberOutcome {
  std::string target;
  // When not empty: why the member cannot be trusted (it was written as
  // NAME.damaged), a message for standard error.
  std::string distrust;
  std::string taken;      // when not empty: the target it was meant for, which was taken
  std::string link;       // when not empty: the link in its path that was not followed
  bool dangling = false;  // that link leads nowhere
  std::uint64_t size = 0;
  std::optional<std::string> problem;
};

// Where split_members reports: a notice about the file's names (a line for
// standard error), and each member's outcome in member order.
struct SplitReports {
  std::function<void(const std::string&)> notice;
  std::function<void(const MemberOutcome&)> member;
};

// Writes the chosen members of `wrapped` into `directory` under their
// stored relative paths (see member_path), each through a temporary file
// that is renamed into place when complete. Every folder on the way is
// entered from `directory` one component at a time and never through a
// link: a component that a link or a file holds takes its first numbered
// name that is free or a directory. A target in `taken` (or a directory)
// makes the member take the first numbered name that is free (with force:
// that is no directory and not in `taken`, so that the same split gives the
// same names again); what is written is added to `taken`. The members that
// a file cut short lacks are reported with the bytes they miss.
//
// Of a damaged file (see WrappedFile::damaged) each member that cannot be
// trusted is written only as NAME.damaged: one that lies partly outside the
// file (its bytes inside it), one of nothing but zero bytes, one without an
// MPEG frame where its first frame should begin (behind its own ID3v2 tag),
// and, where the file carries a checksum per member, each one whose own
// checksum fails; there those whose own checksum matches are trusted.
void split_members(const WrappedFile& wrapped, const Directory& directory,
                   const SplitOptions& options, TakenFiles& taken, const SplitReports& reports);

}  // namespace sonlink
