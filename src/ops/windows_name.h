// File names that Windows cannot hold, and the names the splitter gives such
// members instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonlink {

// `name` (one path component) made fit for a Windows directory: each of
// < > : " | ? * becomes '_', trailing dots and spaces are dropped, and a
// device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1..COM9, LPT1..LPT9
// and COM or LPT with a superscript 1, 2 or 3, in any case and with any
// extension) gets a leading '_'. nullopt when nothing is left.
std::optional<std::string> windows_file_name(std::string_view name);

}  // namespace sonlink
