// USB sticks: FAT32 and exFAT images mounted through their FUSE drivers
// (a kernel without vfat still runs these), where renames that refuse an
// existing name, hard links and permission bits are missing and names that
// differ only in case are one name.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

struct FileSystem {
  std::string name;
  bool needs_loop_device;  // its driver mounts a block device only
  bool unicode_names;      // it holds names beyond ASCII, and folds their case too
};

// A program the tests need, under one of its names, looked for where
// Debian installs it.
struct Tool {
  std::string program;
  std::string package;
  std::vector<std::string> names = {program};
};

std::string find_tool(const Tool& tool) {
  for (const std::string& name : tool.names) {
    for (const char* directory : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
      const fs::path path = fs::path(directory) / name;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
  }
  return "";
}

void PrintTo(const FileSystem& file_system, std::ostream* out) {
  *out << file_system.name;
}

bool mounted_at(const fs::path& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // The fifth field is the mount point.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5; ++i)
      fields >> field;
    if (field == point.string()) return true;
  }
  return false;
}

std::vector<std::string> files_under(const fs::path& top) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(top))
    names.push_back(fs::relative(entry.path(), top).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh image of the file system, mounted at `stick` for each test and
// unmounted (its driver ended, its loop device detached) whatever happens.
class FatTest : public ::testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS("the Windows build meets these file systems through Wine's own names");
    if (access("/dev/fuse", F_OK) != 0)
      GTEST_SKIP() << "/dev/fuse is absent: no FUSE file system can be mounted here";
    const FileSystem& fs_kind = GetParam();
    const bool fat = fs_kind.name == "FAT32";
    std::vector<Tool> tools = {{"fusermount", "fuse or fuse3", {"fusermount", "fusermount3"}}};
    if (fat) {
      tools.insert(tools.end(), {{"mkfs.fat", "dosfstools"}, {"fusefat", "fusefat"}});
    } else {
      tools.insert(
          tools.end(),
          {{"mkfs.exfat", "exfatprogs"}, {"mount.exfat-fuse", "exfat-fuse"}, {"losetup", "mount"}});
    }
    for (const Tool& tool : tools) {
      paths_[tool.program] = find_tool(tool);
      ASSERT_FALSE(paths_[tool.program].empty())
          << tool.program << " is missing: install the Debian package " << tool.package
          << " (scripts/install-deps --tests installs it)";
    }
    const fs::path image = work_ / "stick.img";
    std::ofstream(image).close();
    fs::resize_file(image, 64 << 20);
    const RunResult made =
        fat ? tool("mkfs.fat", {"-F", "32", image}) : tool("mkfs.exfat", {image});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string device = image;
    if (fs_kind.needs_loop_device) {
      const RunResult attached = tool("losetup", {"--find", "--show", image});
      if (attached.status != 0)
        GTEST_SKIP() << "no loop device can be attached here, which the " << fs_kind.name
                     << " driver needs: " << attached.err;
      loop_device_ = attached.out.substr(0, attached.out.find('\n'));
      device = loop_device_;
    }
    fs::create_directory(stick);
    // In the foreground, so that the driver is this test's child.
    RunOptions options;
    options.cwd = work_.path();
    driver_ =
        fat ? std::make_unique<Child>(
                  paths_["fusefat"],
                  std::vector<std::string>{"-f", "-o", "rw+", device, stick.string()}, options)
            : std::make_unique<Child>(paths_["mount.exfat-fuse"],
                                      std::vector<std::string>{"-d", device, stick.string()},
                                      options);
    ASSERT_TRUE(wait_until([&] { return mounted_at(stick); }))
        << fs_kind.name << " image not mounted: " << driver_->wait().err;
  }

  void TearDown() override {
    if (driver_) {
      if (mounted_at(stick) && tool("fusermount", {"-u", stick}).status != 0)
        tool("fusermount", {"-u", "-z", stick});
      // Unmounted, the driver ends by itself; one that hangs is killed.
      if (!wait_until([&] { return !mounted_at(stick); })) driver_->kill(SIGKILL);
      driver_.reset();
    }
    if (!loop_device_.empty()) tool("losetup", {"-d", loop_device_});
  }

  RunResult tool(const std::string& program, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = work_.path();
    return run_program(paths_[program], args, options);
  }
  RunResult run(const char* program, const std::vector<std::string>& args, const fs::path& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return run_program(program, args, options);
  }

  TempDir work_;
  const fs::path stick = work_ / "stick";
  const fs::path local = work_ / "local";  // beside it, on the usual file system

 private:
  std::map<std::string, std::string> paths_;
  std::string loop_device_;
  std::unique_ptr<Child> driver_;
};

INSTANTIATE_TEST_SUITE_P(Sticks, FatTest,
                         ::testing::Values(FileSystem{"FAT32", false, false},
                                           FileSystem{"exFAT", true, true}),
                         [](const auto& test) { return test.param.name; });

// Join, add and split give on the stick what they give elsewhere, byte for
// byte, and leave no temporary file there.
TEST_P(FatTest, JoinAddAndSplitAsOnAnyDisk) {
  fs::create_directory(local);
  const std::vector<std::string> names = {"a.mp3", "b.mp3", "c.mp3"};
  for (const fs::path& at : {local, stick}) {
    for (std::size_t i = 0; i < names.size(); ++i)
      write_file(at / names[i], pattern_bytes(1000 + i * 333, static_cast<std::uint32_t>(i)));
  }
  const std::vector<std::vector<std::string>> runs = {
      {"sonlink", "book", "a.mp3", "b.mp3"},
      {"sonlink", "-a", "book_SONLINK.mp3", "c.mp3"},
      {"sonpart", "-d", "out", "book_SONLINK.mp3"},
      {"sonpart", "-f", "-d", "out", "book_SONLINK.mp3"},
  };
  for (const std::vector<std::string>& command : runs) {
    const char* program = command[0] == "sonlink" ? SONLINK_EXE : SONPART_EXE;
    const std::vector<std::string> args(command.begin() + 1, command.end());
    if (command[0] == "sonpart") {
      fs::create_directories(local / "out");
      fs::create_directories(stick / "out");
    }
    const RunResult expected = run(program, args, local);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const RunResult r = run(program, args, stick);
    EXPECT_EQ(r.status, expected.status) << command[1];
    EXPECT_EQ(r.out, expected.out) << command[1];
    EXPECT_EQ(r.err, expected.err) << command[1];
    EXPECT_EQ(files_under(stick), files_under(local)) << command[1];
  }
  for (const std::string& name : files_under(local)) {
    if (fs::is_regular_file(local / name)) {
      EXPECT_EQ(read_file(stick / name), read_file(local / name)) << name;
    }
  }
}

// Members whose names the stick folds together take numbered names, as
// taken names do, with and without -f; a file of the user's under another
// case is still kept without -f, and the wrapped file itself is never
// replaced.
TEST_P(FatTest, NamesThatDifferOnlyInCaseTakeNumberedNames) {
  struct Member {
    std::string name;
    std::string shown;  // where it is written
    std::string taken;  // the name it was meant for, when that was taken
  };
  std::vector<Member> members = {
      {"Case.mp3", "Case.mp3", ""},
      {"case.mp3", "case~2.mp3", "case.mp3"},
      {"CASE.MP3", "CASE~3.MP3", "CASE.MP3"},
      {"CD/01.mp3", "CD/01.mp3", ""},
      {"cd/01.mp3", "cd/01~2.mp3", "cd/01.mp3"},
      {"BOOK_SONLINK.MP3", "BOOK_SONLINK~2.MP3", "BOOK_SONLINK.MP3"},
      {"user.mp3", "user.mp3", ""},
  };
  if (GetParam().unicode_names) {
    members.insert(members.end(),
                   {{"\xC3\x89t\xC3\xA9.mp3", "\xC3\x89t\xC3\xA9.mp3", ""},
                    {"\xC3\x89T\xC3\x89.mp3", "\xC3\x89T\xC3\x89~2.mp3", "\xC3\x89T\xC3\x89.mp3"}});
  }
  fs::create_directories(local / "CD");
  fs::create_directories(local / "cd");
  std::vector<std::string> args = {"book"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    write_file(local / members[i].name, pattern_bytes(100 + i, static_cast<std::uint32_t>(i)));
    args.push_back(members[i].name);
  }
  ASSERT_EQ(run(SONLINK_EXE, args, local).status, 0);
  write_file(stick / "book_SONLINK.mp3", read_file(local / "book_SONLINK.mp3"));
  write_file(stick / "USER.MP3", "the user's own");

  const auto lines = [&](bool with_user) {
    std::string text;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (m.name == "user.mp3" && !with_user) continue;
      text += "sonpart: ./" + m.shown + " (" + std::to_string(100 + i) + " bytes";
      if (!m.taken.empty()) text += "; ./" + m.taken + " was taken";
      text += ")\n";
    }
    return text;
  };
  RunResult r = run(SONPART_EXE, {"book_SONLINK.mp3"}, stick);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, lines(false));
  EXPECT_EQ(r.err,
            "sonpart: ./user.mp3 exists, not overwritten (use -f): member 7 (user.mp3) of "
            "book_SONLINK.mp3\n");
  EXPECT_EQ(read_file(stick / "USER.MP3"), "the user's own");

  // Again with -f: the same names, the member now in place of the user's file.
  r = run(SONPART_EXE, {"-f", "book_SONLINK.mp3"}, stick);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, lines(true));
  EXPECT_EQ(read_file(stick / "book_SONLINK.mp3"), read_file(local / "book_SONLINK.mp3"));
  for (std::size_t i = 0; i < members.size(); ++i) {
    // CD/01~2.mp3 is reached as cd/01~2.mp3 too.
    EXPECT_EQ(read_file(stick / members[i].shown), read_file(local / members[i].name))
        << members[i].name;
  }
  std::vector<std::string> stored;
  stored.reserve(members.size() + 2);
  for (const Member& m : members)
    stored.push_back(m.shown.starts_with("cd/") ? "CD/" + m.shown.substr(3) : m.shown);
  stored.insert(stored.end(), {"CD", "book_SONLINK.mp3"});
  std::sort(stored.begin(), stored.end());
  std::vector<std::string> found = files_under(stick);
  // The user's file may keep its own spelling under the member's bytes.
  std::replace(found.begin(), found.end(), std::string("USER.MP3"), std::string("user.mp3"));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, stored);

  // Left out by -n, a member still holds its name in each spelling.
  for (const fs::path& at : {stick, local}) {
    fs::create_directory(at / "some");
    r = run(SONPART_EXE, {"-n", "2", "-d", "some", "book_SONLINK.mp3"}, at);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = at == stick ? "case~2.mp3" : "case.mp3";
    EXPECT_EQ(r.out, "sonpart: some/" + name + " (101 bytes" +
                         (at == stick ? "; some/case.mp3 was taken" : "") + ")\n");
    EXPECT_EQ(files_under(at / "some"), std::vector<std::string>{name});
  }

  // Where case tells names apart, every member keeps its own.
  fs::create_directory(local / "out");
  r = run(SONPART_EXE, {"-d", "out", "book_SONLINK.mp3"}, local);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Member& m : members)
    EXPECT_EQ(read_file(local / "out" / m.name), read_file(local / m.name)) << m.name;
}

}  // namespace
}  // namespace sonlink::testing
