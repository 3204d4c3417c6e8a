// The front of a wrapped file made for players (a "book"): the header tag
// grows a chapter table (one CTOC frame, one CHAP frame per member), the
// book's own title, artist and cover, and the index block is wrapped in an
// ID3v2.3 tag of one PRIV frame, so that players skip it as a whole.
//
// The header tag keeps the template's frames up to TYER byte for byte, the
// per-file bytes included, so that its first 317 bytes are those of any
// wrapped file (a book of 100 members or more has its own TRCK frame for the
// full count in front of them); then come TALB, TPE1, the cover (APIC),
// CTOC, the CHAP frames, TIT2, the member checksums
// (format/member_checksums.h) and the template's 18 bytes of padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/id3.h"

namespace sonlink {

struct Chapter {
  std::string title;  // UTF-8
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

struct BookTag {
  int member_count = 0;
  // The book's title (TIT2 and TALB) and artist (TPE1); empty: the
  // template's text, or with `kept` none.
  std::string title;
  std::string artist;
  const Id3Picture* cover = nullptr;  // copied into an APIC frame
  std::vector<Chapter> chapters;      // one per member
  // One CRC-32 per member, for the frame of member checksums behind the
  // chapters; null: the tag has none.
  const std::vector<std::uint32_t>* member_crcs = nullptr;
  // The frames of an earlier header tag that stay, in its version: they
  // take the place of the template's frames behind TRCK.
  const Id3Frames* kept = nullptr;
};

// The whole header tag; its size depends on everything but the times.
std::vector<std::uint8_t> encode_book_tag(const BookTag& book);

// The size of the tag encode_book_tag makes, without making it.
std::size_t book_tag_size(const BookTag& book);

// The most bytes an ID3v2 tag holds behind its ten-byte header: its size
// field has 28 bits.
constexpr std::size_t MAX_ID3V2_BODY_SIZE = (std::size_t{1} << 28) - 1;

// What keeps a header tag within its size field.
struct BookTagFit {
  bool cover_left_out = false;
  // The most bytes that each chapter title, the book's title and its artist
  // keep of their stored text.
  std::optional<std::size_t> text_limit;
};

// Makes `book` fit its size field: leaves out the cover if it must, and then
// shortens the texts to the longest limit that fits. Returns what it did.
BookTagFit fit_book_tag(BookTag& book);

// Does to `book` what `fit` says.
void apply_book_tag_fit(BookTag& book, const BookTagFit& fit);

// The table of contents: element id "toc", top level and ordered, with the
// chapters "ch1" to "chN" as its children, as an ID3v2.3 frame.
std::vector<std::uint8_t> ctoc_frame(std::size_t chapter_count);

// Chapter `number` (from 1): element id "ch<number>", its times, both byte
// offsets unset (0xFFFFFFFF, since tag editors move bytes), and a TIT2 frame
// with its title.
std::vector<std::uint8_t> chap_frame(std::size_t number, const Chapter& chapter);

// The ID3v2.3 tag around an index block: tag header, PRIV frame header and
// the owner "SonLink index" with its terminator; the block follows it, and
// the tag ends where the block ends.
constexpr std::size_t INDEX_TAG_HEAD_SIZE = 10 + 10 + 14;
using IndexTagHead = std::array<std::uint8_t, INDEX_TAG_HEAD_SIZE>;
IndexTagHead index_tag_head(std::size_t block_size);

// True when `head`, the bytes in front of an index block's magic, is such a
// tag head (of any size): the mark of a book.
bool is_index_tag_head(std::span<const std::uint8_t> head);

}  // namespace sonlink
