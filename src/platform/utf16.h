// UTF-8 <-> UTF-16 for the names that cross the Windows API. Names are kept
// as UTF-8 everywhere else. A lone surrogate, which Windows allows in file
// names, travels in the generalised form of UTF-8 (three bytes, as if it
// were a code point), so that every name read from the system can be handed
// back to it unchanged.
#pragma once

#include <string>
#include <string_view>

namespace sonlink {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace sonlink
