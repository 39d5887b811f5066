// The one display of a window test binary. GTK opens its display once in a process and keeps
// it, so every window test of the process draws on the same private Xvfb: started at the first
// use, with DISPLAY pointed at it, and ended when the process ends.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/x11/tests/xvfb.hpp"

namespace app_test {

// The display, or none with the reason when no Xvfb can be had.
inline const platform::x11::testing::Xvfb* gtk_display(std::string* why_not) {
  static std::string why;
  static const std::unique_ptr<platform::x11::testing::Xvfb> xvfb = [] {
    // Larger than the window, so that the pointer can reach its edges.
    auto started = platform::x11::testing::Xvfb::start(&why, "1400x900x24");
    if (started) {
      ::setenv("DISPLAY", started->display().c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
    }
    return started;
  }();
  if (!xvfb && why_not) *why_not = why;
  return xvfb.get();
}

}  // namespace app_test
