// Warnings about how a wrapped file will play, given before it is written:
// players that find no audio near the start play nothing, and a member that
// holds no audio makes players stop or skip. The file is written all the same.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ops/audio_start.h"
#include "ops/writer.h"

namespace sonlink {

// Writes the "Playback warning: " lines to standard error: one when the
// first member's first frame lies PLAYER_SYNC_LIMIT bytes or more behind
// the header tag (the index block of `block_size` bytes and the member's own
// tag in between), and one for each non-empty input without audio (as the
// inputs were scanned when they were measured). The first member is
// `old_first` when adding, else the first input. An input that could not be
// read is passed over: the copy reports it. A book (`book`) has its audio
// right behind the header tag: its line is the layout's own, for members
// that are not one stream. Any other file ends
// with a "Note: " line pointing to --chapters when its first member begins
// with an encoder header or a member is VBR, which some players stop after.
void warn_about_playback(std::uint64_t block_size, const std::optional<MemberBytes>& old_first,
                         const std::vector<Input>& inputs, const BookLayout* book = nullptr);

}  // namespace sonlink
