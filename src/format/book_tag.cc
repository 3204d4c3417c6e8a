#include "format/book_tag.h"

#include <algorithm>
#include <string_view>

#include "format/coding.h"
#include "format/header_tag.h"
#include "format/id3_text.h"
#include "format/member_checksums.h"

namespace sonlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The template's frames that every wrapped file shares, TRCK to TYER, and
// where its TALB, TPE1 and TIT2 frames lie.
constexpr std::size_t SHARED_FRAMES_BEGIN = 10;
constexpr std::size_t TALB_FRAME = 317;
constexpr std::size_t TPE1_FRAME = 358;
constexpr std::size_t TIT2_FRAME = 394;
constexpr std::size_t TEMPLATE_FRAMES_END = 442;
constexpr std::size_t PADDING_SIZE = HEADER_TAG_SIZE - TEMPLATE_FRAMES_END;

constexpr std::string_view INDEX_TAG_OWNER{"SonLink index\0", 14};

void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_be32(Bytes& out, std::uint32_t value) {
  std::uint8_t bytes[4];
  put_be32(bytes, value);
  append(out, bytes);
}

void append_synchsafe(Bytes& out, std::size_t value) {
  for (int shift = 21; shift >= 0; shift -= 7)
    out.push_back(static_cast<std::uint8_t>(value >> shift & 0x7F));
}

void append_frame(Bytes& out, std::string_view id, std::span<const std::uint8_t> body) {
  append_text(out, id);
  append_be32(out, static_cast<std::uint32_t>(body.size()));
  out.push_back(0);
  out.push_back(0);
  append(out, body);
}

// A text frame of `text`, or the template's own frame at `template_frame`
// when `text` is empty.
void append_text_frame(Bytes& out, std::string_view id, const std::string& text,
                       std::size_t template_frame, std::size_t template_end) {
  if (text.empty()) {
    append(out,
           std::span(HEADER_TAG_TEMPLATE).subspan(template_frame, template_end - template_frame));
    return;
  }
  const EncodedText encoded = encode_id3_text(text);
  Bytes body{encoded.encoding};
  append(body, encoded.bytes);
  append_frame(out, id, body);
}

Bytes apic_frame(const Id3Picture& picture) {
  const EncodedText description = encode_id3_text(picture.description);
  Bytes body{description.encoding};
  append_text(body, picture.mime);
  body.push_back(0);
  body.push_back(picture.type);
  append(body, description.bytes);
  body.insert(body.end(), description.terminator_size(), 0);
  append(body, picture.data);
  Bytes frame;
  append_frame(frame, "APIC", body);
  return frame;
}

std::string element_id(std::size_t number) {
  return "ch" + std::to_string(number);
}

}  // namespace

std::vector<std::uint8_t> ctoc_frame(std::size_t chapter_count) {
  Bytes body;
  append_text(body, std::string_view("toc\0", 4));
  body.push_back(0x03);  // top level, ordered
  body.push_back(static_cast<std::uint8_t>(chapter_count));
  for (std::size_t k = 1; k <= chapter_count; ++k) {
    append_text(body, element_id(k));
    body.push_back(0);
  }
  Bytes frame;
  append_frame(frame, "CTOC", body);
  return frame;
}

std::vector<std::uint8_t> chap_frame(std::size_t number, const Chapter& chapter) {
  Bytes body;
  append_text(body, element_id(number));
  body.push_back(0);
  append_be32(body, chapter.start_ms);
  append_be32(body, chapter.end_ms);
  append_be32(body, 0xFFFFFFFFu);
  append_be32(body, 0xFFFFFFFFu);
  const EncodedText title = encode_id3_text(chapter.title);
  Bytes title_body{title.encoding};
  append(title_body, title.bytes);
  append_frame(body, "TIT2", title_body);
  Bytes frame;
  append_frame(frame, "CHAP", body);
  return frame;
}

std::vector<std::uint8_t> encode_book_tag(const BookTag& book) {
  HeaderTag plain = HEADER_TAG_TEMPLATE;
  patch_header_tag(plain, book.member_count);
  Bytes frames;
  append(frames, std::span(plain).subspan(SHARED_FRAMES_BEGIN, TALB_FRAME - SHARED_FRAMES_BEGIN));
  append_text_frame(frames, "TALB", book.title, TALB_FRAME, TPE1_FRAME);
  append_text_frame(frames, "TPE1", book.artist, TPE1_FRAME, TIT2_FRAME);
  append_text_frame(frames, "TIT2", book.title, TIT2_FRAME, TEMPLATE_FRAMES_END);
  if (book.cover != nullptr) append(frames, apic_frame(*book.cover));
  append(frames, ctoc_frame(book.chapters.size()));
  for (std::size_t k = 0; k < book.chapters.size(); ++k)
    append(frames, chap_frame(k + 1, book.chapters[k]));
  if (book.member_crcs != nullptr) append(frames, encode_member_checksums(*book.member_crcs));

  Bytes tag(plain.begin(), plain.begin() + 6);  // "ID3", version 2.3.0, no flags
  append_synchsafe(tag, frames.size() + PADDING_SIZE);
  append(tag, frames);
  tag.insert(tag.end(), PADDING_SIZE, 0);
  return tag;
}

IndexTagHead index_tag_head(std::size_t block_size) {
  Bytes head;
  append_text(head, "ID3");
  head.push_back(0x03);
  head.push_back(0x00);
  head.push_back(0x00);
  append_synchsafe(head, 10 + INDEX_TAG_OWNER.size() + block_size);
  append_text(head, "PRIV");
  append_be32(head, static_cast<std::uint32_t>(INDEX_TAG_OWNER.size() + block_size));
  head.push_back(0);
  head.push_back(0);
  append_text(head, INDEX_TAG_OWNER);
  IndexTagHead out{};
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

bool is_index_tag_head(std::span<const std::uint8_t> head) {
  if (head.size() != INDEX_TAG_HEAD_SIZE) return false;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  return text.substr(0, 6) == std::string_view("ID3\x03\x00\x00", 6) &&
         text.substr(10, 4) == "PRIV" && text.substr(20) == INDEX_TAG_OWNER;
}

}  // namespace sonlink
