// Where a member's MPEG audio begins: the first frame behind its ID3v2 tag,
// looked for in the first bytes only, as players look for it.
#pragma once

#include <cstdint>
#include <optional>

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
struct AudioStart {
  bool readable = false;
  std::optional<std::uint64_t> frame;
};
AudioStart find_audio_start(const MemberBytes& member);

}  // namespace sonlink
