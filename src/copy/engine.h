// The parallel side of the copy and checksum routine (copy/copy.h): large
// ranges split into chunks that worker threads copy or checksum at once.
//
// Workers never print, ask or end the process. A pass that stops early
// returns the first fault in stream order, exactly the one a single
// front-to-back pass would have met, with the number of bytes before it and
// their CRC; the caller reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonlink::engine {

// Size of one read: large enough for few system calls, small enough that the
// bytes are still in the CPU cache when they are checksummed and stored.
constexpr std::size_t PIECE_SIZE = std::size_t{128} * 1024;

// Unit of work handed to a thread, unless the plan says otherwise.
constexpr std::uint64_t CHUNK_SIZE = std::uint64_t{4} * 1024 * 1024;

enum class FaultKind {
  none,
  input_ended,   // the source had fewer bytes than asked for
  input_error,   // reading the source failed with `error_number`
  output_error,  // storing the bytes failed with `error_number`
  not_opened,    // the source could not be opened as measured (its opener knows why)
};

struct CopyFault {
  FaultKind kind = FaultKind::none;
  int error_number = 0;
  std::size_t source = 0;  // which source of a copy of several
};

struct PassResult {
  std::uint64_t done = 0;  // bytes handled in stream order before any fault
  std::uint32_t crc = 0;   // the running CRC extended over exactly those bytes
  CopyFault fault;
  // A pass of several sources or ranges that met no fault: the CRC of each
  // one's own bytes, in order.
  std::vector<std::uint32_t> source_crcs;
};

// Called on the calling thread with the bytes done so far, never decreasing;
// the last call reports all of them.
using Progress = std::function<void(std::uint64_t done)>;

// Looks at the bytes a copy stores, each piece while it is in cache, as the
// CRC is taken. A pass cuts the output bytes it stores into stretches, each
// passed front to back by one thread, several stretches at once.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // On the calling thread, before a pass stores the output bytes [begin,
  // end): its stretch i ends on the (i + 1)th multiple of `stretch` behind
  // begin / stretch * stretch, the last one at `end` (stretch 0: one stretch
  // of all). A pass planned again from `begin` (a way of copying that could
  // not start gives way to another) takes the place of what was planned there.
  virtual void plan(std::uint64_t begin, std::uint64_t end, std::uint64_t stretch) = 0;
  // On the thread that passes stretch `stretch`: its next bytes, from output
  // offset `at` on. It may throw only as a worker of the pass may.
  virtual void see(std::size_t stretch, std::uint64_t at, std::span<const std::uint8_t> bytes) = 0;
};

// Where a parallel copy stores its bytes.
struct CopyTarget {
  int fd = -1;                      // the output, for the stores a mapping cannot take
  std::uint8_t* mapping = nullptr;  // the whole output, mapped shared
  std::uint64_t mapping_size = 0;   // bytes mapped: stores behind them go through write(2)
  std::uint64_t position = 0;       // output offset of the first byte
  unsigned threads = 1;
  std::uint64_t chunk_size = CHUNK_SIZE;
  bool write_back = false;     // start each finished chunk on its way to the disk
  Watcher* watcher = nullptr;  // sees the chunks as stretches
};

// Copies `length` bytes of `source_fd` from `start` on into the mapping at
// `target.position`, on target.threads threads, and extends `crc` over
// exactly the bytes stored.
PassResult copy(int source_fd, std::uint64_t start, std::uint64_t length, const CopyTarget& target,
                std::uint32_t crc, const Progress& progress = {});

// One source of a copy of several: `length` bytes from `start` on. The
// sources follow one another in the output.
struct Source {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// A source opened for a worker: its descriptor stays open while `keep` lives.
struct OpenedSource {
  int fd = -1;
  std::shared_ptr<void> keep;
};

// Opens source `index` on the first thread that reaches it (once in a pass,
// however many chunks share the source; it stays open until the pass ends);
// nullopt when it cannot be copied as measured, the opener keeping the
// reason. Must not throw.
using SourceOpener = std::function<std::optional<OpenedSource>(std::size_t index)>;

// Copies the sources one after another into the mapping from
// `target.position` on, on target.threads threads, each source opened by the
// first worker that reaches it (a source of no bytes as well), and extends `crc`
// over exactly the bytes stored. A fault names its source.
PassResult copy_sources(const std::vector<Source>& sources, const SourceOpener& open,
                        const CopyTarget& target, std::uint32_t crc, const Progress& progress = {});

// A pass of one source into many outputs: range k of the source goes to
// output k ("member" k), behind the member's target position. The caller
// opens the members in order as the pass asks for them: `open` tells
// whether member k gets its bytes now (`target`: where they go; mapping,
// fd and position count), gets none (skip: its bytes are left alone), or
// may only be opened once every member before it is done (later: asked
// again then; never answered while no member is open).
enum class Turn { open, skip, later };
struct MemberTurn {
  Turn turn = Turn::skip;
  CopyTarget target;
};
using MemberOpener = std::function<MemberTurn(std::size_t member)>;
// Called for every member in order once each byte of it is stored or the
// pass stopped it at a fault: what a copy of that member alone returns (its
// CRC from 0). No worker touches the member's output after the call. False
// ends the pass there, this member and those behind it not done.
using MemberDone = std::function<bool(std::size_t member, const PassResult& result)>;

// Copies the ranges of `source_fd` into their members as one stream of
// chunks of `chunk_size` on `threads` worker threads, started once; a chunk
// may hold the end of one member and the start of the next. The calling
// thread opens and finishes the members (on it `open` and `done` are called)
// and never keeps more than `most_open` members open at once. Returns the
// members done, every one unless `done` ended the pass early, once no worker
// runs; nullopt, with nothing asked, where no worker can be started. An
// exception from `open` or `done` stops the workers and leaves the pass.
std::optional<std::size_t> copy_members(int source_fd, const std::vector<Source>& ranges,
                                        unsigned threads, std::uint64_t chunk_size,
                                        std::size_t most_open, const MemberOpener& open,
                                        const MemberDone& done);

// CRC-32 of the bytes [start, end) of `fd` on `threads` threads.
PassResult checksum(int fd, std::uint64_t start, std::uint64_t end, unsigned threads,
                    std::uint64_t chunk_size = CHUNK_SIZE);

// CRC-32 of the ranges of `fd` one behind the other, in one pass on
// `threads` threads, and of each range alone (source_crcs; where the pass
// stopped early, of what was read of it).
PassResult checksum_ranges(int fd, const std::vector<Source>& ranges, unsigned threads,
                           std::uint64_t chunk_size = CHUNK_SIZE);

}  // namespace sonlink::engine
