// Warnings about how a wrapped file will play, given before it is written:
// players that find no audio near the start play nothing, and a member that
// holds no audio makes players stop or skip. The file is written all the same.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "io/file.h"
#include "ops/writer.h"

namespace sonlink {

// Bytes of a file that hold one member.
struct MemberBytes {
  const File* file = nullptr;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Where the first MPEG audio frame of the member begins, counted from its
// first byte: found behind its ID3v2 tag, less than PLAYER_SYNC_LIMIT bytes
// behind it. `readable` is false when a read failed (nothing is told then).
struct AudioStart {
  bool readable = false;
  std::optional<std::uint64_t> frame;
};
AudioStart find_audio_start(const MemberBytes& member);

// Writes the "Playback warning: " lines to standard error: one when the
// first member's first frame lies PLAYER_SYNC_LIMIT bytes or more behind
// the header tag (the index block of `block_size` bytes and the member's own
// tag in between), and one for each non-empty input without audio. The
// first member is `old_first` when adding, else the first input. An input
// that cannot be read now is passed over: the copy reports it.
void warn_about_playback(std::uint64_t block_size, const std::optional<MemberBytes>& old_first,
                         const std::vector<Input>& inputs);

}  // namespace sonlink
