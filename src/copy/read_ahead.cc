#include "copy/read_ahead.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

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
  bool full = false;      // filled by the reader, not yet stored
};

}  // namespace

std::optional<PassResult> read_ahead_copy(int source_fd, std::uint64_t start, std::uint64_t length,
                                          const Store& store, std::uint32_t crc,
                                          const Progress& progress) {
  PassResult result;
  result.crc = crc;
  if (length == 0) return result;
  const Buffer memory = try_make_buffer(RING_SLOTS * RING_SLOT_SIZE);
  if (!memory) return std::nullopt;
  std::array<RingSlot, RING_SLOTS> slots;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;

  auto read_ahead = [&] {
    std::uint64_t done = 0;
    std::uint32_t running = crc;
    for (std::size_t k = 0; done < length; ++k) {
      RingSlot& slot = slots[k % RING_SLOTS];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || !slot.full; });
        if (stop) return;
      }
      std::uint8_t* data = memory.get() + (k % RING_SLOTS) * RING_SLOT_SIZE;
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(length - done, RING_SLOT_SIZE));
      const ReadResult got = read_at(source_fd, data, want, start + done);
      running = crc32_update(running, data, got.size);
      done += got.size;
      const CopyFault fault = got.size < want ? read_fault(got) : CopyFault{};
      {
        std::lock_guard lock(mutex);
        slot.size = got.size;
        slot.crc = running;
        slot.fault = fault;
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

  for (std::size_t k = 0; result.done < length; ++k) {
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
    {
      std::lock_guard lock(mutex);
      slot.full = false;
    }
    changed.notify_all();
    if (fault.kind != FaultKind::none) {
      result.fault = fault;
      break;
    }
  }
  return result;
}

}  // namespace sonlink::engine
