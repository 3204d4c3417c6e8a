#include "copy/read_ahead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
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
  std::mutex mutex;  // guards the fields below; the bytes belong to whoever holds the slot
  std::condition_variable freed;   // readers wait here for the slot to be free
  std::condition_variable filled;  // the writer and the checksummer wait here
  std::size_t size = 0;            // bytes read into the slot
  std::uint32_t crc = 0;           // the running CRC behind them
  CopyFault fault;                 // why the source stopped here, if it did
  bool last = false;               // the last slot of the copy
  bool full = false;               // filled by a reader, not yet stored
  bool checked = false;            // `crc` is set
  std::size_t turn = 0;            // the round the slot is for: it holds or is free for that one
};

enum class Signal { freed, filled };

// The slots of the ring, each with a lock of its own, so that the threads
// busy with different slots do not wait for one another, and the flag that
// stops the workers.
struct Ring {
  std::array<RingSlot, RING_SLOTS> slots;
  std::atomic<bool> stop{false};

  RingSlot& slot(std::size_t round) { return slots[round % RING_SLOTS]; }
  static std::condition_variable& signal(RingSlot& s, Signal which) {
    return which == Signal::freed ? s.freed : s.filled;
  }
  // Waits until `ready()` holds for the slot of `round`, or the workers are
  // stopped (false).
  template <typename Ready>
  bool wait(std::size_t round, Signal which, Ready ready) {
    RingSlot& s = slot(round);
    std::unique_lock lock(s.mutex);
    signal(s, which).wait(lock, [&] { return stop.load() || ready(s); });
    return !stop.load();
  }
  // Changes the slot of `round` under its lock and wakes whoever waits for
  // that signal.
  template <typename Change>
  void update(std::size_t round, Signal which, Change change) {
    RingSlot& s = slot(round);
    {
      std::lock_guard lock(s.mutex);
      change(s);
    }
    signal(s, which).notify_all();
  }
  void stop_workers() {
    stop = true;
    for (RingSlot& s : slots) {
      std::lock_guard lock(s.mutex);
      s.freed.notify_all();
      s.filled.notify_all();
    }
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
  auto data_of = [&](std::size_t k) { return memory.get() + (k % RING_SLOTS) * RING_SLOT_SIZE; };

  // Round k of the ring holds the stream bytes [round_begin(k),
  // round_begin(k + 1)): the first ends where the output reaches a slot
  // boundary, so that every later store begins on one (a disk takes whole
  // pages faster), and the last one reaches the end of the stream.
  const SourceLayout layout(sources, 0);
  const std::uint64_t total = sources.empty() ? 0 : layout.end(layout.count() - 1);
  const std::uint64_t first = RING_SLOT_SIZE - store_position % RING_SLOT_SIZE;
  const std::size_t last_round =
      total <= first ? 0 : 1 + static_cast<std::size_t>((total - first - 1) / RING_SLOT_SIZE);
  auto round_begin = [&](std::size_t k) -> std::uint64_t {
    return k == 0 ? 0 : std::min(total, first + (k - 1) * RING_SLOT_SIZE);
  };
  OpenedSources opened(sources.size(), open);

  Ring ring;
  for (std::size_t i = 0; i < RING_SLOTS; ++i)
    ring.slots[i].turn = i;
  std::atomic<std::size_t> next_pair{0};           // the next pair of rounds a reader takes
  std::atomic<std::size_t> end_round{last_round};  // no round behind a fault is taken
  // With one worker, it reads and checksums; with more, one checksums behind
  // the others (or, when it cannot be started, the calling thread does).
  const bool readers_check = workers < 2;
  bool caller_checks = false;

  // Reads round k into its slot: the part of each source that falls into it
  // (each source opened by the first reader that reaches it, one of no bytes
  // as well) up to the first fault.
  auto fill = [&](std::size_t k, RingSlot& slot, bool check, std::uint32_t& running) {
    std::uint8_t* data = data_of(k);
    const std::uint64_t from = round_begin(k);
    const std::uint64_t to = k == last_round ? total : round_begin(k + 1);
    std::size_t size = 0;
    CopyFault fault;
    for (std::size_t i = layout.first_at(from); i < layout.count(); ++i) {
      const std::uint64_t begin = layout.begin(i);
      if (begin > to || (begin == to && !(k == last_round && layout.end(i) == to))) break;
      const std::optional<OpenedSource>& source = opened.get(i);
      if (!source) {
        fault = CopyFault{FaultKind::not_opened, 0, i};
        break;
      }
      const std::uint64_t part_from = std::max(from, begin);
      const std::uint64_t part_to = std::min(to, layout.end(i));
      if (part_from == part_to) continue;
      const auto want = static_cast<std::size_t>(part_to - part_from);
      const ReadResult got =
          read_at(source->fd, data + size, want, layout.source(i).start + (part_from - begin));
      if (check) running = crc32_update(running, data + size, got.size);
      size += got.size;
      if (got.size < want) {
        fault = read_fault(got);
        fault.source = i;
        break;
      }
    }
    slot.size = size;
    slot.fault = fault;
  };

  // Takes the rounds two at a time, however many readers there are: a pair
  // is begun once its second slot is free (the first one is by then), so
  // that the writer wakes a waiting reader once for every two stores. Waking
  // a thread costs the waker some 12 us here, a fifth of a store; pairs and
  // a signal of its own for each side: 0.97 x the time of a join of
  // 255 x 64 KiB on ext4 (medians of 61 alternating runs).
  auto read_ahead = [&] {
    const bool check = readers_check;
    std::uint32_t running = crc;
    for (;;) {
      const std::size_t first_round = 2 * next_pair.fetch_add(1);
      if (first_round > end_round.load()) return;
      const std::size_t pair_end = std::min(first_round + 1, end_round.load());
      if (!ring.wait(pair_end, Signal::freed,
                     [&](const RingSlot& s) { return !s.full && s.turn == pair_end; })) {
        return;
      }
      for (std::size_t k = first_round; k <= pair_end; ++k) {
        RingSlot& slot = ring.slot(k);
        fill(k, slot, check, running);
        const bool faulted = slot.fault.kind != FaultKind::none;
        if (faulted) {
          std::size_t seen = end_round.load();
          while (k < seen && !end_round.compare_exchange_weak(seen, k)) {
          }
        }
        ring.update(k, Signal::filled, [&](RingSlot& s) {
          s.crc = running;
          s.last = k == last_round;
          s.full = true;
          s.checked = check;
        });
        if (faulted) return;
      }
    }
  };

  // Extends the CRC over each slot the readers filled, in stream order,
  // while the calling thread stores it.
  auto check_behind = [&] {
    std::uint32_t running = crc;
    for (std::size_t k = 0;; ++k) {
      if (!ring.wait(k, Signal::filled,
                     [&](const RingSlot& s) { return s.full && !s.checked && s.turn == k; })) {
        return;
      }
      const RingSlot& slot = ring.slot(k);
      running = crc32_update(running, data_of(k), slot.size);
      const bool end = slot.last || slot.fault.kind != FaultKind::none;
      ring.update(k, Signal::filled, [&](RingSlot& s) {
        s.crc = running;
        s.checked = true;
      });
      if (end) return;
    }
  };

  // The first reader starts first, so that the first slot comes soon; one
  // that cannot be started leaves its rounds to the others. However the
  // copy ends, a throwing store included, the workers are stopped and joined.
  WorkerGroup started(std::max(1U, workers), [&ring] { ring.stop_workers(); });
  if (!started.start(read_ahead)) return std::nullopt;
  if (!readers_check) {
    caller_checks = !started.start(check_behind);
    for (unsigned r = 2; r < workers; ++r)
      started.start(read_ahead);
  }

  // The calling thread stores the slots in stream order. The workers are
  // stopped only when one of them failed (or the copy is over), so a wait
  // that ends without its slot hands that failure on through join().
  for (std::size_t k = 0;; ++k) {
    if (!ring.wait(k, Signal::filled, [&](const RingSlot& s) { return s.full && s.turn == k; }))
      break;
    const RingSlot& slot = ring.slot(k);
    if (slot.size > 0) store(data_of(k), slot.size);
    if (caller_checks) {
      result.crc = crc32_update(result.crc, data_of(k), slot.size);
    } else {
      if (!ring.wait(k, Signal::filled, [](const RingSlot& s) { return s.checked; })) break;
      result.crc = slot.crc;
    }
    if (slot.size > 0) {
      result.done += slot.size;
      if (progress) progress(result.done);
    }
    const CopyFault fault = slot.fault;
    const bool last = slot.last;
    ring.update(k, Signal::freed, [](RingSlot& s) {
      s.full = false;
      s.checked = false;
      s.turn += RING_SLOTS;
    });
    if (fault.kind != FaultKind::none) {
      result.fault = fault;
      break;
    }
    if (last) break;
  }
  // Only a worker that failed stops the ring before this point, and join()
  // throws what it left by.
  ring.stop_workers();
  started.join();
  return result;
}

}  // namespace sonlink::engine
