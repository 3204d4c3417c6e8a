/*
 * Finds where the first member's audio begins, warns if that is too far behind the header tag,
 * then goes through the new inputs for missing audio and VBR headers. It only prints: no result
 * tells the caller that a warning was given.
 */
#include "ops/playback.h"

#include "base/console.h"
#include "base/shown_name.h"
#include "format/mpeg_frame.h"

namespace sonlink {

void warn_about_playback(std::uint64_t block_size, const std::optional<MemberBytes>& old_first,
                         const std::vector<Input>& inputs, const BookLayout* book) {
  // The order of the cases matters: a book skips the distance check even when inputs exist, and
  // when adding, the old first member wins over the first input.
  const AudioStart first = book != nullptr  ? AudioStart{}
                           : old_first      ? find_audio_start(*old_first)
                           : inputs.empty() ? AudioStart{}
                                            : inputs.front().audio;
  // A missing frame gives 0, which stays below the limit. A block of 3000 bytes and a frame at
  // 70000 give 73000, which is above 64 KiB.
  const std::uint64_t distance = first.frame ? block_size + *first.frame : 0;
  if (book != nullptr) book->warn_about_playback();
  if (distance >= PLAYER_SYNC_LIMIT) {
    errf(
        "Playback warning: the first audio frame lies %llu bytes behind the header tag, 64 KiB "
        "or more: some players (mpg123 and players built on it) will play nothing. Put a "
        "member with a small tag first (or join with --chapters); \"mpg123 --resync-limit -1\" "
        "plays it.\n",
        static_cast<unsigned long long>(distance));
  }
  bool vbr = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const AudioStart& audio = inputs[i].audio;
    if (audio.readable && !audio.frame && inputs[i].length > 0) {
      errf("Playback warning: no MPEG audio found in %s: players will stop or skip there.\n",
           name_on_stderr(inputs[i].name).c_str());
    }
    // One such input is enough, whatever its position; other encoder tags count only on the first
    // member, through first.tag.
    vbr = vbr || audio.tag == EncoderTag::xing || audio.tag == EncoderTag::vbri;
  }
  // Players that take the first member's Info/Xing frame for the whole file,
  // or read a VBR file by its first member, stop after that member.
  if (book == nullptr && (vbr || first.tag != EncoderTag::none)) {
    err("Note: some players (MPD, sox, and those that trust the first member's Info/Xing frame) "
        "stop after the first member of this file; --chapters makes one that plays whole.\n");
  }
}

}  // namespace sonlink
