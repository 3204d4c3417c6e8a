// UTF-8 and UTF-16 code units: the one decoder of UTF-8 and the one encoder,
// and the arithmetic of UTF-16 surrogate pairs. Names and texts are kept as
// UTF-8 everywhere; each user decides what a byte that begins no sequence
// stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sonlink {

// An ASCII letter in lower case; any other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether a sequence may encode a surrogate (U+D800 to U+DFFF). Valid UTF-8
// never does; the generalised form that carries a lone surrogate of a
// Windows name in three bytes, as if it were a code point, does.
enum class Surrogates { refused, allowed };

// A character and the length of the sequence it was read from.
struct Utf8Character {
  char32_t code = 0;
  std::size_t length = 0;  // 0: the bytes at this place form no sequence
};

// The character whose UTF-8 sequence begins at text[at] (at < text.size()).
// A sequence is the shortest form of a code point up to U+10FFFF, complete
// within `text`; an overlong form, a stray continuation byte, a lead byte
// C0, C1 or F5 to FF, or a cut sequence is none (length 0).
Utf8Character decode_utf8(std::string_view text, std::size_t at,
                          Surrogates surrogates = Surrogates::refused);

// True when `text` is valid UTF-8 (no overlong form, surrogate or stray byte).
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 sequence of `c` (up to U+10FFFF; a surrogate in the
// generalised form).
void append_utf8(std::string& out, char32_t c);

constexpr bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// The code point of a high and a low surrogate.
constexpr char32_t from_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The two surrogates of a code point from U+10000 on.
constexpr char16_t high_surrogate(char32_t c) {
  return static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
}
constexpr char16_t low_surrogate(char32_t c) {
  return static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
}

}  // namespace sonlink
