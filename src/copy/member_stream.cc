// The pass of one source into many outputs (engine::copy_members): the
// calling thread opens and finishes the members in order, the workers store
// the chunks of the stream into them.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "copy/engine.h"
#include "copy/member_copies.h"
#include "copy/pieces.h"
#include "copy/threads.h"
#include "format/checksum.h"

namespace sonlink::engine {
namespace {

// Chunks this many times the workers may be taken ahead of the first one not
// yet combined: enough that no worker waits for the caller's turn at a
// member's end, few enough that the members open ahead stay few.
constexpr std::size_t CHUNKS_AHEAD_PER_THREAD = 4;

constexpr std::uint64_t NO_FAULT = std::numeric_limits<std::uint64_t>::max();

// Set by tests (hold_first_member).
std::atomic<bool> first_member_held{false};

struct Member {
  std::uint64_t begin = 0;  // stream offsets of its bytes
  std::uint64_t end = 0;
  std::uint64_t source_start = 0;
  // Set by the caller before the member is published to the workers.
  Turn turn = Turn::skip;
  CopyTarget target;
  // The stream offset of the first part that met a fault: parts behind it
  // are not copied (a single pass would have stopped there).
  std::atomic<std::uint64_t> fault_from{NO_FAULT};
  PassResult result;  // the caller's, combined in stream order
};

// A chunk being stored: the members with bytes in it, in order, and what
// was stored of each; `finished` parts are done, in order.
struct Slot {
  std::size_t chunk = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> members;
  std::vector<Stored> parts;
  std::size_t finished = 0;
};

class MemberStream {
 public:
  MemberStream(int source_fd, const std::vector<Source>& ranges, unsigned threads,
               std::uint64_t chunk_size)
      : source_fd_(source_fd),
        count_(ranges.size()),
        members_(new Member[ranges.size()]),
        chunk_size_(chunk_size),
        ring_(std::max<std::size_t>(2, std::size_t{threads} * CHUNKS_AHEAD_PER_THREAD)),
        slots_(new Slot[ring_]) {
    for (std::size_t k = 0; k < count_; ++k) {
      members_[k].begin = total_;
      total_ += ranges[k].length;
      members_[k].end = total_;
      members_[k].source_start = ranges[k].start;
    }
    chunks_ = static_cast<std::size_t>((total_ + chunk_size - 1) / chunk_size);
    // Held only where another worker can go on meanwhile: the first member
    // lies in the first chunk, and one behind it has bytes further on.
    hold_first_ = first_member_held.load() && threads >= 2 && count_ > 1 &&
                  members_[0].end <= chunk_end(0) && total_ > chunk_end(0);
  }

  // Takes chunks until none is left or the pass stops.
  void work(std::uint8_t* scratch) {
    for (;;) {
      const std::size_t i = next_chunk_.fetch_add(1, std::memory_order_relaxed);
      if (i >= chunks_) return;
      const std::uint64_t from = chunk_begin(i);
      const std::uint64_t to = chunk_end(i);
      Slot& slot = slots_[i % ring_];
      {
        std::unique_lock lock(mutex_);
        to_workers_.wait(lock, [&] { return stopped_ || i < combined_chunks_ + ring_; });
        if (stopped_) return;
        slot.chunk = i;
        slot.members.clear();
        for (std::size_t k = first_member_at(from); k < count_ && members_[k].begin < to; ++k) {
          if (members_[k].end > members_[k].begin) slot.members.push_back(k);
        }
        slot.parts.assign(slot.members.size(), Stored{});
        slot.finished = 0;
      }
      for (std::size_t j = 0; j < slot.members.size(); ++j) {
        const std::size_t k = slot.members[j];
        {
          std::unique_lock lock(mutex_);
          to_workers_.wait(lock, [&] {
            return stopped_ || (published_ > k && (k > 0 || !hold_first_ || later_stored_));
          });
          if (stopped_) return;
        }
        const Stored stored = store_part(members_[k], std::max(from, members_[k].begin),
                                         std::min(to, members_[k].end), scratch);
        bool release = false;
        {
          const std::lock_guard lock(mutex_);
          slot.parts[j] = stored;
          slot.finished = j + 1;
          release = hold_first_ && k > 0 && !later_stored_;
          if (release) later_stored_ = true;
        }
        to_caller_.notify_one();
        if (release) to_workers_.notify_all();
      }
    }
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    to_workers_.notify_all();
    to_caller_.notify_all();
  }

  // The caller's side: opens, combines and finishes the members in order;
  // returns the members done.
  std::size_t steer(std::size_t most_open, const MemberOpener& open, const MemberDone& done,
                    WorkerGroup& workers) {
    std::size_t next_open = 0, next_done = 0, open_now = 0;
    bool waiting = false;  // the next member opens once every one before it is done
    std::size_t chunk = 0, part = 0;
    std::uint64_t combined = 0;  // stream bytes combined in order
    while (next_done < count_) {
      const std::uint64_t reach = std::min(total_, (chunk + ring_) * chunk_size_);
      while (!waiting && next_open < count_ && open_now < std::max<std::size_t>(1, most_open) &&
             members_[next_open].begin <= reach) {
        const MemberTurn turn = open(next_open);
        if (turn.turn == Turn::later) {
          if (open_now == 0) throw std::logic_error("a member waits for no member");
          waiting = true;
          break;
        }
        members_[next_open].turn = turn.turn;
        members_[next_open].target = turn.target;
        if (turn.turn == Turn::open) ++open_now;
        {
          const std::lock_guard lock(mutex_);
          published_ = ++next_open;
        }
        to_workers_.notify_all();
      }
      bool finished_any = false;
      while (next_done < next_open && members_[next_done].end <= combined) {
        Member& member = members_[next_done];
        if (!done(next_done, member.result)) return next_done;
        if (member.turn == Turn::open) --open_now;
        ++next_done;
        finished_any = true;
      }
      if (waiting && next_done == next_open) waiting = false;
      if (finished_any || chunk == chunks_) continue;
      // The next part in stream order.
      Slot& slot = slots_[chunk % ring_];
      std::size_t k = 0;
      Stored stored;
      bool chunk_done = false;
      {
        std::unique_lock lock(mutex_);
        to_caller_.wait(lock,
                        [&] { return stopped_ || (slot.chunk == chunk && slot.finished > part); });
        if (stopped_) {
          lock.unlock();
          workers.join();  // throws what stopped a worker
          throw std::logic_error("the member stream stopped");
        }
        k = slot.members[part];
        stored = slot.parts[part];
        if (++part == slot.members.size()) {
          part = 0;
          combined_chunks_ = ++chunk;
          chunk_done = true;
        }
      }
      if (chunk_done) to_workers_.notify_all();
      Member& member = members_[k];
      if (member.turn == Turn::open && member.result.fault.kind == FaultKind::none) {
        member.result.crc = crc32_concat(member.result.crc, stored.crc, stored.good);
        member.result.done += stored.good;
        member.result.fault = stored.fault;
      }
      combined = chunk_done ? chunk_begin(chunk) : std::min(chunk_end(chunk), member.end);
    }
    return count_;
  }

 private:
  std::uint64_t chunk_begin(std::size_t i) const { return std::min(total_, i * chunk_size_); }
  std::uint64_t chunk_end(std::size_t i) const { return std::min(total_, (i + 1) * chunk_size_); }

  // The first member with bytes at or behind `offset`.
  std::size_t first_member_at(std::uint64_t offset) const {
    std::size_t low = 0, high = count_;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (members_[middle].end <= offset) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }

  // Stores the stream bytes [from, to) of `member` into its output.
  Stored store_part(Member& member, std::uint64_t from, std::uint64_t to, std::uint8_t* scratch) {
    Stored stored;
    if (member.turn != Turn::open || from > member.fault_from.load(std::memory_order_relaxed)) {
      return stored;
    }
    const CopyTarget& target = member.target;
    const std::uint64_t out_from = target.position + (from - member.begin);
    const std::uint64_t out_to = out_from + (to - from);
    bool mapped = target.mapping != nullptr;
    if (copy_part(source_fd_, member.source_start + (from - member.begin), out_from, out_to, mapped,
                  target, stored, scratch)) {
      if (mapped) release_span(target, out_from, out_to);
      return stored;
    }
    std::uint64_t seen = member.fault_from.load(std::memory_order_relaxed);
    while (from < seen && !member.fault_from.compare_exchange_weak(seen, from)) {
    }
    return stored;
  }

  const int source_fd_;
  const std::size_t count_;
  std::unique_ptr<Member[]> members_;
  const std::uint64_t chunk_size_;
  std::uint64_t total_ = 0;
  std::size_t chunks_ = 0;
  const std::size_t ring_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::size_t> next_chunk_{0};
  bool hold_first_ = false;  // the first member's parts wait for a part behind it

  std::mutex mutex_;
  std::condition_variable to_workers_;
  std::condition_variable to_caller_;
  // Guarded by mutex_:
  bool stopped_ = false;
  std::size_t published_ = 0;        // members whose turn the workers may read
  std::size_t combined_chunks_ = 0;  // chunks whose parts the caller has all combined
  bool later_stored_ = false;        // a member behind the first has stored a part
};

}  // namespace

std::optional<std::size_t> copy_members(int source_fd, const std::vector<Source>& ranges,
                                        unsigned threads, std::uint64_t chunk_size,
                                        std::size_t most_open, const MemberOpener& open,
                                        const MemberDone& done) {
  MemberStream stream(source_fd, ranges, threads, chunk_size);
  WorkerGroup workers(threads, [&stream] { stream.stop(); });
  for (unsigned k = 0; k < threads; ++k) {
    if (!workers.start_with_buffer([&stream](std::uint8_t* scratch) { stream.work(scratch); }))
      break;
  }
  if (workers.started() == 0) return std::nullopt;
  const std::size_t finished = stream.steer(most_open, open, done, workers);
  if (finished < ranges.size()) stream.stop();
  workers.join();
  return finished;
}

}  // namespace sonlink::engine

namespace sonlink {

void hold_first_member(bool hold) {
  engine::first_member_held.store(hold);
}

}  // namespace sonlink
