// The whole road of one input event as the tick loop takes it: the axis value calibrated, the
// event through the input rules (one rule installed, on another control) and the mapper, and
// every output action through the dispatcher to the recording fake injector. A button bound to
// "horn" (a held key: key down on press, key up on release) and an axis bound to a lever of
// the built-in catalog (a requested position the axis task pulses towards), each once with its
// catalog id and once under a long id of the length of a simulator's control path, which no
// short-string buffer holds. Each run also times its floor, the same look-ups from the event to
// the key sender or the lever's requested position done in one plain call per event
// (bench/bare_road.hpp), and prints the ratio, with the allocations per event counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_count.hpp"
#include "bench/bare_road.hpp"
#include "bench/event_fixture.hpp"
#include "calibration/calibration.hpp"
#include "dispatcher/dispatcher.hpp"
#include "mapper/curve.hpp"
#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"
#include "platform/fake/fake_keyboard.hpp"

namespace {

using bench_support::AllocationCounter;
using bench_support::calibrations;
using bench_support::kDevice;

// Nanoseconds per event of the floor: the same events, the same rule on another control, the
// same binding and the same key sender, in one plain call per event.
double floor_ns(const std::shared_ptr<calibration::CalibrationStore>& store,
                const dispatcher::Dispatcher& d, const mapper::CompiledBinding& binding,
                const input_keyboard::sender::KeySender& sender,
                platform::fake::FakeKeyInjector& injector, bool button) {
  bench_support::BareRoad bare({.rules = true, .report = true}, store, d.keyboard_output_map(),
                               sender);
  bench_support::BareBinding b;
  b.id = binding.id;
  b.action = binding.action;
  if (const auto* direct = std::get_if<mapper::mode::compiled::DirectAbsolute>(&binding.mode))
    b.table = direct->table;
  bare.bind(kDevice, 0, std::move(b));
  bare.add_rule(kDevice, 7);
  bench_support::EventSource source(store, button, 1331.0f);
  constexpr int kWarm = 1000;
  constexpr int kCalls = 1'000'000;
  for (int i = 0; i < kWarm; ++i) bare.process(source.next_input());
  injector.clear();
  std::chrono::steady_clock::duration elapsed{};
  for (int done = 0; done < kCalls; done += 4096) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4096; ++i) bare.process(source.next_input());
    elapsed += std::chrono::steady_clock::now() - start;
    injector.clear();  // keeps the recording small, as the road's run does
  }
  const int calls = (kCalls + 4095) / 4096 * 4096;
  return std::chrono::duration<double, std::nano>(elapsed).count() / calls;
}

runtime::Runtime& bench_runtime() {
  static auto* rt = runtime::Runtime::create(1).value().release();
  return *rt;
}

// 36 and 47 characters.
const std::string kLongButtonId = "CurrentDrivableActor/Horn.InputValue";
const std::string kLongLeverId = "CurrentDrivableActor/Throttle(Lever).InputValue";

void BM_EventRoad(benchmark::State& state, bool button, bool long_id) {
  auto store = calibrations();
  auto injector = std::make_shared<platform::fake::FakeKeyInjector>();
  auto window = std::make_shared<input_keyboard::sender::TrackedWindow>();
  window->exchange(0x1234);
  auto d = dispatcher::Dispatcher::create(bench_runtime());
  auto map =
      std::make_shared<input_keyboard::action_map::KeyboardActionMap>(*d->keyboard_output_map());

  mapper::CompiledBinding binding;
  binding.id = 1;
  if (button) {
    binding.source = profiles::BindingSource{kDevice, profiles::source_kind::Button{0}};
    binding.mode = mapper::mode::compiled::Momentary{};
    binding.action = "horn";
  } else {
    binding.source = profiles::BindingSource{kDevice, profiles::source_kind::Axis{0}};
    binding.mode = mapper::mode::compiled::DirectAbsolute{
        std::make_shared<const mapper::CurveTable>(
            mapper::make_curve_table(profiles::curve_def::Expo{1.0f})),
        0.0f, false};
    // The first lever of the built-in catalog.
    for (const auto& [id, entry] : *map) {
      if (std::holds_alternative<input_keyboard::action_map::AxisAction>(entry)) {
        binding.action = id;
        break;
      }
    }
  }
  if (long_id) {
    // The same entry under the long id.
    const std::string& id = button ? kLongButtonId : kLongLeverId;
    map->emplace(id, map->at(binding.action));
    binding.action = id;
  }
  binding.canonical = binding.action;
  const input_keyboard::sender::KeySender sender{injector, window};
  d->with_key_senders(std::make_shared<const input_keyboard::sender::KeySender>(sender),
                      std::move(map));
  d->set_output_target(dispatcher::OutputTarget::Tsw6PostMessage);
  const double floor = floor_ns(store, *d, binding, sender, *injector, button);
  mapper::Mapper mapper({{binding}, false}, store);

  mapper::InputRuleEngine rules;
  if (!bench_support::install_other_rule(rules)) {
    state.SkipWithError("rule installation failed");
    return;
  }

  bench_support::EventSource source(store, button, 1331.0f);
  std::vector<mapper::MapperEvent> passed;
  std::vector<mapper::MapperEvent> timed;
  passed.reserve(16);
  timed.reserve(16);
  mapper::ActionBuffer actions;
  // The dispatcher's reports, taken as the engine's bridge takes them.
  auto reports = d->subscribe();
  std::size_t dispatched = 0;
  auto one = [&] {
    mapper::MapperEvent event = source.next();
    const auto now = std::chrono::steady_clock::now();
    passed.clear();
    timed.clear();
    rules.process_event(std::move(event), now, passed);
    rules.tick(now, timed);
    actions.clear();
    for (const auto& e : passed) mapper.process_event(e, actions);
    for (const auto& e : timed) mapper.process_event(e, actions);
    for (const auto& a : actions) d->dispatch_output(a);
    while (reports.try_recv()) {
    }
    dispatched += actions.size();
  };
  for (int i = 0; i < 1000; ++i) one();  // the steady state
  injector->clear();
  dispatched = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    AllocationCounter count(state);
    std::size_t n = 0;
    for (auto _ : state) {
      one();
      if (++n % 4096 == 0) {
        state.PauseTiming();
        injector->clear();  // keeps the recording small
        state.ResumeTiming();
      }
    }
  }
  const double iterations =
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double per_event =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      iterations;
  state.counters["floor_ns"] = floor;
  state.counters["ratio_to_floor"] = per_event / floor;
  state.counters["actions"] = static_cast<double>(dispatched) / iterations;
}

void BM_EventRoad_ButtonToHeldKey(benchmark::State& s) { BM_EventRoad(s, true, false); }
void BM_EventRoad_AxisToPulsedLever(benchmark::State& s) { BM_EventRoad(s, false, false); }
void BM_EventRoad_ButtonToHeldKey_LongId(benchmark::State& s) { BM_EventRoad(s, true, true); }
void BM_EventRoad_AxisToPulsedLever_LongId(benchmark::State& s) { BM_EventRoad(s, false, true); }
BENCHMARK(BM_EventRoad_ButtonToHeldKey);
BENCHMARK(BM_EventRoad_AxisToPulsedLever);
BENCHMARK(BM_EventRoad_ButtonToHeldKey_LongId);
BENCHMARK(BM_EventRoad_AxisToPulsedLever_LongId);

}  // namespace

BENCHMARK_MAIN();
