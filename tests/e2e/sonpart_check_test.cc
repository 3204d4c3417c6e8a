// sonpart's test mode (-t) and its --help and --version.
#include <algorithm>
#include <filesystem>

#include "support/sonlink_test.h"

namespace sonlink::testing {
namespace {

namespace fs = std::filesystem;

class SonpartCheckTest : public SonlinkTest {
 protected:
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SonpartCheckTest, OneLinePerFileAndNothingWritten) {
  const std::vector<std::string> names = {"a.mp3", "b.mp3"};
  const std::vector<std::string> contents = {"AAAA", "BB"};
  const std::string good = expected_wrapped_file(names, contents);
  put("good_SONLINK.mp3", good);
  put("renamed.mp3", good);
  put("old.mp3", format0_wrapped_file(names, contents));
  std::string bad = good;
  bad[bad.size() - 2] ^= 1;  // a payload byte
  put("bad.mp3", bad);
  // Cut short: two bytes of the last member and the end byte are missing,
  // whether or not the index has a checksum.
  std::string cut = format0_wrapped_file(names, contents);
  cut.resize(cut.size() - 3);
  put("cut.mp3", cut);
  put("cut_crc.mp3", good.substr(0, good.size() - 3));
  put("notes.txt", "not wrapped\n");
  const std::vector<std::string> before = entries();

  RunResult r = sonpart({"-t", "good_SONLINK.mp3", "renamed.mp3", "old.mp3", "bad.mp3", "cut.mp3",
                         "cut_crc.mp3", "notes.txt", "missing.mp3"});
  EXPECT_EQ(r.out,
            "good_SONLINK.mp3: OK\n"
            "renamed.mp3: OK\n"
            "old.mp3: OK, without checksum (old index format)\n"
            "bad.mp3: Error: bad CRC, the file might be damaged!\n"
            "cut.mp3: truncated: 3 bytes missing\n"
            "cut_crc.mp3: truncated: 3 bytes missing\n"
            "notes.txt: Error: this is not a valid sonlink file!\n"
            "missing.mp3: No such file or directory\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(), before);

  // Status 0 only when every file is sound; -f and -d change nothing in this mode.
  r = sonpart({"-t", "good_SONLINK.mp3", "old.mp3"});
  EXPECT_EQ(r.status, 0);
  r = sonpart({"-t", "-f", "-d", "nodir", "bad.mp3"});
  EXPECT_EQ(r.out, "bad.mp3: Error: bad CRC, the file might be damaged!\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(), before);
}

TEST_F(SonpartCheckTest, HelpAndVersionAsTheOnlyArgument) {
  const RunResult usage = sonpart({});
  EXPECT_EQ(usage.status, 1);
  for (const auto& [arg, out] : std::vector<std::pair<std::string, std::string>>{
           {"--help", usage.err},
           {"--version", std::string("sonpart ") + SONLINK_PROJECT_VERSION + "\n"}}) {
    RunResult r = sonpart({arg});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_NE(usage.err.find("\n       sonpart -t WRAPPEDFILE...\n"), std::string::npos);
  // Beside a file it is an unknown option, as before.
  put("w.mp3", expected_wrapped_file({"a.mp3"}, {"A"}));
  RunResult r = sonpart({"--version", "w.mp3"});
  EXPECT_EQ(r.out, "");
  if (testing_windows_build()) {
    // The MinGW library's wording: the executable's path, the word after the dashes.
    EXPECT_TRUE(r.err.ends_with("sonpart.exe: unknown option -- version\n" + usage.err)) << r.err;
  } else {
    EXPECT_EQ(r.err, std::string(SONPART_EXE) + ": unrecognized option '--version'\n" + usage.err);
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(), std::vector<std::string>{"w.mp3"});
}

}  // namespace
}  // namespace sonlink::testing
