// The members of a split, copied out of the wrapped file one after another
// into outputs of their own. Where the copy policy says so, they go as one
// stream of chunks on worker threads started once (see engine::copy_members):
// a member is opened ahead of its turn and written while the ones before it
// are still being written; what the caller learns of each member, and in
// what order, is the same either way. So is the room a member finds on a
// nearly full disk: one whose stores found none while members behind it were
// being written is copied again alone, once those are dropped, and the rest
// follow one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "copy/copy.h"
#include "copy/engine.h"
#include "io/file.h"

namespace sonlink {

// The bytes of the source that one member gets.
using MemberCopy = engine::Source;

// Whether a member is written now: into the output given (created, and
// prepared for its bytes with prepare_output), not at all, or only once
// every member before it is done.
using Opening = engine::Turn;

struct MemberEvents {
  // Asked in member order on the calling thread; `later` only while a
  // member before it is open.
  std::function<Opening(std::size_t member, OutputFile*& output)> open;
  // Called on the calling thread in member order, once the member's bytes
  // are stored (skipped ones as well): `copy` gives what copy_range gives
  // for them into the output, throwing as it does where a write failed.
  // Nothing else touches the output from then on.
  std::function<void(std::size_t member, const std::function<CopyResult()>& copy)> done;
  // Called on the calling thread in place of `done` for a member opened (or
  // skipped) ahead of its turn when the stream gives way to copies one by
  // one: whatever `open` made of it is undone, its output removed, and it
  // is asked to open again at its turn.
  std::function<void(std::size_t member)> drop;
};

// Copies every member of `source` into the output its caller opens, never
// holding more than `most_open` of them open at once.
void copy_members(const File& source, const std::vector<MemberCopy>& members,
                  const MemberEvents& events, std::size_t most_open);

// Tests: the stream stores no byte of its first member until a member
// behind it has stored a part, as where the first one's worker is held up.
// Only where the first member lies in the stream's first chunk and a member
// behind it has bytes further on.
void hold_first_member(bool hold);

}  // namespace sonlink
