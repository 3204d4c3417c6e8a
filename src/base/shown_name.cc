#include "base/shown_name.h"

#include <cstdint>

#include "base/console.h"

namespace sonlink {
namespace {

// The valid UTF-8 sequence at `pos` (not an overlong form, a surrogate or
// beyond U+10FFFF): its length, 0 if none, and the character it encodes.
std::size_t utf8_length(std::string_view s, std::size_t pos, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t length;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(pos + i) & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

// Length of the valid UTF-8 sequence at `pos` that encodes a printable
// character (not a C1 control); 0 if none.
std::size_t printable_utf8_length(std::string_view s, std::size_t pos) {
  std::uint32_t code = 0;
  const std::size_t length = utf8_length(s, pos, code);
  return code >= 0x80 && code <= 0x9F ? 0 : length;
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

bool is_valid_utf8(std::string_view text) {
  std::uint32_t code = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8_length(text, pos, code);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

}  // namespace sonlink
