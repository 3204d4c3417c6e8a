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

// Links below a directory held open are seen, never followed, and a
// directory moved away keeps the names made in it.
TEST(DirectoryHandle, LinksAreNotFollowed) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0777), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "d" / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "d" / "dangling").c_str()), 0);
  // The names below are looked up through this handle, not through the path, which is what the
  // rename further down relies on.
  Result<DirectoryHandle> d = open_directory((dir / "d").string());
  ASSERT_TRUE(d);
  EXPECT_EQ(entry_kind_in(*d, "link"), EntryKind::link);
  EXPECT_EQ(entry_kind_in(*d, "dangling"), EntryKind::dangling_link);
  // ELOOP is what Linux reports for a link at the end of a path when links must not be followed.
  EXPECT_EQ(open_directory_in(*d, "link").error(), ELOOP);
  // The name is taken by the link itself, even though its target does not exist, so no directory
  // may appear at that target.
  EXPECT_EQ(make_directory_in(*d, "dangling").error(), EEXIST);

  // A directory reached through a link as the user named it is followed.
  Result<DirectoryHandle> named = open_directory((dir / "d" / "link").string());
  ASSERT_TRUE(named);
  close_directory(*named);

  ASSERT_EQ(rename((dir / "d").c_str(), (dir / "moved").c_str()), 0);
  // The path the handle was opened with is gone by now, so the file can only be made through the
  // handle; it has to turn up under the new name of the directory.
  const Result<UniqueFile> file = create_unique_in(*d, "t", 0644);
  ASSERT_TRUE(file);
  close(file->fd);
  EXPECT_EQ(access((dir / "moved" / file->name).c_str(), F_OK), 0);
  close_directory(*d);
}

TEST(FileSystemKind, TellsMemoryFromOthers) {
  Fd shm(open("/dev/shm", O_RDONLY | O_DIRECTORY));
  Fd proc(open("/proc", O_RDONLY | O_DIRECTORY));
  // Some systems have no /dev/shm, so its check is left out there; /proc is taken for granted.
  if (shm.get() >= 0) {
    EXPECT_EQ(file_system_kind(shm.get()), FileSystemKind::memory);
  }
  EXPECT_EQ(file_system_kind(proc.get()), FileSystemKind::other);
}

TEST(MapOutput, AllocatesTheBlocksOfAFileOnADisk) {
  TempDir dir;
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  // Other file systems may count or place blocks in their own way, so the block count is compared
  // only here. The number is shared by ext2 and ext3.
  if (fs.f_type != EXT4_SUPER_MAGIC) GTEST_SKIP() << "the temporary directory is not on ext4";
  write_file(dir / "out", "head");
  Fd out(open((dir / "out").c_str(), O_RDWR));
  const std::uint64_t size = 8 * KiB * KiB;
  std::uint8_t* data = map_output(out.get(), 4, size);
  ASSERT_NE(data, nullptr);
  struct stat st;
  ASSERT_EQ(fstat(out.get(), &st), 0);
  // The file held 4 bytes, so mapping it has to grow it to the full size.
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  // st_blocks counts units of 512 bytes whatever the block size of the disk, so 8 MiB needs at
  // least 16384 of them. A file merely extended would have the size but hardly any blocks.
  EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, size);  // allocated, not a hole
  // What was written before the mapping has to show at its start.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "head");
  unmap_output(data, size);
}

}  // namespace
}  // namespace sonlink::platform
