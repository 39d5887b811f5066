// The hot path of one input event: calibration, the input rule engine and the mapper to output
// actions, per binding mode; beside it each mode's evaluator alone, a response-curve lookup and a
// bare function call as the floor. Global operator new is counted so that every benchmark
// reports the allocations per event of its steady state ("allocs" counter, expected 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/allocation_count.hpp"
#include "bench/event_fixture.hpp"
#include "calibration/calibration.hpp"
#include "input_events/input_event.hpp"
#include "mapper/curve.hpp"
#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"
#include "mapper/mode.hpp"

namespace {

using namespace mapper::mode;

using bench_support::AllocationCounter;
using bench_support::calibrations;
using bench_support::kDevice;

[[gnu::noinline]] float bare(float x) { return x * 0.5f; }

void BM_BareCall(benchmark::State& state) {
  float x = 0.25f;
  AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(bare(x));
  }
}
BENCHMARK(BM_BareCall);

void BM_CurveLookup(benchmark::State& state) {
  const auto table = mapper::make_curve_table(profiles::curve_def::Expo{2.0f});
  float x = 0.3f;
  AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(mapper::curve_lookup(table, x));
  }
}
BENCHMARK(BM_CurveLookup);

CompiledMode mode_number(int i) {
  auto table = std::make_shared<const mapper::CurveTable>(
      mapper::make_curve_table(profiles::curve_def::Expo{1.5f}));
  switch (i) {
    case 0:
      return compiled::DirectAbsolute{table, 0.05f, false};
    case 1:
      return compiled::DirectBipolar{table, 0.05f, false};
    case 2:
      return compiled::UnipolarFromBipolar{};
    case 3:
      return compiled::RateControl{table, 2.0f, 0.05f, 0.0f, 1.0f, 0.0f};
    case 4:
      return compiled::SpringDetent{0.2f, 0.9f, 1.0f, 10.0f, 0.5f, {}};
    case 5:
      return compiled::SpringMode{"increase", "decrease", 0.15f, 0.1f, false, {}};
    case 6:
      return compiled::Incremental{0.1f, {}, 0, 10};
    case 7:
      return compiled::Relative{0.1f, 0.0f, 1.0f};
    case 8:
      return compiled::SnapPositions{{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}};
    case 9:
      return make_notch_keyboard({{0.2f, {}}, {0.4f, {}}, {0.6f, {}}, {0.8f, {}}}, "up", "down", 50,
                                 false);
    case 10:
      return compiled::Momentary{};
    case 11:
      return compiled::Toggle{};
    default:
      return compiled::Macro{"m"};
  }
}

bool button_mode(const CompiledMode& mode) {
  return mode.index() >= 6 && mode.index() != 8 && mode.index() != 9;
}

// Axis modes get a value sweeping -1..1; button modes a press and release in turn.
void BM_Mode(benchmark::State& state) {
  const auto mode = mode_number(static_cast<int>(state.range(0)));
  auto st = initial_state(mode);
  const auto& clock = common::SystemClock::instance();
  std::vector<ModeOutput> out;
  out.reserve(16);
  const bool button = button_mode(mode);
  float x = -1.0f;
  bool pressed = false;
  AllocationCounter count(state);
  for (auto _ : state) {
    if (button) {
      pressed = !pressed;
      benchmark::DoNotOptimize(evaluate_button(mode, st, pressed, clock));
    } else {
      x = x >= 1.0f ? -1.0f : x + 0.01f;
      out.clear();
      evaluate_axis(mode, st, x, clock, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_Mode)->DenseRange(0, 12)->ArgName("mode");

// One event from the input channel to output actions: the axis value calibrated, the event
// through the session's input rules (one rule installed, on another control), then through the
// mapper, whose actions land in a reused buffer. The device text travels with the event by
// moves only, as it does from the channel onwards.
void BM_EventToActions(benchmark::State& state) {
  const auto mode = mode_number(static_cast<int>(state.range(0)));
  const bool button = button_mode(mode);
  auto store = calibrations();

  mapper::CompiledBinding binding;
  binding.id = 1;
  binding.source = button ? profiles::BindingSource{kDevice, profiles::source_kind::Button{0}}
                          : profiles::BindingSource{kDevice, profiles::source_kind::Axis{0}};
  binding.mode = mode;
  binding.action = "throttle";
  binding.canonical = "throttle";
  mapper::Mapper mapper({{binding}, false}, store);

  mapper::InputRuleEngine rules;
  if (!bench_support::install_other_rule(rules)) {
    state.SkipWithError("rule installation failed");
    return;
  }

  bench_support::EventSource source(store, button, 331.0f);
  std::vector<mapper::MapperEvent> events;
  events.reserve(16);
  mapper::ActionBuffer actions;
  std::size_t produced = 0;
  auto one = [&] {
    // What the tick loop does with an event it drains from the channel.
    mapper::MapperEvent event = source.next();
    events.clear();
    rules.process_event(std::move(event), std::chrono::steady_clock::now(), events);
    actions.clear();
    for (const auto& e : events) mapper.process_event(e, actions);
    produced += actions.size();
    benchmark::DoNotOptimize(actions.actions().data());
  };
  for (int i = 0; i < 1000; ++i) one();  // reach the steady state
  produced = 0;
  {
    AllocationCounter count(state);
    for (auto _ : state) one();
  }
  state.counters["actions"] =
      static_cast<double>(produced) /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}
BENCHMARK(BM_EventToActions)->DenseRange(0, 12)->ArgName("mode");

}  // namespace

BENCHMARK_MAIN();
