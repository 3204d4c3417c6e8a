// Where a member's MPEG audio begins: the first frame behind its ID3v2 tag,
// looked for in the first bytes only, as players look for it.
#pragma once

#include <cstdint>
#include <optional>

#include "format/xing_frame.h"
#include "io/file.h"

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
// `tag` is the encoder header in that first frame.
struct AudioStart {
  bool readable = false;
  std::optional<std::uint64_t> frame;
  EncoderTag tag = EncoderTag::none;
};
AudioStart find_audio_start(const MemberBytes& member);

}  // namespace sonlink
