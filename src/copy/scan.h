// Reading parts of an output back without copying them, for passes that
// only look at the bytes (the frame walk of a book for players): each part
// front to back by one reader, the parts on worker threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "copy/engine.h"
#include "io/file.h"

namespace sonlink {

// One part. `next` tells where the reader's next bytes must begin (nullopt
// when the part is done); `take` gets them: `piece` bytes (at most
// engine::PIECE_SIZE), fewer only where `end` comes first. Nothing at or
// behind `end` is read. Both run on a worker thread and must neither throw
// nor print.
struct Scan {
  std::uint64_t end = 0;
  std::function<std::optional<std::uint64_t>()> next;
  std::function<void(std::span<const std::uint8_t>)> take;
  std::size_t piece = engine::PIECE_SIZE;
};

// Reads the parts from what `output` holds, on as many threads as the copy
// policy gives `total` bytes of them, taking the parts in order. A failed
// read fails as a failed write to the output does.
void scan_output(OutputFile& output, std::vector<Scan>& scans, std::uint64_t total);

}  // namespace sonlink
