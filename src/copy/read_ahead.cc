#include "copy/read_ahead.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "copy/pieces.h"
#include "copy/threads.h"
#include "format/checksum.h"

namespace sonlink::engine {
namespace {

// The read-ahead ring: enough buffers that the reader stays ahead of the
// stores, each large enough for few system calls, and little memory in all:
// every fresh page costs a fault (about 0.5 ms a MiB here). A join of
// 255 x 64 KiB on ext4: slots of 256 KiB 12.8 ms, of 1 MiB 16.7, of 128 KiB
// 15.5, of 64 KiB 16.8 (more hand-overs between the threads).
constexpr std::size_t RING_SLOTS = 4;

struct RingSlot {
  std::size_t size = 0;   // bytes read into the slot
  std::uint32_t crc = 0;  // the running CRC behind them
  CopyFault fault;        // why the source stopped here, if it did
  bool last = false;      // the last slot of the copy
  bool full = false;      // filled by the reader, not yet stored
  bool checked = false;   // `crc` is set
};

// Stops and joins a worker of the ring however the copy ends, a throwing
// store included.
struct Worker {
  std::thread thread;
  std::mutex& mutex;
  std::condition_variable& changed;
  bool& stop;
  Worker(std::thread started, std::mutex& m, std::condition_variable& c, bool& s)
      : thread(std::move(started)), mutex(m), changed(c), stop(s) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    thread.join();
  }
};

}  // namespace

std::optional<PassResult> read_ahead_copy(int source_fd, std::uint64_t start, std::uint64_t length,
                                          const Store& store, std::uint32_t crc,
                                          const Progress& progress, unsigned workers,
                                          std::uint64_t store_position) {
  if (length == 0) {
    PassResult result;
    result.crc = crc;
    return result;
  }
  const std::vector<Source> sources{Source{start, length}};
  return read_ahead_copy_sources(sources, already_open(source_fd), store, crc, progress, workers,
                                 store_position);
}

std::optional<PassResult> read_ahead_copy_sources(const std::vector<Source>& sources,
                                                  const SourceOpener& open, const Store& store,
                                                  std::uint32_t crc, const Progress& progress,
                                                  unsigned workers, std::uint64_t store_position) {
  PassResult result;
  result.crc = crc;
  const Buffer memory = try_make_buffer(RING_SLOTS * RING_SLOT_SIZE);
  if (!memory) return std::nullopt;
  std::array<RingSlot, RING_SLOTS> slots;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  // Whether a worker of its own checksums the slots; else the reader does.
  bool separate_check = false;
  auto data_of = [&](std::size_t k) { return memory.get() + (k % RING_SLOTS) * RING_SLOT_SIZE; };

  // Fills the slots in stream order: a slot may hold the end of one source
  // and the start of the next, and each source is opened when the stream
  // reaches it (one of no bytes as well).
  auto read_ahead = [&] {
    std::uint32_t running = crc;
    const bool check = !separate_check;
    std::size_t source = 0;
    std::uint64_t offset = 0;  // within `source`
    std::optional<OpenedSource> opened;
    bool finished = false;
    for (std::size_t k = 0; !finished; ++k) {
      RingSlot& slot = slots[k % RING_SLOTS];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || !slot.full; });
        if (stop) return;
      }
      std::uint8_t* data = data_of(k);
      // The first slot ends where the output reaches a slot boundary, so that
      // every later store begins on one: a disk takes whole pages faster.
      const std::size_t capacity =
          k == 0 ? RING_SLOT_SIZE - static_cast<std::size_t>(store_position % RING_SLOT_SIZE)
                 : RING_SLOT_SIZE;
      std::size_t size = 0;
      CopyFault fault;
      while (size < capacity) {
        if (source == sources.size()) {
          finished = true;
          break;
        }
        if (!opened) {
          opened = open(source);
          if (!opened) {
            fault = CopyFault{FaultKind::not_opened, 0, source};
            break;
          }
        }
        const std::uint64_t left = sources[source].length - offset;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity - size));
        const ReadResult got =
            read_at(opened->fd, data + size, want, sources[source].start + offset);
        if (check) running = crc32_update(running, data + size, got.size);
        size += got.size;
        offset += got.size;
        if (got.size < want) {
          fault = read_fault(got);
          fault.source = source;
          break;
        }
        if (offset == sources[source].length) {
          ++source;
          offset = 0;
          opened.reset();
        }
      }
      {
        std::lock_guard lock(mutex);
        slot.size = size;
        slot.crc = running;
        slot.fault = fault;
        slot.last = finished;
        slot.full = true;
        slot.checked = check;
      }
      changed.notify_all();
      if (fault.kind != FaultKind::none) return;
    }
  };
  // Extends the CRC over each slot the reader filled, in stream order, while
  // the calling thread stores it.
  auto check_behind = [&] {
    std::uint32_t running = crc;
    for (std::size_t k = 0;; ++k) {
      RingSlot& slot = slots[k % RING_SLOTS];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || (slot.full && !slot.checked); });
        if (stop) return;
      }
      running = crc32_update(running, data_of(k), slot.size);
      const bool end = slot.last || slot.fault.kind != FaultKind::none;
      {
        std::lock_guard lock(mutex);
        slot.crc = running;
        slot.checked = true;
      }
      changed.notify_all();
      if (end) return;
    }
  };
  std::optional<Worker> checker;
  if (workers >= 2) {
    if (std::optional<std::thread> started = start_thread(check_behind)) {
      separate_check = true;
      checker.emplace(std::move(*started), mutex, changed, stop);
    }
  }
  std::optional<std::thread> started = start_thread(read_ahead);
  if (!started) return std::nullopt;
  const Worker reader(std::move(*started), mutex, changed, stop);

  for (std::size_t k = 0;; ++k) {
    RingSlot& slot = slots[k % RING_SLOTS];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.full; });
    }
    if (slot.size > 0) store(data_of(k), slot.size);
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.checked; });
    }
    if (slot.size > 0) {
      result.done += slot.size;
      result.crc = slot.crc;
      if (progress) progress(result.done);
    }
    const CopyFault fault = slot.fault;
    const bool last = slot.last;
    {
      std::lock_guard lock(mutex);
      slot.full = false;
      slot.checked = false;
    }
    changed.notify_all();
    if (fault.kind != FaultKind::none) {
      result.fault = fault;
      break;
    }
    if (last) break;
  }
  return result;
}

}  // namespace sonlink::engine
