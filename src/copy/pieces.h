// What the engine's passes share: aligned buffers, piece sizes and the
// fault of a short read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "copy/engine.h"
#include "platform/platform.h"

namespace sonlink::engine {

struct AlignedDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
};
using Buffer = std::unique_ptr<std::uint8_t[], AlignedDelete>;

// The next piece at `offset`: it ends on a piece boundary, so that after the
// first one every piece is aligned (in the file read, or the output stored to).
inline std::size_t piece_size(std::uint64_t offset, std::uint64_t remaining) {
  return static_cast<std::size_t>(std::min(remaining, PIECE_SIZE - offset % PIECE_SIZE));
}

using platform::ReadResult;

// Reads `size` bytes at `offset`; fewer only when the source ends or fails.
inline ReadResult read_at(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  return platform::read_full_at(fd, data, size, offset);
}

// The fault of a read that came up short: the source failed, or it ended.
inline CopyFault read_fault(const ReadResult& read) {
  return read.error != 0 ? CopyFault{FaultKind::input_error, read.error}
                         : CopyFault{FaultKind::input_ended, 0};
}

// The opener of a copy's one source, open already as `fd`.
inline SourceOpener already_open(int fd) {
  return [fd](std::size_t) { return std::optional{OpenedSource{fd, {}}}; };
}

}  // namespace sonlink::engine
