// libFuzzer target: the readers of members' own bytes (the ID3v2 reader,
// the frame finder, the frame walk and the APE tag size) on arbitrary bytes.
// None may crash, hang or read outside the bytes given; the walk's outcome
// must not depend on how the bytes are cut into pieces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "format/id3.h"
#include "format/mpeg_frame.h"
#include "format/xing_frame.h"

namespace {

struct Outcome {
  std::uint64_t frames;
  std::uint64_t audio_end;
  bool operator==(const Outcome&) const = default;
};

// Walks all of `data` in pieces of `piece` bytes (at least the lookahead).
Outcome walk(std::span<const std::uint8_t> data, std::size_t piece) {
  sonlink::FrameWalk w(0, data.size(), 0, 4096);
  while (!w.finished()) {
    const std::uint64_t at = w.position();
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece, data.size() - at));
    if (w.walk(data.subspan(static_cast<std::size_t>(at), size)) <= at) std::abort();
  }
  return {w.frames(), w.audio_end().value_or(0)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)sonlink::read_id3v2_texts(bytes, true);
  if (sonlink::ape_tag_size(bytes) > UINT64_C(0x1'0000'0020)) std::abort();
  (void)sonlink::encoder_tag(bytes);
  if (const auto found = sonlink::find_mpeg_audio(bytes, sonlink::PLAYER_SYNC_LIMIT)) {
    if (*found >= size) std::abort();
  }
  for (std::size_t at = 0; at + 4 <= size && at < 64; ++at) {
    if (sonlink::free_format_length(bytes, at) > sonlink::MAX_MPEG_FRAME_LENGTH) std::abort();
  }
  const Outcome whole = walk(bytes, size + 1);
  if (whole.audio_end > size) std::abort();
  if (walk(bytes, sonlink::WALK_LOOKAHEAD) != whole) std::abort();
  return 0;
}
