/*
 * Builds the header tag at compile time and lets a copy of it be patched with four digits later.
 * make_template drives a TagWriter, which appends bytes from offset 0 and keeps the position, so
 * the order of the calls is the layout of the tag. patch_header_tag relies on that layout through
 * fixed offsets: a change of length in front of a digit must move its offset too.
 */
#include "format/header_tag.h"

#include <string_view>

#include "format/coding.h"
#include "format/index.h"

namespace sonlink {
namespace {

// Appends the template's pieces in order; an overflow fails constant evaluation.
struct TagWriter {
  HeaderTag bytes{};
  std::size_t pos = 0;

  constexpr void byte(std::uint8_t b) { bytes.at(pos++) = b; }
  constexpr void text(std::string_view s) {
    for (char c : s)
      byte(static_cast<std::uint8_t>(c));
  }
  constexpr void number(void (*put)(std::uint8_t*, std::uint32_t), std::uint32_t value) {
    std::uint8_t stored[4] = {};
    put(stored, value);
    for (std::uint8_t b : stored)
      byte(b);
  }
  // Writes the frame header alone; the caller must then write exactly `size` bytes, the encoding
  // byte included. WXXX, for one, has 32: the encoding, the empty description's terminator and 30
  // bytes of address.
  constexpr void frame(std::string_view id, std::uint32_t size, std::uint8_t flags0 = 0) {
    text(id);
    number(put_be32, size);
    byte(flags0);
    byte(0x00);
  }
  constexpr void empty_text_frame(std::string_view id) {
    frame(id, 1);
    byte(0x00);
  }
};

constexpr HeaderTag make_template() {
  TagWriter w;
  w.text("ID3");
  w.byte(0x03);  // version 2.3.0
  w.byte(0x00);
  w.byte(0x00);                                     // flags
  w.number(put_synchsafe32, HEADER_TAG_SIZE - 10);  // 450: the bytes behind this header

  w.frame("TRCK", 3);
  w.byte(0x00);
  w.text("00");
  w.frame("TENC", 17, 0x40);  // file alter preservation
  w.byte(0x00);
  w.text("SonLink  v.  0.0");
  w.frame("WXXX", 32);
  w.byte(0x00);
  w.byte(0x00);  // empty description
  w.text(PROGRAM_HOME_PAGE);
  w.empty_text_frame("TCOP");
  w.empty_text_frame("TOPE");
  w.empty_text_frame("TCOM");
  w.frame("COMM", 160);
  w.byte(0x00);
  for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x65}, std::uint8_t{0x20}})
    w.byte(b);   // language bytes as stored
  w.byte(0x00);  // empty short description
  w.text(
      "This file is wrapped with SonLink. Get sonpart, the free tool to split original files at ");
  w.text(SPLITTER_HOME_PAGE);
  w.text(". Please do not remove this comment.");
  w.empty_text_frame("TCON");
  w.empty_text_frame("TYER");
  w.frame("TALB", 31);
  w.byte(0x00);
  w.text(SPLITTER_HOME_PAGE);
  w.frame("TPE1", 26);
  w.byte(0x00);
  w.text("File wrapped with SonLink");
  w.frame("TIT2", 38);
  w.byte(0x00);
  w.text("Use SonPart to obtain original tracks");
  // A throw reached in constant evaluation stops the build. This checks the sum of all pieces, not
  // that each frame's stated size matches its own body.
  if (w.pos != HEADER_TAG_SIZE - 18) throw "header tag frames do not end at 442";
  return w.bytes;  // the rest is padding, already zero
}

// Offsets from the start of the tag: 10 bytes of tag header, 10 of TRCK header and the encoding
// byte put the first digit at 21. The TENC text starts at 34, and its digits are characters 13 and
// 15 of it.
constexpr std::size_t TRCK_DIGITS = 21;
constexpr std::size_t TENC_MAJOR_DIGIT = 47;
constexpr std::size_t TENC_MINOR_DIGIT = 49;

}  // namespace

// constinit: built at compile time, so nothing can throw at start-up.
// NOLINTNEXTLINE(cert-err58-cpp)
constinit const HeaderTag HEADER_TAG_TEMPLATE = make_template();

void patch_header_tag(HeaderTag& tag, int member_count) {
  tag[TRCK_DIGITS] = static_cast<std::uint8_t>('0' + (member_count / 10) % 10);
  tag[TRCK_DIGITS + 1] = static_cast<std::uint8_t>('0' + member_count % 10);
  tag[TENC_MAJOR_DIGIT] = version_digit(PROGRAM_VERSION, 0);
  tag[TENC_MINOR_DIGIT] = version_digit(PROGRAM_VERSION, 2);
}

}  // namespace sonlink
