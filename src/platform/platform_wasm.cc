// The WebAssembly side of the platform layer, built with emscripten for the
// browser page and for node. Its C library offers the POSIX calls of the
// Linux side, which is compiled here as it is, except renameat2,
// sync_file_range, pread and pwrite (below). The rename that refuses an
// existing name is made of a look-up and a rename: the module runs on one
// thread and is the only writer of its file systems, so nothing can take the
// name between the two (emscripten has no hard links for the Linux side's
// fallback either).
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

namespace {

// emscripten's pread and pwrite take the offset's low 32 bits alone, as a
// signed number, so that every byte from 2 GiB on failed with EINVAL. Its
// lseek takes all 64 bits: positioned reads and writes go through it, and
// leave the file position as it was (the module runs on one thread).
template <typename Io>
ssize_t at_position(int fd, off_t offset, Io io) {
  const off_t kept = lseek(fd, 0, SEEK_CUR);
  if (kept < 0 || lseek(fd, offset, SEEK_SET) < 0) return -1;
  const ssize_t done = io();
  const int error = errno;
  if (lseek(fd, kept, SEEK_SET) < 0 && done >= 0) return -1;
  errno = error;
  return done;
}

ssize_t pread_at(int fd, void* data, size_t size, off_t offset) {
  return at_position(fd, offset, [&] { return read(fd, data, size); });
}

ssize_t pwrite_at(int fd, const void* data, size_t size, off_t offset) {
  return at_position(fd, offset, [&] { return write(fd, data, size); });
}

}  // namespace

#define pread pread_at
#define pwrite pwrite_at
#include "platform/platform_linux.cc"  // NOLINT(bugprone-suspicious-include)
