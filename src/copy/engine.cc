#include "copy/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "copy/pieces.h"
#include "copy/threads.h"
#include "format/checksum.h"
#include "platform/platform.h"

namespace sonlink::engine {
namespace {

// Where a source of a copy ends within a chunk: the chunk's CRC and bytes
// up to there.
struct SourceEnd {
  std::size_t source = 0;
  std::uint32_t crc = 0;
  std::uint64_t good = 0;
};

// The result of one chunk, filled by the thread that took it: its bytes
// done in order from its start and their CRC alone.
struct Chunk : Stored {
  std::vector<SourceEnd> ends;  // the sources of a copy that end in the chunk
  std::atomic<bool> finished{false};
};

// Splits a range into chunks that end on multiples of the chunk size (counted
// from offset 0), so that the chunks of a mapped output begin on page
// boundaries.
struct ChunkPlan {
  std::uint64_t begin, end, chunk_size;

  std::size_t count() const {
    if (end <= begin) return 0;
    return static_cast<std::size_t>((end - 1) / chunk_size - begin / chunk_size + 1);
  }
  std::uint64_t chunk_begin(std::size_t i) const {
    return i == 0 ? begin : (begin / chunk_size + i) * chunk_size;
  }
  std::uint64_t chunk_end(std::size_t i) const {
    return std::min(end, (begin / chunk_size + i + 1) * chunk_size);
  }
};

// Runs `work(i, chunk, scratch)` for every chunk on up to `threads` threads,
// the calling thread among them. Chunks are taken in increasing order, and
// none is started behind one that faulted: every chunk before the first fault
// is always done. on_progress() is called on the calling thread after each
// chunk it finished, and once when all are done. A helper thread that cannot
// be started, or whose buffer cannot be had, leaves its share to the others.
template <typename Work, typename OnProgress>
void run_chunks(std::size_t count, unsigned threads, Chunk* chunks, Work& work,
                OnProgress& on_progress) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> limit{count};  // chunks from here on are not started
  auto take_chunks = [&](std::uint8_t* scratch, bool on_caller) {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= limit.load(std::memory_order_acquire)) return;
      work(i, chunks[i], scratch);
      if (chunks[i].fault.kind != FaultKind::none) {
        std::size_t seen = limit.load(std::memory_order_relaxed);
        while (i + 1 < seen && !limit.compare_exchange_weak(seen, i + 1)) {
        }
      }
      chunks[i].finished.store(true, std::memory_order_release);
      if (on_caller) on_progress();
    }
  };

  // Leaving by an exception stops the helpers early: no chunk is started after it.
  WorkerGroup helpers(std::min<std::size_t>(threads, count), [&limit] { limit.store(0); });
  for (unsigned k = 1; k < threads && k < count; ++k) {
    if (!helpers.start_with_buffer(
            [&take_chunks](std::uint8_t* buffer) { take_chunks(buffer, false); })) {
      break;
    }
  }
  take_chunks(caller_buffer(), true);
  helpers.join();
  on_progress();
}

// Tracks the chunks finished in order and reports their bytes to `progress`.
class OrderedProgress {
 public:
  OrderedProgress(const ChunkPlan& plan, const Chunk* chunks, const Progress& progress)
      : plan_(plan), chunks_(chunks), progress_(progress) {}

  void operator()() {
    const std::size_t count = plan_.count();
    const std::uint64_t before = done_;
    while (reported_ < count && chunks_[reported_].finished.load(std::memory_order_acquire) &&
           chunks_[reported_].fault.kind == FaultKind::none) {
      done_ = plan_.chunk_end(reported_) - plan_.begin;
      ++reported_;
    }
    if (done_ > before && progress_) progress_(done_);
  }

 private:
  const ChunkPlan& plan_;
  const Chunk* chunks_;
  const Progress& progress_;
  std::size_t reported_ = 0;
  std::uint64_t done_ = 0;
};

// Joins the chunk results in stream order, up to and including the first
// fault. `ends`: where given, the running CRC at the end of each source
// that ends in a chunk.
PassResult combine_chunks(const ChunkPlan& plan, const Chunk* chunks, std::uint32_t crc,
                          std::vector<std::uint32_t>* ends = nullptr) {
  PassResult result;
  result.crc = crc;
  for (std::size_t i = 0; i < plan.count(); ++i) {
    const Chunk& chunk = chunks[i];
    if (ends != nullptr) {
      for (const SourceEnd& end : chunk.ends)
        (*ends)[end.source] = crc32_concat(result.crc, end.crc, end.good);
    }
    result.crc = crc32_concat(result.crc, chunk.crc, chunk.good);
    result.done += chunk.good;
    if (chunk.fault.kind != FaultKind::none) {
      result.fault = chunk.fault;
      break;
    }
  }
  return result;
}

// One chunk of a mapped copy, output offsets [from, to): copy the part of
// each source that falls into it, and drop the finished pages from this
// process.
// A source of no bytes belongs to the chunk its place falls into (`last`:
// the chunk that ends the copy takes those at its end as well).
void copy_chunk_mapped(const SourceLayout& layout, OpenedSources& sources, std::uint64_t from,
                       std::uint64_t to, bool last, const CopyTarget& target, Chunk& chunk,
                       std::uint8_t* scratch, std::size_t index) {
  bool mapped = true;
  for (std::size_t i = layout.first_at(from); i < layout.count(); ++i) {
    const std::uint64_t begin = layout.begin(i);
    if (begin > to || (begin == to && !(last && layout.end(i) == to))) break;
    const std::optional<OpenedSource>& opened = sources.get(i);
    if (!opened) {
      chunk.fault = CopyFault{FaultKind::not_opened, 0, i};
      return;
    }
    const std::uint64_t part_from = std::max(from, begin);
    const std::uint64_t part_to = std::min(to, layout.end(i));
    if (part_from < part_to &&
        !copy_part(opened->fd, layout.source(i).start + (part_from - begin), part_from, part_to,
                   mapped, target, chunk, scratch, index)) {
      chunk.fault.source = i;
      return;
    }
    if (part_to == layout.end(i)) chunk.ends.push_back(SourceEnd{i, chunk.crc, chunk.good});
  }
  if (mapped) release_span(target, from, to);
}

void checksum_chunk(int fd, std::uint64_t from, std::uint64_t to, Chunk& chunk,
                    std::uint8_t* block) {
  while (from < to) {
    const std::size_t want = piece_size(from, to - from);
    const ReadResult read = read_at(fd, block, want, from);
    chunk.crc = crc32_update(chunk.crc, block, read.size);
    chunk.good += read.size;
    if (read.size < want) {
      chunk.fault = read_fault(read);
      return;
    }
    from += read.size;
  }
}

// Shows the target's watcher, if it has one, bytes stretch `stretch` stored.
void show(const CopyTarget& target, std::size_t stretch, std::uint64_t at, const std::uint8_t* data,
          std::size_t size) {
  if (target.watcher != nullptr && size > 0) target.watcher->see(stretch, at, {data, size});
}

// Stores source bytes at output offsets [from, to) through write(2) from a
// bounce buffer: the path for pages the kernel could not store into, and the
// one that learns the true error of a full or failing file system. False when
// it stopped at a fault (recorded in the chunk).
bool copy_part_by_writes(int source_fd, std::uint64_t source_offset, std::uint64_t from,
                         std::uint64_t to, const CopyTarget& target, Stored& chunk,
                         std::uint8_t* scratch, std::size_t stretch) {
  const int output_fd = target.fd;
  while (from < to) {
    const std::size_t want = piece_size(from, to - from);
    const ReadResult read = read_at(source_fd, scratch, want, source_offset);
    if (read.size > 0) {
      if (const platform::Status written =
              platform::write_full_at(output_fd, scratch, read.size, from);
          !written) {
        chunk.fault = CopyFault{FaultKind::output_error, written.error()};
        return false;
      }
      chunk.crc = crc32_update(chunk.crc, scratch, read.size);
      chunk.good += read.size;
      show(target, stretch, from, scratch, read.size);
    }
    if (read.size < want) {
      chunk.fault = read_fault(read);
      return false;
    }
    from += read.size;
    source_offset += read.size;
  }
  return true;
}

}  // namespace

bool copy_part(int source_fd, std::uint64_t source_offset, std::uint64_t from, std::uint64_t to,
               bool& mapped, const CopyTarget& target, Stored& stored, std::uint8_t* scratch,
               std::size_t stretch) {
  const std::uint64_t mapped_end = std::min(to, target.mapping_size);
  while (mapped && from < mapped_end) {
    const std::size_t want = piece_size(from, mapped_end - from);
    std::uint8_t* piece = target.mapping + from;
    const ReadResult read = read_at(source_fd, piece, want, source_offset);
    stored.crc = crc32_update(stored.crc, piece, read.size);
    stored.good += read.size;
    show(target, stretch, from, piece, read.size);
    from += read.size;
    source_offset += read.size;
    if (read.error == EFAULT) {
      mapped = false;  // the kernel could not store into the mapping: write(2) reports why
    } else if (read.size < want) {
      stored.fault = read_fault(read);
      return false;
    }
  }
  return from == to ||
         copy_part_by_writes(source_fd, source_offset, from, to, target, stored, scratch, stretch);
}

void release_span(const CopyTarget& target, std::uint64_t from, std::uint64_t to) {
  // Only pages wholly inside the span and the mapping: a neighbour may
  // still be filling the others.
  const std::uint64_t page = platform::page_size();
  const std::uint64_t inner_begin = (from + page - 1) / page * page;
  const std::uint64_t inner_end = std::min(to, target.mapping_size) / page * page;
  if (inner_end <= inner_begin) return;
  platform::drop_pages(target.mapping + inner_begin,
                       static_cast<std::size_t>(inner_end - inner_begin));
  if (target.write_back) platform::start_writeback(target.fd, inner_begin, inner_end - inner_begin);
}

PassResult copy_sources(const std::vector<Source>& sources, const SourceOpener& open,
                        const CopyTarget& target, std::uint32_t crc, const Progress& progress) {
  const SourceLayout layout(sources, target.position);
  const std::uint64_t end = sources.empty() ? target.position : layout.end(layout.count() - 1);
  const ChunkPlan plan{target.position, end, target.chunk_size};
  const std::size_t count = plan.count();
  OpenedSources opened(sources.size(), open);
  if (count == 0) {
    // No bytes to copy: the sources still have to open as measured.
    PassResult result;
    result.crc = crc;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (!opened.get(i)) {
        result.fault = CopyFault{FaultKind::not_opened, 0, i};
        break;
      }
    }
    if (result.fault.kind == FaultKind::none) result.source_crcs.assign(sources.size(), 0);
    return result;
  }
  std::unique_ptr<Chunk[]> chunks(new Chunk[count]);
  if (target.watcher != nullptr) target.watcher->plan(plan.begin, plan.end, plan.chunk_size);
  auto work = [&](std::size_t i, Chunk& chunk, std::uint8_t* scratch) {
    copy_chunk_mapped(layout, opened, plan.chunk_begin(i), plan.chunk_end(i), i + 1 == count,
                      target, chunk, scratch, i);
  };
  OrderedProgress on_progress(plan, chunks.get(), progress);
  run_chunks(count, target.threads, chunks.get(), work, on_progress);
  std::vector<std::uint32_t> ends(sources.size());
  PassResult result = combine_chunks(plan, chunks.get(), crc, &ends);
  if (result.fault.kind != FaultKind::none && progress && result.done > 0) progress(result.done);
  if (result.fault.kind == FaultKind::none) result.source_crcs = own_crcs(layout, ends, crc);
  return result;
}

PassResult copy(int source_fd, std::uint64_t start, std::uint64_t length, const CopyTarget& target,
                std::uint32_t crc, const Progress& progress) {
  const std::vector<Source> sources{Source{start, length}};
  return copy_sources(sources, already_open(source_fd), target, crc, progress);
}

PassResult checksum(int fd, std::uint64_t start, std::uint64_t end, unsigned threads,
                    std::uint64_t chunk_size) {
  if (end <= start) return {};
  PassResult result = checksum_ranges(fd, {Source{start, end - start}}, threads, chunk_size);
  result.source_crcs.clear();
  return result;
}

PassResult checksum_ranges(int fd, const std::vector<Source>& ranges, unsigned threads,
                           std::uint64_t chunk_size) {
  // Every range in chunks of its own, all of them in one run.
  struct Span {
    std::uint64_t begin, end;
    std::size_t range;
  };
  std::vector<Span> spans;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const ChunkPlan plan{ranges[i].start, ranges[i].start + ranges[i].length, chunk_size};
    for (std::size_t j = 0; j < plan.count(); ++j)
      spans.push_back(Span{plan.chunk_begin(j), plan.chunk_end(j), i});
  }
  std::unique_ptr<Chunk[]> chunks(new Chunk[spans.size()]);
  auto work = [&](std::size_t i, Chunk& chunk, std::uint8_t* scratch) {
    checksum_chunk(fd, spans[i].begin, spans[i].end, chunk, scratch);
  };
  auto no_progress = [] {};
  run_chunks(spans.size(), threads, chunks.get(), work, no_progress);

  PassResult result;
  std::vector<std::uint32_t> own(ranges.size(), 0);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Chunk& chunk = chunks[i];
    result.crc = crc32_concat(result.crc, chunk.crc, chunk.good);
    own[spans[i].range] = crc32_concat(own[spans[i].range], chunk.crc, chunk.good);
    result.done += chunk.good;
    if (chunk.fault.kind != FaultKind::none) {
      result.fault = chunk.fault;
      break;
    }
  }
  result.source_crcs = std::move(own);
  return result;
}

}  // namespace sonlink::engine
