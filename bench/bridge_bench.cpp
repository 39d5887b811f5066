// The whole road of one input event through the running tick loop's drain: taken from the input
// channel, recorded in the device state, calibrated, through the input rules and the mapper,
// announced as binding_triggered (one receiver listens) and routed: a key pressed through the
// dispatcher's key sender (a recording fake injector), or a direct write handed to the
// direct-input writer (against the fake game); each with short ids and with long ones of the
// length of a simulator's control path. Reported per event: p50 and p99 latency from
// the push into the channel to the end of routing (the drain period of 2 ms comes on top), and
// the allocations made on that road (counted per thread, on the runtime's one worker). Beside
// them the floor: the same look-ups from the channel to the key sender or the direct target,
// done in one plain call per event (bench/bare_road.hpp), timed the same way, and the ratio of
// the two p50 latencies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/allocation_count.hpp"
#include "bench/bare_road.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "input_keyboard/sender.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "tsw_client/client.hpp"

namespace {

using namespace std::chrono_literals;
namespace bt = engine::bridge_tasks;
namespace ie = input_events;

const std::string kDevice = "sdl:030000005e0400008e02000014010000";
constexpr int kBatch = 256;

struct Road {
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(1).value();
  fake_tsw::Server server;
  std::shared_ptr<platform::fake::FakeKeyInjector> injector =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<input_keyboard::sender::TrackedWindow> window =
      std::make_shared<input_keyboard::sender::TrackedWindow>();
  std::shared_ptr<dispatcher::Dispatcher> dispatcher = dispatcher::Dispatcher::create(*rt);
  std::shared_ptr<calibration::CalibrationStore> calibrations =
      std::make_shared<calibration::CalibrationStore>("/nonexistent");
  engine::core::AsyncMutex<mapper::Mapper> mapper;
  engine::core::EventBus bus = engine::core::EventBus::create();
  engine::core::EventReceiver listener = bus.subscribe();
  bt::DirectInputMapLock map = engine::core::make_async_lock<dispatcher::DirectInputMap>();
  std::unique_ptr<bt::TickLoop> loop;
  ie::InputSender tx;

  explicit Road(mapper::CompiledBinding binding) {
    window->exchange(0x42);
    // A key binding's action under a long id takes the entry of "horn".
    auto keys = std::make_shared<input_keyboard::action_map::KeyboardActionMap>(
        *dispatcher->keyboard_output_map());
    if (binding.output_mode == profiles::BindingOutputMode::Keyboard &&
        !keys->contains(binding.action)) {
      keys->emplace(binding.action, keys->at("horn"));
    }
    const std::optional<std::string> endpoint = binding.endpoint;
    dispatcher->with_key_senders(std::make_shared<const input_keyboard::sender::KeySender>(
                                     input_keyboard::sender::KeySender{injector, window}),
                                 std::move(keys));
    dispatcher->set_output_target(dispatcher::OutputTarget::Tsw6PostMessage);
    mapper = engine::core::make_async_mutex<mapper::Mapper>(
        mapper::profile::CompiledBindingSet{{std::move(binding)}, false}, calibrations);
    dispatcher::DirectInputNode throttle;
    throttle.path = "DriverInput/Throttle";
    if (endpoint) map->value[*endpoint] = {throttle};
    auto client = tsw_client::TswClient::create(
                      rt->executor(), {server.host(), server.port(), 1000, server.api_key(), {}})
                      .value();
    auto [sender, receiver] = ie::make_input_channel();
    tx = std::move(sender);
    std::vector<ie::InputReceiver> receivers;
    receivers.push_back(std::move(receiver));
    loop = std::make_unique<bt::TickLoop>(
        *rt, bt::TickLoopHandles{
                 std::move(receivers),
                 {},
                 bus,
                 calibrations,
                 engine::core::make_async_mutex<mapper::InputRuleEngine>(),
                 mapper,
                 dispatcher,
                 map,
                 std::make_shared<dispatcher::DirectInputWriter>(client),
                 engine::core::make_async_mutex<engine::live_devices::VirtualAccumulators>(),
                 bt::system_clock()});
  }
};

struct Samples {
  std::vector<double> latency_us;
  std::size_t allocations = 0;
  std::size_t events = 0;
};

ie::InputEvent make_event(bool button, int step) {
  return button ? ie::InputEvent(ie::Button{kDevice, 0, step % 2 == 0})
                : ie::InputEvent(ie::Axis{kDevice, 0, step % 2 ? 0.8f : 0.2f});
}

// The floor's p50 latency in nanoseconds, measured as the road's is: the same events through
// the same steps in the plainest way, in one plain call per event on this thread.
double floor_p50_ns(Road& road, const mapper::CompiledBinding& binding, bool button) {
  bench_support::BareRoad bare(
      {.channel = true, .device_state = true, .announce = true, .rules = true}, road.calibrations,
      road.dispatcher->keyboard_output_map(),
      input_keyboard::sender::KeySender{road.injector, road.window});
  bench_support::BareBinding b;
  b.id = binding.id;
  b.action = binding.action;
  if (const auto* direct = std::get_if<mapper::mode::compiled::DirectAbsolute>(&binding.mode))
    b.table = direct->table;
  if (binding.output_mode == profiles::BindingOutputMode::Direct)
    b.direct_target = binding.endpoint;
  bare.bind(kDevice, 0, std::move(b));
  bare.set_direct_targets(road.map->value);
  // Batches as the road's: each event built before the clock runs, the recording cleared
  // between batches.
  constexpr int kBatches = 200;
  std::vector<double> latency_ns;
  latency_ns.reserve(kBatches * kBatch);
  for (int batch = -4; batch < kBatches; ++batch) {  // the first four reach the steady state
    for (int i = 0; i < kBatch; ++i) {
      ie::InputEvent event = make_event(button, i);
      const auto t0 = std::chrono::steady_clock::now();
      bare.push(std::move(event));
      bare.drain();
      const auto t1 = std::chrono::steady_clock::now();
      if (batch >= 0)
        latency_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    road.injector->clear();
  }
  std::sort(latency_ns.begin(), latency_ns.end());
  return latency_ns[latency_ns.size() / 2];
}

// One batch on the runtime's worker: each event built (the input thread's part), then timed and
// counted from the push to the end of the drain that routes it.
runtime::Task<void> batch(Road& road, bool button, int& step, Samples& s) {
  for (int i = 0; i < kBatch; ++i, ++step) {
    ie::InputEvent event = make_event(button, step);
    const std::size_t before = bench_support::allocations();
    const auto t0 = std::chrono::steady_clock::now();
    road.tx.try_send(std::move(event));
    co_await road.loop->drain();
    const auto t1 = std::chrono::steady_clock::now();
    s.allocations += bench_support::allocations() - before;
    ++s.events;
    s.latency_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
}

void report(benchmark::State& state, Samples& s, double floor_p50_ns) {
  auto& v = s.latency_us;
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  state.counters["floor_p50_us"] = floor_p50_ns / 1000.0;
  state.counters["ratio_to_floor"] = v[v.size() / 2] * 1000.0 / floor_p50_ns;
  state.counters["p50_us"] = v[v.size() / 2];
  state.counters["p99_us"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  state.counters["tick_us"] = 2000;
  state.counters["allocs"] = static_cast<double>(s.allocations) / static_cast<double>(s.events);
}

void run_road(benchmark::State& state, mapper::CompiledBinding binding, bool button) {
  Road road(binding);
  const double floor = floor_p50_ns(road, binding, button);
  Samples warm, s;
  int step = 0;
  // Warm-up: map entries, buffers and the coroutine frame cache reach their steady size.
  if (!road.rt->spawn(batch(road, button, step, warm)).wait()) {
    state.SkipWithError("warm-up batch did not finish");
    return;
  }
  s.latency_us.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!road.rt->spawn(batch(road, button, step, s)).wait()) {
      state.SkipWithError("batch did not finish");
      break;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    road.injector->clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(s.events));
  report(state, s, floor);
}

void road_button_to_key_sender(benchmark::State& state, const std::string& action) {
  mapper::CompiledBinding b;
  b.id = 1;
  b.source = profiles::BindingSource{kDevice, profiles::source_kind::Button{0}};
  b.mode = mapper::mode::compiled::Momentary{};
  b.action = action;
  b.canonical = action;
  run_road(state, std::move(b), true);
}
void BM_RoadButtonToKeySender(benchmark::State& state) { road_button_to_key_sender(state, "horn"); }
void BM_RoadButtonToKeySender_LongId(benchmark::State& state) {
  road_button_to_key_sender(state, "CurrentDrivableActor/Horn.InputValue");
}
BENCHMARK(BM_RoadButtonToKeySender)->UseManualTime()->Iterations(200);
BENCHMARK(BM_RoadButtonToKeySender_LongId)->UseManualTime()->Iterations(200);

void road_axis_to_direct_writer(benchmark::State& state, const std::string& action,
                                const std::string& endpoint) {
  mapper::CompiledBinding b;
  b.id = 2;
  b.source = profiles::BindingSource{kDevice, profiles::source_kind::Axis{0}};
  b.mode = mapper::mode::compiled::DirectAbsolute{
      std::make_shared<const mapper::CurveTable>(
          mapper::make_curve_table(profiles::curve_def::Expo{1.0f})),
      0.0f, false};
  b.action = action;
  b.canonical = action;
  b.endpoint = endpoint;
  b.output_mode = profiles::BindingOutputMode::Direct;
  run_road(state, std::move(b), false);
}
void BM_RoadAxisToDirectWriter(benchmark::State& state) {
  road_axis_to_direct_writer(state, "throttle", "Throttle");
}
void BM_RoadAxisToDirectWriter_LongId(benchmark::State& state) {
  road_axis_to_direct_writer(state, "CurrentDrivableActor/Throttle(Lever).InputValue",
                             "CurrentDrivableActor/Throttle(Lever)");
}
BENCHMARK(BM_RoadAxisToDirectWriter)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RoadAxisToDirectWriter_LongId)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
