// The Linux calls behind mapped outputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/run_program.h"

namespace sonlink::platform {
namespace {

using sonlink::testing::Fd;
using sonlink::testing::TempDir;
using sonlink::testing::write_file;

constexpr std::uint64_t KiB = 1024;

TEST(FileSystemKind, TellsMemoryFromOthers) {
  Fd shm(open("/dev/shm", O_RDONLY | O_DIRECTORY));
  Fd proc(open("/proc", O_RDONLY | O_DIRECTORY));
  if (shm.get() >= 0) {
    EXPECT_EQ(file_system_kind(shm.get()), FileSystemKind::memory);
  }
  EXPECT_EQ(file_system_kind(proc.get()), FileSystemKind::other);
}

TEST(MapOutput, AllocatesTheBlocksOfAFileOnADisk) {
  TempDir dir;
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type != EXT4_SUPER_MAGIC) GTEST_SKIP() << "the temporary directory is not on ext4";
  write_file(dir / "out", "head");
  Fd out(open((dir / "out").c_str(), O_RDWR));
  const std::uint64_t size = 8 * KiB * KiB;
  std::uint8_t* data = map_output(out.get(), 4, size);
  ASSERT_NE(data, nullptr);
  struct stat st;
  ASSERT_EQ(fstat(out.get(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, size);  // allocated, not a hole
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "head");
  unmap_output(data, size);
}

}  // namespace
}  // namespace sonlink::platform
