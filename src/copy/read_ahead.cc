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
// every fresh page costs a fault (docs/design.md has the slot sizes tried).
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

// One copy through the ring. Round k holds the stream bytes
// [round_begin(k), round_begin(k + 1)): the first round ends where the
// output reaches a slot boundary, so that every later store begins on one
// (a disk takes whole pages faster), and the last one reaches the end of the
// stream. Readers fill the rounds two at a time, a checksummer may extend
// the CRC behind them, and the calling thread stores them in order.
class RingCopy {
 public:
  RingCopy(const std::vector<Source>& sources, const SourceOpener& open, std::uint8_t* memory,
           std::uint32_t crc, std::uint64_t store_position)
      : memory_(memory),
        crc_(crc),
        layout_(sources, 0),
        total_(sources.empty() ? 0 : layout_.end(layout_.count() - 1)),
        first_(RING_SLOT_SIZE - store_position % RING_SLOT_SIZE),
        last_round_(total_ <= first_
                        ? 0
                        : 1 + static_cast<std::size_t>((total_ - first_ - 1) / RING_SLOT_SIZE)),
        opened_(sources.size(), open),
        ends_(sources.size()),
        end_round_(last_round_) {
    for (std::size_t i = 0; i < RING_SLOTS; ++i)
      ring_.slots[i].turn = i;
  }

  // With one worker, it reads and checksums; with more, one checksums behind
  // the others, or the calling thread does when that one cannot be started.
  // nullopt when not even the first reader can be started.
  std::optional<PassResult> run(const Store& store, const Progress& progress, unsigned workers) {
    // However the copy ends, a throwing store included, the workers are
    // stopped and joined. The first reader starts first, so that the first
    // slot comes soon; one that cannot be started leaves its rounds to the others.
    WorkerGroup group(std::max(1U, workers), [this] { ring_.stop_workers(); });
    readers_check_ = workers < 2;
    if (!group.start([this] { read_pairs(); })) return std::nullopt;
    bool caller_checks = false;
    if (!readers_check_) {
      caller_checks = !group.start([this] { check_behind(); });
      for (unsigned r = 2; r < workers; ++r)
        group.start([this] { read_pairs(); });
    }
    PassResult result = store_in_order(store, progress, caller_checks);
    // Only a worker that failed stops the ring before this point, and join()
    // throws what it left by.
    ring_.stop_workers();
    group.join();
    if (result.fault.kind == FaultKind::none) result.source_crcs = own_crcs(layout_, ends_, crc_);
    return result;
  }

 private:
  std::uint8_t* data_of(std::size_t k) const { return memory_ + (k % RING_SLOTS) * RING_SLOT_SIZE; }
  std::uint64_t round_begin(std::size_t k) const {
    return k == 0 ? 0 : std::min(total_, first_ + (k - 1) * RING_SLOT_SIZE);
  }
  std::uint64_t round_end(std::size_t k) const {
    return k == last_round_ ? total_ : round_begin(k + 1);
  }

  // Extends `running` over the `size` bytes of round k, noting it at the end
  // of each source that ends among them. Only the one thread that checksums
  // calls it, in stream order.
  std::uint32_t extend(std::uint32_t running, std::size_t k, std::size_t size) {
    const std::uint8_t* data = data_of(k);
    const std::uint64_t from = round_begin(k);
    std::uint64_t at = from;
    for (std::size_t i = layout_.first_at(from);
         i < layout_.count() && layout_.end(i) <= from + size; ++i) {
      running = crc32_update(running, data + (at - from), layout_.end(i) - at);
      at = layout_.end(i);
      ends_[i] = running;
    }
    return crc32_update(running, data + (at - from), from + size - at);
  }

  // Reads round k into its slot: the part of each source that falls into it
  // (each source opened by the first reader that reaches it, one of no bytes
  // as well) up to the first fault. With `check`, `running` goes on over it.
  void fill(std::size_t k, RingSlot& slot, bool check, std::uint32_t& running) {
    std::uint8_t* data = data_of(k);
    const std::uint64_t from = round_begin(k);
    const std::uint64_t to = round_end(k);
    std::size_t size = 0;
    CopyFault fault;
    for (std::size_t i = layout_.first_at(from); i < layout_.count(); ++i) {
      const std::uint64_t begin = layout_.begin(i);
      if (begin > to || (begin == to && !(k == last_round_ && layout_.end(i) == to))) break;
      const std::optional<OpenedSource>& source = opened_.get(i);
      if (!source) {
        fault = CopyFault{FaultKind::not_opened, 0, i};
        break;
      }
      const std::uint64_t part_from = std::max(from, begin);
      const std::uint64_t part_to = std::min(to, layout_.end(i));
      if (part_from == part_to) continue;
      const auto want = static_cast<std::size_t>(part_to - part_from);
      const ReadResult got =
          read_at(source->fd, data + size, want, layout_.source(i).start + (part_from - begin));
      size += got.size;
      if (got.size < want) {
        fault = read_fault(got);
        fault.source = i;
        break;
      }
    }
    if (check) running = extend(running, k, size);
    slot.size = size;
    slot.fault = fault;
  }

  // No round behind a fault is taken: the first fault lowers the end.
  void end_at(std::size_t k) {
    std::size_t seen = end_round_.load();
    while (k < seen && !end_round_.compare_exchange_weak(seen, k)) {
    }
  }

  // A reader: takes the rounds two at a time, however many readers there
  // are. A pair is begun once its second slot is free (the first one is by
  // then), so that the writer wakes a waiting reader once for every two
  // stores (see docs/design.md for what that saves).
  void read_pairs() {
    std::uint32_t running = crc_;
    for (;;) {
      const std::size_t first_round = 2 * next_pair_.fetch_add(1);
      if (first_round > end_round_.load()) return;
      // end_round_ is read a second time: a fault found since the first read
      // may have moved it below first_round. The pair is then empty, and the
      // wait below ends only when the writer stops the workers after its
      // last store, which is what lets this reader go.
      const std::size_t pair_end = std::min(first_round + 1, end_round_.load());
      if (!ring_.wait(pair_end, Signal::freed,
                      [&](const RingSlot& s) { return !s.full && s.turn == pair_end; })) {
        return;
      }
      for (std::size_t k = first_round; k <= pair_end; ++k) {
        RingSlot& slot = ring_.slot(k);
        fill(k, slot, readers_check_, running);
        const bool faulted = slot.fault.kind != FaultKind::none;
        if (faulted) end_at(k);
        ring_.update(k, Signal::filled, [&](RingSlot& s) {
          s.crc = running;
          s.last = k == last_round_;
          s.full = true;
          s.checked = readers_check_;
        });
        if (faulted) return;
      }
    }
  }

  // The checksummer: extends the CRC over each slot the readers filled, in
  // stream order, while the calling thread stores it.
  void check_behind() {
    std::uint32_t running = crc_;
    for (std::size_t k = 0;; ++k) {
      if (!ring_.wait(k, Signal::filled,
                      [&](const RingSlot& s) { return s.full && !s.checked && s.turn == k; })) {
        return;
      }
      const RingSlot& slot = ring_.slot(k);
      running = extend(running, k, slot.size);
      const bool end = slot.last || slot.fault.kind != FaultKind::none;
      ring_.update(k, Signal::filled, [&](RingSlot& s) {
        s.crc = running;
        s.checked = true;
      });
      if (end) return;
    }
  }

  // The calling thread: stores the slots in stream order and frees each for
  // the round RING_SLOTS later. The workers are stopped only when one of
  // them failed, so a wait that ends without its slot ends the stores; the
  // failure is then thrown by the group's join().
  PassResult store_in_order(const Store& store, const Progress& progress, bool caller_checks) {
    PassResult result;
    result.crc = crc_;
    for (std::size_t k = 0;; ++k) {
      if (!ring_.wait(k, Signal::filled, [&](const RingSlot& s) { return s.full && s.turn == k; }))
        break;
      const RingSlot& slot = ring_.slot(k);
      if (slot.size > 0) store(data_of(k), slot.size);
      if (caller_checks) {
        result.crc = extend(result.crc, k, slot.size);
      } else {
        if (!ring_.wait(k, Signal::filled, [](const RingSlot& s) { return s.checked; })) break;
        result.crc = slot.crc;
      }
      if (slot.size > 0) {
        result.done += slot.size;
        if (progress) progress(result.done);
      }
      const CopyFault fault = slot.fault;
      const bool last = slot.last;
      ring_.update(k, Signal::freed, [](RingSlot& s) {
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
    return result;
  }

  std::uint8_t* const memory_;
  const std::uint32_t crc_;
  const SourceLayout layout_;
  const std::uint64_t total_;
  const std::uint64_t first_;  // the bytes of round 0
  const std::size_t last_round_;
  OpenedSources opened_;
  std::vector<std::uint32_t> ends_;  // the running CRC at the end of each source
  Ring ring_;
  bool readers_check_ = true;
  std::atomic<std::size_t> next_pair_{0};  // the next pair of rounds a reader takes
  std::atomic<std::size_t> end_round_;     // the last round to be taken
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
  const Buffer memory = try_make_buffer(RING_SLOTS * RING_SLOT_SIZE);
  if (!memory) return std::nullopt;
  RingCopy copy(sources, open, memory.get(), crc, store_position);
  return copy.run(store, progress, workers);
}

}  // namespace sonlink::engine
