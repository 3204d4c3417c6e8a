// Temporary streams holding given bytes, for unit tests of stream code.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/run_end.h"

namespace sonlink::testing {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline FilePtr stream_with(const std::string& bytes) {
  FilePtr f(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

// Runs `step`, which must end the run; returns what it wrote to standard error.
template <typename Step>
std::string expect_run_end(Step&& step, int status = FAILURE_STATUS) {
  ::testing::internal::CaptureStderr();
  try {
    step();
    ADD_FAILURE() << "the step did not end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.status, status);
  }
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace sonlink::testing
