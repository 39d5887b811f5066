// A fixture that cannot set up (no display from Xvfb, no browser, no program) skips its test on a
// developer's machine that lacks a part. In CI, where every part is installed, it fails with the
// reason instead: ctest counts a skipped test as passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace testing_support {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace testing_support

// Returns from the calling function, as GTEST_SKIP and GTEST_FAIL do.
#define KESTRELINK_SKIP_UNLESS_CI(reason)                                  \
  do {                                                                     \
    if (::testing_support::in_ci()) GTEST_FAIL() << "in CI: " << (reason); \
    GTEST_SKIP() << (reason);                                              \
  } while (false)
