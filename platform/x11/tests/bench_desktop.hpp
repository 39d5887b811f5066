// The private desktop of the key benchmarks: an Xvfb with one quiet recorder window and the X11
// back end opened on it, started once per benchmark program, and xdotool on it as the outside
// reference for one key.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Where the outside reference sends its keys: by XTest to the focused window, or as key events
// sent to the recorder window, as the two X11 paths of the back end do.
enum class XdotoolTarget { FocusedWindowByXTest, RecorderWindowBySendEvent };

// The CPU seconds of the children waited for so far.
inline double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `xdotool key --delay 0` as the outside reference for one key press and release. xdotool waits
// 12 ms after each key unless told otherwise and takes milliseconds to start, neither of which
// the back end does: each iteration runs it once with one space and once with many, and its
// time (manual time) is the difference per added key; `cpu_per_key_ns` likewise for xdotool's
// own CPU time, where the CPU column holds only this process's cost of starting the runs. Each
// run takes a while, so the iterations are few and fixed.
inline constexpr int kXdotoolIterations = 5;

inline void run_xdotool_reference(benchmark::State& state, const std::string& window_title,
                                  XdotoolTarget target) {
  constexpr std::size_t kKeysPerRun = 1000;
  BenchDesktop& d = bench_desktop(window_title);
  const auto xdotool = find_program("xdotool");
  if (!d.xvfb || !d.window || xdotool.empty()) {
    state.SkipWithError(xdotool.empty() ? "xdotool is not installed" : d.why_not.c_str());
    return;
  }
  std::vector<std::string> one = {xdotool.string(), "key", "--delay", "0"};
  if (target == XdotoolTarget::RecorderWindowBySendEvent) {
    one.push_back("--window");
    one.push_back(std::to_string(d.window->window));
  }
  std::vector<std::string> many = one;
  one.push_back("space");
  many.insert(many.end(), kKeysPerRun, "space");
  const std::vector<std::string> env = {"DISPLAY=" + d.xvfb->display()};
  // Wall and CPU seconds of one run, or none when xdotool failed.
  auto run = [&](const std::vector<std::string>& argv) -> std::optional<std::pair<double, double>> {
    const double cpu_before = children_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (run_program(argv, env) != 0) return std::nullopt;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return std::make_pair(wall.count(), children_cpu_seconds() - cpu_before);
  };
  constexpr double kAddedKeys = static_cast<double>(kKeysPerRun - 1);
  double cpu_per_key = 0.0;
  for (auto _ : state) {
    const auto single = run(one);
    const auto batch = run(many);
    if (!single || !batch) {
      state.SkipWithError("xdotool failed");
      break;
    }
    state.SetIterationTime(std::max(0.0, batch->first - single->first) / kAddedKeys);
    cpu_per_key += std::max(0.0, batch->second - single->second) / kAddedKeys;
  }
  if (state.iterations() > 0)
    state.counters["cpu_per_key_ns"] = cpu_per_key * 1e9 / static_cast<double>(state.iterations());
}

}  // namespace platform::x11::testing
