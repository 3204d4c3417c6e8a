// The one way worker threads of the copy layer are started, and the one
// rule when they cannot be: the work is done by fewer threads, down to the
// calling thread alone. Nothing here ever ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// The workers of one pass. Room for `capacity` of them is set aside before
// the first starts, so that nothing is allocated once a thread runs
// (a failed allocation then cannot leave a thread unjoined). A worker that
// cannot be started, or has no buffer, is not started: its share falls to
// the others. An exception that leaves a worker is kept and thrown again by
// join(). However the owner's scope ends, the destructor calls `stop` (which
// must make every worker return soon) and joins them all.
class WorkerGroup {
 public:
  explicit WorkerGroup(std::size_t capacity, std::function<void()> stop = {});
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup();

  // Starts `work` on a worker; false when it could not be started.
  bool start(const std::function<void()>& work);
  // Starts `work` on a worker with a piece buffer of its own, which lives as
  // long as the group; false when the buffer or the thread cannot be had.
  bool start_with_buffer(const std::function<void(std::uint8_t*)>& work);
  std::size_t started() const { return threads_.size(); }
  // Waits for every worker, then throws the first exception one of them left by.
  void join();

 private:
  bool launch(std::function<void()> body);
  void join_all() noexcept;

  std::function<void()> stop_;
  std::vector<Buffer> buffers_;
  std::vector<std::thread> threads_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace sonlink::engine
