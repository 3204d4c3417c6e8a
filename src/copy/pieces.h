// What the engine's passes share: aligned buffers, piece sizes, the fault
// of a short read, and the sources of a pass: where they lie and each one
// opened once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "copy/engine.h"
#include "format/checksum.h"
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

// What a worker stored of one part of a pass: bytes in order from its
// start, their CRC alone, and the fault that stopped it.
struct Stored {
  std::uint64_t good = 0;
  std::uint32_t crc = 0;
  CopyFault fault;
};

// Reads source bytes from `source_offset` on straight into the mapping of
// `target` at output offsets [from, to) a piece at a time and checksums each
// piece while it is in cache. When the kernel cannot store into the mapping,
// `mapped` turns false and write(2) does the rest, as it does for bytes past
// the end of the mapping. False when it stopped at a fault (in `stored`).
// The target's watcher sees the bytes stored as stretch `stretch`.
bool copy_part(int source_fd, std::uint64_t source_offset, std::uint64_t from, std::uint64_t to,
               bool& mapped, const CopyTarget& target, Stored& stored, std::uint8_t* scratch,
               std::size_t stretch = 0);

// Drops the finished pages of [from, to) from this process, and starts them
// on their way to the disk where the target asks for it.
void release_span(const CopyTarget& target, std::uint64_t from, std::uint64_t to);

// The opener of a copy's one source, open already as `fd`.
inline SourceOpener already_open(int fd) {
  return [fd](std::size_t) { return std::optional{OpenedSource{fd, {}}}; };
}

// Where the sources of a copy lie in the output.
class SourceLayout {
 public:
  SourceLayout(const std::vector<Source>& sources, std::uint64_t position) : sources_(sources) {
    begins_.reserve(sources.size());
    for (const Source& source : sources) {
      begins_.push_back(position);
      position += source.length;
    }
  }
  std::size_t count() const { return sources_.size(); }
  std::uint64_t begin(std::size_t i) const { return begins_[i]; }
  std::uint64_t end(std::size_t i) const { return begins_[i] + sources_[i].length; }
  const Source& source(std::size_t i) const { return sources_[i]; }
  // The first source with bytes at or behind `offset`, or of none there.
  std::size_t first_at(std::uint64_t offset) const {
    auto i = static_cast<std::size_t>(std::lower_bound(begins_.begin(), begins_.end(), offset) -
                                      begins_.begin());
    if (i > 0 && end(i - 1) > offset) --i;
    return i;
  }

 private:
  const std::vector<Source>& sources_;
  std::vector<std::uint64_t> begins_;
};

// The CRC of each source's own bytes, from the running CRC of the stream at
// the end of each one (`ends`) and in front of the first (`initial`).
inline std::vector<std::uint32_t> own_crcs(const SourceLayout& layout,
                                           const std::vector<std::uint32_t>& ends,
                                           std::uint32_t initial) {
  std::vector<std::uint32_t> crcs;
  crcs.reserve(layout.count());
  for (std::size_t i = 0; i < layout.count(); ++i) {
    crcs.push_back(
        crc32_of_second(ends[i], i == 0 ? initial : ends[i - 1], layout.source(i).length));
  }
  return crcs;
}

// The sources of one pass, each opened once, by the first worker that
// reaches it, and kept open until the pass ends. A worker that reaches a
// source being opened waits for that (it takes a system call or two).
class OpenedSources {
 public:
  OpenedSources(std::size_t count, const SourceOpener& open)
      : open_(open), slots_(new Slot[count]) {}
  const std::optional<OpenedSource>& get(std::size_t i) {
    Slot& slot = slots_[i];
    int state = slot.state.load(std::memory_order_acquire);
    if (state != READY) {
      if (state == UNOPENED && slot.state.compare_exchange_strong(state, OPENING)) {
        try {
          slot.opened = open_(i);
        } catch (...) {
          // The others waiting for it find it not opened.
          slot.state.store(READY, std::memory_order_release);
          throw;
        }
        slot.state.store(READY, std::memory_order_release);
      } else {
        while (slot.state.load(std::memory_order_acquire) != READY)
          std::this_thread::yield();
      }
    }
    return slot.opened;
  }

 private:
  static constexpr int UNOPENED = 0, OPENING = 1, READY = 2;
  struct Slot {
    std::atomic<int> state{UNOPENED};
    std::optional<OpenedSource> opened;
  };
  const SourceOpener& open_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace sonlink::engine
