// How a stored member name is shown on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace sonlink {

// The name with every byte that a terminal would not show as itself written
// as a C-style escape, the way `ls -b` does: \a \b \t \n \v \f \r for those
// controls, \\ for a backslash (not on Windows, where it separates folders),
// and three octal digits (\033) for every other
// control byte, DEL, a C1 control and a byte that is not part of a valid
// UTF-8 sequence. Printable ASCII and valid UTF-8 characters stay as they are.
std::string escape_for_terminal(std::string_view name);

// A name as it goes into a message on standard output (error): escaped
// where that stream is a terminal, so that a name cannot move the cursor,
// clear the screen or fake a line; byte for byte elsewhere, for scripts.
std::string name_on_stdout(std::string_view name);
std::string name_on_stderr(std::string_view name);

}  // namespace sonlink
