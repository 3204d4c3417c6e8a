#include "ops/audio_start.h"

#include <algorithm>
#include <array>
#include <vector>

#include "format/id3.h"
#include "format/mpeg_frame.h"

namespace sonlink {
namespace {

// The first read of the look for a member's audio.
constexpr std::size_t FIRST_WINDOW = 8192;

}  // namespace

AudioStart find_audio_start(const MemberBytes& member) {
  // One read holds the tag header and, behind a small tag, the first window.
  std::array<std::uint8_t, FIRST_WINDOW> first{};
  const auto first_wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(first.size(), member.length));
  const ReadResult got_first = member.file->read_at(member.start, first.data(), first_wanted);
  if (got_first.error != 0) return {};
  const std::uint64_t tag = id3v2_tag_size(
      std::span(first).first(std::min<std::size_t>(got_first.size, ID3V2_HEADER_SIZE)));
  if (tag >= member.length) return {true, std::nullopt};

  // Most members begin with audio, which a small first window settles: a
  // frame found there with room behind it for the longest frame and a header
  // is the one the whole search would find, since every earlier candidate was
  // checked on the same bytes.
  if (tag < got_first.size) {
    const std::span<const std::uint8_t> window =
        std::span(first).first(got_first.size).subspan(static_cast<std::size_t>(tag));
    if (const std::optional<std::size_t> frame = find_mpeg_audio(window, PLAYER_SYNC_LIMIT);
        frame && *frame + MAX_MPEG_FRAME_LENGTH + 4 <= window.size()) {
      return {true, tag + *frame, encoder_tag(window.subspan(*frame))};
    }
  }

  std::vector<std::uint8_t> scan(
      static_cast<std::size_t>(std::min<std::uint64_t>(AUDIO_SCAN_SIZE, member.length - tag)));
  const ReadResult got = member.file->read_at(member.start + tag, scan.data(), scan.size());
  if (got.error != 0) return {};
  scan.resize(got.size);
  const std::optional<std::size_t> frame = find_mpeg_audio(scan, PLAYER_SYNC_LIMIT);
  if (!frame) return {true, std::nullopt};
  return {true, tag + *frame, encoder_tag(std::span(scan).subspan(*frame))};
}

}  // namespace sonlink
