// The fixture of the tests that need a display: one private Xvfb for the whole suite (skipped
// when none can start), the X11 back end opened on it for each test, and recorder windows that
// print the keys they receive.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/x11_platform.hpp"
#include "testing/setup_skip.hpp"

namespace platform::x11::testing {

class X11DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = Xvfb::start(&why_not_).release(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_) KESTRELINK_SKIP_UNLESS_CI(why_not_);
    auto opened = X11Platform::open(xvfb_->display());
    ASSERT_TRUE(opened) << opened.error().message();
    x11_ = *opened;
  }

  RecorderWindow recorder(RecorderOptions options) {
    std::string error;
    auto r = start_recorder(*xvfb_, options, &error);
    EXPECT_TRUE(r) << error;
    return r ? std::move(*r) : RecorderWindow{};
  }

  // The next `n` key lines the recorder printed.
  static std::vector<std::string> events(RecorderWindow& r, std::size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
      auto line = r.process->read_line(std::chrono::seconds(5));
      if (!line) break;
      out.push_back(*line);
    }
    return out;
  }

  static inline Xvfb* xvfb_ = nullptr;
  static inline std::string why_not_;
  std::shared_ptr<X11Platform> x11_;
};

}  // namespace platform::x11::testing
