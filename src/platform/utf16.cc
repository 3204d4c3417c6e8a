/*
 * Converts text between UTF-8 and UTF-16 one code point at a time; neither direction reports an
 * error, and only malformed UTF-8 loses its bytes.
 */
#include "platform/utf16.h"

#include "base/unicode.h"

namespace sonlink {

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence gives more units than it has bytes (four bytes give two
  // units).
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Bytes that form no sequence become U+FFFD, one for each byte.
    const Utf8Character c = decode_utf8(text, at, Surrogates::allowed);
    // A length of 0 marks a malformed byte; stepping over it keeps the loop moving.
    at += c.length == 0 ? 1 : c.length;
    if (c.length == 0) {
      out.push_back(u'\uFFFD');
    } else if (c.code < 0x10000) {
      out.push_back(static_cast<char16_t>(c.code));  // lone surrogates included
    } else {
      out.push_back(high_surrogate(c.code));
      out.push_back(low_surrogate(c.code));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // An unpaired surrogate, also one at the very end, skips this and is encoded by itself.
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      c = from_surrogates(c, text[i + 1]);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace sonlink
