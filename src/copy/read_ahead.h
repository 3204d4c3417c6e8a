// The read-ahead ring: a copy into an output that is not mapped, where a
// worker reads and checksums ahead while the calling thread writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "copy/engine.h"

namespace sonlink::engine {

// Stores bytes in the output, in stream order, on the calling thread; a
// failure throws.
using Store = std::function<void(const std::uint8_t* data, std::size_t size)>;

// The ring's buffers: a store is at most this large.
constexpr std::size_t RING_SLOT_SIZE = std::size_t{256} << 10;

// Copies `length` bytes of `source_fd` from `start` on through `store`: a
// worker reads and checksums ahead into a ring of buffers while the calling
// thread stores them in order. `store_position` is where the first byte goes
// in the output: every store after the first begins on a multiple of
// RING_SLOT_SIZE there. For outputs a mapping does not pay for (disks). When
// `store` throws, the reader is stopped before the exception goes on.
// nullopt, with nothing read or stored, when the ring's memory or its reader
// cannot be had: the copy then takes the single loop. `watcher` sees the
// stream as one stretch, on the reader.
std::optional<PassResult> read_ahead_copy(int source_fd, std::uint64_t start, std::uint64_t length,
                                          const Store& store, std::uint32_t crc,
                                          const Progress& progress = {},
                                          std::uint64_t store_position = 0,
                                          Watcher* watcher = nullptr);

// The same for several sources one after another, each opened when the
// reader reaches it (one of no bytes as well) and kept open until the
// copy ends: a slot may hold the end of one source and the start of the
// next, so that many small sources are stored in few large writes. The
// first fault in stream order ends the copy, naming its source.
std::optional<PassResult> read_ahead_copy_sources(const std::vector<Source>& sources,
                                                  const SourceOpener& open, const Store& store,
                                                  std::uint32_t crc, const Progress& progress = {},
                                                  std::uint64_t store_position = 0,
                                                  Watcher* watcher = nullptr);

}  // namespace sonlink::engine
