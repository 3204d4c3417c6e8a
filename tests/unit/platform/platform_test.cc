// The platform layer on the system it is built for: under Wine for the
// Windows build, where these are the calls most unlike POSIX.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/failure.h"
#include "support/run_program.h"

namespace sonlink {
namespace {

using testing::read_file;
using testing::write_file;

class PlatformTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return (dir / name).string(); }
  testing::TempDir dir;
};

TEST_F(PlatformTest, RenamesReplaceOrRefuseAnExistingName) {
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  errno = 0;
  EXPECT_FALSE(platform::rename_no_replace(path("a"), path("b")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(dir / "b"), "old");

  EXPECT_TRUE(platform::replace_file(path("a"), path("b")));
  EXPECT_EQ(read_file(dir / "b"), "new");
  EXPECT_FALSE(platform::name_exists(path("a")));
  EXPECT_TRUE(platform::rename_no_replace(path("b"), path("c")));
  EXPECT_EQ(read_file(dir / "c"), "new");
}

TEST_F(PlatformTest, NamesInsideADirectoryHeldOpen) {
  std::filesystem::create_directory(dir / "d");
  write_file(dir / "d" / "file", "old");
  platform::DirectoryHandle d;
  ASSERT_TRUE(platform::open_directory(path("d"), d));
  EXPECT_EQ(platform::entry_kind_in(d, "file"), platform::EntryKind::other);
  EXPECT_EQ(platform::entry_kind_in(d, "none"), platform::EntryKind::none);
  ASSERT_TRUE(platform::make_directory_in(d, "sub"));
  EXPECT_EQ(platform::entry_kind_in(d, "sub"), platform::EntryKind::directory);
  errno = 0;
  EXPECT_FALSE(platform::make_directory_in(d, "sub"));
  EXPECT_EQ(errno, EEXIST);

  platform::DirectoryHandle sub;
  ASSERT_TRUE(platform::open_directory_in(d, "sub", sub));
  platform::DirectoryHandle not_one;
  errno = 0;
  EXPECT_FALSE(platform::open_directory_in(d, "file", not_one));
  EXPECT_EQ(errno, ENOTDIR);

  std::string name;
  const int fd = platform::create_unique_in(sub, ".tmp-", 0644, name);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(name.starts_with(".tmp-")) << name;
  EXPECT_EQ(name.size(), 11u);
  EXPECT_EQ(platform::write_full_at(fd, "new", 3, 0), 0);
  EXPECT_TRUE(platform::close_file(fd));
  EXPECT_TRUE(std::filesystem::exists(dir / "d" / "sub" / name));
  write_file(dir / "d" / "sub" / "x", "mine");
  errno = 0;
  EXPECT_FALSE(platform::rename_in(sub, name, "x", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(dir / "d" / "sub" / "x"), "mine");
  EXPECT_TRUE(platform::rename_in(sub, name, "x", true));
  EXPECT_EQ(read_file(dir / "d" / "sub" / "x"), "new");
  EXPECT_EQ(platform::file_id_in(sub, "x"), platform::file_id(path("d/sub/x")));
  EXPECT_TRUE(platform::remove_in(sub, "x"));
  EXPECT_EQ(platform::entry_kind_in(sub, "x"), platform::EntryKind::none);
  platform::close_directory(sub);
  platform::close_directory(d);
}

TEST_F(PlatformTest, FilesAreToldApartByIdentity) {
  write_file(dir / "a", "12");
  write_file(dir / "b", "1");
  platform::OpenedFile opened;
  const int fd = platform::open_for_reading(path("a"), opened);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(opened.regular);
  EXPECT_EQ(opened.length, 2u);
  EXPECT_EQ(platform::file_id(fd), platform::file_id(path("a")));
  EXPECT_EQ(opened.id, platform::file_id(path("a")));
  EXPECT_NE(platform::file_id(path("a")), platform::file_id(path("b")));
  EXPECT_TRUE(platform::close_file(fd));
  EXPECT_FALSE(platform::file_id(path("missing")));
}

TEST_F(PlatformTest, PositionedWritesLeaveTheWritePositionAndBytesStayBinary) {
  bool fit = false;
  const int fd = platform::create_file(path("out"), platform::Creation::truncate, fit);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fit);
  EXPECT_EQ(platform::write_some(fd, "line\n\r\x1A", 7), 7);
  EXPECT_EQ(platform::write_some_at(fd, "L", 1, 0), 1);
  EXPECT_EQ(platform::write_some(fd, "end", 3), 3);
  char back[4] = {};
  EXPECT_EQ(platform::read_some_at(fd, back, 4, 3), 4);
  EXPECT_EQ(std::string(back, 4), std::string("e\n\r\x1A"));
  EXPECT_EQ(platform::read_some_at(fd, back, 4, 10), 0);
  EXPECT_TRUE(platform::close_file(fd));
  EXPECT_EQ(read_file(dir / "out"), std::string("Line\n\r\x1A"
                                                "end"));
}

TEST_F(PlatformTest, DirectoriesAndErrorsInTheUsualForm) {
  std::filesystem::create_directory(dir / "d");
  write_file(dir / "f", "");
  EXPECT_EQ(platform::directory_status(path("d")), 0);
  EXPECT_EQ(platform::directory_status(path("f")), -1);
  EXPECT_EQ(platform::directory_status(path("missing")), ENOENT);
  EXPECT_FALSE(platform::make_directory(path("d")));
  EXPECT_EQ(errno, EEXIST);

  platform::prepare_process();
  platform::OpenedFile opened;
  EXPECT_LT(platform::open_for_reading(path("missing"), opened), 0);
  EXPECT_EQ(system_error_text("missing", errno), "missing: No such file or directory\n");
  // A directory opens, but is no regular file.
  const int fd = platform::open_for_reading(path("d"), opened);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(opened.regular);
  platform::close_file(fd);
}

TEST_F(PlatformTest, ExclusiveCreationNeverTouchesWhatStandsThere) {
  write_file(dir / "t", "left over");
  bool fit = false;
  EXPECT_LT(platform::create_file(path("t"), platform::Creation::exclusive, fit), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(std::filesystem::file_size(dir / "t"), 9u);
  const int fd = platform::create_file(path("new"), platform::Creation::exclusive, fit);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fit);
  EXPECT_EQ(platform::file_id(fd), platform::own_file_id(path("new")));
  platform::close_file(fd);

  std::string name;
  const int unique = platform::create_unique(path("u-"), 0600, name);
  ASSERT_GE(unique, 0);
  EXPECT_EQ(name.size(), path("u-").size() + 6);
  EXPECT_TRUE(platform::name_exists(name));
  platform::close_file(unique);
  EXPECT_TRUE(platform::remove_file(name));
}

}  // namespace
}  // namespace sonlink
