#include "ops/playback.h"

#include <algorithm>
#include <array>

#include "base/console.h"
#include "base/failure.h"
#include "format/id3.h"
#include "format/mpeg_frame.h"

namespace sonlink {
namespace {

// The first read of a member's audio scan.
constexpr std::size_t FIRST_SCAN_WINDOW = 8192;

}  // namespace

AudioStart find_audio_start(const MemberBytes& member) {
  std::array<std::uint8_t, ID3V2_HEADER_SIZE> head{};
  const std::size_t head_wanted = std::min<std::uint64_t>(head.size(), member.length);
  const ReadResult got_head = member.file->read_at(member.start, head.data(), head_wanted);
  if (got_head.error != 0) return {};
  const std::uint64_t tag = id3v2_tag_size(std::span(head).first(got_head.size));
  if (tag >= member.length) return {true, std::nullopt};

  // Most members begin with audio, which a small first window settles: a
  // frame found there with room behind it for the longest frame and a header
  // is the one the whole scan would find, since every earlier candidate was
  // checked on the same bytes.
  std::array<std::uint8_t, FIRST_SCAN_WINDOW> first{};
  const std::size_t first_wanted = std::min<std::uint64_t>(first.size(), member.length - tag);
  const ReadResult got_first = member.file->read_at(member.start + tag, first.data(), first_wanted);
  if (got_first.error != 0) return {};
  const std::span<const std::uint8_t> window = std::span(first).first(got_first.size);
  if (const std::optional<std::size_t> frame = find_mpeg_audio(window, PLAYER_SYNC_LIMIT);
      frame && *frame + MAX_MPEG_FRAME_LENGTH + 4 <= window.size()) {
    return {true, tag + *frame};
  }

  std::vector<std::uint8_t> scan(std::min<std::uint64_t>(AUDIO_SCAN_SIZE, member.length - tag));
  const ReadResult got = member.file->read_at(member.start + tag, scan.data(), scan.size());
  if (got.error != 0) return {};
  scan.resize(got.size);
  const std::optional<std::size_t> frame = find_mpeg_audio(scan, PLAYER_SYNC_LIMIT);
  if (!frame) return {true, std::nullopt};
  return {true, tag + *frame};
}

void warn_about_playback(std::uint64_t block_size, const std::optional<MemberBytes>& old_first,
                         const std::vector<Input>& inputs) {
  std::vector<AudioStart> found;
  for (const Input& input : inputs) {
    try {
      const File file = File::open_regular(input.name);
      found.push_back(find_audio_start(MemberBytes{&file, 0, input.length}));
    } catch (const Failure&) {
      found.emplace_back();
    }
  }

  const AudioStart first = old_first       ? find_audio_start(*old_first)
                           : found.empty() ? AudioStart{}
                                           : found.front();
  const std::uint64_t distance = first.frame ? block_size + *first.frame : 0;
  if (distance >= PLAYER_SYNC_LIMIT) {
    errf(
        "Playback warning: the first audio frame lies %llu bytes behind the header tag, 64 KiB "
        "or more: some players (mpg123 and players built on it) will play nothing. Put a "
        "member with a small tag first; \"mpg123 --resync-limit -1\" plays it.\n",
        static_cast<unsigned long long>(distance));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (found[i].readable && !found[i].frame && inputs[i].length > 0) {
      errf("Playback warning: no MPEG audio found in %s: players will stop or skip there.\n",
           inputs[i].name.c_str());
    }
  }
}

}  // namespace sonlink
