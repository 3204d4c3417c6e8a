// The mapped-output calls where outputs are never mapped (Windows, the
// WebAssembly module): copies there stay on one thread.
#include "platform/platform.h"

namespace sonlink::platform {

bool mapped_outputs() {
  return false;
}
bool address_space_limited() {
  return false;
}
FileSystemKind file_system_kind(int) {
  return FileSystemKind::other;
}
std::uint8_t* map_output(int, std::uint64_t, std::uint64_t) {
  return nullptr;
}
void unmap_output(std::uint8_t*, std::uint64_t) {}
void drop_pages(std::uint8_t*, std::size_t) {}
void advise_sequential(std::uint8_t*, std::uint64_t) {}
bool reserve_space(int, std::uint64_t, std::uint64_t) {
  return false;
}
void release_space_past_end(int) {}

}  // namespace sonlink::platform
