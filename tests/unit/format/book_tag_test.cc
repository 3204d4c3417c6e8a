/*
 * Compares encoded ID3v2 tags with bytes put together by hand, and reads some of them back through
 * the tag readers. Most expected values grow from be32() through frame() to whole runs of frames,
 * so a wrong helper here would shift many of them at once. The size checks rest on the computed
 * size equalling the encoded length: once that holds, the fitting tests can measure huge tags
 * without encoding them. The index block's tag head is checked apart from the book tags.
 */
#include "format/book_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "format/coding.h"
#include "format/header_tag.h"
#include "format/id3.h"

namespace sonlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::string be32(std::uint32_t v) {
  std::uint8_t b[4];
  put_be32(b, v);
  // The length is given because the bytes may be zero: 3 is 00 00 00 03, which would read as an
  // empty C string.
  return std::string(reinterpret_cast<char*>(b), 4);
}

// A version 2.3 frame: the size is plain big-endian, counts the body without the ten header bytes,
// and is followed by two flag bytes of zero. Version 2.4 sizes are synchsafe, so this helper does
// not suit them for bodies above 127 bytes.
std::string frame(const std::string& id, const std::string& body) {
  return id + be32(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
}

TEST(ChapterFrames, ByteForByte) {
  using namespace std::string_literals;
  // After the element id come the flags, 3 for top-level and ordered, and then the entry count in
  // one byte, which can count no further than 255. The s suffix keeps the zeros inside the
  // literals.
  EXPECT_EQ(str(ctoc_frame(3)), frame("CTOC", "toc\0\x03\x03"s + "ch1\0ch2\0ch3\0"s));
  EXPECT_EQ(str(ctoc_frame(0)), frame("CTOC", "toc\0\x03\x00"s));

  struct Case {
    std::size_t number;
    Chapter chapter;
    std::string title_body;
  };
  // Titles that fit ISO-8859-1 take encoding byte 0 and one byte a letter. The note U+266A does
  // not fit, so its whole title becomes encoding byte 1, the mark FF FE and little-endian UTF-16,
  // where the note is 6A 26.
  const Case cases[] = {
      {1, {"Intro", 0, 6007}, "\0Intro"s},
      {12, {"Caf\xC3\xA9 No\xC3\xABl", 6007, 51234}, "\0Caf\xE9 No\xEBl"s},
      {255, {"\xE2\x99\xAA Song", 0x01020304, 0x0A0B0C0D}, "\x01\xFF\xFE\x6A\x26 \0S\0o\0n\0g\0"s},
  };
  for (const Case& c : cases) {
    const std::string id = "ch" + std::to_string(c.number);
    // The eight FF bytes stand for the start and end byte offsets, marked as unused so that
    // players go by the times in milliseconds. The title is a complete frame nested inside the
    // chapter's body.
    EXPECT_EQ(str(chap_frame(c.number, c.chapter)),
              frame("CHAP", id + '\0' + be32(c.chapter.start_ms) + be32(c.chapter.end_ms) +
                                std::string(8, '\xFF') + frame("TIT2", c.title_body)))
        << id;
  }
}

TEST(BookTag, KeepsTheTemplateInFrontAndCountsItsSize) {
  struct Case {
    const char* what;
    std::string title, artist;
    std::string talb, tpe1, tit2;  // text frame bodies
  };
  using namespace std::string_literals;
  // A title fills both the album frame and the closing title frame. Each text that is missing
  // falls back on its own default, so an artist alone leaves the other two defaults in place.
  const Case cases[] = {
      {"the members share nothing", "", "", "\0https://sonpart.example.org/en"s,
       "\0File wrapped with SonLink"s, "\0Use SonPart to obtain original tracks"s},
      {"album and artist shared", "The Book", "A. Writer", "\0The Book"s, "\0A. Writer"s,
       "\0The Book"s},
      {"an artist only", "", "Band", "\0https://sonpart.example.org/en"s, "\0Band"s,
       "\0Use SonPart to obtain original tracks"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BookTag book;
    book.member_count = 12;
    book.title = c.title;
    book.artist = c.artist;
    book.chapters = {{"One", 0, 1000}, {"Two", 1000, 2500}};
    const std::string tag = str(encode_book_tag(book));
    HeaderTag plain = HEADER_TAG_TEMPLATE;
    patch_header_tag(plain, 12);
    // Bytes 10 to 316 of the template are its frames, without the tag header in front, whose size
    // would no longer be right.
    const std::string expected_frames =
        std::string(plain.begin() + 10, plain.begin() + 317) + frame("TALB", c.talb) +
        frame("TPE1", c.tpe1) + str(ctoc_frame(2)) + str(chap_frame(1, book.chapters[0])) +
        str(chap_frame(2, book.chapters[1])) + frame("TIT2", c.tit2);
    EXPECT_EQ(tag.substr(10), expected_frames + std::string(18, '\0'));
    EXPECT_EQ(tag.substr(0, 6), std::string("ID3\x03\0\0", 6));
    // The size is compared through the reader, which counts the ten header bytes too, so it must
    // equal the full length, padding included.
    const Bytes head(tag.begin(), tag.begin() + 10);
    EXPECT_EQ(id3v2_tag_size(head), tag.size());
  }
}

TEST(BookTag, CountsEveryMemberInItsTrackFrame) {
  using namespace std::string_literals;
  HeaderTag plain = HEADER_TAG_TEMPLATE;
  for (int count : {2, 99, 100, 255}) {
    SCOPED_TRACE(count);
    BookTag book;
    book.member_count = count;
    book.chapters.resize(static_cast<std::size_t>(count));
    const std::string tag = str(encode_book_tag(book));
    const std::string digits = count < 10 ? "0" + std::to_string(count) : std::to_string(count);
    // Ten header bytes, one encoding byte, then the digits: 13 bytes for "02" but 14 for "100".
    EXPECT_EQ(tag.substr(10, 10 + 1 + digits.size()), frame("TRCK", "\0"s + digits));
    // The frames behind it are the template's.
    patch_header_tag(plain, count);
    // The template's own track frame has two digits and ends at 23. With three digits the encoded
    // tag's next frame starts at 24, so the two sides are cut at different places.
    EXPECT_EQ(tag.substr(21 + digits.size(), 317 - 23),
              std::string(plain.begin() + 23, plain.begin() + 317));
  }
}

TEST(BookTag, CarriesTheCoverAndReadsBack) {
  // More than 65535 bytes of picture, so the frame's size needs a third byte.
  Id3Picture cover{"image/jpeg", 3, "Front", Bytes(70000, 0xAB)};
  BookTag book;
  book.member_count = 2;
  book.title = "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0";  // not ISO-8859-1
  book.artist = "Writer";
  book.cover = &cover;
  book.chapters = {{"One", 0, 1000}, {"Two", 1000, 2000}};
  const Bytes tag = encode_book_tag(book);
  const Id3Texts read = read_id3v2_texts(tag, true);
  EXPECT_EQ(read.title, book.title);
  EXPECT_EQ(read.album, book.title);
  EXPECT_EQ(read.artist, "Writer");
  ASSERT_TRUE(read.cover);
  EXPECT_EQ(read.cover->mime, "image/jpeg");
  EXPECT_EQ(read.cover->type, 3);
  EXPECT_EQ(read.cover->description, "Front");
  EXPECT_EQ(read.cover->data, cover.data);
}

// What the tag's size field counts: everything behind the header.
std::size_t body_size(const BookTag& book) {
  return book_tag_size(book) - ID3V2_HEADER_SIZE;
}

TEST(BookTag, SizeIsThatOfTheEncodedTag) {
  Id3Picture cover{"image/png", 3, "\xE2\x99\xAA", Bytes(3000, 1)};
  BookTag book;
  book.member_count = 3;
  book.title = "Title";
  book.cover = &cover;
  // A plain, a UTF-16 and an empty title, since the size is computed separately for each form of
  // text.
  book.chapters = {{"One", 0, 1}, {"\xE2\x99\xAA", 1, 2}, {"", 2, 3}};
  EXPECT_EQ(book_tag_size(book), encode_book_tag(book).size());
  book.cover = nullptr;
  EXPECT_EQ(book_tag_size(book), encode_book_tag(book).size());
}

TEST(BookTag, FitsItsSizeFieldByLeavingOutTheCoverFirst) {
  BookTag book;
  book.member_count = 2;
  book.chapters = {{"One", 0, 1}, {"Two", 1, 2}};
  Id3Picture cover{"image/jpeg", 3, "", Bytes(1000, 0)};
  book.cover = &cover;
  // A cover that fills the tag to its last byte stays; one byte more, and it goes.
  cover.data.resize(MAX_ID3V2_BODY_SIZE - (body_size(book) - 1000));
  // Asserted because the next steps mean nothing unless the tag is full to the byte. The 1000
  // subtracted above is the picture's first length, which leaves the size of all the rest.
  ASSERT_EQ(body_size(book), MAX_ID3V2_BODY_SIZE);
  // Fitting changes the book it is given, so it works on a copy. The copy points at the same
  // picture, which is why the byte added later counts for both.
  BookTag fitted = book;
  BookTagFit fit = fit_book_tag(fitted);
  EXPECT_FALSE(fit.cover_left_out);
  EXPECT_FALSE(fit.text_limit);
  EXPECT_EQ(fitted.cover, &cover);

  cover.data.push_back(0);
  fitted = book;
  fit = fit_book_tag(fitted);
  EXPECT_TRUE(fit.cover_left_out);
  EXPECT_FALSE(fit.text_limit);
  EXPECT_EQ(fitted.cover, nullptr);
  EXPECT_EQ(fitted.chapters[1].title, "Two");
}

TEST(BookTag, ShortensTheLongestTextsToOneLimitWhenTheCoverIsNotEnough) {
  // 255 chapters of about 1.2 MB each pass 2^28 bytes; short texts stay whole.
  BookTag book;
  book.member_count = 255;
  book.title = "Album";
  book.artist = std::string(3'000'000, 'a');
  const std::string long_title(1'200'000, 'x');
  // Chapters 3, 19 and so on to 243 are short, 16 in all. That leaves 239 long titles and the
  // artist to share 2^28 bytes, about 1.118 million each, which is between the bounds checked
  // below.
  for (int k = 0; k < 255; ++k)
    book.chapters.push_back({k % 16 == 3 ? "Short" : long_title, 0, 0});
  book.chapters[1].title = "\xE2\x99\xAA" + long_title;  // UTF-16: twice the bytes
  Id3Picture cover{"image/jpeg", 3, "", Bytes(10, 0)};
  book.cover = &cover;
  BookTag fitted = book;
  const BookTagFit fit = fit_book_tag(fitted);
  EXPECT_TRUE(fit.cover_left_out);
  ASSERT_TRUE(fit.text_limit);
  const std::size_t limit = *fit.text_limit;
  EXPECT_LT(limit, long_title.size());
  EXPECT_GT(limit, 1'000'000u);
  EXPECT_LE(body_size(fitted), MAX_ID3V2_BODY_SIZE);
  // One step of the limit adds about 240 bytes over all the long texts, so the largest limit that
  // fits leaves less than 1000 unused.
  EXPECT_GT(body_size(fitted), MAX_ID3V2_BODY_SIZE - 1000);  // as long as the tag allows
  EXPECT_EQ(fitted.title, "Album");
  EXPECT_EQ(fitted.artist, std::string(limit, 'a'));
  EXPECT_EQ(fitted.chapters[0].title, std::string(limit, 'x'));
  // The limit counts encoded bytes: two for the byte order mark, two for the note and two for each
  // x. The 3 is the note's length in UTF-8, as the book holds it.
  EXPECT_EQ(fitted.chapters[1].title, book.chapters[1].title.substr(0, 3 + (limit - 4) / 2));
  EXPECT_EQ(fitted.chapters[3].title, "Short");
  // The same fit applied again gives the same texts.
  BookTag again = book;
  apply_book_tag_fit(again, fit);
  EXPECT_EQ(again.chapters[0].title, fitted.chapters[0].title);
  EXPECT_EQ(again.cover, nullptr);
}

TEST(IndexTag, WrapsTheBlockInOnePrivFrame) {
  using namespace std::string_literals;
  // The owner name with its zero takes 14 bytes, so the frame body is 314. With the frame header
  // the tag body is 324, or 2 * 128 + 68, written synchsafe as 02 44.
  const IndexTagHead head = index_tag_head(300);
  EXPECT_EQ(std::string(head.begin(), head.end()),
            "ID3\x03\0\0"s + "\0\0\x02\x44"s + "PRIV" + be32(314) + "\0\0"s + "SonLink index\0"s);
  EXPECT_TRUE(is_index_tag_head(head));
  // The tag ends where the block ends.
  EXPECT_EQ(id3v2_tag_size(head), INDEX_TAG_HEAD_SIZE + 300);

  Bytes other(head.begin(), head.end());
  // Byte 20, behind two headers of ten bytes, is the first letter of the owner name, which must
  // match in case too.
  other[20] = 's';
  EXPECT_FALSE(is_index_tag_head(other));
  EXPECT_FALSE(is_index_tag_head(std::span(head).first(33)));
  // A larger block changes the size bytes, and the head must still be recognised.
  const IndexTagHead big = index_tag_head(130000);
  EXPECT_TRUE(is_index_tag_head(big));
}

// A tag editor's frames stay, in its version: behind a fresh TRCK, before
// the texts given anew and the chapter table, every size as that version
// writes it.
TEST(BookTag, KeptFramesInTheirVersion) {
  using namespace std::string_literals;
  Id3Frames kept;
  kept.version = 4;
  kept.frames.push_back(Id3Frame{"TIT2", {0, 0}, Bytes{0, 'M', 'y'}});
  // 200 is above 127, where synchsafe and plain sizes differ. The flag must come through unchanged
  // with the body.
  kept.frames.push_back(Id3Frame{"TXXX", {0, 0x02}, Bytes(200, 'x')});
  const Id3Picture cover{"image/png", 3, "", Bytes{'P'}};
  BookTag book;
  book.member_count = 2;
  book.artist = "Me";
  book.cover = &cover;
  book.kept = &kept;
  // With its encoding byte the first title takes 151 bytes, again past 127. Its nested frame
  // starts at 20 in the chapter's body, behind "ch1", a zero and four 32-bit fields.
  book.chapters = {Chapter{std::string(150, 't'), 0, 10}, Chapter{"two", 10, 20}};
  const std::string tag = str(encode_book_tag(book));
  const std::optional<Id3Frames> read = read_id3v2_frames(Bytes(tag.begin(), tag.end()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 4);
  std::vector<std::string> ids;
  for (const Id3Frame& f : read->frames)
    ids.push_back(f.id);
  // The kept title frame stands behind the chapters, as a new book's does.
  EXPECT_EQ(ids, (std::vector<std::string>{"TRCK", "TXXX", "TPE1", "APIC", "CTOC", "CHAP", "CHAP",
                                           "TIT2"}));
  EXPECT_EQ(str(read->frames[0].body), "\0"s + "02");
  EXPECT_EQ(read->frames[1].flags[1], 0x02);
  EXPECT_EQ(read->frames[1].body.size(), 200u);
  EXPECT_EQ(str(read->frames[2].body), "\0Me"s);
  // The chapter's own TIT2 frame is synchsafe too: 151 is 0x01 0x17.
  EXPECT_EQ(str(read->frames[5].body).substr(20, 8), "TIT2\0\0\x01\x17"s);
  // The book has no title of its own, so the kept one survives instead of a default.
  EXPECT_EQ(str(read->frames[7].body), "\0My"s);
  EXPECT_EQ(tag.substr(tag.size() - 18), std::string(18, '\0'));
}

}  // namespace
}  // namespace sonlink
