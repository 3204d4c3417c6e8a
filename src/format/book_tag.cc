#include "format/book_tag.h"

#include <algorithm>
#include <array>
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
constexpr std::size_t TENC_FRAME = 23;  // behind TRCK and its two digits
constexpr std::size_t TALB_FRAME = 317;
constexpr std::size_t TPE1_FRAME = 358;
constexpr std::size_t TIT2_FRAME = 394;
constexpr std::size_t TEMPLATE_FRAMES_END = 442;
constexpr std::size_t PADDING_SIZE = HEADER_TAG_SIZE - TEMPLATE_FRAMES_END;
constexpr std::size_t FRAME_HEADER_SIZE = 10;

constexpr std::string_view INDEX_TAG_OWNER{"SonLink index\0", 14};

// Where encoded bytes go: into a buffer, or, to learn a size without making
// the bytes, only counted.
class Sink {
 public:
  explicit Sink(Bytes* bytes = nullptr) : bytes_(bytes) {}
  std::size_t size() const { return size_; }

  void append(std::span<const std::uint8_t> bytes) {
    if (bytes_ != nullptr) bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    size_ += bytes.size();
  }
  void append(std::string_view text) {
    append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void byte(std::uint8_t value) { append(std::span(&value, 1)); }
  void be32(std::uint32_t value) {
    std::uint8_t bytes[4];
    put_be32(bytes, value);
    append(bytes);
  }
  void synchsafe(std::size_t value) {
    std::uint8_t bytes[4];
    put_synchsafe32(bytes, static_cast<std::uint32_t>(value));
    append(bytes);
  }
  // `text` as encode_id3_text stores it, `stored` its encoding and size.
  void id3_text(const std::string& text, const StoredTextSize& stored) {
    if (bytes_ != nullptr) {
      append(encode_id3_text(text).bytes);
    } else {
      size_ += stored.size;
    }
  }

 private:
  Bytes* bytes_;
  std::size_t size_ = 0;
};

// A frame's header: ID3v2.3 sizes are plain, ID3v2.4 ones synchsafe.
void frame_header(Sink& out, std::string_view id, std::size_t body_size, int version = 3,
                  std::array<std::uint8_t, 2> flags = {}) {
  out.append(id);
  if (version == 4) {
    out.synchsafe(body_size);
  } else {
    out.be32(static_cast<std::uint32_t>(body_size));
  }
  out.byte(flags[0]);
  out.byte(flags[1]);
}

void text_frame(Sink& out, std::string_view id, const std::string& text, int version = 3) {
  const StoredTextSize stored = id3_text_size(text);
  frame_header(out, id, 1 + stored.size, version);
  out.byte(stored.encoding);
  out.id3_text(text, stored);
}

// A text frame of `text`, or the template's own frame at `template_frame`
// when `text` is empty.
void book_text_frame(Sink& out, std::string_view id, const std::string& text,
                     std::size_t template_frame, std::size_t template_end) {
  if (text.empty()) {
    out.append(
        std::span(HEADER_TAG_TEMPLATE).subspan(template_frame, template_end - template_frame));
  } else {
    text_frame(out, id, text);
  }
}

void apic_frame(Sink& out, const Id3Picture& picture, int version) {
  const EncodedText description = encode_id3_text(picture.description);
  Bytes head{description.encoding};
  Sink body(&head);
  body.append(picture.mime);
  body.byte(0);
  body.byte(picture.type);
  body.append(description.bytes);
  for (std::size_t i = 0; i < description.terminator_size(); ++i)
    body.byte(0);
  frame_header(out, "APIC", head.size() + picture.data.size(), version);
  out.append(head);
  out.append(picture.data);
}

std::string element_id(std::size_t number) {
  return "ch" + std::to_string(number);
}

void ctoc_frame(Sink& out, std::size_t chapter_count, int version) {
  std::size_t body_size = 4 + 2;
  for (std::size_t k = 1; k <= chapter_count; ++k)
    body_size += element_id(k).size() + 1;
  frame_header(out, "CTOC", body_size, version);
  out.append(std::string_view("toc\0", 4));
  out.byte(0x03);  // top level, ordered
  out.byte(static_cast<std::uint8_t>(chapter_count));
  for (std::size_t k = 1; k <= chapter_count; ++k) {
    out.append(element_id(k));
    out.byte(0);
  }
}

void chap_frame(Sink& out, std::size_t number, const Chapter& chapter, int version) {
  const std::string id = element_id(number);
  const std::size_t title_frame = FRAME_HEADER_SIZE + 1 + id3_text_size(chapter.title).size;
  frame_header(out, "CHAP", id.size() + 1 + 16 + title_frame, version);
  out.append(id);
  out.byte(0);
  out.be32(chapter.start_ms);
  out.be32(chapter.end_ms);
  out.be32(0xFFFFFFFFu);
  out.be32(0xFFFFFFFFu);
  text_frame(out, "TIT2", chapter.title, version);
}

int tag_version(const BookTag& book) {
  return book.kept != nullptr ? book.kept->version : 3;
}

// A frame of the tag a book had, as it stood.
void kept_frame(Sink& out, const Id3Frame& frame, int version) {
  frame_header(out, frame.id, frame.body.size(), version, frame.flags);
  out.append(frame.body);
}

void book_frames(Sink& out, const BookTag& book) {
  HeaderTag plain = HEADER_TAG_TEMPLATE;
  patch_header_tag(plain, book.member_count);
  const int version = tag_version(book);
  // The template's two digits would cut a count of 100 or more short.
  const std::size_t shared_begin = book.member_count < 100 ? SHARED_FRAMES_BEGIN : TENC_FRAME;
  if (book.member_count >= 100) text_frame(out, "TRCK", std::to_string(book.member_count), version);
  if (book.kept != nullptr) {
    // TRCK as the template has it, then the frames that stay, then the
    // texts given anew.
    out.append(std::span(plain).subspan(shared_begin, TENC_FRAME - shared_begin));
    for (const Id3Frame& frame : book.kept->frames) {
      if (frame.id != "TIT2") kept_frame(out, frame, version);
    }
    for (const auto& [id, text] :
         {std::pair{"TALB", &book.title}, std::pair{"TPE1", &book.artist}}) {
      if (!text->empty()) text_frame(out, id, *text, version);
    }
  } else {
    out.append(std::span(plain).subspan(shared_begin, TALB_FRAME - shared_begin));
    book_text_frame(out, "TALB", book.title, TALB_FRAME, TPE1_FRAME);
    book_text_frame(out, "TPE1", book.artist, TPE1_FRAME, TIT2_FRAME);
  }
  if (book.cover != nullptr) apic_frame(out, *book.cover, version);
  ctoc_frame(out, book.chapters.size(), version);
  for (std::size_t k = 0; k < book.chapters.size(); ++k)
    chap_frame(out, k + 1, book.chapters[k], version);
  // The book's title behind the chapters' own: readers that take the last
  // title frame they meet show the book's.
  if (book.kept == nullptr) {
    book_text_frame(out, "TIT2", book.title, TIT2_FRAME, TEMPLATE_FRAMES_END);
  } else {
    for (const Id3Frame& frame : book.kept->frames) {
      if (frame.id == "TIT2") kept_frame(out, frame, version);
    }
    if (!book.title.empty()) text_frame(out, "TIT2", book.title, version);
  }
  if (book.member_crcs != nullptr) {
    const Bytes frame = encode_member_checksums(*book.member_crcs);
    const std::span<const std::uint8_t> body = std::span(frame).subspan(FRAME_HEADER_SIZE);
    frame_header(out, "PRIV", body.size(), version);
    out.append(body);
  }
}

}  // namespace

std::vector<std::uint8_t> ctoc_frame(std::size_t chapter_count) {
  Bytes frame;
  Sink out(&frame);
  ctoc_frame(out, chapter_count, 3);
  return frame;
}

std::vector<std::uint8_t> chap_frame(std::size_t number, const Chapter& chapter) {
  Bytes frame;
  Sink out(&frame);
  chap_frame(out, number, chapter, 3);
  return frame;
}

std::size_t book_tag_size(const BookTag& book) {
  Sink count;
  book_frames(count, book);
  return ID3V2_HEADER_SIZE + count.size() + PADDING_SIZE;
}

std::vector<std::uint8_t> encode_book_tag(const BookTag& book) {
  const std::size_t size = book_tag_size(book);
  Bytes tag;
  tag.reserve(size);
  Sink out(&tag);
  out.append(std::span(HEADER_TAG_TEMPLATE).first(6));  // "ID3", version 2.3.0, no flags
  tag[3] = static_cast<std::uint8_t>(tag_version(book));
  out.synchsafe(size - ID3V2_HEADER_SIZE);
  book_frames(out, book);
  tag.insert(tag.end(), PADDING_SIZE, 0);
  return tag;
}

namespace {

constexpr std::size_t TEXT_FRAME_HEAD_SIZE = FRAME_HEADER_SIZE + 1;  // and the encoding byte

// The texts a fit shortens: the book's title (twice in the tag), its artist
// and every chapter title.
template <typename Each>
void each_text(BookTag& book, Each each) {
  each(book.title);
  each(book.title);
  each(book.artist);
  for (Chapter& chapter : book.chapters)
    each(chapter.title);
}

bool fits(const BookTag& book) {
  return book_tag_size(book) - ID3V2_HEADER_SIZE <= MAX_ID3V2_BODY_SIZE;
}

}  // namespace

BookTagFit fit_book_tag(BookTag& book) {
  BookTagFit fit;
  if (fits(book)) return fit;
  if (book.cover != nullptr) {
    fit.cover_left_out = true;
    apply_book_tag_fit(book, fit);
    if (fits(book)) return fit;
  }
  // The tag without the texts, and what each text adds to it at most: an
  // empty title or artist takes the template's frame, a shortened one its
  // own frame.
  BookTag bare = book;
  std::vector<std::size_t> sizes;
  each_text(bare, [&sizes](std::string& text) {
    sizes.push_back(id3_text_size(text).size);
    text.clear();
  });
  const std::size_t taken = book_tag_size(bare) - ID3V2_HEADER_SIZE + 3 * TEXT_FRAME_HEAD_SIZE;
  const std::size_t room = taken < MAX_ID3V2_BODY_SIZE ? MAX_ID3V2_BODY_SIZE - taken : 0;
  // The largest limit whose shortened texts take no more than the room.
  std::size_t low = 0, high = *std::max_element(sizes.begin(), sizes.end());
  while (low < high) {
    const std::size_t limit = low + (high - low + 1) / 2;
    std::size_t total = 0;
    for (std::size_t size : sizes)
      total += std::min(size, limit);
    if (total <= room) {
      low = limit;
    } else {
      high = limit - 1;
    }
  }
  fit.text_limit = low;
  apply_book_tag_fit(book, fit);
  return fit;
}

void apply_book_tag_fit(BookTag& book, const BookTagFit& fit) {
  if (fit.cover_left_out) book.cover = nullptr;
  if (!fit.text_limit) return;
  each_text(book, [&fit](std::string& text) { text = id3_text_prefix(text, *fit.text_limit); });
}

IndexTagHead index_tag_head(std::size_t block_size) {
  Bytes head;
  Sink sink(&head);
  sink.append(std::string_view("ID3\x03\x00\x00", 6));
  sink.synchsafe(FRAME_HEADER_SIZE + INDEX_TAG_OWNER.size() + block_size);
  frame_header(sink, "PRIV", INDEX_TAG_OWNER.size() + block_size);
  sink.append(INDEX_TAG_OWNER);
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
