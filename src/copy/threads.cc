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

}  // namespace sonlink::engine
