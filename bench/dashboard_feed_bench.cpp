// One reading pass of the dashboard feed over a values map of 300, 3,000 and 30,000 subscribed
// keys: the copy of the value and time caches into the indexed map, the 17 speed lookups, the
// group lookups, the flag and notch searches and the whole typed read. Beside it the floor: one
// bare walk of the same hash map, touching every key and value once. The ratio of the two
// stays about the same at every size when the pass costs a fixed number of walks; allocations
// per pass are counted ("allocs").
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>

#include "bench/allocation_count.hpp"
#include "engine/dashboard_feed/read.hpp"

namespace {

using namespace engine::dashboard_feed;
using bench_support::AllocationCounter;

constexpr std::uint64_t kNow = 1'700'000'000'000;

struct Caches {
  std::unordered_map<std::string, nlohmann::json> values;
  std::unordered_map<std::string, std::uint64_t> observed;
};

// A train's dashboard keys, then the component values of a formation of 12 vehicles up to `n`
// keys: the map grows, the train does not.
Caches caches_of(std::size_t n) {
  Caches c;
  const auto add = [&](std::string key, nlohmann::json value) {
    c.observed[key] = kNow - 150;
    c.values.emplace(std::move(key), std::move(value));
  };
  add("CurrentDrivableActor.Function.HUD_GetSpeed", 22.4);
  add("CurrentDrivableActor.Function.HUD_GetAcceleration", 0.3);
  add("CurrentDrivableActor.Function.HUD_GetPowerHandle", {{"Power", 0.6}, {"IsActive", true}});
  add("CurrentDrivableActor.Function.HUD_GetTractiveEffort", {{"TractiveEffort (N)", 120000}});
  add("CurrentDrivableActor.Function.HUD_GetBrakeGauge_1", {{"RedNeedle (Pa)", 350000}});
  add("CurrentDrivableActor.Function.HUD_GetMaxPermittedSpeed", {{"IsActive", true}, {"MaxSpeed", 33}});
  add("DriverAid.PlayerInfo", {{"serviceName", "RE 1"}, {"geoLocation", {{"latitude", 52.5}, {"longitude", 13.4}}}});
  add("DriverAid.TrackData", {{"markers", nlohmann::json::array()}});
  for (std::size_t i = 0; c.values.size() < n; ++i) {
    const std::string vehicle = "CurrentFormation/" + std::to_string(i % 12) + "/";
    add(vehicle + "Component" + std::to_string(i / 12) + ".Function.GetCurrentOutputValue",
        static_cast<double>(i));
  }
  return c;
}

// The pass's own work on a copy of the caches, as the feed reads them each tick.
void read_pass(const Caches& caches) {
  EndpointValueMap map(caches.values, caches.observed);
  const ReadContext ctx{map, kNow, true};
  auto candidates = read_speed_candidates(ctx);
  auto slip = read_flag_candidates("CurrentDrivableActor.Function.HUD_GetIsSlipping", ctx,
                                   is_wheel_slip_key);
  auto notch = read_throttle_notches(ctx);
  auto typed = read_dashboard_snapshot(ctx, DirectControlMap{});
  benchmark::DoNotOptimize(candidates);
  benchmark::DoNotOptimize(slip);
  benchmark::DoNotOptimize(notch);
  benchmark::DoNotOptimize(typed);
}

// One bare walk: every key and value looked at once.
std::size_t bare_walk(const Caches& caches) {
  std::size_t sum = 0;
  for (const auto& [key, value] : caches.values) sum += key.size() + (value.is_number() ? 1 : 0);
  return sum;
}

double floor_ns(const Caches& caches) {
  constexpr int kRounds = 200;
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t sum = 0;
  for (int i = 0; i < kRounds; ++i) {
    sum += bare_walk(caches);
    benchmark::DoNotOptimize(sum);
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
}

void BM_ReadingPass(benchmark::State& state) {
  const Caches caches = caches_of(static_cast<std::size_t>(state.range(0)));
  const double floor = floor_ns(caches);
  double total_ns = 0;
  {
    AllocationCounter allocs(state);
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      read_pass(caches);
      const auto t1 = std::chrono::steady_clock::now();
      total_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
  }
  const double per_pass = total_ns / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["keys"] = static_cast<double>(caches.values.size());
  state.counters["floor_walk_us"] = floor / 1000.0;
  state.counters["pass_us"] = per_pass / 1000.0;
  state.counters["ratio_to_floor"] = per_pass / floor;
}
BENCHMARK(BM_ReadingPass)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
