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
// stores, each large enough for few system calls.
constexpr std::size_t RING_SLOTS = 4;
constexpr std::size_t RING_SLOT_SIZE = std::size_t{1} << 20;

struct RingSlot {
  std::size_t size = 0;   // bytes read into the slot
  std::uint32_t crc = 0;  // the running CRC behind them
  CopyFault fault;        // why the source stopped here, if it did
  bool last = false;      // the last slot of the copy
  bool full = false;      // filled by the reader, not yet stored
};

}  // namespace

std::optional<PassResult> read_ahead_copy(int source_fd, std::uint64_t start, std::uint64_t length,
                                          const Store& store, std::uint32_t crc,
                                          const Progress& progress) {
  if (length == 0) {
    PassResult result;
    result.crc = crc;
    return result;
  }
  const std::vector<Source> sources{Source{start, length}};
  return read_ahead_copy_sources(sources, already_open(source_fd), store, crc, progress);
}

std::optional<PassResult> read_ahead_copy_sources(const std::vector<Source>& sources,
                                                  const SourceOpener& open, const Store& store,
                                                  std::uint32_t crc, const Progress& progress) {
  PassResult result;
  result.crc = crc;
  const Buffer memory = try_make_buffer(RING_SLOTS * RING_SLOT_SIZE);
  if (!memory) return std::nullopt;
  std::array<RingSlot, RING_SLOTS> slots;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;

  // Fills the slots in stream order: a slot may hold the end of one source
  // and the start of the next, and each source is opened when the stream
  // reaches it (one of no bytes as well).
  auto read_ahead = [&] {
    std::uint32_t running = crc;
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
      std::uint8_t* data = memory.get() + (k % RING_SLOTS) * RING_SLOT_SIZE;
      std::size_t size = 0;
      CopyFault fault;
      while (size < RING_SLOT_SIZE) {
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
            static_cast<std::size_t>(std::min<std::uint64_t>(left, RING_SLOT_SIZE - size));
        const ReadResult got =
            read_at(opened->fd, data + size, want, sources[source].start + offset);
        running = crc32_update(running, data + size, got.size);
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
      }
      changed.notify_all();
      if (fault.kind != FaultKind::none) return;
    }
  };
  // Stops and joins the reader however the stores end, a throwing one included.
  std::optional<std::thread> started = start_thread(read_ahead);
  if (!started) return std::nullopt;
  struct Reader {
    std::thread thread;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Reader() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      thread.join();
    }
  } reader{std::move(*started), mutex, changed, stop};

  for (std::size_t k = 0;; ++k) {
    RingSlot& slot = slots[k % RING_SLOTS];
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slot.full; });
    }
    if (slot.size > 0) {
      store(memory.get() + (k % RING_SLOTS) * RING_SLOT_SIZE, slot.size);
      result.done += slot.size;
      result.crc = slot.crc;
      if (progress) progress(result.done);
    }
    const CopyFault fault = slot.fault;
    const bool last = slot.last;
    {
      std::lock_guard lock(mutex);
      slot.full = false;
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
