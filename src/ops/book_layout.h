// The layout of a book (sonlink -c), a wrapped file made for players: in
// front of the index block stand the header tag with a chapter table and the
// book's own title, artist and cover, one MPEG frame with a Xing header, six
// silent frames, and the head of the ID3v2 tag that wraps the index block. Members,
// end byte and checksum are those of every wrapped file, and offsets still
// count from the index block's magic, so every reader reads it unchanged.
//
// Everything in front of the index block has its size before the copy; the
// times and counts are patched in once the members are in the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/book_tag.h"
#include "format/id3.h"
#include "format/xing_frame.h"
#include "io/file.h"
#include "ops/audio_start.h"
#include "ops/book_texts.h"
#include "ops/book_walk.h"

namespace sonlink {

// What the layout needs of one member, read before the copy.
struct MemberInfo {
  // From its ID3v2 tag; what that does not give, from its APEv2 tag, else
  // from its ID3v1 tag.
  Id3Texts tags;
  // Its audio, in member positions: behind its ID3v2 tag, in front of the
  // APE and ID3v1 tags at its end.
  std::uint64_t audio_begin = 0;
  std::uint64_t audio_end = 0;
  std::optional<FrameHeaderBytes> first_frame;  // where players find its audio
  std::optional<int> constant_bitrate;          // kbit/s, when its first frames are CBR
  bool picture = false;                         // a JPEG or PNG picture, not audio
  EncoderTag encoder = EncoderTag::none;        // the header in its first frame
};

// Reads the member's tags and first frames; the cover only `with_cover`.
// A failed read fails with the file's system error report.
MemberInfo read_member_info(const MemberBytes& member, const AudioStart& audio, bool with_cover);

// The chapter title of a member: its title (ID3v2, APEv2, ID3v1), else its
// stored name without directory and ".mp3".
std::string member_title(const std::string& name, const MemberInfo& info);

struct BookMember {
  std::string name;  // as stored
  std::uint64_t length = 0;
  MemberInfo info;
};

// The book's texts and cover: those `choices` sets (the cover file read),
// else the album and artist the members share, the output's name
// (`output_title`) as the title, and the first member's front cover, else a
// cover picture beside it, else the first member's first picture (taken out
// of `members`).
BookTexts choose_book_texts(std::vector<BookMember>& members, const BookChoices& choices,
                            const std::string& output_title);

class BookLayout {
 public:
  // `members` in file order; the index block is `block_size` bytes.
  // `member_checksums`: the header tag carries one checksum per member.
  BookLayout(std::vector<BookMember> members, std::size_t block_size, BookTexts texts,
             bool member_checksums = false);

  bool has_member_checksums() const { return member_checksums_; }

  // The bytes in front of the index block.
  std::uint64_t front_size() const;
  // The note on a header tag that had to be cut to fit, and the "Playback
  // warning: " line for members that are not one stream.
  void warn_about_playback() const;

  // Writes everything in front of the index block, with times and counts 0.
  void write_front(OutputFile& output) const;

  // The walk of the members' frames, for the copies of the members to show
  // their bytes to.
  BookWalk walk() const;

  // Writes the chapter times, frame and byte counts and the seek table that
  // `walk` found in their places, once the members are in the output, and
  // the members' checksums (one per member, in order) where the tag has them.
  void finish(OutputFile& output, BookWalk& walk,
              const std::vector<std::uint32_t>& member_crcs = {}) const;

 private:
  struct Walked;
  BookTag book_tag(const std::vector<Walked>* walked,
                   const std::vector<std::uint32_t>* member_crcs) const;

  std::vector<BookMember> members_;
  std::size_t block_size_;
  BookTexts texts_;
  std::optional<FrameHeaderBytes> xing_header_;
  std::uint32_t frame_length_ = 0;
  std::uint64_t tag_size_ = 0;
  BookTagFit fit_;
  bool mixed_streams_ = false;
  bool member_checksums_ = false;
  std::vector<std::uint32_t> placeholder_crcs_;  // zeros until the copy gives the checksums
  std::vector<std::size_t> other_streams_;       // members not of the first one's stream
};

}  // namespace sonlink
