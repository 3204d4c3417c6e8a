#include "ops/book_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/console.h"
#include "base/failure.h"
#include "format/index.h"
#include "format/mpeg_frame.h"
#include "format/xing_frame.h"
#include "ops/file_names.h"

namespace sonlink {
namespace {

// The reader finds the index block by its magic within MAGIC_SCAN_STEPS
// steps of at least one byte, from ten bytes before the header tag's end:
// the Xing frame and the silent frames must leave it there.
constexpr std::uint32_t LONGEST_FRONT_FRAME =
    (MAGIC_SCAN_STEPS - 1 - 10 - INDEX_TAG_HEAD_SIZE) / (SILENT_FRAME_COUNT + 1);

// A CBR book keeps its Xing frame at the members' bitrate while no member
// holds more than this many frames' worth of tags.
constexpr int TAG_FRAMES_IN_CBR = 4;

// The first frames looked at to tell a CBR member.
constexpr std::size_t BITRATE_WINDOW = 16384;

// About this many points of the walk make the seek table.
constexpr std::uint64_t SEEK_POINTS = 1024;

std::vector<std::uint8_t> read_bytes(const MemberBytes& member, std::uint64_t at,
                                     std::uint64_t size) {
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min(size, at < member.length ? member.length - at : 0)));
  const ReadResult got = member.file->read_at(member.start + at, bytes.data(), bytes.size());
  if (got.error != 0) fail_system(member.file->name(), got.error);
  bytes.resize(got.size);
  return bytes;
}

// The bitrate of a member whose first frames say it is CBR: a LAME "Info"
// frame, or frames of one bitrate all through the window; a "Xing" or
// "VBRI" header marks VBR, and so does free format.
std::optional<int> constant_bitrate(std::span<const std::uint8_t> window) {
  const auto first = window.size() >= 4 ? parse_mpeg_frame_header(window.data()) : std::nullopt;
  if (!first) return std::nullopt;
  const EncoderTag tag = encoder_tag(window);
  if (tag == EncoderTag::xing || tag == EncoderTag::vbri) return std::nullopt;
  if (tag == EncoderTag::info) return first->bitrate_kbps;
  int frames = 0;
  for (std::size_t at = 0; at + 4 <= window.size(); ++frames) {
    const auto header = parse_mpeg_frame_header(&window[at]);
    if (!header || !same_stream(*header, *first)) break;
    if (header->bitrate_kbps != first->bitrate_kbps) return std::nullopt;
    at += header->length;
  }
  return frames >= 2 ? std::optional{first->bitrate_kbps} : std::nullopt;
}

// APEv2 tags up to this size are read for their texts; larger ones hold
// pictures or other binary items in the main.
constexpr std::uint64_t MAX_APE_TEXTS_SIZE = std::uint64_t{256} * 1024;

// Takes from `from` the texts that `into` lacks.
void fill_gaps(Id3Texts& into, const Id3Texts& from) {
  for (auto field :
       {&Id3Texts::title, &Id3Texts::album, &Id3Texts::artist, &Id3Texts::album_artist}) {
    if ((into.*field).empty()) into.*field = from.*field;
  }
}

// The text every member gives, or an empty one.
template <typename Field>
std::string shared(const std::vector<BookMember>& members, Field field) {
  if (members.empty()) return {};
  const std::string& first = field(members.front().info.tags);
  for (const BookMember& member : members) {
    if (field(member.info.tags) != first) return {};
  }
  return first;
}

}  // namespace

MemberInfo read_member_info(const MemberBytes& member, const AudioStart& audio, bool with_cover) {
  MemberInfo info;
  const std::vector<std::uint8_t> head = read_bytes(member, 0, ID3V2_HEADER_SIZE);
  const std::uint64_t tag_size = std::min(id3v2_tag_size(head), member.length);
  if (tag_size > 0) info.tags = read_id3v2_texts(read_bytes(member, 0, tag_size), with_cover);
  info.audio_begin = tag_size;
  info.picture = !picture_mime_of(head).empty();

  // The tags at the end: ID3v1 last, an APE tag in front of it.
  constexpr std::uint64_t TAIL = ID3V1_TAG_SIZE + 32;
  const std::uint64_t tail_start = member.length > TAIL ? member.length - TAIL : 0;
  const std::vector<std::uint8_t> tail = read_bytes(member, tail_start, TAIL);
  std::span<const std::uint8_t> rest(tail);
  std::uint64_t end = member.length;
  Id3Texts v1;
  if (rest.size() >= ID3V1_TAG_SIZE && id3v1_tail_size(rest.last(ID3V1_TAG_SIZE)) != 0) {
    v1 = read_id3v1_texts(rest.last(ID3V1_TAG_SIZE));
    rest = rest.first(rest.size() - ID3V1_TAG_SIZE);
    end -= ID3V1_TAG_SIZE;
  }
  // A footer that claims more than the bytes behind the ID3v2 tag is damaged
  // or misread: the audio is kept.
  if (const std::uint64_t ape = ape_tag_size(rest);
      ape > 0 && ape <= end - std::min(end, info.audio_begin)) {
    if (ape <= MAX_APE_TEXTS_SIZE)
      fill_gaps(info.tags, read_ape_texts(read_bytes(member, end - ape, ape)));
    end -= ape;
  }
  fill_gaps(info.tags, v1);
  info.audio_end = std::max(end, info.audio_begin);

  if (audio.frame) {
    const std::vector<std::uint8_t> window = read_bytes(member, *audio.frame, BITRATE_WINDOW);
    if (window.size() >= 4) {
      info.first_frame = FrameHeaderBytes{window[0], window[1], window[2], window[3]};
      info.constant_bitrate = constant_bitrate(window);
      info.encoder = encoder_tag(window);
    }
  }
  return info;
}

std::string member_title(const std::string& name, const MemberInfo& info) {
  if (!info.tags.title.empty()) return info.tags.title;
  return std::string(without_mp3_suffix(without_directory(name), LetterCase::exact));
}

BookTexts choose_book_texts(std::vector<BookMember>& members, const BookChoices& choices,
                            const std::string& output_title) {
  BookTexts texts;
  std::vector<std::string> albums;
  albums.reserve(members.size());
  for (const BookMember& member : members)
    albums.push_back(member.info.tags.album);
  texts.title = choices.title.value_or(shared_album(albums));
  if (texts.title.empty()) texts.title = output_title;
  texts.artist = choices.artist.value_or(
      shared(members, [](const Id3Texts& t) -> const std::string& { return t.artist; }));
  if (texts.artist.empty()) {
    texts.artist =
        shared(members, [](const Id3Texts& t) -> const std::string& { return t.album_artist; });
  }
  std::optional<Id3Picture>* own = members.empty() ? nullptr : &members.front().info.tags.cover;
  if (choices.cover) {
    texts.cover = read_cover_file(*choices.cover);
  } else if (own != nullptr && *own && (*own)->type == 3) {
    texts.cover = std::move(*own);
  } else if (!members.empty()) {
    texts.cover = cover_beside(members.front().name);
    if (!texts.cover && own != nullptr) texts.cover = std::move(*own);
  }
  return texts;
}

BookLayout::BookLayout(std::vector<BookMember> members, std::size_t block_size, BookTexts texts,
                       bool member_checksums)
    : members_(std::move(members)),
      block_size_(block_size),
      texts_(std::move(texts)),
      member_checksums_(member_checksums) {
  if (member_checksums_) placeholder_crcs_.assign(members_.size(), 0);
  // One stream of frames: the first frame of every member with audio has the
  // first one's version, layer and sample rate.
  std::optional<MpegFrameHeader> first;
  std::optional<FrameHeaderBytes> first_bytes;
  std::optional<int> bitrate;
  bool constant = true;
  for (std::size_t k = 0; k < members_.size(); ++k) {
    const BookMember& member = members_[k];
    if (!member.info.first_frame) continue;
    // Any length will do to tell the stream of a free-format frame.
    const auto header = parse_mpeg_frame_header(member.info.first_frame->data(), 1);
    if (!first) {
      first = header;
      first_bytes = member.info.first_frame;
      bitrate = member.info.constant_bitrate;
    } else if (!same_stream(*first, *header)) {
      mixed_streams_ = true;
      other_streams_.push_back(k);
    }
    constant = constant && member.info.constant_bitrate && member.info.constant_bitrate == bitrate;
  }
  if (first_bytes && !mixed_streams_) {
    // A Xing frame of the members' own bitrate makes the book look CBR to
    // players that then seek by bytes (sox): tags inside the stream put such
    // seeks early by their size (50 s for a 400 KB cover at 64 kbit/s). Of
    // another bitrate, the frame makes them count frames instead.
    const std::uint64_t tag_limit =
        std::uint64_t{TAG_FRAMES_IN_CBR} * parse_mpeg_frame_header(first_bytes->data(), 1)->length;
    const bool small_tags = std::all_of(members_.begin(), members_.end(), [&](const BookMember& m) {
      return m.info.audio_begin + (m.length - m.info.audio_end) <= tag_limit;
    });
    xing_header_ = xing_frame_header(*first_bytes, constant && small_tags, LONGEST_FRONT_FRAME);
  } else if (first_bytes) {
    // Members of other streams: players still take the length and seek
    // table from a Xing frame that counts in the first member's frames.
    xing_header_ = xing_frame_header(*first_bytes, false, LONGEST_FRONT_FRAME);
  }
  if (xing_header_) frame_length_ = parse_mpeg_frame_header(xing_header_->data())->length;
  BookTag book = book_tag(nullptr, &placeholder_crcs_);
  fit_ = fit_book_tag(book);
  tag_size_ = book_tag_size(book);
}

std::uint64_t BookLayout::front_size() const {
  return tag_size_ + std::uint64_t{frame_length_} * (xing_header_ ? SILENT_FRAME_COUNT + 1 : 0) +
         INDEX_TAG_HEAD_SIZE;
}

namespace {

// "44.1 kHz stereo", with the layer where it is not the one of `first`, and
// the version where the rate does not tell it.
std::string stream_text(const MpegFrameHeader& header, const MpegFrameHeader& first) {
  const int rate = header.sample_rate;
  std::string text = std::to_string(rate / 1000);
  if (rate % 1000 != 0) {
    std::string fraction = std::to_string(rate % 1000 + 1000).substr(1);
    while (fraction.back() == '0')
      fraction.pop_back();
    text += "." + fraction;
  }
  text += header.mono ? " kHz mono" : " kHz stereo";
  if (header.layer != first.layer) text += ", layer " + std::string(header.layer, 'I');
  return text;
}

// Members named one by one in the warning; the rest are counted.
constexpr std::size_t NAMED_MEMBERS = 5;

}  // namespace

void BookLayout::warn_about_playback() const {
  if (fit_.cover_left_out || fit_.text_limit) {
    std::string what = fit_.cover_left_out ? "the cover is left out" : "";
    if (fit_.text_limit) {
      what += std::string(what.empty() ? "" : ", and ") + "the titles and the artist are cut to " +
              std::to_string(*fit_.text_limit) + " bytes";
    }
    err("Note: the book's header tag would pass 256 MiB, more than its size field holds: " + what +
        ".\n");
  }
  if (!mixed_streams_) return;
  std::size_t first_k = 0;
  while (!members_[first_k].info.first_frame)
    ++first_k;
  const auto header_of = [this](std::size_t k) {
    return *parse_mpeg_frame_header(members_[k].info.first_frame->data(), 1);
  };
  const MpegFrameHeader first = header_of(first_k);
  std::string which;
  for (std::size_t i = 0; i < other_streams_.size() && i < NAMED_MEMBERS; ++i) {
    const std::size_t k = other_streams_[i];
    which += "member " + std::to_string(k + 1) + " (" + members_[k].name + ") is " +
             stream_text(header_of(k), first) + ", ";
  }
  if (other_streams_.size() > NAMED_MEMBERS)
    which += std::to_string(other_streams_.size() - NAMED_MEMBERS) + " more differ, ";
  errf(
      "Playback warning: the members are not one stream: %smember %s is %s. Players show the "
      "whole length, but VLC, Chromium and MPD stop part way, and sox plays the other members "
      "at the wrong speed. Re-encode those members to the first one's rate and channels (e.g. "
      "ffmpeg -i IN.mp3 -ar %d -ac %d OUT.mp3) and join again.\n",
      which.c_str(), std::to_string(first_k + 1).c_str(), stream_text(first, first).c_str(),
      first.sample_rate, first.mono ? 1 : 2);
}

void BookLayout::write_front(OutputFile& output) const {
  const std::vector<std::uint8_t> tag = encode_book_tag(book_tag(nullptr, &placeholder_crcs_));
  output.write(tag.data(), tag.size());
  if (xing_header_) {
    const std::vector<std::uint8_t> xing = xing_frame(*xing_header_, XingCounts{});
    output.write(xing.data(), xing.size());
    const std::vector<std::uint8_t> silent = silent_frame(*xing_header_);
    for (int i = 0; i < SILENT_FRAME_COUNT; ++i)
      output.write(silent.data(), silent.size());
  }
  const IndexTagHead head = index_tag_head(block_size_);
  output.write(head.data(), head.size());
}

// What the walk found in one member.
struct BookLayout::Walked : AudioWalk {
  // Leaves out the first frame, of `header`'s samples, as decoders do.
  void drop_first_frame(const MpegFrameHeader& header) {
    if (frames == 0) return;
    --frames;
    auto& samples = length.samples[static_cast<std::size_t>(header.rate_index)];
    samples -= std::min(samples, static_cast<std::uint64_t>(header.samples));
    for (WalkPoint& p : points)
      p.frames -= std::min<std::uint64_t>(p.frames, 1);
  }
};

BookWalk BookLayout::walk() const {
  // Output positions: the first member follows the index block.
  std::uint64_t position = front_size() + block_size_;
  std::vector<AudioRange> audio;
  std::uint64_t audio_bytes = 0;
  for (const BookMember& member : members_) {
    audio.push_back(
        AudioRange{position + member.info.audio_begin, position + member.info.audio_end});
    position += member.length;
    audio_bytes += member.length;
  }
  return BookWalk(std::move(audio), std::max<std::uint64_t>(1, audio_bytes / SEEK_POINTS));
}

void BookLayout::finish(OutputFile& output, BookWalk& walk,
                        const std::vector<std::uint32_t>& member_crcs) const {
  if (member_checksums_ && member_crcs.size() != members_.size()) {
    fail("Error: the book's member checksums are incomplete!\n");  // never for a whole copy
  }
  const std::uint64_t xing_position = tag_size_;
  std::vector<AudioWalk> found = walk.finish(output);
  std::vector<Walked> walked(members_.size());
  std::uint64_t frames = xing_header_ ? SILENT_FRAME_COUNT : 0;
  std::optional<std::uint64_t> audio_end;
  std::vector<WalkPoint> points{WalkPoint{0, 0}};           // the Xing frame
  std::uint64_t member_start = front_size() + block_size_;  // the first follows the index block
  for (std::size_t k = 0; k < members_.size(); ++k) {
    Walked& member = walked[k];
    static_cast<AudioWalk&>(member) = std::move(found[k]);
    // Decoders that meet a member's Info/Xing frame right behind a tag or
    // other bytes that are no frames do not play it (ffmpeg loses the frame
    // it resyncs on, GStreamer skips the header frame): frames running
    // straight on into it play.
    const bool behind_other_bytes =
        k == 0 || member.entry != member_start || walked[k - 1].audio_end != member_start;
    if (members_[k].info.encoder != EncoderTag::none && member.entry && behind_other_bytes)
      member.drop_first_frame(*parse_mpeg_frame_header(members_[k].info.first_frame->data(), 1));
    member_start += members_[k].length;
    // In the first member's frame timing: a member of another rate or frame
    // size counts as the frames that would play as long.
    double scale = 1;
    if (xing_header_ && members_[k].info.first_frame) {
      const auto own = parse_mpeg_frame_header(members_[k].info.first_frame->data(), 1);
      const auto base = parse_mpeg_frame_header(xing_header_->data());
      scale = static_cast<double>(own->samples) * base->sample_rate /
              (static_cast<double>(base->samples) * own->sample_rate);
    }
    const auto timed = [scale](std::uint64_t n) {
      return scale == 1 ? n
                        : static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * scale));
    };
    for (const WalkPoint& p : member.points)
      points.push_back(WalkPoint{p.position - xing_position, frames + timed(p.frames)});
    frames += timed(member.frames);
    if (member.audio_end) audio_end = member.audio_end;
  }

  const std::vector<std::uint8_t> tag = encode_book_tag(book_tag(&walked, &member_crcs));
  output.write_at(0, tag.data(), tag.size());
  if (xing_header_) {
    XingCounts counts;
    counts.frames = frames;
    const std::uint64_t silent_end =
        xing_position + std::uint64_t{frame_length_} * (SILENT_FRAME_COUNT + 1);
    counts.bytes = audio_end.value_or(silent_end) - xing_position;
    counts.toc = xing_toc(points, counts.frames, counts.bytes);
    const std::vector<std::uint8_t> xing = xing_frame(*xing_header_, counts);
    output.write_at(xing_position, xing.data(), xing.size());
  }
}

BookTag BookLayout::book_tag(const std::vector<Walked>* walked,
                             const std::vector<std::uint32_t>* member_crcs) const {
  BookTag book;
  if (member_checksums_) book.member_crcs = member_crcs;
  book.member_count = static_cast<int>(members_.size());
  book.title = texts_.title;
  book.artist = texts_.artist;
  if (texts_.cover) book.cover = &*texts_.cover;
  if (texts_.kept) book.kept = &*texts_.kept;
  AudioLength elapsed;
  if (xing_header_) {
    const auto header = parse_mpeg_frame_header(xing_header_->data());
    elapsed.samples[static_cast<std::size_t>(header->rate_index)] =
        std::uint64_t{SILENT_FRAME_COUNT} * static_cast<std::uint64_t>(header->samples);
  }
  for (std::size_t k = 0; k < members_.size(); ++k) {
    Chapter chapter;
    chapter.title = member_title(members_[k].name, members_[k].info);
    if (walked != nullptr) {
      // The first chapter starts at 0, with the silent frames in front.
      chapter.start_ms = k == 0 ? 0 : static_cast<std::uint32_t>(elapsed.milliseconds());
      elapsed += (*walked)[k].length;
      chapter.end_ms = static_cast<std::uint32_t>(elapsed.milliseconds());
    }
    book.chapters.push_back(std::move(chapter));
  }
  apply_book_tag_fit(book, fit_);
  return book;
}

}  // namespace sonlink
