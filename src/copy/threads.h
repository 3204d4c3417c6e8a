// The one way a worker thread of the copy layer is started, and the one
// rule when it cannot be: the work is done by fewer threads, down to the
// calling thread alone. Nothing here ever ends the process.
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include "copy/pieces.h"

namespace sonlink::engine {

// Starts `work` on a new thread; nullopt, with nothing started, when the
// system has no thread or no memory for it.
std::optional<std::thread> start_thread(std::function<void()> work);

// A piece buffer for a worker; empty when the memory cannot be had.
Buffer try_make_buffer(std::size_t size = PIECE_SIZE);

// The piece buffer of the calling thread: the copy routine runs on one
// thread, and its own pieces all go through this one.
std::uint8_t* caller_buffer();

}  // namespace sonlink::engine
