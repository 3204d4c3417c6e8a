/*
 * Runs the copy functions on real files in a temporary directory: a test writes an input, copies a
 * range into an OutputFile, and compares the byte count, the CRC and what can be read back. It
 * also covers inputs that cannot be opened and, on Linux with ext4, the disk space reserved for an
 * output before its copy.
 */
#include "copy/copy.h"

#include <gtest/gtest.h>

#include <string>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include "format/checksum.h"
#include "platform/platform.h"
#include "support/expect_failure.h"
#include "support/run_program.h"

namespace sonlink {
namespace {

using testing::TempDir;

class CopyTest : public ::testing::Test {
 protected:
  // Every call writes the same file "in", so a test works with one input at a time.
  File file_with(const std::string& bytes) {
    testing::write_file(dir / "in", bytes);
    return File::open_regular((dir / "in").string());
  }
  TempDir dir;
};

TEST_F(CopyTest, RangeChecksumCoversOnlyItsBytes) {
  const File f = file_with("xx123456789yy");
  EXPECT_EQ(range_crc32(f, 2, 11), 0xCBF43926u);
  EXPECT_EQ(range_crc32(f, 5, 5), 0u);
  EXPECT_EQ(range_crc32(f, 7, 3), 0u);
}

TEST_F(CopyTest, CopiesAcrossBlocksFromAnyStart) {
  // From start 0 this is three full blocks and a partial one of 17 bytes; starting at
  // COPY_BLOCK_SIZE leaves two full blocks and the same 17 bytes.
  const std::string data = testing::pattern_bytes(3 * COPY_BLOCK_SIZE + 17, 7);
  const File in = file_with(data);
  for (std::uint64_t start :
       {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{COPY_BLOCK_SIZE}}) {
    const std::string out_name = (dir / "out").string();
    {
      OutputFile out = OutputFile::create(out_name, OutputFile::Creation::truncate, "out");
      std::uint32_t crc = 0;
      const CopyResult result = copy_range(in, start, data.size() - start, out, crc);
      out.close();
      EXPECT_EQ(result.copied, data.size() - start);
      EXPECT_EQ(crc, crc32_update(0, data.data() + start, data.size() - start));
    }
    EXPECT_EQ(testing::read_file(out_name), data.substr(start)) << start;
  }
}

TEST_F(CopyTest, ShortSourceStopsWithoutAnError) {
  const File in = file_with("abcdef");
  std::uint32_t crc = 0;
  const std::string out_name = (dir / "out").string();
  OutputFile out = OutputFile::create(out_name, OutputFile::Creation::truncate, "out");
  const CopyResult result = copy_range(in, 2, 100, out, crc);
  // Only "cdef" lies past offset 2, so 4 of the 100 requested bytes arrive. The count is what
  // reveals the shortfall, as read_error stays 0.
  EXPECT_EQ(result.copied, 4u);
  EXPECT_EQ(result.read_error, 0);
  EXPECT_EQ(crc, crc32_update(0, "cdef", 4));
}

TEST_F(CopyTest, OnlyRegularFilesOpen) {
  EXPECT_EQ(testing::expect_failure([&] { File::open_regular(dir.path().string()); }),
            dir.path().string() + ": not a regular file\n");
  EXPECT_EQ(testing::expect_failure([&] { File::open_regular((dir / "none").string()); }),
            (dir / "none").string() + ": No such file or directory\n");
}

#ifdef __linux__
// On ext4 the blocks of an output are set aside before its copy; whatever a
// file that ends short (a failed run) leaves unused is given back.
TEST_F(CopyTest, BlocksSetAsideForAnOutputAreGivenBackWhereItEndsShort) {
  const std::string out_name = (dir / "out").string();
  {
    // The file system is asked through an open descriptor, so a file has to exist first; the loop
    // below truncates it again.
    const OutputFile probe = OutputFile::create(out_name, OutputFile::Creation::truncate, "out");
    if (platform::file_system_kind(probe.descriptor()) != platform::FileSystemKind::ext4) {
      GTEST_SKIP() << "the temporary directory is not on ext4";
    }
  }
  const std::uint64_t final_size = 8 * 1024 * 1024;
  const std::string part = testing::pattern_bytes(100 * 1024, 3);
  auto allocated = [&] {
    struct stat st;
    EXPECT_EQ(stat(out_name.c_str(), &st), 0);
    // Linux counts st_blocks in units of 512 bytes, whatever the block size of the file system.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  enum class End { closed_whole, closed_short, abandoned };
  for (const End end : {End::closed_whole, End::closed_short, End::abandoned}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::string written = "H";
    {
      OutputFile out = OutputFile::create(out_name, OutputFile::Creation::truncate, "out");
      out.write("H", 1);
      // The size passed is that of the finished file, including the "H" already written, hence the
      // final_size - 1 further bytes in the closed_whole case.
      prepare_output(out, final_size);
      EXPECT_EQ(out.mapped().data, nullptr);
      EXPECT_GE(allocated(), final_size - 4096);     // set aside
      EXPECT_EQ(testing::read_file(out_name), "H");  // the length is unchanged
      if (end == End::closed_whole) written += testing::pattern_bytes(final_size - 1, 4);
      if (end != End::closed_whole) written += part;
      // The first byte of written is the "H" stored before the reservation, so it is skipped here.
      out.write(written.data() + 1, written.size() - 1);
      // An abandoned output gets no close call; it only goes out of scope, and the unused blocks
      // must be given back then too.
      if (end != End::abandoned) out.close();
    }
    EXPECT_TRUE(testing::read_file(out_name) == written);
    if (end == End::closed_whole) {
      EXPECT_GE(allocated(), final_size - 4096);
    } else {
      // A short file holds 1 byte plus 100 KiB, so staying under 1 MiB shows that the 8 MiB
      // reservation is gone while leaving room for rounding.
      EXPECT_LT(allocated(), 1024 * 1024u);
    }
  }
}
#endif

}  // namespace
}  // namespace sonlink
