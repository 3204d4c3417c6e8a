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

// The platform calls take names as text and the file helpers take paths, so a test uses path("a")
// for the first and dir / "a" for the second, both for the same file in its own temporary
// directory.
class PlatformTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return (dir / name).string(); }
  testing::TempDir dir;
};

TEST_F(PlatformTest, RenamesReplaceOrRefuseAnExistingName) {
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  // The refusal must leave both names as they were: "b" still reads "old", and "a" has to survive
  // for the replace_file that follows.
  EXPECT_EQ(platform::rename_no_replace(path("a"), path("b")).error(), EEXIST);
  EXPECT_EQ(read_file(dir / "b"), "old");

  EXPECT_TRUE(platform::replace_file(path("a"), path("b")));
  EXPECT_EQ(read_file(dir / "b"), "new");
  EXPECT_FALSE(platform::name_exists(path("a")));
  // The call that gave EEXIST above succeeds here because "c" is free.
  EXPECT_TRUE(platform::rename_no_replace(path("b"), path("c")));
  EXPECT_EQ(read_file(dir / "c"), "new");
}

TEST_F(PlatformTest, NamesInsideADirectoryHeldOpen) {
  std::filesystem::create_directory(dir / "d");
  write_file(dir / "d" / "file", "old");
  platform::Result<platform::DirectoryHandle> d = platform::open_directory(path("d"));
  ASSERT_TRUE(d);
  // A regular file counts as "other"; what stands apart here is a directory and a name that is not
  // there.
  EXPECT_EQ(platform::entry_kind_in(*d, "file"), platform::EntryKind::other);
  EXPECT_EQ(platform::entry_kind_in(*d, "none"), platform::EntryKind::none);
  ASSERT_TRUE(platform::make_directory_in(*d, "sub"));
  EXPECT_EQ(platform::entry_kind_in(*d, "sub"), platform::EntryKind::directory);
  EXPECT_EQ(platform::make_directory_in(*d, "sub").error(), EEXIST);

  platform::Result<platform::DirectoryHandle> sub = platform::open_directory_in(*d, "sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(platform::open_directory_in(*d, "file").error(), ENOTDIR);

  // The file is made inside "sub", and its name is relative to that handle. Later calls therefore
  // pass the bare name together with *sub, while the checks through the file system put d/sub in
  // front.
  const platform::Result<platform::UniqueFile> file =
      platform::create_unique_in(*sub, ".tmp-", 0644);
  ASSERT_TRUE(file);
  const std::string& name = file->name;
  EXPECT_TRUE(name.starts_with(".tmp-")) << name;
  // The prefix has 5 characters and 6 are added to it, which gives 11.
  EXPECT_EQ(name.size(), 11u);
  EXPECT_TRUE(platform::write_full_at(file->fd, "new", 3, 0));
  // Closed before the renames below, since Windows refuses to rename a file that is open without
  // delete sharing.
  EXPECT_TRUE(platform::close_file(file->fd));
  EXPECT_TRUE(std::filesystem::exists(dir / "d" / "sub" / name));
  write_file(dir / "d" / "sub" / "x", "mine");
  // The last argument chooses between refusing (false) and replacing (true). The refused rename
  // must keep the temporary name, as the second one moves that same file.
  EXPECT_EQ(platform::rename_in(*sub, name, "x", false).error(), EEXIST);
  EXPECT_EQ(read_file(dir / "d" / "sub" / "x"), "mine");
  EXPECT_TRUE(platform::rename_in(*sub, name, "x", true));
  EXPECT_EQ(read_file(dir / "d" / "sub" / "x"), "new");
  // One file reached by two routes, through the directory handle and by its full path, must give
  // the same id.
  EXPECT_EQ(platform::file_id_in(*sub, "x"), platform::file_state(path("d/sub/x"))->id);
  EXPECT_TRUE(platform::remove_in(*sub, "x"));
  EXPECT_EQ(platform::entry_kind_in(*sub, "x"), platform::EntryKind::none);
  platform::close_directory(*sub);
  platform::close_directory(*d);
}

TEST_F(PlatformTest, FilesAreToldApartByIdentity) {
  // The lengths differ, 2 and 1, so mixing up the two files would show in the length as well as in
  // the id.
  write_file(dir / "a", "12");
  write_file(dir / "b", "1");
  const platform::Result<platform::OpenedFile> opened = platform::open_for_reading(path("a"));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->regular);
  EXPECT_EQ(opened->length, 2u);
  const platform::Result<platform::FileState> a = platform::file_state(path("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->length, 2u);
  EXPECT_EQ(platform::file_id(opened->fd), a->id);
  EXPECT_EQ(opened->id, a->id);
  // Both files exist at this moment, so "b" cannot have been given a reused id of "a".
  EXPECT_NE(platform::file_state(path("b"))->id, a->id);
  EXPECT_TRUE(platform::close_file(opened->fd));
  EXPECT_EQ(platform::file_state(path("missing")).error(), ENOENT);
}

TEST_F(PlatformTest, PositionedWritesLeaveTheWritePositionAndBytesStayBinary) {
  const platform::Result<platform::CreatedFile> created =
      platform::create_file(path("out"), platform::Creation::truncate);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->fit_for_output);
  const int fd = created->fd;
  // Seven bytes: four letters and three control bytes. Windows text mode would write \n as \r\n
  // and take \x1A for the end of the file when reading.
  EXPECT_EQ(platform::write_some(fd, "line\n\r\x1A", 7), 7u);
  // Writing at offset 0 must not move the write position: the next write_some has to land at 7,
  // not at 1.
  EXPECT_EQ(platform::write_some_at(fd, "L", 1, 0), 1u);
  EXPECT_EQ(platform::write_some(fd, "end", 3), 3u);
  char back[4] = {};
  EXPECT_EQ(platform::read_some_at(fd, back, 4, 3), 4u);
  EXPECT_EQ(std::string(back, 4), std::string("e\n\r\x1A"));
  // The file is 7 + 3 = 10 bytes long, so a read at offset 10 is at its end and gives a count of
  // 0, not an error.
  EXPECT_EQ(platform::read_some_at(fd, back, 4, 10), 0u);
  EXPECT_TRUE(platform::close_file(fd));
  // The literal is split because \x1A directly before "end" would take the "e" as another hex
  // digit.
  EXPECT_EQ(read_file(dir / "out"), std::string("Line\n\r\x1A"
                                                "end"));
}

TEST_F(PlatformTest, DirectoriesAndErrorsInTheUsualForm) {
  std::filesystem::create_directory(dir / "d");
  write_file(dir / "f", "");
  EXPECT_EQ(platform::leads_to_directory(path("d")), true);
  EXPECT_EQ(platform::leads_to_directory(path("f")), false);
  // A missing name is an error here, distinct from the false given for a file, whereas name_kind
  // below reports it as an ordinary value.
  EXPECT_EQ(platform::leads_to_directory(path("missing")).error(), ENOENT);
  EXPECT_EQ(platform::name_kind(path("d")), platform::NameKind::directory);
  EXPECT_EQ(platform::name_kind(path("f")), platform::NameKind::regular);
  EXPECT_EQ(platform::name_kind(path("missing")), platform::NameKind::none);
  EXPECT_EQ(platform::make_directory(path("d")).error(), EEXIST);

  platform::prepare_process();
  const platform::Result<platform::OpenedFile> missing =
      platform::open_for_reading(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(system_error_text("missing", missing.error()), "missing: No such file or directory\n");
  // A directory opens, but is no regular file.
  const platform::Result<platform::OpenedFile> opened = platform::open_for_reading(path("d"));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->regular);
  platform::close_file(opened->fd);
}

TEST_F(PlatformTest, ExclusiveCreationNeverTouchesWhatStandsThere) {
  write_file(dir / "t", "left over");
  EXPECT_EQ(platform::create_file(path("t"), platform::Creation::exclusive).error(), EEXIST);
  // "left over" is 9 bytes, so this size shows that the refused creation did not truncate the
  // file.
  EXPECT_EQ(std::filesystem::file_size(dir / "t"), 9u);
  const platform::Result<platform::CreatedFile> created =
      platform::create_file(path("new"), platform::Creation::exclusive);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->fit_for_output);
  // The id found by name is compared with that of the open descriptor, so this has to come before
  // the close.
  EXPECT_EQ(platform::own_file_id(path("new")), *platform::file_id(created->fd));
  platform::close_file(created->fd);

  const platform::Result<platform::UniqueFile> unique = platform::create_unique(path("u-"), 0600);
  ASSERT_TRUE(unique);
  // Unlike create_unique_in, the name returned here includes the whole given path, so it can be
  // passed on as it is.
  EXPECT_EQ(unique->name.size(), path("u-").size() + 6);
  EXPECT_TRUE(platform::name_exists(unique->name));
  platform::close_file(unique->fd);
  EXPECT_TRUE(platform::remove_file(unique->name));
  EXPECT_EQ(platform::remove_file(unique->name).error(), ENOENT);
}

}  // namespace
}  // namespace sonlink
