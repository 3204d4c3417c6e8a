#include "base/shown_name.h"

#include <cstdint>

#include "base/console.h"
#include "base/unicode.h"

namespace sonlink {
namespace {

// Length of the valid UTF-8 sequence at `pos` that encodes a printable
// character (not a C1 control); 0 if none.
std::size_t printable_utf8_length(std::string_view s, std::size_t pos) {
  const Utf8Character c = decode_utf8(s, pos);
  return c.code >= 0x80 && c.code <= 0x9F ? 0 : c.length;
}

void append_octal(std::string& text, std::uint8_t c) {
  text += '\\';
  text += static_cast<char>('0' + (c >> 6));
  text += static_cast<char>('0' + ((c >> 3) & 7));
  text += static_cast<char>('0' + (c & 7));
}

}  // namespace

// On Windows the backslash is the folder separator of every name shown, and
// no file name holds one: it is shown as it is there.
#ifdef _WIN32
constexpr bool ESCAPE_BACKSLASH = false;
#else
constexpr bool ESCAPE_BACKSLASH = true;
#endif

std::string escape_for_terminal(std::string_view name) {
  static constexpr std::string_view LETTERS = "abtnvfr";  // escapes for 0x07 to 0x0D
  std::string text;
  text.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto c = static_cast<std::uint8_t>(name[pos]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\' && ESCAPE_BACKSLASH) text += '\\';
      text += static_cast<char>(c);
      ++pos;
    } else if (c >= 0x07 && c <= 0x0D) {
      text += '\\';
      text += LETTERS[c - 0x07];
      ++pos;
    } else if (const std::size_t length = c >= 0x80 ? printable_utf8_length(name, pos) : 0) {
      text.append(name.substr(pos, length));
      pos += length;
    } else {
      append_octal(text, c);
      ++pos;
    }
  }
  return text;
}

std::string name_on_stdout(std::string_view name) {
  return stdout_is_terminal() ? escape_for_terminal(name) : std::string(name);
}

std::string name_on_stderr(std::string_view name) {
  return stderr_is_terminal() ? escape_for_terminal(name) : std::string(name);
}

}  // namespace sonlink
