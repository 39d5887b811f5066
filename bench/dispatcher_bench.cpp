// One key output through the dispatcher: the "horn" action (Space, a held key) pressed and
// released, which is two output actions and one key press. To the recording fake injector
// (the floor) and to the X11 back end on a private Xvfb, as key events sent to a window and
// as XTest input, beside `xdotool key space` for the same key as the outside reference.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/x11_platform.hpp"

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
    out->window = xt::start_recorder(*out->xvfb, {.title = "Train Sim World 6", .quiet = true},
                                     &out->why_not);
    if (auto opened = platform::x11::X11Platform::open(out->xvfb->display())) {
      out->x11 = *opened;
    } else {
      out->why_not = opened.error().message();
    }
    return out;
  }();
  return *d;
}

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
  Desktop& desk = desktop();
  if (!desk.x11 || !desk.window) {
    state.SkipWithError(desk.why_not.c_str());
    return;
  }
  if (!direct && !desk.x11->has_xtest()) {
    state.SkipWithError("the X server has no XTest");
    return;
  }
  auto d = dispatcher_on(desk.x11, desk.window->window, direct);
  press_horn(state, *d);
}

void BM_DispatchHorn_Fake_WindowMessages(benchmark::State& s) { to_fake(s, true); }
void BM_DispatchHorn_Fake_InputRecords(benchmark::State& s) { to_fake(s, false); }
void BM_DispatchHorn_X11_SendEvent(benchmark::State& s) { to_x11(s, true); }
void BM_DispatchHorn_X11_XTest(benchmark::State& s) { to_x11(s, false); }

void BM_Reference_XdotoolKey(benchmark::State& state) {
  Desktop& desk = desktop();
  const auto xdotool = xt::find_program("xdotool");
  if (!desk.xvfb || xdotool.empty()) {
    state.SkipWithError(desk.xvfb ? "xdotool is not installed" : desk.why_not.c_str());
    return;
  }
  const std::vector<std::string> argv = {xdotool.string(), "key", "space"};
  const std::vector<std::string> env = {"DISPLAY=" + desk.xvfb->display()};
  for (auto _ : state) {
    if (xt::run_program(argv, env) != 0) {
      state.SkipWithError("xdotool failed");
      break;
    }
  }
}

BENCHMARK(BM_DispatchHorn_Fake_WindowMessages);
BENCHMARK(BM_DispatchHorn_Fake_InputRecords);
BENCHMARK(BM_DispatchHorn_X11_SendEvent);
BENCHMARK(BM_DispatchHorn_X11_XTest);
BENCHMARK(BM_Reference_XdotoolKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
