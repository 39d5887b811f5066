// One key action (the "horn" tap, Space) through the key sender: to the recording fake (the
// floor), and to the X11 back end on a private Xvfb, as key events sent to a window and as
// XTest input, beside xdotool sending the same key by each of the two paths as the outside
// reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/x11/tests/bench_desktop.hpp"

namespace {

using namespace input_keyboard::sender;
namespace xt = platform::x11::testing;

const input_keyboard::KeyChord& horn_chord() {
  static const auto map = input_keyboard::action_map::ensure_loaded();
  return input_keyboard::action_map::find_catalog_control(map, "horn")->chord;
}

constexpr const char* kWindowTitle = "SimRail";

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
  auto* d = xt::usable_desktop(state, kWindowTitle, !direct);
  if (!d) return;
  auto tracked = std::make_shared<TrackedWindow>();
  tracked->exchange(d->window->window);
  const KeySender sender{d->x11, direct ? tracked : nullptr};
  const auto& chord = horn_chord();
  for (auto _ : state) send_input_tap(sender, chord);
}

void BM_TapThroughSender_Fake_WindowMessages(benchmark::State& s) { tap_to_fake(s, true); }
void BM_TapThroughSender_Fake_InputRecords(benchmark::State& s) { tap_to_fake(s, false); }
void BM_TapThroughSender_X11_SendEvent(benchmark::State& s) { tap_to_x11(s, true); }
void BM_TapThroughSender_X11_XTest(benchmark::State& s) { tap_to_x11(s, false); }

void BM_Reference_Xdotool_SendEvent(benchmark::State& s) {
  xt::run_xdotool_reference(s, kWindowTitle, xt::XdotoolTarget::RecorderWindowBySendEvent);
}
void BM_Reference_Xdotool_XTest(benchmark::State& s) {
  xt::run_xdotool_reference(s, kWindowTitle, xt::XdotoolTarget::FocusedWindowByXTest);
}

BENCHMARK(BM_TapThroughSender_Fake_WindowMessages);
BENCHMARK(BM_TapThroughSender_Fake_InputRecords);
BENCHMARK(BM_TapThroughSender_X11_SendEvent);
BENCHMARK(BM_TapThroughSender_X11_XTest);
BENCHMARK(BM_Reference_Xdotool_SendEvent)->UseManualTime()->Iterations(xt::kXdotoolIterations);
BENCHMARK(BM_Reference_Xdotool_XTest)->UseManualTime()->Iterations(xt::kXdotoolIterations);

}  // namespace

BENCHMARK_MAIN();
