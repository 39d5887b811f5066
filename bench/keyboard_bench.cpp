// One key action (the "horn" tap, Space) through the key sender: to the recording fake (the
// floor), and to the X11 back end on a private Xvfb, as key events sent to a window and as
// XTest input, beside `xdotool key space` for the same key as the outside reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/x11_platform.hpp"

namespace {

using namespace input_keyboard::sender;
namespace xt = platform::x11::testing;

const input_keyboard::KeyChord& horn_chord() {
  static const auto map = input_keyboard::action_map::ensure_loaded();
  return input_keyboard::action_map::find_catalog_control(map, "horn")->chord;
}

// A display with one recorder window, shared by the X11 benchmarks.
struct Desktop {
  std::unique_ptr<xt::Xvfb> xvfb;
  std::optional<xt::RecorderWindow> window;
  std::shared_ptr<platform::x11::X11Platform> x11;
  std::string why_not;
};

Desktop& desktop() {
  static Desktop* d = [] {
    auto* out = new Desktop();
    out->xvfb = xt::Xvfb::start(&out->why_not);
    if (!out->xvfb) return out;
    out->window =
        xt::start_recorder(*out->xvfb, {.title = "SimRail", .quiet = true}, &out->why_not);
    if (auto opened = platform::x11::X11Platform::open(out->xvfb->display())) {
      out->x11 = *opened;
    } else {
      out->why_not = opened.error().message();
    }
    return out;
  }();
  return *d;
}

void tap_to_fake(benchmark::State& state, bool direct) {
  auto fake = std::make_shared<platform::fake::FakeKeyInjector>();
  auto tracked = std::make_shared<TrackedWindow>();
  tracked->exchange(0x1234);
  const KeySender sender{fake, direct ? tracked : nullptr};
  const auto& chord = horn_chord();
  std::size_t n = 0;
  for (auto _ : state) {
    send_input_tap(sender, chord);
    if (++n % 4096 == 0) fake->clear();  // keeps the recording small
  }
}

void tap_to_x11(benchmark::State& state, bool direct) {
  Desktop& d = desktop();
  if (!d.x11 || !d.window) {
    state.SkipWithError(d.why_not.c_str());
    return;
  }
  if (!direct && !d.x11->has_xtest()) {
    state.SkipWithError("the X server has no XTest");
    return;
  }
  auto tracked = std::make_shared<TrackedWindow>();
  tracked->exchange(d.window->window);
  const KeySender sender{d.x11, direct ? tracked : nullptr};
  const auto& chord = horn_chord();
  for (auto _ : state) send_input_tap(sender, chord);
}

void BM_TapThroughSender_Fake_WindowMessages(benchmark::State& s) { tap_to_fake(s, true); }
void BM_TapThroughSender_Fake_InputRecords(benchmark::State& s) { tap_to_fake(s, false); }
void BM_TapThroughSender_X11_SendEvent(benchmark::State& s) { tap_to_x11(s, true); }
void BM_TapThroughSender_X11_XTest(benchmark::State& s) { tap_to_x11(s, false); }

void BM_Reference_XdotoolKey(benchmark::State& state) {
  Desktop& d = desktop();
  const auto xdotool = xt::find_program("xdotool");
  if (!d.xvfb || xdotool.empty()) {
    state.SkipWithError(d.xvfb ? "xdotool is not installed" : d.why_not.c_str());
    return;
  }
  const std::vector<std::string> argv = {xdotool.string(), "key", "space"};
  const std::vector<std::string> env = {"DISPLAY=" + d.xvfb->display()};
  for (auto _ : state) {
    if (xt::run_program(argv, env) != 0) {
      state.SkipWithError("xdotool failed");
      break;
    }
  }
}

BENCHMARK(BM_TapThroughSender_Fake_WindowMessages);
BENCHMARK(BM_TapThroughSender_Fake_InputRecords);
BENCHMARK(BM_TapThroughSender_X11_SendEvent);
BENCHMARK(BM_TapThroughSender_X11_XTest);
BENCHMARK(BM_Reference_XdotoolKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
