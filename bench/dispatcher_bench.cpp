// One key output through the dispatcher: the "horn" action (Space, a held key) pressed and
// released, which is two output actions and one key press. To the recording fake injector
// (the floor) and to the X11 back end on a private Xvfb, as key events sent to a window and
// as XTest input, beside xdotool sending the same key by each of the two paths as the outside
// reference.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dispatcher/dispatcher.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/x11/tests/bench_desktop.hpp"

namespace {

using dispatcher::Dispatcher;
using dispatcher::OutputTarget;
using input_keyboard::sender::KeySender;
using input_keyboard::sender::TrackedWindow;
namespace xt = platform::x11::testing;

runtime::Runtime& bench_runtime() {
  static auto* rt = runtime::Runtime::create(1).value().release();
  return *rt;
}

mapper::OutputAction horn(double value) {
  mapper::OutputAction a;
  a.action_id = "horn";
  a.value = value;
  return a;
}

constexpr const char* kWindowTitle = "Train Sim World 6";

std::shared_ptr<Dispatcher> dispatcher_on(std::shared_ptr<platform::KeyInjector> injector,
                                          platform::WindowHandle window, bool direct) {
  auto tracked = std::make_shared<TrackedWindow>();
  tracked->exchange(window);
  auto d = Dispatcher::create(bench_runtime());
  d->with_key_senders(std::make_shared<const KeySender>(KeySender{std::move(injector), tracked}),
                      d->keyboard_output_map());
  d->set_output_target(direct ? OutputTarget::Tsw6PostMessage : OutputTarget::Tsw6SendInput);
  return d;
}

void press_horn(benchmark::State& state, Dispatcher& d) {
  for (auto _ : state) {
    d.dispatch_output(horn(1.0));
    d.dispatch_output(horn(0.0));
  }
}

void to_fake(benchmark::State& state, bool direct) {
  auto fake = std::make_shared<platform::fake::FakeKeyInjector>();
  auto d = dispatcher_on(fake, 0x1234, direct);
  std::size_t n = 0;
  for (auto _ : state) {
    d->dispatch_output(horn(1.0));
    d->dispatch_output(horn(0.0));
    if (++n % 4096 == 0) fake->clear();  // keeps the recording small
  }
}

void to_x11(benchmark::State& state, bool direct) {
  auto* desk = xt::usable_desktop(state, kWindowTitle, !direct);
  if (!desk) return;
  auto d = dispatcher_on(desk->x11, desk->window->window, direct);
  press_horn(state, *d);
}

void BM_DispatchHorn_Fake_WindowMessages(benchmark::State& s) { to_fake(s, true); }
void BM_DispatchHorn_Fake_InputRecords(benchmark::State& s) { to_fake(s, false); }
void BM_DispatchHorn_X11_SendEvent(benchmark::State& s) { to_x11(s, true); }
void BM_DispatchHorn_X11_XTest(benchmark::State& s) { to_x11(s, false); }

void BM_Reference_Xdotool_SendEvent(benchmark::State& s) {
  xt::run_xdotool_reference(s, kWindowTitle, xt::XdotoolTarget::RecorderWindowBySendEvent);
}
void BM_Reference_Xdotool_XTest(benchmark::State& s) {
  xt::run_xdotool_reference(s, kWindowTitle, xt::XdotoolTarget::FocusedWindowByXTest);
}

BENCHMARK(BM_DispatchHorn_Fake_WindowMessages);
BENCHMARK(BM_DispatchHorn_Fake_InputRecords);
BENCHMARK(BM_DispatchHorn_X11_SendEvent);
BENCHMARK(BM_DispatchHorn_X11_XTest);
BENCHMARK(BM_Reference_Xdotool_SendEvent)->UseManualTime()->Iterations(xt::kXdotoolIterations);
BENCHMARK(BM_Reference_Xdotool_XTest)->UseManualTime()->Iterations(xt::kXdotoolIterations);

}  // namespace

BENCHMARK_MAIN();
