// Where sonpart writes a member: its stored name as a path under the target
// directory, and the numbered names for a target that is already taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonlink {

// The relative path a stored member name is written under. '\' counts as a
// separator like '/'; a leading drive letter ("C:") and leading separators
// are dropped, as are empty and "." components; control characters become
// '_'. With `last_component_only` only the part behind the last separator is
// kept. Refused (nullopt): a name with a ".." component, one that ends in a
// separator or "." and one that leaves no component at all. Where file names
// follow the Windows rules, each component that Windows cannot hold is
// changed (windows_file_name), and one that leaves nothing refuses the name.
std::optional<std::string> member_path(std::string_view stored, bool last_component_only);

// The `number`th alternative for a taken target: "~N" goes in front of the
// extension of the last component ("CD/01.mp3" -> "CD/01~2.mp3"), or at its
// end when it has none (".hidden" -> ".hidden~2"). Numbers start at 2.
std::string numbered_name(std::string_view path, int number);

}  // namespace sonlink
