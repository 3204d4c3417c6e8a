/*
 * Tests the measuring and reading of ID3v2, ID3v1 and APE tags on tags built in memory. Small
 * builders write sizes, frames and whole tags, so a case can state a version, flags or a wrong
 * size and compare what the readers return. Text results are expected in UTF-8, whatever encoding
 * was stored. The frame tests look at bodies as raw bytes instead, with the flags that tell how to
 * read them. Input that is no tag or is cut short must give zero, an empty text or no value.
 */
#include "format/id3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/header_tag.h"

namespace sonlink {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

TEST(Id3v2BodySize, HeaderTagAndOthers) {
  EXPECT_EQ(id3v2_body_size(HEADER_TAG_TEMPLATE), 450u);
  // Each size byte weighs seven bits, so 01 02 03 04 is 2097152 + 32768 + 384 + 4.
  EXPECT_EQ(id3v2_body_size(bytes_of(std::string("ID3\3\0\0\x01\x02\x03\x04", 10))),
            (1u << 21) + (2u << 14) + (3u << 7) + 4u);
  // A header cut short: the missing size bytes count as zero.
  EXPECT_EQ(id3v2_body_size(bytes_of(std::string("ID3\3\0\0\x01", 7))), 1u << 21);
  // The texts shorter than the three-byte mark, down to the empty one, check that its length is
  // tested before its bytes.
  for (const std::string& not_a_tag :
       {std::string("\xFF\xFB\x90\x00", 4), std::string("ID"), std::string("IX3"), std::string()}) {
    EXPECT_EQ(id3v2_body_size(bytes_of(not_a_tag)), 0u);
  }
}

TEST(Id3v2TagSize, HeaderBodyAndFooter) {
  EXPECT_EQ(id3v2_tag_size(HEADER_TAG_TEMPLATE), 460u);
  // Flag 0x10 announces a 10-byte footer that the stored size leaves out: 10 + 128 + 10 = 148.
  EXPECT_EQ(id3v2_tag_size(bytes_of(std::string("ID3\4\0\x10\0\0\x01\x00", 10))), 148u);
  EXPECT_EQ(id3v2_tag_size(bytes_of(std::string("ID3\3\0\0\0\0\0\0", 10))), 10u);
  EXPECT_EQ(id3v2_tag_size(bytes_of("\xFF\xFB\x90\x00")), 0u);
}

TEST(Id3v1TailSize, OnlyATagInTheLast128Bytes) {
  const std::string tag = "TAG" + std::string(125, 'x');
  EXPECT_EQ(id3v1_tail_size(bytes_of(tag)), 128u);
  // Still 128 bytes long, but the mark's first letter is gone, so the length alone must not count
  // as a tag.
  EXPECT_EQ(id3v1_tail_size(bytes_of(tag.substr(1) + '\0')), 0u);
  EXPECT_EQ(id3v1_tail_size(bytes_of("TAG")), 0u);  // a file shorter than a tag
}

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Writes a size with its highest byte first, taking 7 or 8 bits a byte. 200 in four bytes is 00 00
// 00 C8 plain and 00 00 01 48 synchsafe, as 1 * 128 + 72.
std::string size_bytes(std::size_t size, int count, bool synchsafe) {
  std::string out;
  const int bits = synchsafe ? 7 : 8;
  for (int i = count - 1; i >= 0; --i)
    out.push_back(static_cast<char>(size >> (bits * i) & (synchsafe ? 0x7F : 0xFF)));
  return out;
}

// A frame of an ID3v2 tag of `version`, with the format flags of 2.3 or 2.4.
std::string frame(int version, const std::string& id, const std::string& body, char flags = 0) {
  // Version 2.2 has three-letter ids, three size bytes and no flag bytes, so `flags` is not used
  // here.
  if (version == 2) return id + size_bytes(body.size(), 3, false) + body;
  // Sizes are synchsafe for 2.4 alone. A frame built for version 3 and put in a 2.4 tag therefore
  // stands for one with a plain size. `flags` is the second flag byte; the first stays 0.
  return id + size_bytes(body.size(), 4, version == 4) + '\0' + flags + body;
}

std::string tag(int version, const std::string& frames, char flags = 0) {
  // The tag's own size is synchsafe in every version, unlike the frames', and leaves out the 10
  // header bytes. It is taken from `frames`, so extended headers and padding have to be passed in
  // there.
  return "ID3"s + static_cast<char>(version) + '\0' + flags + size_bytes(frames.size(), 4, true) +
         frames;
}

TEST(Id3v2Texts, ReadsEveryVersion) {
  struct Case {
    const char* what;
    std::string tag;
    std::string title, album, artist, album_artist;
  };
  // The s suffix keeps the zeros inside these literals; a plain literal would end at its first
  // one. TPE1 is UTF-16 with a little-endian mark and a two-byte terminator, the others are
  // ISO-8859-1.
  const std::string v23 = frame(3, "TIT2", "\0Chapter 1"s) + frame(3, "TALB", "\0Book"s) +
                          frame(3, "TPE1", "\x01\xFF\xFEW\0r\0i\0t\0e\0r\0\0\0"s) +
                          frame(3, "TPE2", "\0Reader"s);
  // In 2.4 the reader has to tell which kind of size was stored. C8 has bit 7 set, so it cannot be
  // synchsafe. 00 00 01 02 could be either, but 130 bytes on lies the middle of the y text, while
  // 258 bytes on a frame begins. In the 2.3 tag unsynchronised as a whole, five stored bytes 00 41
  // FF 00 42 become four, the size its frame declares. Flag 3 on a 2.4 frame means both
  // unsynchronised and led by a four-byte data length, which is no part of the text.
  const Case cases[] = {
      {"2.3", tag(3, v23 + std::string(20, '\0')), "Chapter 1", "Book", "Writer", "Reader"},
      {"2.2",
       tag(2, frame(2, "TT2", "\0Old"s) + frame(2, "TAL", "\x01\xFE\xFF\0B\0k"s) +
                  frame(2, "TP1", "\0Who"s)),
       "Old", "Bk", "Who", ""},
      {"2.4 in UTF-8, several values, synchsafe sizes",
       tag(4, frame(4, "TIT2",
                    "\x03"
                    "Caf\xC3\xA9\0Second"s) +
                  frame(4, "TALB", "\x02\0B\0o"s) +
                  frame(4, "TPE1", "\0"s + std::string(200, 'x'))),
       "Caf\xC3\xA9", "Bo", std::string(200, 'x'), ""},
      {"2.4 with plain big-endian sizes (200 bytes: 00 00 00 C8)",
       tag(4, frame(3, "TPE1", "\0"s + std::string(199, 'x')) + frame(3, "TIT2", "\0Chapter One"s)),
       "Chapter One", "", std::string(199, 'x'), ""},
      {"2.4 with a plain size that reads as synchsafe too (258: 00 00 01 02, or 130)",
       tag(4, frame(3, "TALB", "\0"s + std::string(257, 'y')) + frame(3, "TIT2", "\0Two"s) +
                  std::string(10, '\0')),
       "Two", std::string(257, 'y'), "", ""},
      {"2.4 synchsafe where both readings lead to a frame id",
       tag(4, frame(4, "TIT2", "\0"s + std::string(127, 'A') + "TALB") + frame(4, "TPE1", "\0W"s)),
       std::string(127, 'A') + "TALB", "", "W", ""},
      {"2.3 with an extended header",
       tag(3, "\0\0\0\x06"s + std::string(6, '\0') + frame(3, "TIT2", "\0T"s), '\x40'), "T", "", "",
       ""},
      {"2.3 unsynchronised whole: sizes count the restored bytes",
       tag(3, "TIT2\0\0\0\x04\0\0\0A\xFF\0B"s, '\x80'),
       "A\xC3\xBF"
       "B",
       "", "", ""},
      {"2.4 frame unsynchronised and with a data length",
       tag(4, frame(4, "TIT2", "\0\0\0\x04\0A\xFF\0B"s, '\x03')),
       "A\xC3\xBF"
       "B",
       "", "", ""},
      {"compressed and encrypted frames are passed over",
       tag(3, frame(3, "TIT2", "\0Zipped"s, '\x80') + frame(3, "TALB", "\0Secret"s, '\x40') +
                  frame(3, "TPE1", "\0Plain"s)),
       "", "", "Plain", ""},
      {"a frame running past the tag ends the reading",
       tag(3, frame(3, "TALB", "\0Book"s) + "TIT2\0\0\x10\0\0\0\0Short"s), "", "Book", "", ""},
      {"not a tag", "TAG" + std::string(125, 'x'), "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Covers are asked for here although no case holds a picture, so an unexpected one shows
    // below.
    const Id3Texts texts = read_id3v2_texts(bytes(c.tag), true);
    EXPECT_EQ(texts.title, c.title);
    EXPECT_EQ(texts.album, c.album);
    EXPECT_EQ(texts.artist, c.artist);
    EXPECT_EQ(texts.album_artist, c.album_artist);
    EXPECT_FALSE(texts.cover);
  }
}

TEST(Id3v2Texts, TakesTheFrontCoverElseTheFirstPicture) {
  // An APIC body holds the encoding, the MIME type with a zero, the picture type, the description
  // with its terminator, then the data. Type 3 is the front cover and 4 the back.
  const std::string back = frame(3, "APIC", "\0image/png\0\x04\0PNGDATA"s);
  // The description is UTF-16, so two zero bytes end it; stopping at one would put the rest of the
  // terminator into the data. The literal is split so that F is not read as part of the hex
  // escape.
  const std::string front = frame(3, "APIC",
                                  "\x01image/jpeg\0\x03\xFF\xFE"
                                  "F\0\0\0JPEG"s);
  const std::string other = frame(3, "APIC", "\0image/gif\0\x00\0GIF"s);
  struct Case {
    std::string tag;
    std::string mime, description, data;
    std::uint8_t type;
  };
  // The front cover wins although the back stands first; without a type 3 the first picture is
  // taken, not the last. Version 2.2 stores a three-letter format, which has to come out as a MIME
  // type.
  const Case cases[] = {
      {tag(3, back + front + other), "image/jpeg", "F", "JPEG", 3},
      {tag(3, back + other), "image/png", "", "PNGDATA", 4},
      {tag(2, frame(2, "PIC", "\0JPG\x03\0DATA"s)), "image/jpeg", "", "DATA", 3},
      {tag(2, frame(2, "PIC", "\0PNG\x00\0DATA"s)), "image/png", "", "DATA", 0},
  };
  for (const Case& c : cases) {
    const Id3Texts texts = read_id3v2_texts(bytes(c.tag), true);
    // ASSERT leaves the test here, since the lines below dereference the cover.
    ASSERT_TRUE(texts.cover) << c.mime;
    EXPECT_EQ(texts.cover->mime, c.mime);
    EXPECT_EQ(texts.cover->type, c.type);
    EXPECT_EQ(texts.cover->description, c.description);
    EXPECT_EQ(std::string(texts.cover->data.begin(), texts.cover->data.end()), c.data);
  }
  // With false as the second argument even a tag with a front cover returns none.
  EXPECT_FALSE(read_id3v2_texts(bytes(tag(3, front)), false).cover);
}

TEST(Id3v2Frames, AsStoredInTheTagsVersion) {
  struct Case {
    const char* what;
    std::string tag;
    int version;
    std::vector<std::tuple<std::string, char, std::string>> frames;  // id, second flag byte, body
  };
  // Makes the COMM body 1 + 3 + 1 + 300 = 305 bytes, above 127, where synchsafe 00 00 02 31 and
  // plain 00 00 01 31 differ.
  const std::string big(300, 'x');
  // Tags unsynchronised as a whole differ by version. In 2.3 the bytes are restored before frames
  // are cut: size 3 covers 00 41 FF, and the B left over is too short for a frame. In 2.4 the body
  // keeps its FF 00, and flag 2 is set on the frame so that it still tells how to read the body.
  const Case cases[] = {
      {"2.3, flags kept, padding ends it",
       tag(3, frame(3, "TIT2", "\0T"s, '\x40') + frame(3, "APIC", "\0image/png\0\x03\0P"s) +
                  std::string(8, '\0')),
       3,
       {{"TIT2", '\x40', "\0T"s}, {"APIC", '\0', "\0image/png\0\x03\0P"s}}},
      {"2.4 with synchsafe sizes",
       tag(4, frame(4, "COMM", "\0eng\0"s + big)),
       4,
       {{"COMM", '\0', "\0eng\0"s + big}}},
      {"2.3 unsynchronised whole: restored",
       tag(3, "TIT2\0\0\0\x03\0\0\0A\xFF\0B"s, '\x80'),
       3,
       {{"TIT2", '\0', "\0A\xFF"s}}},
      {"2.4 unsynchronised whole: each frame marked",
       tag(4, frame(4, "TIT2", "\0A\xFF\0B"s), '\x80'),
       4,
       {{"TIT2", '\x02', "\0A\xFF\0B"s}}},
      {"2.3 with an extended header",
       tag(3, "\0\0\0\x06"s + std::string(6, '\0') + frame(3, "TPE1", "\0W"s), '\x40'),
       3,
       {{"TPE1", '\0', "\0W"s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Id3Frames> frames = read_id3v2_frames(bytes(c.tag));
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->version, c.version);
    // The loop indexes both lists by k, so a different count has to end the test first.
    ASSERT_EQ(frames->frames.size(), c.frames.size());
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      const Id3Frame& f = frames->frames[k];
      EXPECT_EQ(f.id, std::get<0>(c.frames[k]));
      EXPECT_EQ(f.flags[1], static_cast<std::uint8_t>(std::get<1>(c.frames[k])));
      EXPECT_EQ(std::string(f.body.begin(), f.body.end()), std::get<2>(c.frames[k]));
    }
  }
  // A 2.2 tag gives no frames at all here, although read_id3v2_texts reads that version.
  EXPECT_FALSE(read_id3v2_frames(bytes(tag(2, frame(2, "TT2", "\0Old"s)))));
  EXPECT_FALSE(read_id3v2_frames(bytes("TAG" + std::string(125, 'x'))));
  EXPECT_EQ(apic_picture_type(bytes("\0image/png\0\x04\0P"s)), 4);
  // The body ends before the zero behind the MIME type, so there is no type byte to return.
  EXPECT_EQ(apic_picture_type(bytes("\0image/png"s)), std::nullopt);
  EXPECT_EQ(picture_mime_of(bytes("\xFF\xD8\xFF\xE1"s)), "image/jpeg");
  EXPECT_EQ(picture_mime_of(bytes("\x89PNG\r\n\x1A\n"s)), "image/png");
  EXPECT_EQ(picture_mime_of(bytes("\xFF\xFB\x90\x44"s)), "") << "MPEG audio";
}

TEST(Id3v1Title, CutsBlanksAndZeros) {
  std::string v1 = "TAG" + std::string(125, '\0');
  v1.replace(3, 12, "Third Tone  ");
  EXPECT_EQ(id3v1_title(bytes(v1)), "Third Tone");
  // Fills all 30 bytes of the title field, so no zero ends it and the field's width has to. E9 is
  // ISO-8859-1 and comes back as the two UTF-8 bytes C3 A9.
  v1.replace(3, 30, "Caf\xE9" + std::string(26, ' '));
  EXPECT_EQ(id3v1_title(bytes(v1)), "Caf\xC3\xA9");
  EXPECT_EQ(id3v1_title(bytes("TAX" + std::string(125, 'a'))), "");
}

TEST(ApeTag, SizeFromItsFooter) {
  // Builds the 32-byte footer: mark, version 2000, size, item count, flags and eight zeros, with
  // numbers little-endian. The top flag bit says that the tag has a header too.
  auto footer = [](std::uint32_t size, bool header) {
    std::string f = "APETAGEX\xD0\x07\0\0"s;
    for (int i = 0; i < 4; ++i)
      f.push_back(static_cast<char>(size >> (8 * i)));
    f += "\x01\0\0\0"s;
    f += header ? "\0\0\0\x80"s : "\0\0\0\0"s;
    return f + std::string(8, '\0');
  };
  // The stored size counts items and footer but not the header, hence 100 + 32. Just 37 bytes are
  // passed in, so the result comes from the footer and is not limited to the bytes at hand.
  EXPECT_EQ(ape_tag_size(bytes("audio" + footer(100, true))), 132u);
  EXPECT_EQ(ape_tag_size(bytes(footer(100, false))), 100u);
  EXPECT_EQ(ape_tag_size(bytes(std::string(40, 'x'))), 0u);
  EXPECT_EQ(ape_tag_size(bytes("APETAGEX")), 0u);
}

// An APEv2 tag of `items` (value size, flags, key, zero, value each), with a
// footer that counts `count` items and `size` bytes (default: the real ones).
std::string ape_tag(const std::vector<std::pair<std::string, std::string>>& items,
                    std::uint32_t flags = 0, int size = -1) {
  auto le = [](std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
  };
  std::string body;
  for (const auto& [key, value] : items)
    body += le(static_cast<std::uint32_t>(value.size())) + le(flags) + key + '\0' + value;
  // The real size counts the items and the 32-byte footer. A negative `size` selects it; another
  // value goes in as given, to build a footer that does not match its items.
  const auto real = static_cast<std::uint32_t>(body.size() + 32);
  return body + "APETAGEX" + le(2000) + le(size < 0 ? real : static_cast<std::uint32_t>(size)) +
         le(static_cast<std::uint32_t>(items.size())) + le(0) + std::string(8, '\0');
}

TEST(ApeTag, TextsLikeId3v1s) {
  // Keys match in upper, lower or mixed case, and of several values parted by zeros the first is
  // taken. The cover item comes first, so the reader must step over a key it does not want.
  const std::string tag = ape_tag({{"Cover Art (Front)", "\x01\x02"},
                                   {"TITLE", "Caf\xC3\xA9\0Second"s},
                                   {"Artist", "Writer"},
                                   {"album", "Book"},
                                   {"Album Artist", "Reader"}});
  const Id3Texts texts = read_ape_texts(bytes("audio" + tag));
  EXPECT_EQ(texts.title, "Caf\xC3\xA9");
  EXPECT_EQ(texts.artist, "Writer");
  EXPECT_EQ(texts.album, "Book");
  EXPECT_EQ(texts.album_artist, "Reader");
  // Binary items are not texts; a size beyond the bytes or short of the
  // footer, or an item running past the footer, read nothing more.
  EXPECT_EQ(read_ape_texts(bytes(ape_tag({{"Title", "T"}}, 2))).title, "");
  EXPECT_EQ(read_ape_texts(bytes(ape_tag({{"Title", "T"}}, 0, 5000))).title, "");
  EXPECT_EQ(read_ape_texts(bytes(ape_tag({{"Title", "T"}}, 0, 20))).title, "");
  std::string cut = ape_tag({{"Title", "Long title"}});
  // Byte 0 is the low byte of the first value's size: 10 becomes 100, far beyond the 24 bytes of
  // this item.
  cut[0] = 100;
  EXPECT_EQ(read_ape_texts(bytes(cut)).title, "");

  std::string v1 = "TAG" + std::string(125, '\0');
  // Title, artist and album are 30-byte fields at 3, 33 and 63; zeros and blanks behind the text
  // are cut off.
  v1.replace(3, 5, "Title");
  v1.replace(33, 6, "Artist");
  v1.replace(63, 10, "Album     ");
  const Id3Texts from_v1 = read_id3v1_texts(bytes(v1));
  EXPECT_EQ(from_v1.title, "Title");
  EXPECT_EQ(from_v1.artist, "Artist");
  EXPECT_EQ(from_v1.album, "Album");
}

}  // namespace
}  // namespace sonlink
