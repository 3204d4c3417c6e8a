// Where sonpart writes a member: its stored name as a path under the target
// directory, and the numbered names for a target that is already taken.
#pragma once

#include <string>
#include <string_view>

namespace sonlink {

// Why a stored name is not written.
enum class NameRefusal {
  none,
  parent_inside,  // a ".." behind a normal component ("a/../../x")
  names_folder,   // it ends in a separator or "." and so names a directory
  no_name,        // nothing that could name a file is left of it
  not_utf8,       // the name is not valid UTF-8, which Windows names need
};

struct MemberPath {
  std::string path;  // the relative path, '/'-separated; empty when refused
  NameRefusal refusal = NameRefusal::none;
  bool dropped_parents = false;  // leading ".." components were dropped
};

// The relative path a stored member name is written under. '\' counts as a
// separator like '/'; a leading drive letter ("C:"), leading separators and
// leading ".." components are dropped (as tar does), as are empty and "."
// components; control characters become '_'. With `last_component_only` only
// the part behind the last separator is kept. Refused: a name with a ".."
// behind a normal component, one that ends in a separator or "." and one that
// leaves no component at all. Where file names follow the Windows rules, a
// name that is not valid UTF-8 is refused, each component that Windows
// cannot hold is changed (windows_file_name), and one that leaves nothing
// refuses the name.
MemberPath member_path(std::string_view stored, bool last_component_only);

// The `number`th alternative for a taken target: "~N" goes in front of the
// extension of the last component ("CD/01.mp3" -> "CD/01~2.mp3"), or at its
// end when it has none (".hidden" -> ".hidden~2"). Numbers start at 2.
std::string numbered_name(std::string_view path, int number);

// `name` with its letters in one case, as a file system that ignores case
// compares names (FAT, exFAT, Windows): the letters of ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic in lower case; every other byte as
// it is.
std::string folded_name(std::string_view name);

}  // namespace sonlink
