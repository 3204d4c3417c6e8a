#include "copy/threads.h"

#include <new>
#include <system_error>
#include <utility>

namespace sonlink::engine {

std::optional<std::thread> start_thread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had (EAGAIN: process or memory limits)
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

Buffer try_make_buffer(std::size_t size) {
  return Buffer(
      static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{4096}, std::nothrow)));
}

std::uint8_t* caller_buffer() {
  // Page-aligned: the kernel copies to and from aligned memory much faster.
  alignas(4096) static std::uint8_t block[PIECE_SIZE];
  return block;
}

WorkerGroup::WorkerGroup(std::size_t capacity, std::function<void()> stop)
    : stop_(std::move(stop)) {
  buffers_.reserve(capacity);
  threads_.reserve(capacity);
}

WorkerGroup::~WorkerGroup() {
  if (stop_) stop_();
  join_all();
}

bool WorkerGroup::launch(std::function<void()> body) {
  if (threads_.size() == threads_.capacity()) return false;  // no room set aside
  std::optional<std::thread> thread = start_thread([this, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      {
        std::lock_guard lock(failure_mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      if (stop_) stop_();  // the others must not wait for this one
    }
  });
  if (!thread) return false;
  threads_.push_back(std::move(*thread));  // within the capacity: cannot throw
  return true;
}

bool WorkerGroup::start(const std::function<void()>& work) {
  try {
    return launch(work);
  } catch (const std::bad_alloc&) {
    return false;  // the copy of `work` could not be made; nothing started
  }
}

bool WorkerGroup::start_with_buffer(const std::function<void(std::uint8_t*)>& work) {
  if (buffers_.size() == buffers_.capacity()) return false;
  Buffer buffer = try_make_buffer();
  if (!buffer) return false;
  std::uint8_t* data = buffer.get();
  buffers_.push_back(std::move(buffer));  // within the capacity: cannot throw
  try {
    return launch([work, data] { work(data); });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void WorkerGroup::join_all() noexcept {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerGroup::join() {
  join_all();
  std::lock_guard lock(failure_mutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace sonlink::engine
