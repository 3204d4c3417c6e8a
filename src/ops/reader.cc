#include "ops/reader.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "copy/copy.h"
#include "format/book_tag.h"
#include "format/checksum.h"
#include "format/id3.h"
#include "format/member_checksums.h"
#include "format/mpeg_frame.h"

namespace sonlink {
namespace {

// Up to `size` bytes at `position`; a read error fails with the file's name.
std::vector<std::uint8_t> read_window(const File& file, std::uint64_t position,
                                      std::uint64_t length, std::size_t size) {
  const std::size_t wanted =
      position >= length
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(size, length - position));
  std::vector<std::uint8_t> bytes(wanted);
  const ReadResult got = file.read_at(position, bytes.data(), wanted);
  if (got.error != 0) fail_system(file.name(), got.error);
  bytes.resize(got.size);
  return bytes;
}

// The file positions where the members of the index begin, and where the
// last one ends; empty unless they follow one another from `from` to `to`.
std::vector<std::uint64_t> member_bounds(const WrappedFile& wrapped, std::uint64_t from,
                                         std::uint64_t to) {
  std::vector<std::uint64_t> bounds;
  for (const IndexEntry& entry : wrapped.index().entries)
    bounds.push_back(wrapped.index_start + entry.offset);
  bounds.push_back(wrapped.index_start + wrapped.index().end_offset);
  const bool in_order =
      std::is_sorted(bounds.begin(), bounds.end()) && bounds.front() >= from && bounds.back() <= to;
  return in_order ? bounds : std::vector<std::uint64_t>{};
}

// The CRCs of the file between consecutive bounds, from one pass.
class BoundedCrcs {
 public:
  BoundedCrcs(const File& file, std::vector<std::uint64_t> bounds) : bounds_(std::move(bounds)) {
    std::sort(bounds_.begin(), bounds_.end());
    bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
    crcs_ = range_crc32s(file, bounds_);
  }
  // The CRC of [from, to), both of them bounds.
  std::uint32_t crc(std::uint64_t from, std::uint64_t to) const {
    std::uint32_t crc = 0;
    for (std::size_t i = index_of(from); i < crcs_.size() && bounds_[i] < to; ++i)
      crc = crc32_concat(crc, crcs_[i], bounds_[i + 1] - bounds_[i]);
    return crc;
  }

 private:
  std::size_t index_of(std::uint64_t bound) const {
    return static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), bound) -
                                    bounds_.begin());
  }
  std::vector<std::uint64_t> bounds_;
  std::vector<std::uint32_t> crcs_;
};

// Where the payload may end: in front of the tags that tag editors append
// (an APE tag, an ID3v1 tag, or an APE tag followed by an ID3v1 tag), in
// front of the ID3v1 tag alone, or at the end of the file, from the nearest
// to the farthest. The last member's own final bytes may look like such a
// tag, so each is tried in turn.
std::vector<std::uint64_t> payload_ends(const WrappedFile& wrapped, std::uint64_t start) {
  constexpr std::size_t APE_FOOTER_SIZE = 32;
  constexpr std::size_t TAIL = ID3V1_TAG_SIZE + APE_FOOTER_SIZE;
  const std::uint64_t length = wrapped.length;
  const std::uint64_t tail_start = length >= TAIL ? length - TAIL : 0;
  const std::vector<std::uint8_t> tail = read_window(wrapped.file, tail_start, length, TAIL);
  std::span<const std::uint8_t> rest(tail);
  const std::uint32_t id3v1 =
      rest.size() >= ID3V1_TAG_SIZE ? id3v1_tail_size(rest.last(ID3V1_TAG_SIZE)) : 0;
  rest = rest.first(rest.size() - id3v1);
  const std::uint64_t ape = ape_tag_size(rest);
  std::vector<std::uint64_t> ends;
  if (ape > 0 && length - id3v1 >= start + ape) ends.push_back(length - id3v1 - ape);
  if (id3v1 > 0 && length - id3v1 >= start) ends.push_back(length - id3v1);
  ends.push_back(length);
  return ends;
}

// A book's members (and, asked for, any file's) are checksummed one by one
// in the same pass, where the index gives their places.
void verify_payload_checksum(WrappedFile& wrapped, std::uint32_t stored,
                             const ReadOptions& options) {
  const std::uint64_t start = wrapped.index_start + FIRST_OFFSET_POS;
  const std::vector<std::uint64_t> ends = payload_ends(wrapped, start);
  if (options.show_progress) err("Calculating CRC, please wait... ");
  const std::vector<std::uint64_t> members =
      (wrapped.decoded.damage.empty() || !wrapped.decoded.cut.empty()) &&
              (wrapped.book || options.member_checksums)
          ? member_bounds(wrapped, start, wrapped.length)
          : std::vector<std::uint64_t>{};
  std::uint32_t crc = 0;
  if (members.empty()) {
    crc = range_crc32(wrapped.file, start, ends.front());
    for (std::size_t k = 1; k < ends.size() && crc != stored; ++k) {
      crc =
          crc32_concat(crc, range_crc32(wrapped.file, ends[k - 1], ends[k]), ends[k] - ends[k - 1]);
    }
  } else {
    std::vector<std::uint64_t> bounds = members;
    bounds.push_back(start);
    for (const std::uint64_t end : ends)
      bounds.push_back(std::max(start, end));
    const BoundedCrcs crcs(wrapped.file, std::move(bounds));
    crc = crcs.crc(start, std::max(start, ends.front()));
    for (std::size_t k = 1; k < ends.size() && crc != stored; ++k)
      crc = crcs.crc(start, std::max(start, ends[k]));
    for (std::size_t k = 0; k + 1 < members.size(); ++k)
      wrapped.member_crcs.push_back(crcs.crc(members[k], members[k + 1]));
  }
  if (crc == stored) {
    // A sound payload clears every member: checksums that disagree with it
    // are not the members'.
    if (wrapped.own_member_crcs &&
        !std::equal(wrapped.member_crcs.begin(), wrapped.member_crcs.end(),
                    wrapped.own_member_crcs->begin())) {
      wrapped.own_member_crcs.reset();
    }
    if (options.show_progress) err("OK\n");
    return;
  }
  wrapped.payload_checksum_failed = true;
  if (options.on_mismatch) {
    options.on_mismatch();
  } else {
    ask_to_continue_after_bad_checksum();
  }
}

// A book's checksums per member, from the ID3v2 tag in front of its index
// block; kept only when there is one for each member the index declares.
void read_own_member_crcs(WrappedFile& wrapped, std::span<const std::uint8_t> head,
                          int declared_count) {
  const std::uint64_t tag_size = std::min(id3v2_tag_size(head), wrapped.index_start);
  if (tag_size == 0) return;
  std::optional<std::vector<std::uint32_t>> crcs = find_member_checksums(
      read_window(wrapped.file, 0, wrapped.length, static_cast<std::size_t>(tag_size)));
  if (crcs && crcs->size() == static_cast<std::size_t>(declared_count)) {
    wrapped.own_member_crcs = std::move(crcs);
  }
}

// True when the index block stands in the tag that wraps it.
bool has_book_layout(const WrappedFile& wrapped) {
  if (wrapped.index_start < INDEX_TAG_HEAD_SIZE) return false;
  const std::vector<std::uint8_t> head = read_window(
      wrapped.file, wrapped.index_start - INDEX_TAG_HEAD_SIZE, wrapped.length, INDEX_TAG_HEAD_SIZE);
  return is_index_tag_head(head);
}

// Between opening and locking, a finished update may have put a new file
// under the path: the opened one is then not the file to update.
void lock_for_update(const WrappedFile& wrapped, const ReadOptions& options) {
  const File& file = wrapped.file;
  const std::string& path = wrapped.path;
  const platform::Result<Locking> locked = file.try_lock();
  if (!locked) {
    if (!options.on_lock_unavailable) fail_system(path, locked.error());
    options.on_lock_unavailable(locked.error());
  } else if (*locked == Locking::held_elsewhere) {
    fail("Error: " + name_on_stderr(path) +
         " is being changed by another sonlink; try again when it has finished!\n");
  }
  require_same_file(path, file.id(), path);
}

}  // namespace

void require_same_file(const std::string& path, const FileId& id, const std::string& operand) {
  if (file_id(path) != id) {
    fail("Error: " + name_on_stderr(operand) + " was replaced while it was opened; try again!\n");
  }
}

MemberCheck WrappedFile::member_check(std::size_t k) const {
  if (!own_member_crcs || k >= member_crcs.size()) return MemberCheck::unknown;
  return (*own_member_crcs)[k] == member_crcs[k] ? MemberCheck::ok : MemberCheck::bad;
}

void WrappedFile::require_sound() const {
  if (!decoded.damage.empty()) fail(decoded.damage);
}

void ask_to_continue_after_bad_checksum() {
  err("\nWARNING: Bad CRC. File might be damaged. Continue anyway? (y/n) ");
  if (!answer_is_yes()) throw Failure{1, {}, {}};
}

bool holds_wrapped_index(const MemberBytes& member) {
  const File& file = *member.file;
  const std::uint64_t end = member.start + member.length;
  // A read error: no index of this program (the copy reports what cannot
  // be read).
  try {
    // Every wrapped file this program writes begins with its header tag: an
    // input without an ID3v2 tag in front is looked at no further (most
    // inputs of a rezi, read once more by find_audio_start).
    const std::vector<std::uint8_t> head = read_window(file, member.start, end, ID3V2_HEADER_SIZE);
    if (id3v2_tag_size(head) == 0) return false;
    const std::uint64_t scan_start = member.start + id3v2_body_size(head);
    const std::vector<std::uint8_t> window = read_window(file, scan_start, end, MAGIC_SCAN_BYTES);
    const std::optional<std::size_t> magic = find_index_magic(window);
    if (!magic) return false;
    const std::uint64_t index_start = scan_start + *magic;
    const std::vector<std::uint8_t> block =
        read_window(file, index_start, end, MAX_INDEX_BLOCK_SIZE);
    return decode_index(block, end - index_start).damage.empty();
  } catch (const Failure&) {
    return false;
  }
}

WrappedFile open_wrapped_file(const std::string& path, const ReadOptions& options) {
  WrappedFile wrapped{path, File::open_regular(path), 0, 0, {}, false, false, {}, {}};
  if (options.lock_for_update) lock_for_update(wrapped, options);
  wrapped.length = wrapped.file.length();
  if (wrapped.length == 0) fail("Error: file is empty!\n");

  // The scan begins ten bytes before the end of a leading ID3v2 tag.
  const std::vector<std::uint8_t> head =
      read_window(wrapped.file, 0, wrapped.length, ID3V2_HEADER_SIZE);
  const std::uint32_t scan_start = id3v2_body_size(head);
  const std::optional<std::size_t> magic =
      find_index_magic(read_window(wrapped.file, scan_start, wrapped.length, MAGIC_SCAN_BYTES));
  if (!magic) {
    // MPEG audio without an index: most often a wrapped file that a repair
    // tool rewrote.
    const std::uint64_t tag = id3v2_tag_size(head);
    const bool audio =
        tag < wrapped.length &&
        find_mpeg_audio(read_window(wrapped.file, tag, wrapped.length, AUDIO_SCAN_SIZE),
                        PLAYER_SYNC_LIMIT);
    fail(std::string("Error: this is not a valid sonlink file!\n") +
         (audio ? "It holds MPEG audio but no index: repair tools such as \"mp3val -f\" strip "
                  "the index; the backup they keep may still hold it.\n"
                : ""));
  }
  wrapped.index_start = scan_start + *magic;

  const std::vector<std::uint8_t> block =
      read_window(wrapped.file, wrapped.index_start, wrapped.length, MAX_INDEX_BLOCK_SIZE);
  if (options.warn_old_format && block.size() > INDEX_FORMAT_POS && block[INDEX_FORMAT_POS] == 0) {
    err("Warning: old index version. Updating to new version...\n");
  }
  const IndexHeader header = decode_index_header(block);
  wrapped.book = has_book_layout(wrapped);
  if (wrapped.book) read_own_member_crcs(wrapped, head, header.member_count);
  // Decoded ahead of the checksum for the members' places; an index that
  // cannot be read at all fails behind the checksum's report.
  wrapped.decoded = decode_index(block, wrapped.length - wrapped.index_start);
  if (header.format == INDEX_FORMAT_VERSION && options.verify_checksum)
    verify_payload_checksum(wrapped, header.checksum, options);
  if (wrapped.decoded.unreadable) fail(wrapped.decoded.damage);
  return wrapped;
}

}  // namespace sonlink
