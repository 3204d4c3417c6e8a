// Texts of ID3 tags: decoded from the four encodings ID3v2 frames use into
// UTF-8, and encoded for the ID3v2.3 frames this program writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonlink {

// ID3v2 text encodings.
constexpr std::uint8_t ID3_LATIN1 = 0;
constexpr std::uint8_t ID3_UTF16 = 1;    // with byte order mark
constexpr std::uint8_t ID3_UTF16BE = 2;  // ID3v2.4
constexpr std::uint8_t ID3_UTF8 = 3;     // ID3v2.4

// The text `bytes` hold in `encoding`, as UTF-8, up to its first terminator
// (one zero byte, or two on a two-byte boundary for UTF-16). Unknown
// encodings give an empty text.
std::string decode_id3_text(std::uint8_t encoding, std::span<const std::uint8_t> bytes);

// Where the text at the start of `bytes` ends, its terminator included (the
// size of `bytes` when it has none).
std::size_t id3_text_end(std::uint8_t encoding, std::span<const std::uint8_t> bytes);

// How an ID3v2.3 frame stores `text` (UTF-8; a byte that is not part of valid
// UTF-8 counts as the ISO-8859-1 character of its value): ISO-8859-1 where
// every character fits, else UTF-16 with a byte order mark.
struct EncodedText {
  std::uint8_t encoding = ID3_LATIN1;
  std::vector<std::uint8_t> bytes;  // without terminator
  std::size_t terminator_size() const { return encoding == ID3_LATIN1 ? 1 : 2; }
};
EncodedText encode_id3_text(const std::string& text);

// The encoding and size (without terminator) that encode_id3_text gives
// `text`, learnt without encoding it.
struct StoredTextSize {
  std::uint8_t encoding = ID3_LATIN1;
  std::size_t size = 0;
};
StoredTextSize id3_text_size(const std::string& text);

// The longest beginning of `text`, in whole characters, that
// encode_id3_text stores in at most `max_bytes` bytes.
std::string id3_text_prefix(const std::string& text, std::size_t max_bytes);

}  // namespace sonlink
