// End-to-end tests that run through each copy path: the test programs that
// pin every copy of a run to one path (tests/drivers/pinned_main.cc).
#pragma once

#include <string>
#include <vector>

#include "support/sonlink_test.h"

namespace sonlink::testing {

// The copy paths, by the names the pinned programs take.
inline const std::vector<std::string> COPY_PATHS = {"single_loop", "read_ahead_ring", "chunks"};

// Names each instance of a test after its path.
inline std::string copy_path_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

class PinnedPathTest : public SonlinkTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (testing_windows_build()) GTEST_SKIP() << "the Windows build copies on one thread";
  }
  // The pinned programs and the arguments that run them on `args`.
  static const char* pinned_sonlink() { return PINNED_SONLINK_EXE; }
  static const char* pinned_sonpart() { return PINNED_SONPART_EXE; }
  std::vector<std::string> pinned(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {GetParam()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  RunResult run_pinned(const char* program, const std::vector<std::string>& args,
                       std::optional<std::string> input = std::nullopt) {
    RunOptions options;
    options.cwd = dir.path();
    options.input = std::move(input);
    return run_program(program, pinned(args), options);
  }
};

}  // namespace sonlink::testing
