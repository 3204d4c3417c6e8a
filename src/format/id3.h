// The two ID3 tags a wrapped file meets: an ID3v2 tag in front (the header
// tag, or one a tag editor put there) and an ID3v1 tag appended at the end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonlink {

constexpr std::size_t ID3V2_HEADER_SIZE = 10;
constexpr std::size_t ID3V1_TAG_SIZE = 128;

// The synchsafe size field of an ID3v2 tag whose header starts `head` (the
// bytes behind its ten-byte header), or 0 unless `head` begins with "ID3".
// Size bytes missing from a short `head` count as zero.
std::uint32_t id3v2_body_size(std::span<const std::uint8_t> head);

// The whole length of an ID3v2 tag whose header starts `head`: header, body
// and footer, if the flags announce one; 0 unless `head` begins with "ID3".
std::uint64_t id3v2_tag_size(std::span<const std::uint8_t> head);

// 128 when `tail`, the last 128 bytes of a file, begin with "TAG" (an
// appended ID3v1 tag), else 0 (also for a file shorter than that).
std::uint32_t id3v1_tail_size(std::span<const std::uint8_t> tail);

// The size of an APE tag (header, items and footer) that ends where
// `before_end` ends, the bytes in front of a file's end (or of its ID3v1
// tag); 0 unless its last 32 bytes are an APE tag footer.
std::uint64_t ape_tag_size(std::span<const std::uint8_t> before_end);

// The title of an ID3v1 tag, `tag` its 128 bytes: ISO-8859-1, as UTF-8, with
// trailing blanks and zero bytes cut; empty when `tag` is no ID3v1 tag.
std::string id3v1_title(std::span<const std::uint8_t> tag);

struct Id3Picture {
  std::string mime;
  std::uint8_t type = 0;    // 3: front cover
  std::string description;  // UTF-8
  std::vector<std::uint8_t> data;
};

// What players show of a member, from its ID3v2 tag; texts in UTF-8, empty
// where the tag has none.
struct Id3Texts {
  std::string title;                // TIT2
  std::string album;                // TALB
  std::string artist;               // TPE1
  std::string album_artist;         // TPE2
  std::optional<Id3Picture> cover;  // the front cover, else the first picture
};

// Calls visit(id, body) for each frame of an ID3v2 tag of version 2.2, 2.3
// or 2.4 that `tag` holds from its "ID3" on (the whole tag, or as much of
// it as there is), in tag order. Unsynchronised tags and frames are
// restored; compressed or encrypted frames are passed over.
using FrameVisitor = std::function<void(std::string_view id, std::span<const std::uint8_t> body)>;
void for_each_id3v2_frame(std::span<const std::uint8_t> tag, const FrameVisitor& visit);

// Reads an ID3v2 tag of version 2.2, 2.3 or 2.4 that `tag` holds from its
// "ID3" on (the whole tag, or as much of it as there is). Unsynchronised tags
// and frames are restored; compressed or encrypted frames are passed over.
// Pictures are read only `with_cover`.
Id3Texts read_id3v2_texts(std::span<const std::uint8_t> tag, bool with_cover);

// The picture type `bytes` begin with, by their signature: "image/jpeg" or
// "image/png"; empty for anything else.
std::string picture_mime_of(std::span<const std::uint8_t> bytes);

// One frame of an ID3v2.3 or 2.4 tag as it stands: id, flags and body.
struct Id3Frame {
  std::string id;
  std::array<std::uint8_t, 2> flags{};
  std::vector<std::uint8_t> body;
};

// The frames of an ID3v2.3 or 2.4 tag, in their order and in the tag's
// version, so that they can be written into another tag of that version.
// An ID3v2.3 tag's unsynchronisation is undone; in an ID3v2.4 tag that is
// unsynchronised as a whole each frame is marked so. nullopt for other
// versions and for what is no ID3v2 tag.
struct Id3Frames {
  int version = 3;
  std::vector<Id3Frame> frames;
};
std::optional<Id3Frames> read_id3v2_frames(std::span<const std::uint8_t> tag);

// The picture type of an APIC frame's body (3: front cover), if it has one.
std::optional<std::uint8_t> apic_picture_type(std::span<const std::uint8_t> body);

// The title, artist and album of an ID3v1 tag (its 128 bytes), read as
// id3v1_title reads the title.
Id3Texts read_id3v1_texts(std::span<const std::uint8_t> tag);

// The "Title", "Artist", "Album" and "Album Artist" text items (keys in any
// case) of an APEv2 tag that ends where `before_end` ends, as ape_tag_size
// finds it; items the bytes do not hold whole are passed over.
Id3Texts read_ape_texts(std::span<const std::uint8_t> before_end);

}  // namespace sonlink
