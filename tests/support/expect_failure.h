// Checking that a step fails with the failure value.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"

namespace sonlink::testing {

// Runs `step`, which must throw a failure; returns its message.
template <typename Step>
std::string expect_failure(Step&& step, int status = FAILURE_STATUS) {
  try {
    step();
    ADD_FAILURE() << "the step did not fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status, status);
    return failure.message;
  }
  return "";
}

}  // namespace sonlink::testing
