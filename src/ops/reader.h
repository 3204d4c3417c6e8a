// Reading an existing wrapped file: finding its index block behind a leading
// ID3v2 tag, checking its format byte and payload checksum, and decoding the
// index. The file is opened once; listing, adding and splitting read the
// members from that same handle.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format/index.h"
#include "io/file.h"
#include "ops/audio_start.h"

namespace sonlink {

struct ReadOptions {
  bool show_progress = true;     // "Calculating CRC, please wait... OK" on standard error
  bool verify_checksum = true;   // of a format-1 index
  bool warn_old_format = false;  // announce that a format-0 index will be converted
  // Lock the file for an update right after opening it: a second update is
  // refused, and so is a path that no longer names the opened file.
  bool lock_for_update = false;
  // Called with the error number where the file cannot be locked at all (a
  // file system without locks); the file is then read unlocked.
  std::function<void(int)> on_lock_unavailable;
  // Called when the stored checksum does not match; throws to refuse the file.
  std::function<void()> on_mismatch;
  // Checksum each member on its own as well, in the same pass, whatever the
  // file's layout (a book's members always are).
  bool member_checksums = false;
};

// What a member's own checksum says of it.
enum class MemberCheck {
  unknown,  // the file carries no checksum per member
  ok,
  bad,
};

struct WrappedFile {
  std::string path;  // as the user named it
  File file;
  std::uint64_t length = 0;
  std::uint64_t index_start = 0;  // file position of the magic; offsets count from here
  IndexDecoding decoded;          // index, and any damage behind its first offset
  // The stored payload checksum did not match (the caller chose to go on).
  bool payload_checksum_failed = false;
  // A book: the index block stands in an ID3v2 tag of its own.
  bool book = false;
  // A book's stored checksum of each member (as many as the index declares);
  // none where it has none, or where they disagree with a sound payload.
  std::optional<std::vector<std::uint32_t>> own_member_crcs;
  // The CRC of each member of index().entries, from the checksum pass;
  // empty where it was not computed.
  std::vector<std::uint32_t> member_crcs;

  const Index& index() const { return decoded.index; }
  // The checksum failed or the file is cut short: members may be damaged.
  bool damaged() const { return payload_checksum_failed || !decoded.cut.empty(); }
  // Throws the index's damage, if any.
  void require_sound() const;
  MemberCheck member_check(std::size_t k) const;
  // File position of member k.
  std::uint64_t member_start(std::size_t k) const {
    return index_start + decoded.index.entries[k].offset;
  }
};

// The mismatch dialogue of sonlink: asks whether to go on; anything but "y"
// ends the run with status 1.
void ask_to_continue_after_bad_checksum();

// Fails with "Error: OPERAND was replaced while it was opened; try again!"
// unless `path` still names the file with identity `id`.
void require_same_file(const std::string& path, const FileId& id, const std::string& operand);

// True when the bytes of `member` are themselves a wrapped file: an index
// block is found where the reader looks for one, and it decodes soundly.
// Bytes that cannot be read count as no index.
bool holds_wrapped_index(const MemberBytes& member);

// Opens `path` and reads its index; every failure throws.
WrappedFile open_wrapped_file(const std::string& path, const ReadOptions& options);

}  // namespace sonlink
