// The private desktop of the key benchmarks: an Xvfb with one quiet recorder window and the X11
// back end opened on it, started once per benchmark program, and `xdotool key space` on it as
// the outside reference for one key.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/x11_platform.hpp"

namespace platform::x11::testing {

struct BenchDesktop {
  // Destroyed in reverse: the back end's connection first, the server last, so that no Xvfb
  // outlives the program.
  std::unique_ptr<Xvfb> xvfb;
  std::optional<RecorderWindow> window;
  std::shared_ptr<X11Platform> x11;
  std::string why_not;
};

// Started on first use, with a recorder window of this title; later calls get the same one.
inline BenchDesktop& bench_desktop(const std::string& window_title) {
  static BenchDesktop desktop = [&] {
    BenchDesktop d;
    d.xvfb = Xvfb::start(&d.why_not);
    if (!d.xvfb) return d;
    d.window = start_recorder(*d.xvfb, {.title = window_title, .quiet = true}, &d.why_not);
    if (auto opened = X11Platform::open(d.xvfb->display())) {
      d.x11 = *opened;
    } else {
      d.why_not = opened.error().message();
    }
    return d;
  }();
  return desktop;
}

// The desktop when the back end and its window are up (and XTest, when asked for); otherwise
// the benchmark is skipped with the reason and this is null.
inline BenchDesktop* usable_desktop(benchmark::State& state, const std::string& window_title,
                                    bool needs_xtest) {
  BenchDesktop& d = bench_desktop(window_title);
  if (!d.x11 || !d.window) {
    state.SkipWithError(d.why_not.c_str());
    return nullptr;
  }
  if (needs_xtest && !d.x11->has_xtest()) {
    state.SkipWithError("the X server has no XTest");
    return nullptr;
  }
  return &d;
}

// `xdotool key space` on the desktop, one run per iteration.
inline void run_xdotool_reference(benchmark::State& state, const std::string& window_title) {
  BenchDesktop& d = bench_desktop(window_title);
  const auto xdotool = find_program("xdotool");
  if (!d.xvfb || xdotool.empty()) {
    state.SkipWithError(d.xvfb ? "xdotool is not installed" : d.why_not.c_str());
    return;
  }
  const std::vector<std::string> argv = {xdotool.string(), "key", "space"};
  const std::vector<std::string> env = {"DISPLAY=" + d.xvfb->display()};
  for (auto _ : state) {
    if (run_program(argv, env) != 0) {
      state.SkipWithError("xdotool failed");
      break;
    }
  }
}

}  // namespace platform::x11::testing
