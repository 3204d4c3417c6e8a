/*
 * Converts text between UTF-8 and the byte forms that ID3 tags store, and works out stored sizes
 * without building the bytes. Encoding, measuring and cutting must agree on where a character
 * begins and on when ISO-8859-1 gives way to UTF-16. They therefore share next_character, with
 * ascii_run as the quick path over plain stretches. The choice of encoding itself is made twice,
 * in encode_id3_text and in StoredSize, so a change to one needs the same change in the other.
 */
#include "format/id3_text.h"

#include <cstring>
#include <string_view>

#include "base/unicode.h"
#include "format/coding.h"

namespace sonlink {
namespace {

// The character that begins at `i` of UTF-8 `text` and its length in bytes;
// a byte that starts no valid sequence is taken as the character of its value.
std::size_t next_character(const std::string& text, std::size_t i, char32_t& c) {
  const Utf8Character character = decode_utf8(text, i);
  if (character.length != 0) {
    c = character.code;
    return character.length;
  }
  // The cast keeps a byte such as 0xE9 at U+00E9 where char is signed. A length of 1 keeps
  // callers' loops moving on bad input.
  c = static_cast<unsigned char>(text[i]);
  return 1;
}

// How many bytes from `i` on are ASCII; eight at a time.
std::size_t ascii_run(std::string_view text, std::size_t i) {
  std::size_t end = i;
  for (std::uint64_t word = 0; end + 8 <= text.size(); end += 8) {
    std::memcpy(&word, text.data() + end, 8);
    // One high bit set among the eight bytes ends the fast loop with `end` still at the word's
    // start; the loop below finds the exact byte and also covers a tail shorter than eight.
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80)
    ++end;
  return end - i;
}

std::u32string characters(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += next_character(text, i, c);
    out.push_back(c);
  }
  return out;
}

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::string out;
  // An odd last byte is ignored, as it makes no whole unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto unit_at = [&](std::size_t at) -> char32_t {
      return big_endian ? get_be16(&bytes[at]) : get_le16(&bytes[at]);
    };
    const char32_t unit = unit_at(i);
    if (unit == 0) break;
    char32_t c = unit;
    // A pair is joined only if its second unit is wholly there: D83D DE00 gives U+1F600, and the
    // extra step skips DE00.
    if (is_high_surrogate(unit) && i + 3 < bytes.size() && is_low_surrogate(unit_at(i + 2))) {
      c = from_surrogates(unit, unit_at(i + 2));
      i += 2;
    }
    if (is_surrogate(c)) c = 0xFFFD;  // a lone surrogate
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::size_t id3_text_end(std::uint8_t encoding, std::span<const std::uint8_t> bytes) {
  if (encoding == ID3_UTF16 || encoding == ID3_UTF16BE) {
    // Steps by whole units, so the zeros in 41 00 00 42 (U+0041, U+4200 in little endian) are not
    // taken for a terminator.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
    }
    return bytes.size();
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0) return i + 1;
  }
  return bytes.size();
}

std::string decode_id3_text(std::uint8_t encoding, std::span<const std::uint8_t> bytes) {
  std::string out;
  switch (encoding) {
    case ID3_LATIN1: {
      const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      const std::string_view text = stored.substr(0, stored.find('\0'));
      for (std::size_t i = 0; i < text.size();) {
        const std::size_t run = ascii_run(text, i);
        out.append(text.substr(i, run));
        i += run;
        // A byte from 0x80 up grows to two in UTF-8: E9 becomes C3 A9.
        if (i < text.size()) append_utf8(out, static_cast<unsigned char>(text[i++]));
      }
      return out;
    }
    case ID3_UTF16:
      if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return decode_utf16(bytes.subspan(2), true);
      }
      if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return decode_utf16(bytes.subspan(2), false);
      }
      return decode_utf16(bytes, false);  // no mark: taken as written on most machines
    case ID3_UTF16BE:
      return decode_utf16(bytes, true);
    case ID3_UTF8:
      // Bytes are copied unchecked, so malformed UTF-8 reaches the result as it stands.
      for (std::uint8_t b : bytes) {
        if (b == 0) break;
        out.push_back(static_cast<char>(b));
      }
      return out;
    default:
      return out;
  }
}

EncodedText encode_id3_text(const std::string& text) {
  EncodedText encoded;
  // Empty text ends here too, as ISO-8859-1 without bytes.
  if (ascii_run(text, 0) == text.size()) {
    encoded.bytes.assign(text.begin(), text.end());
    return encoded;
  }
  const std::u32string chars = characters(text);
  bool latin1 = true;
  for (char32_t c : chars)
    latin1 = latin1 && c <= 0xFF;
  if (latin1) {
    for (char32_t c : chars)
      encoded.bytes.push_back(static_cast<std::uint8_t>(c));
    return encoded;
  }
  encoded.encoding = ID3_UTF16;
  auto unit = [&encoded](char32_t u) {
    // Grows the vector before taking the address, since resizing may move its storage.
    encoded.bytes.resize(encoded.bytes.size() + 2);
    put_le16(&encoded.bytes[encoded.bytes.size() - 2], static_cast<std::uint16_t>(u));
  };
  unit(0xFEFF);  // little endian, as the mark FF FE says
  for (char32_t c : chars) {
    if (c >= 0x10000) {
      unit(high_surrogate(c));
      unit(low_surrogate(c));
    } else {
      unit(c);
    }
  }
  return encoded;
}

namespace {

// The size a text takes, character by character: ISO-8859-1 while every
// character fits, then UTF-16 with its byte order mark. It only grows.
struct StoredSize {
  // Both counts run from the start because one late character can switch the whole text: "abc"
  // takes 3 bytes, but "abc€" takes 2 + 2 * 4 = 10.
  std::size_t characters = 0;
  std::size_t units = 0;  // UTF-16 code units
  bool latin1 = true;

  StoredTextSize size() const {
    return latin1 ? StoredTextSize{ID3_LATIN1, characters}
                  : StoredTextSize{ID3_UTF16, 2 + 2 * units};
  }
  // What each further ASCII character adds.
  std::size_t ascii_step() const { return latin1 ? 1 : 2; }
  void add_ascii(std::size_t count) {
    characters += count;
    units += count;
  }
  void add(char32_t c) {
    ++characters;
    units += c >= 0x10000 ? 2 : 1;
    latin1 = latin1 && c <= 0xFF;
  }
};

}  // namespace

StoredTextSize id3_text_size(const std::string& text) {
  StoredSize stored;
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t run = ascii_run(text, i);
    stored.add_ascii(run);
    i += run;
    // The run may have reached the end, where no character is left to read.
    if (i == text.size()) break;
    i += next_character(text, i, c);
    stored.add(c);
  }
  return stored.size();
}

std::string id3_text_prefix(const std::string& text, std::size_t max_bytes) {
  StoredSize stored;
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t run = ascii_run(text, i);
    // `stored` never exceeds max_bytes here, so the subtraction cannot wrap. In UTF-16 an odd
    // spare byte is rounded away.
    const std::size_t room = (max_bytes - stored.size().size) / stored.ascii_step();
    if (room < run) return text.substr(0, i + room);
    stored.add_ascii(run);
    i += run;
    if (i == text.size()) break;
    const std::size_t length = next_character(text, i, c);
    // Tried on a copy, since the character may re-cost everything before it: with max_bytes 9,
    // "abc€" would need 10, so "abc" is returned.
    StoredSize longer = stored;
    longer.add(c);
    if (longer.size().size > max_bytes) return text.substr(0, i);
    stored = longer;
    i += length;
  }
  return text;
}

}  // namespace sonlink
