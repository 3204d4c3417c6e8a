// A test program: `pinned-sonlink PATH ARGS...` (or pinned-sonpart) runs the
// real entry in this process on ARGS, with every copy pinned to PATH
// (single_loop, read_ahead_ring or chunks), so that the end-to-end tests
// reach each copy path whatever file system their files are on. With
// PINNED_HOLD_FIRST_MEMBER set, a split's stream holds its first member's
// stores until a member behind it has stored (sonlink::hold_first_member).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cli/sonlink_entry.h"
#include "cli/sonpart_entry.h"
#include "copy/copy_policy.h"
#include "copy/member_copies.h"
#include "platform/process.h"

namespace {

std::optional<sonlink::copy::Path> path_named(const char* name) {
  using sonlink::copy::Path;
  if (std::strcmp(name, "single_loop") == 0) return Path::single_loop;
  if (std::strcmp(name, "read_ahead_ring") == 0) return Path::read_ahead_ring;
  if (std::strcmp(name, "chunks") == 0) return Path::chunks;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sonlink::copy::Path> path = argc > 1 ? path_named(argv[1]) : std::nullopt;
  if (!path) {
    std::fprintf(stderr, "usage: %s single_loop|read_ahead_ring|chunks ARGS...\n", argv[0]);
    return 2;
  }
  sonlink::copy::pin_path(*path);
  sonlink::hold_first_member(std::getenv("PINNED_HOLD_FIRST_MEMBER") != nullptr);
  argv[1] = argv[0];  // the entry sees the program and ARGS
  return sonlink::platform::run_main(argc - 1, argv + 1, PINNED_ENTRY);
}
