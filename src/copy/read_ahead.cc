#include "copy/read_ahead.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// What the reader leaves in a slot; the bytes are in the ring's memory.
struct RingSlot {
  std::size_t size = 0;   // bytes read into the slot
  std::uint32_t crc = 0;  // the running CRC behind them
  CopyFault fault;        // why the source stopped here, if it did
};

// One copy through the ring. Round k holds the stream bytes
// [round_begin(k), round_begin(k + 1)): the first round ends where the
// output reaches a slot boundary, so that every later store begins on one
// (a disk takes whole pages faster), and the last one reaches the end of the
// stream. The reader fills and checksums the rounds in order, each into the
// slot the round RING_SLOTS before it left once that one is stored; the
// calling thread stores them in order.
class RingCopy {
 public:
  RingCopy(const std::vector<Source>& sources, const SourceOpener& open, std::uint8_t* memory,
           std::uint32_t crc, std::uint64_t store_position, Watcher* watcher)
      : memory_(memory),
        crc_(crc),
        store_position_(store_position),
        watcher_(watcher),
        layout_(sources, 0),
        total_(sources.empty() ? 0 : layout_.end(layout_.count() - 1)),
        first_(RING_SLOT_SIZE - store_position % RING_SLOT_SIZE),
        last_round_(total_ <= first_
                        ? 0
                        : 1 + static_cast<std::size_t>((total_ - first_ - 1) / RING_SLOT_SIZE)),
        opened_(sources.size(), open),
        ends_(sources.size()) {}

  // nullopt when the reader cannot be started.
  std::optional<PassResult> run(const Store& store, const Progress& progress) {
    // However the copy ends, a throwing store included, the reader is
    // stopped and joined.
    WorkerGroup group(1, [this] { stop(); });
    if (watcher_ != nullptr) watcher_->plan(store_position_, store_position_ + total_, 0);
    if (!group.start([this] { read_rounds(); })) return std::nullopt;
    PassResult result = store_in_order(store, progress);
    // Only a reader that failed stops the ring before this point, and join()
    // throws what it left by.
    stop();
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
  // of each source that ends among them, and shows them to the watcher. The
  // reader calls it, in stream order.
  std::uint32_t extend(std::uint32_t running, std::size_t k, std::size_t size) {
    const std::uint8_t* data = data_of(k);
    const std::uint64_t from = round_begin(k);
    if (watcher_ != nullptr && size > 0) watcher_->see(0, store_position_ + from, {data, size});
    std::uint64_t at = from;
    for (std::size_t i = layout_.first_at(from);
         i < layout_.count() && layout_.end(i) <= from + size; ++i) {
      running =
          crc32_update(running, data + (at - from), static_cast<std::size_t>(layout_.end(i) - at));
      at = layout_.end(i);
      ends_[i] = running;
    }
    return crc32_update(running, data + (at - from), static_cast<std::size_t>(from + size - at));
  }

  // Reads round k into its slot: the part of each source that falls into it
  // (each source opened when the reader reaches it, one of no bytes
  // as well) up to the first fault; `running` goes on over it.
  void fill(std::size_t k, RingSlot& slot, std::uint32_t& running) {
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
    running = extend(running, k, size);
    slot.size = size;
    slot.crc = running;
    slot.fault = fault;
  }

  // Makes both sides' waits end: the reader returns, and the stores end
  // before the next slot.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    filled_signal_.notify_all();
    freed_signal_.notify_all();
  }

  // The reader: fills round k once the round RING_SLOTS before it is stored,
  // up to the last round or the first fault.
  void read_rounds() {
    std::uint32_t running = crc_;
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex_);
        freed_signal_.wait(lock, [&] { return stopped_ || k < stored_ + RING_SLOTS; });
        if (stopped_) return;
      }
      RingSlot& slot = slots_[k % RING_SLOTS];
      fill(k, slot, running);
      const bool end = k == last_round_ || slot.fault.kind != FaultKind::none;
      {
        std::lock_guard lock(mutex_);
        filled_ = k + 1;
      }
      filled_signal_.notify_one();
      if (end) return;
    }
  }

  // The calling thread: stores the slots in stream order and frees each for
  // the round RING_SLOTS later. The reader stops the ring only when it
  // failed, so a wait that ends without its slot ends the stores; the
  // failure is then thrown by the group's join().
  PassResult store_in_order(const Store& store, const Progress& progress) {
    PassResult result;
    result.crc = crc_;
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex_);
        filled_signal_.wait(lock, [&] { return stopped_ || k < filled_; });
        if (stopped_) break;
      }
      const RingSlot& slot = slots_[k % RING_SLOTS];
      if (slot.size > 0) {
        store(data_of(k), slot.size);
        result.done += slot.size;
      }
      result.crc = slot.crc;
      if (slot.size > 0 && progress) progress(result.done);
      const CopyFault fault = slot.fault;
      {
        std::lock_guard lock(mutex_);
        stored_ = k + 1;
      }
      freed_signal_.notify_one();
      if (fault.kind != FaultKind::none) {
        result.fault = fault;
        break;
      }
      if (k == last_round_) break;
    }
    return result;
  }

  std::uint8_t* const memory_;
  const std::uint32_t crc_;
  const std::uint64_t store_position_;
  Watcher* const watcher_;
  const SourceLayout layout_;
  const std::uint64_t total_;
  const std::uint64_t first_;  // the bytes of round 0
  const std::size_t last_round_;
  OpenedSources opened_;
  std::vector<std::uint32_t> ends_;  // the running CRC at the end of each source
  std::array<RingSlot, RING_SLOTS> slots_;
  std::mutex mutex_;  // guards the three fields below; a slot belongs to one side at a time
  std::condition_variable filled_signal_;  // the calling thread waits here for a filled slot
  std::condition_variable freed_signal_;   // the reader waits here for a stored one
  std::size_t filled_ = 0;                 // the rounds read so far
  std::size_t stored_ = 0;                 // the rounds stored so far
  bool stopped_ = false;
};

}  // namespace

std::optional<PassResult> read_ahead_copy(int source_fd, std::uint64_t start, std::uint64_t length,
                                          const Store& store, std::uint32_t crc,
                                          const Progress& progress, std::uint64_t store_position,
                                          Watcher* watcher) {
  if (length == 0) {
    PassResult result;
    result.crc = crc;
    return result;
  }
  const std::vector<Source> sources{Source{start, length}};
  return read_ahead_copy_sources(sources, already_open(source_fd), store, crc, progress,
                                 store_position, watcher);
}

std::optional<PassResult> read_ahead_copy_sources(const std::vector<Source>& sources,
                                                  const SourceOpener& open, const Store& store,
                                                  std::uint32_t crc, const Progress& progress,
                                                  std::uint64_t store_position, Watcher* watcher) {
  const Buffer memory = try_make_buffer(RING_SLOTS * RING_SLOT_SIZE);
  if (!memory) return std::nullopt;
  RingCopy copy(sources, open, memory.get(), crc, store_position, watcher);
  return copy.run(store, progress);
}

}  // namespace sonlink::engine
