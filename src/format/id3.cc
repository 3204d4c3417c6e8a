/*
 * Measures ID3v1, ID3v2 and APE tags and reads texts, pictures and whole frames out of them, from
 * byte spans the caller has loaded. Both ID3v2 readers share one walk: start_frames checks the tag
 * header and finds the first frame, and next_frame steps on until padding, the end or a frame that
 * does not fit. for_each_id3v2_frame hands out decoded bodies, which take_frame sorts into texts,
 * while read_id3v2_frames keeps the bodies encoded as they are. Malformed input ends a walk early,
 * and what was read before it stays.
 */
#include "format/id3.h"

#include <algorithm>
#include <string_view>

#include "base/unicode.h"
#include "format/coding.h"
#include "format/id3_text.h"

namespace sonlink {
namespace {

bool starts_id3v2(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3';
}

}  // namespace

// The size field at bytes 6 to 9 leaves out the ten-byte header itself. Stored bytes 00 00 03 42
// give 3 * 128 + 66 = 450. Zero also stands for "no ID3v2 tag here".
std::uint32_t id3v2_body_size(std::span<const std::uint8_t> head) {
  if (!starts_id3v2(head)) return 0;
  // A stream that ends inside the header gives zeros for the bytes it lacks.
  std::uint8_t size[4] = {};
  for (std::size_t i = 6; i < std::min(head.size(), ID3V2_HEADER_SIZE); ++i)
    size[i - 6] = head[i];
  return get_synchsafe32(size);
}

std::uint64_t id3v2_tag_size(std::span<const std::uint8_t> head) {
  if (!starts_id3v2(head)) return 0;
  // Flag 0x10 announces a ten-byte footer behind the body, which the size field does not count
  // either: a body of 450 bytes then makes a tag of 470.
  const bool footer = head.size() > 5 && (head[5] & 0x10) != 0;
  return ID3V2_HEADER_SIZE + std::uint64_t{id3v2_body_size(head)} + (footer ? 10 : 0);
}

// The span must be exactly the last ID3V1_TAG_SIZE bytes: a longer one gives 0 even if it ends in
// a tag.
std::uint32_t id3v1_tail_size(std::span<const std::uint8_t> tail) {
  const bool tagged =
      tail.size() == ID3V1_TAG_SIZE && tail[0] == 'T' && tail[1] == 'A' && tail[2] == 'G';
  return tagged ? static_cast<std::uint32_t>(ID3V1_TAG_SIZE) : 0;
}

}  // namespace sonlink

namespace sonlink {
namespace {

// Whether a frame may begin at `at` in a tag's frames `body`: its end, the
// padding, or a frame id of capitals and digits.
bool frame_may_begin(std::span<const std::uint8_t> body, std::size_t at) {
  // A frame may end exactly at the end of the body, but an offset beyond it proves the size wrong.
  if (at >= body.size()) return at == body.size();
  if (body[at] == 0) return true;
  if (at + 4 > body.size()) return false;
  return std::all_of(body.begin() + static_cast<std::ptrdiff_t>(at),
                     body.begin() + static_cast<std::ptrdiff_t>(at + 4), [](std::uint8_t c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
}

// The size of the ID3v2.4 frame whose header stands at `at` in `body`.
// Some writers put plain big-endian sizes where synchsafe ones belong: the
// reading under which the next frame may begin wins, synchsafe where both do.
std::size_t v24_frame_size(std::span<const std::uint8_t> body, std::size_t at) {
  // The caller must have checked that the ten-byte frame header lies within `body`. Sizes below
  // 128 read the same both ways; the bytes 00 00 02 01 mean 513 plain but 257 synchsafe, and then
  // what stands behind the frame decides.
  const std::uint8_t* size_bytes = &body[at + 4];
  const std::size_t plain = get_be32(size_bytes);
  const bool synchsafe_valid =
      std::none_of(size_bytes, size_bytes + 4, [](std::uint8_t b) { return (b & 0x80) != 0; });
  // A byte with bit 7 set cannot belong to a synchsafe number, so the plain reading is the one
  // left.
  if (!synchsafe_valid) return plain;
  const std::size_t safe = get_synchsafe32(size_bytes);
  if (safe == plain || frame_may_begin(body, at + 10 + safe)) return safe;
  return frame_may_begin(body, at + 10 + plain) ? plain : safe;
}

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
std::vector<std::uint8_t> resynchronised(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // Skips just the one zero behind the 0xFF, so FF 00 00 becomes FF 00. An 0xFF at the very end
    // stays as it is.
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

// A text frame's text: its encoding byte, then the text (the first of
// several, in ID3v2.4).
std::string frame_text(std::span<const std::uint8_t> body) {
  if (body.empty()) return {};
  return decode_id3_text(body[0], body.subspan(1));
}

// Turns the three-letter format of a PIC frame into a MIME type: "JPG" needs its own case, as its
// type is image/jpeg, while "PNG" becomes image/png by lowercasing alone.
std::string picture_mime(std::string_view v22_format) {
  std::string lower;
  for (char c : v22_format)
    lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower == "jpg" ? "image/jpeg" : "image/" + lower;
}

// An APIC frame (ID3v2.3 and 2.4) or a PIC frame (ID3v2.2).
std::optional<Id3Picture> read_picture(std::span<const std::uint8_t> body, bool v22) {
  if (body.size() < 2) return std::nullopt;
  const std::uint8_t encoding = body[0];
  std::size_t at = 1;
  Id3Picture picture;
  if (v22) {
    // Encoding, three format letters and the picture type take up five bytes, so the type stands
    // at offset 4.
    if (body.size() < 5) return std::nullopt;
    picture.mime = picture_mime(std::string_view(reinterpret_cast<const char*>(&body[1]), 3));
    at = 4;
  } else {
    // The MIME type is Latin-1 whatever the frame's encoding byte says; that byte applies to the
    // description. The count must take in the terminator, since the next byte is read as the
    // picture type.
    const std::size_t end = id3_text_end(ID3_LATIN1, body.subspan(at));
    picture.mime = decode_id3_text(ID3_LATIN1, body.subspan(at, end));
    at += end;
  }
  if (at >= body.size()) return std::nullopt;
  picture.type = body[at++];
  const std::size_t description_end = id3_text_end(encoding, body.subspan(at));
  picture.description = decode_id3_text(encoding, body.subspan(at, description_end));
  at += description_end;
  // All that is left is the image, which may be empty; the picture is returned even so.
  picture.data.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return picture;
}

void take_frame(std::string_view id, std::span<const std::uint8_t> body, bool with_cover,
                Id3Texts& texts) {
  // Keeps the first text that is not empty: an empty frame leaves the field open for a later frame
  // of the same kind.
  auto first = [](std::string& field, std::string value) {
    if (field.empty()) field = std::move(value);
  };
  if (id == "TIT2" || id == "TT2") {
    first(texts.title, frame_text(body));
  } else if (id == "TALB" || id == "TAL") {
    first(texts.album, frame_text(body));
  } else if (id == "TPE1" || id == "TP1") {
    first(texts.artist, frame_text(body));
  } else if (id == "TPE2" || id == "TP2") {
    first(texts.album_artist, frame_text(body));
  } else if (with_cover && (id == "APIC" || id == "PIC")) {
    // The front cover wins over every other picture; else the first one.
    if (texts.cover && texts.cover->type == 3) return;
    std::optional<Id3Picture> picture = read_picture(body, id == "PIC");
    // A picture of type 3 replaces an earlier one of another type; an unreadable frame leaves the
    // present cover alone.
    if (picture && (!texts.cover || picture->type == 3)) texts.cover = std::move(picture);
  }
}

}  // namespace

// Looks for the 32-byte footer at the very end of the span. Its size field counts items and footer
// but not the optional header, whose presence is bit 31 of the flags: a field of 100 means 132
// bytes with a header. The size is returned as the footer states it, without comparing it with the
// span.
std::uint64_t ape_tag_size(std::span<const std::uint8_t> before_end) {
  constexpr std::size_t FOOTER = 32;
  if (before_end.size() < FOOTER) return 0;
  const std::uint8_t* footer = before_end.data() + before_end.size() - FOOTER;
  if (std::string_view(reinterpret_cast<const char*>(footer), 8) != "APETAGEX") return 0;
  const bool has_header = (get_le32(footer + 20) & 0x80000000u) != 0;
  return std::uint64_t{get_le32(footer + 12)} + (has_header ? FOOTER : 0);
}

namespace {

// An ID3v1 text field of `size` bytes at `at`.
std::string id3v1_field(std::span<const std::uint8_t> tag, std::size_t at, std::size_t size) {
  // The field has a fixed width and is filled up with zeros or spaces, which are cut from its end.
  // The caller makes sure that the field lies within the tag.
  std::span<const std::uint8_t> text = tag.subspan(at, size);
  while (!text.empty() && (text.back() == 0 || text.back() == ' '))
    text = text.first(text.size() - 1);
  return decode_id3_text(ID3_LATIN1, text);
}

}  // namespace

std::string id3v1_title(std::span<const std::uint8_t> tag) {
  return read_id3v1_texts(tag).title;
}

Id3Texts read_id3v1_texts(std::span<const std::uint8_t> tag) {
  Id3Texts texts;
  // This check also guarantees the full tag length that the fixed offsets below need. Title,
  // artist and album lie one behind the other, 30 bytes each; the album artist stays empty.
  if (id3v1_tail_size(tag) == 0) return texts;
  texts.title = id3v1_field(tag, 3, 30);
  texts.artist = id3v1_field(tag, 33, 30);
  texts.album = id3v1_field(tag, 63, 30);
  return texts;
}

Id3Texts read_ape_texts(std::span<const std::uint8_t> before_end) {
  Id3Texts texts;
  constexpr std::size_t FOOTER = 32;
  if (ape_tag_size(before_end) == 0) return texts;
  const std::uint8_t* footer = before_end.data() + before_end.size() - FOOTER;
  // The items lie in front of the footer; the size counts both.
  const std::uint64_t items_and_footer = get_le32(footer + 12);
  // Keeps both subtractions below from wrapping: the size must cover at least the footer and at
  // most the bytes at hand.
  if (items_and_footer < FOOTER || items_and_footer > before_end.size()) return texts;
  std::span<const std::uint8_t> items =
      before_end.subspan(before_end.size() - static_cast<std::size_t>(items_and_footer),
                         static_cast<std::size_t>(items_and_footer) - FOOTER);
  // An item is a value size, flags, a key with its terminating zero, and the value. The walk ends
  // when either the stated count or the bytes run out, so a count that is too high does no harm to
  // the reading.
  for (std::uint32_t count = get_le32(footer + 16); count > 0 && items.size() >= 8; --count) {
    const std::uint32_t value_size = get_le32(items.data());
    const std::uint32_t flags = get_le32(items.data() + 4);
    const auto key_end = std::find(items.begin() + 8, items.end(), std::uint8_t{0});
    if (key_end == items.end()) break;
    const auto key_size = static_cast<std::size_t>(key_end - items.begin()) - 8;
    // For the key "Title" this is 8 + 5 + 1 = 14. As the terminator was found within `items`, it
    // is never more than items.size(), and the subtraction below cannot wrap.
    const std::size_t value_at = 8 + key_size + 1;
    if (value_size > items.size() - value_at) break;
    const std::string_view key(reinterpret_cast<const char*>(items.data() + 8), key_size);
    const std::span<const std::uint8_t> value = items.subspan(value_at, value_size);
    // Steps to the next item before the flags are tested, so that `continue` does not meet the
    // same item again.
    items = items.subspan(value_at + value_size);
    if ((flags & 0x6) != 0) continue;  // binary or a link, not text
    // The value is UTF-8; of several, separated by zero bytes, the first.
    std::string text = decode_id3_text(ID3_UTF8, value);
    std::string* field = equal_ignoring_ascii_case(key, "Title")          ? &texts.title
                         : equal_ignoring_ascii_case(key, "Artist")       ? &texts.artist
                         : equal_ignoring_ascii_case(key, "Album")        ? &texts.album
                         : equal_ignoring_ascii_case(key, "Album Artist") ? &texts.album_artist
                                                                          : nullptr;
    // Keys match in any ASCII case, and the first value that is not empty wins.
    if (field != nullptr && field->empty()) *field = std::move(text);
  }
  return texts;
}

namespace {

// The frames of a v2.2, 2.3 or 2.4 tag (the body restored from whole-tag
// unsynchronisation where the version has it), each handed to `take` with
// its header and its body as stored.
struct FrameWalk {
  int version = 0;
  bool unsynchronised = false;  // the whole tag
  // Owns the bytes that `body` views once unsynchronisation is undone. Moving a walk keeps that
  // view valid, but a copy's `body` would still point into the buffer of the walk it was copied
  // from.
  std::vector<std::uint8_t> restored;
  std::span<const std::uint8_t> body;
  std::size_t at = 0;
};

std::optional<FrameWalk> start_frames(std::span<const std::uint8_t> tag) {
  if (!starts_id3v2(tag) || tag.size() < ID3V2_HEADER_SIZE) return std::nullopt;
  FrameWalk walk;
  walk.version = tag[3];
  const std::uint8_t flags = tag[5];
  if (walk.version < 2 || walk.version > 4) return std::nullopt;
  walk.unsynchronised = (flags & 0x80) != 0;
  walk.body = tag.subspan(ID3V2_HEADER_SIZE);
  // Clips to the stated size before any restoring, because that size counts the bytes as stored. A
  // tag cut short is walked as far as it goes.
  walk.body = walk.body.first(std::min<std::size_t>(walk.body.size(), id3v2_body_size(tag)));
  // In ID3v2.2 and 2.3 unsynchronisation covers the whole tag; in 2.4 each frame.
  if (walk.unsynchronised && walk.version < 4) {
    walk.restored = resynchronised(walk.body);
    walk.body = walk.restored;
  }
  if ((flags & 0x40) != 0 && walk.version == 2) return std::nullopt;  // compressed: no known scheme
  if ((flags & 0x40) != 0 && walk.body.size() >= 4) {                 // extended header
    // The ID3v2.3 size leaves out its own four bytes, the 2.4 size is synchsafe and counts them: a
    // stored 6 puts the first frame at 10 in 2.3 and at 6 in 2.4. If the size leads past the body,
    // next_frame finds no room and stops.
    walk.at = walk.version == 3 ? 4 + std::size_t{get_be32(walk.body.data())}
                                : std::size_t{get_synchsafe32(walk.body.data())};
  }
  return walk;
}

// The next frame's header and body, or nullopt at the padding or the end.
struct RawFrame {
  const std::uint8_t* header;
  std::string_view id;
  std::span<const std::uint8_t> body;
};
std::optional<RawFrame> next_frame(FrameWalk& walk) {
  const std::size_t header_size = walk.version == 2 ? 6 : 10;
  if (walk.at + header_size > walk.body.size() || walk.body[walk.at] == 0) return std::nullopt;
  const std::uint8_t* h = &walk.body[walk.at];
  const std::size_t id_size = walk.version == 2 ? 3 : 4;
  // Must run before `at` moves on, since v24_frame_size expects the offset of the frame header.
  const std::size_t size = walk.version == 2   ? get_be24(h + 3)
                           : walk.version == 3 ? get_be32(h + 4)
                                               : v24_frame_size(walk.body, walk.at);
  walk.at += header_size;
  // A frame that claims more than the bytes left ends the walk, as no later frame can be located
  // from it.
  if (size > walk.body.size() - walk.at) return std::nullopt;
  RawFrame frame{h, std::string_view(reinterpret_cast<const char*>(h), id_size),
                 walk.body.subspan(walk.at, size)};
  walk.at += size;
  return frame;
}

}  // namespace

void for_each_id3v2_frame(std::span<const std::uint8_t> tag, const FrameVisitor& visit) {
  std::optional<FrameWalk> walk = start_frames(tag);
  if (!walk) return;
  while (const std::optional<RawFrame> raw = next_frame(*walk)) {
    const std::uint8_t* h = raw->header;
    std::span<const std::uint8_t> frame = raw->body;
    // Lives for one frame, so a visitor must copy what it wants to keep of the body.
    std::vector<std::uint8_t> frame_restored;
    // An ID3v2.2 frame header has six bytes and no flags: h[9] would already belong to the body,
    // so such frames go to the visitor unchanged.
    if (walk->version == 3) {
      if ((h[9] & 0xC0) != 0) continue;  // compressed or encrypted
      if ((h[9] & 0x20) != 0) frame = frame.subspan(std::min<std::size_t>(1, frame.size()));
    } else if (walk->version == 4) {
      if ((h[9] & 0x0C) != 0) continue;  // compressed or encrypted
      // In ID3v2.4 a group byte and then a four-byte data length may stand in front of the
      // content; flags 0x41 cut five bytes. std::min lets a body shorter than that become empty.
      if ((h[9] & 0x40) != 0) frame = frame.subspan(std::min<std::size_t>(1, frame.size()));
      if ((h[9] & 0x01) != 0) frame = frame.subspan(std::min<std::size_t>(4, frame.size()));
      if ((h[9] & 0x02) != 0 || walk->unsynchronised) {
        frame_restored = resynchronised(frame);
        frame = frame_restored;
      }
    }
    visit(raw->id, frame);
  }
}

Id3Texts read_id3v2_texts(std::span<const std::uint8_t> tag, bool with_cover) {
  Id3Texts texts;
  for_each_id3v2_frame(tag, [&](std::string_view id, std::span<const std::uint8_t> body) {
    take_frame(id, body, with_cover, texts);
  });
  return texts;
}

// Unlike for_each_id3v2_frame, this keeps compressed and encrypted frames and their extra bytes,
// for frames that are to be stored again with their flags. ID3v2.2 is refused because its frame
// headers have no flag bytes 8 and 9.
std::optional<Id3Frames> read_id3v2_frames(std::span<const std::uint8_t> tag) {
  std::optional<FrameWalk> walk = start_frames(tag);
  if (!walk || walk->version < 3) return std::nullopt;
  Id3Frames frames;
  frames.version = walk->version;
  while (const std::optional<RawFrame> raw = next_frame(*walk)) {
    Id3Frame& frame = frames.frames.emplace_back();
    frame.id = std::string(raw->id);
    frame.flags = {raw->header[8], raw->header[9]};
    // The tag header's flag is not part of the result, so each frame has to say for itself that
    // its body is still unsynchronised.
    if (walk->version == 4 && walk->unsynchronised) frame.flags[1] |= 0x02;
    frame.body.assign(raw->body.begin(), raw->body.end());
  }
  return frames;
}

std::optional<std::uint8_t> apic_picture_type(std::span<const std::uint8_t> body) {
  if (body.empty()) return std::nullopt;
  // Skips the encoding byte and the MIME type with its terminator: "image/png" takes 10 bytes,
  // which puts the type at 11. No picture data is copied.
  const std::size_t mime_end = 1 + id3_text_end(ID3_LATIN1, body.subspan(1));
  if (mime_end >= body.size()) return std::nullopt;
  return body[mime_end];
}

// Goes by the signature at the start of the image, not by any MIME text; other or too short data
// gives an empty string.
std::string picture_mime_of(std::span<const std::uint8_t> bytes) {
  constexpr std::uint8_t JPEG[] = {0xFF, 0xD8, 0xFF};
  constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= sizeof JPEG && std::equal(std::begin(JPEG), std::end(JPEG), bytes.begin()))
    return "image/jpeg";
  if (bytes.size() >= sizeof PNG && std::equal(std::begin(PNG), std::end(PNG), bytes.begin()))
    return "image/png";
  return {};
}

}  // namespace sonlink
