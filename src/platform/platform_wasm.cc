// The WebAssembly side of the platform layer, built with emscripten for the
// browser page and for node. Its C library offers the POSIX calls of the
// Linux side, which is compiled here as it is, except renameat2 and
// sync_file_range. The rename that refuses an existing name is made of a
// look-up and a rename: the module runs on one thread and is the only writer
// of its file systems, so nothing can take the name between the two
// (emscripten has no hard links for the Linux side's fallback either).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr unsigned RENAME_NOREPLACE = 1;

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  struct stat st;
  if ((flags & RENAME_NOREPLACE) != 0) {
    if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    if (errno != ENOENT) return -1;
  }
  return renameat(from_dir, from, to_dir, to);
}

}  // namespace

// Writeback is the module's file systems' own business: starting it early is
// a no-op.
extern "C" int sync_file_range(int, off_t, off_t, unsigned) {
  return 0;
}

#include "platform/platform_linux.cc"  // NOLINT(bugprone-suspicious-include)
