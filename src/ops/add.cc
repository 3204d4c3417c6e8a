#include "ops/add.h"

#include <algorithm>
#include <array>

#include "base/console.h"
#include "base/failure.h"
#include "base/shown_name.h"
#include "copy/copy.h"
#include "format/book_tag.h"
#include "format/id3.h"
#include "io/file.h"
#include "io/staged_output.h"
#include "ops/book_layout.h"
#include "ops/output_name.h"
#include "ops/playback.h"
#include "ops/reader.h"
#include "ops/writer.h"

namespace sonlink {
namespace {

// The old names must leave room, behind each one, for the final offset and
// the trailer of a block of `block_size` bytes: the block of the names up to
// each one must fit. The first that does not fails, unless the index is
// damaged in front of it.
void check_old_names_fit(const WrappedFile& wrapped, std::uint32_t block_size) {
  std::size_t size = INDEX_FIXED_SIZE;
  for (const IndexEntry& entry : wrapped.index().entries) {
    size += index_entry_size(entry.name.size());
    if (size > block_size) {
      fail("Error: damaged index: the stored names do not fit the index block!\n");
    }
  }
  wrapped.require_sound();
}

// A directory part ("music/", "") as a message names the directory: "."
// for the working directory, a root ("/", "C:\\") as it is.
std::string directory_as_named(std::string prefix) {
  if (prefix.empty()) return ".";
  if (prefix.size() > 1 && prefix[prefix.size() - 2] != ':' && is_path_separator(prefix.back())) {
    prefix.pop_back();
  }
  return prefix;
}

// Where no lock can be had, the add goes on as it would without locks, and
// says so once.
class UnguardedNotice {
 public:
  void tell(const std::string& name, int error_number) {
    if (told_) return;
    told_ = true;
    err("Warning: no lock can be had, so concurrent adds are not guarded: " +
        system_error_text(name, error_number));
  }

 private:
  bool told_ = false;
};

// Locks the directory of `target` (shown as `shown`) for the add: another add
// there fails, and where no lock can be had the add goes on unguarded.
std::optional<DirectoryLock> lock_directory_of(const std::string& target, const std::string& shown,
                                               UnguardedNotice& unguarded) {
  const std::string resolved_directory = directory_prefix(target);
  std::optional<DirectoryLock> directory_lock;
  const platform::Result<Locking> locked = DirectoryLock::try_take(
      resolved_directory.empty() ? "." : resolved_directory, directory_lock);
  if (!locked) {
    unguarded.tell(directory_as_named(shown), locked.error());
  } else if (*locked == Locking::held_elsewhere) {
    fail(
        "Error: another sonlink is adding files in this directory; try again when it has "
        "finished!\n");
  }
  return directory_lock;
}

// The old members as the merged file takes them over: where they lie, and
// the checksum the merged one goes on from.
OldPayload old_payload_of(const WrappedFile& wrapped) {
  const Index& old = wrapped.index();
  const std::uint64_t members_start = wrapped.index_start + old.first_offset();
  OldPayload payload{&wrapped.file, members_start, wrapped.index_start + old.end_offset,
                     wrapped.length, std::nullopt};
  if (wrapped.payload_checksum_failed) {
    // Gone on despite the damage: the merged checksum goes on from the one
    // the old members had, so that the damage stays visible.
    payload.crc = stored_members_crc(
        old.checksum,
        range_crc32(wrapped.file, wrapped.index_start + FIRST_OFFSET_POS, members_start),
        payload.end - members_start);
  }
  return payload;
}

// The old index as the merged file starts it: in the current format (a
// format-0 file is converted on the way), its checksum left for the end, and
// every old offset moved by the growth of the block, B - offset[0].
Index shifted_index(const Index& old, std::uint32_t block_size) {
  Index index = old;
  index.format = INDEX_FORMAT_VERSION;
  index.checksum = 0;
  const std::uint32_t growth = block_size - index.first_offset();
  // The real front is counted once the new inputs are known.
  check_wrapped_size(HEADER_TAG_SIZE, std::uint64_t{index.end_offset} + growth);
  for (IndexEntry& entry : index.entries)
    entry.offset += growth;
  index.end_offset += growth;
  return index;
}

// The checksums of the old members that a book may carry on: its own (as
// stored, so that damage stays with its member), or those of a payload whose
// checksum matched; none for members that nothing vouches for.
std::optional<std::vector<std::uint32_t>> vouched_member_crcs(const WrappedFile& wrapped) {
  const Index& old = wrapped.index();
  if (wrapped.own_member_crcs) return wrapped.own_member_crcs;
  if (old.entries.empty()) return std::vector<std::uint32_t>{};
  const bool verified = old.format == INDEX_FORMAT_VERSION && !wrapped.payload_checksum_failed;
  if (verified && wrapped.member_crcs.size() == old.entries.size()) return wrapped.member_crcs;
  return std::nullopt;
}

// The frames of a book's header tag that an add keeps: all but the chapter
// table, the track count and this program's private frames, which are made
// anew, and those that `choices` gives anew. nullopt when the tag is not
// one of ID3v2.3 or 2.4 (its frames are then made anew).
std::optional<Id3Frames> kept_header_frames(const WrappedFile& wrapped,
                                            const BookChoices& choices) {
  std::array<std::uint8_t, ID3V2_HEADER_SIZE> head{};
  ReadResult got = wrapped.file.read_at(0, head.data(), head.size());
  if (got.error != 0) fail_system(wrapped.file.name(), got.error);
  std::vector<std::uint8_t> tag(
      static_cast<std::size_t>(std::min(id3v2_tag_size(head), wrapped.index_start)));
  got = wrapped.file.read_at(0, tag.data(), tag.size());
  if (got.error != 0) fail_system(wrapped.file.name(), got.error);
  tag.resize(got.size);
  std::optional<Id3Frames> frames = read_id3v2_frames(tag);
  if (!frames) return std::nullopt;
  std::erase_if(frames->frames, [&](const Id3Frame& frame) {
    const std::string& id = frame.id;
    const std::string_view body(reinterpret_cast<const char*>(frame.body.data()),
                                frame.body.size());
    return id == "CTOC" || id == "CHAP" || id == "TRCK" ||
           (id == "PRIV" && body.starts_with("SonLink")) ||
           (choices.title && (id == "TIT2" || id == "TALB")) || (choices.artist && id == "TPE1") ||
           (choices.cover && id == "APIC" && apic_picture_type(frame.body) == 3);
  });
  return frames;
}

// What the header tag of a book made by an add gets: the old tag's frames
// where it is a book's, with what `choices` gives anew; else texts chosen as
// rezi chooses them.
BookTexts added_book_texts(const WrappedFile& wrapped, bool book, std::vector<BookMember>& members,
                           const AddSettings& settings) {
  if (book) {
    if (std::optional<Id3Frames> kept = kept_header_frames(wrapped, settings.book)) {
      BookTexts texts;
      texts.title = settings.book.title.value_or("");
      texts.artist = settings.book.artist.value_or("");
      if (settings.book.cover) texts.cover = read_cover_file(*settings.book.cover);
      texts.kept = std::move(kept);
      return texts;
    }
  }
  return choose_book_texts(members, settings.book,
                           title_from_output_name(settings.wrapped_path, settings.suffix));
}

// The old members and the new inputs as the chapter table counts them.
std::vector<BookMember> book_members(const WrappedFile& wrapped, std::vector<Input>& inputs) {
  std::vector<BookMember> members;
  const Index& old = wrapped.index();
  for (std::size_t k = 0; k < old.entries.size(); ++k) {
    const MemberBytes bytes{&wrapped.file, wrapped.member_start(k), old.member_size(k)};
    members.push_back(BookMember{old.entries[k].name, bytes.length,
                                 read_member_info(bytes, find_audio_start(bytes), k == 0)});
  }
  append_book_members(inputs, members);
  return members;
}

// The layout of the book an add makes, of the old members and the new
// inputs of `job`, which gets the old members' checksums where a book may
// carry them on.
BookLayout book_layout(const WrappedFile& wrapped, const AddSettings& settings,
                       std::uint32_t block_size, WriteJob& job) {
  const std::optional<std::vector<std::uint32_t>> old_crcs = vouched_member_crcs(wrapped);
  if (old_crcs) job.old_member_crcs = *old_crcs;
  std::vector<BookMember> members = book_members(wrapped, job.inputs);
  BookTexts texts = added_book_texts(wrapped, wrapped.book, members, settings);
  return BookLayout(std::move(members), block_size, std::move(texts), old_crcs.has_value());
}

}  // namespace

std::uint32_t merged_block_size(const Index& old, const std::vector<std::string>& new_names) {
  const std::uint64_t fixed = old.format == 0 ? FORMAT0_FIXED_SIZE : INDEX_FIXED_SIZE;
  const std::uint64_t size = old.first_offset() + index_block_size(new_names) - fixed;
  if (old.first_offset() < fixed || size > MAX_INDEX_BLOCK_SIZE) {
    fail("Error: damaged index: the first member does not follow the index block!\n");
  }
  return static_cast<std::uint32_t>(size);
}

void add_files(const AddSettings& settings) {
  const std::string& path = settings.wrapped_path;
  // The file to update is found once, links resolved: the rename goes to the
  // file that was locked and read, wherever a link points by then.
  const std::string target = resolved_path(path);
  // The merged file is written beside the file it replaces, under a name of
  // its own, from before that directory is locked until after the rename.
  const std::string shown = shown_directory(path, target);
  UnguardedNotice unguarded;
  const std::optional<DirectoryLock> directory_lock = lock_directory_of(target, shown, unguarded);
  ReadOptions read;
  read.warn_old_format = true;
  read.lock_for_update = true;
  read.member_checksums = settings.make_book;  // for a plain file that becomes a book
  read.on_lock_unavailable = [&](int error_number) { unguarded.tell(path, error_number); };
  WrappedFile wrapped = open_wrapped_file(path, read);
  require_same_file(target, wrapped.file.id(), path);
  if (wrapped.decoded.declared_count + settings.inputs.size() >
      static_cast<std::size_t>(MAX_MEMBERS)) {
    fail("Error: too many file to rezi in this file!\n");
  }
  const std::uint32_t block_size = merged_block_size(wrapped.index(), names_of(settings.inputs));
  check_old_names_fit(wrapped, block_size);

  const Index& old = wrapped.index();
  Index merged = shifted_index(old, block_size);
  WriteJob job;
  const bool book = settings.make_book || wrapped.book;
  if (!book) refuse_book_choices_without_book(settings.book);
  job.inputs = measure_inputs(settings.inputs, !book                 ? BookInfo::none
                                               : old.entries.empty() ? BookInfo::first_cover
                                                                     : BookInfo::without_cover);
  refuse_input_as_output(path, wrapped.file.id(), job.inputs);
  std::optional<BookLayout> layout;
  if (book) job.book = &layout.emplace(book_layout(wrapped, settings, block_size, job));
  append_inputs(merged, job.inputs, index_block_position(job.book));
  job.index_block = encode(merged, block_size);
  job.end_offset = merged.end_offset;
  job.member_count = merged.member_count();

  job.progress_word = "Adding";
  job.sync = true;
  job.old_payload = old_payload_of(wrapped);
  std::optional<MemberBytes> old_first;
  if (!old.entries.empty()) {
    old_first = MemberBytes{&wrapped.file, wrapped.member_start(0), old.member_size(0)};
  }
  note_wrapped_inputs(job.inputs);
  warn_about_playback(block_size, old_first, job.inputs, job.book);
  job.attributes_from = &wrapped.file;
  StagedOutput staged(StagedOutput::Names{target, shown, path, {}});
  write_staged_file(job, staged, path);
  // A file put under the name during the run is never replaced: the merged
  // file goes, and the other stays.
  require_same_file(target, wrapped.file.id(), path);
  // Where an open file cannot be replaced, the old one is closed first; the
  // directory's lock still keeps other adds out until the rename.
  if (OPEN_FILES_BLOCK_REPLACING) wrapped.file.close();
  // One atomic rename: the old file stays whole until the new one takes its
  // name.
  if (!staged.put_in_place(true)) {
    staged.keep();
    fail("Error: could not rename " + name_on_stderr(staged.shown_name()) + "! Do it manually.\n");
  }
  print_created(path);
}

}  // namespace sonlink
