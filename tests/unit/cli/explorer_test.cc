// What the programs make of the arguments that Explorer passes for files
// dropped onto them.
#include "cli/explorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sonlink {
namespace {

bool dropped(std::vector<std::string> operands) {
  std::vector<char*> argv = {const_cast<char*>("sonpart.exe")};
  for (std::string& operand : operands)
    argv.push_back(operand.data());
  return are_dropped_files(static_cast<int>(argv.size()), argv.data());
}

TEST(DroppedFiles, AreFullPathsOnly) {
  EXPECT_TRUE(dropped({"D:\\Books\\book_SONLINK.mp3"}));
  EXPECT_TRUE(dropped({"d:/a.mp3", "\\\\server\\share\\b.mp3"}));
  for (const std::vector<std::string>& operands : std::vector<std::vector<std::string>>{
           {},                              // a double click
           {"book_SONLINK.mp3"},            // typed, relative
           {"-d", "D:\\out", "D:\\a.mp3"},  // an option
           {"D:\\a.mp3", "b.mp3"},          // one of them relative
           {"D:a.mp3"},                     // relative to the drive's current folder
           {"D:\\"},                        // a root, no file
           {"\\\\server\\share"},           // a share, no file
           {"\\\\server\\\\a.mp3"},         // no share name
       }) {
    EXPECT_FALSE(dropped(operands)) << (operands.empty() ? "" : operands[0]);
  }
}

TEST(DroppedFiles, FolderBesideIsNamedAfterTheFile) {
  EXPECT_EQ(folder_beside("D:\\Books\\book_SONLINK.mp3"), "D:\\Books\\book_SONLINK");
  EXPECT_EQ(folder_beside("D:\\Books\\a.b.mp3"), "D:\\Books\\a.b");
  EXPECT_EQ(folder_beside("\\\\nas\\music\\book.mp3"), "\\\\nas\\music\\book");
  // Without an extension the folder cannot take the file's own name.
  EXPECT_EQ(folder_beside("D:\\Books\\book"), "D:\\Books\\book_parts");
  EXPECT_EQ(folder_beside("D:\\Books\\.mp3"), "D:\\Books\\.mp3_parts");
  EXPECT_EQ(folder_beside("D:\\Books.old\\book"), "D:\\Books.old\\book_parts");
}

TEST(DroppedFiles, JoinInTheFolderTheyHaveInCommon) {
  struct Case {
    std::vector<std::string> paths;
    std::string folder;
    std::vector<std::string> names;
    std::string output;
  };
  for (const Case& c : {
           Case{{"D:\\Books\\Dune\\ch10.mp3", "D:\\Books\\Dune\\ch2.mp3"},
                "D:\\Books\\Dune",
                {"ch2.mp3", "ch10.mp3"},
                "Dune"},
           // From a search: files of two folders, which the names keep.
           Case{{"D:\\Album\\CD2\\01.mp3", "d:\\album\\CD1\\1.mp3", "D:\\Album\\CD1\\02.mp3"},
                "D:\\Album",
                {"CD1\\1.mp3", "CD1\\02.mp3", "CD2\\01.mp3"},
                "Album"},
           Case{{"E:\\b.mp3", "E:\\a.mp3"}, "E:\\", {"a.mp3", "b.mp3"}, "a"},
           Case{{"E:\\CD2\\a.mp3", "E:\\CD1\\a.mp3"}, "E:\\", {"CD1\\a.mp3", "CD2\\a.mp3"}, "CD1"},
           Case{{"\\\\nas\\music\\x\\1.mp3", "\\\\NAS\\Music\\x\\2.mp3"},
                "\\\\nas\\music\\x",
                {"1.mp3", "2.mp3"},
                "x"},
       }) {
    const std::optional<DroppedRezi> rezi = dropped_rezi(c.paths);
    ASSERT_TRUE(rezi) << c.paths[0];
    EXPECT_EQ(rezi->folder, c.folder);
    EXPECT_EQ(rezi->names, c.names);
    EXPECT_EQ(rezi->output, c.output);
  }
  EXPECT_FALSE(dropped_rezi({"C:\\a.mp3", "D:\\b.mp3"}));
  EXPECT_FALSE(dropped_rezi({"\\\\one\\music\\a.mp3", "\\\\two\\music\\b.mp3"}));
}

}  // namespace
}  // namespace sonlink
