// One DMI build per dashboard snapshot (the builder and the runtime event stage, as each feed
// tick runs them) beside the feed's own reading pass over the same tick's values, read as a
// ratio; allocations per build and per pass are counted ("allocs"). The train runs towards a
// restriction and a stop signal, with markers, stations and a track profile ahead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>

#include "bench/allocation_count.hpp"
#include "engine/dashboard_feed/read.hpp"
#include "engine/dmi/events.hpp"

namespace {

using namespace engine::dashboard_feed;
using bench_support::AllocationCounter;
using Json = nlohmann::json;

constexpr std::uint64_t kNow = 1'700'000'000'000;

struct Caches {
  std::unordered_map<std::string, Json> values;
  std::unordered_map<std::string, std::uint64_t> observed;
};

Json driver_aid() {
  Json limits = Json::array();
  Json signals = Json::array();
  for (int i = 0; i < 6; ++i) {
    limits.push_back({{"value", 22.2 + i}, {"distanceToNextSpeedLimit", 80000 + i * 60000}});
    signals.push_back(
        {{"value", i == 3 ? "Stop" : "Clear"}, {"distanceToNextSignal", 50000 + i * 70000}});
  }
  return {{"CurrentSpeedLimit", 44.4},
          {"formationMaxSpeed", 44.4},
          {"gradient", -0.8},
          {"nextSpeedLimits", limits},
          {"nextSignals", signals}};
}

Json track_data() {
  Json markers = Json::array();
  Json stations = Json::array();
  Json profile = Json::array();
  for (int i = 0; i < 8; ++i) {
    markers.push_back({{"label", "Marker " + std::to_string(i)}, {"distance", 30000 + i * 40000}});
    stations.push_back({{"name", "Station " + std::to_string(i)},
                        {"distance", 200000 + i * 300000},
                        {"platformLength", 25000}});
  }
  for (int i = 0; i < 40; ++i)
    profile.push_back({{"distance", i * 25000}, {"height", 60 + (i % 7)}});
  return {{"markers", markers}, {"stations", stations}, {"profile", profile}};
}

Caches caches() {
  Caches c;
  const auto add = [&](std::string key, Json value) {
    c.observed[key] = kNow - 150;
    c.values.emplace(std::move(key), std::move(value));
  };
  add("CurrentDrivableActor.Function.HUD_GetSpeed", {{"Speed (ms)", 38.0}});
  add("CurrentDrivableActor.Function.HUD_GetAcceleration", 0.3);
  add("CurrentDrivableActor.Function.HUD_GetDirection", 1);
  add("CurrentDrivableActor.Function.HUD_GetPowerHandle", {{"Power", 0.6}, {"IsActive", true}});
  add("CurrentDrivableActor.Function.HUD_GetTractiveEffort", {{"TractiveEffort (N)", 120000}});
  add("CurrentDrivableActor.Function.HUD_GetBrakeGauge_1", {{"RedNeedle (Pa)", 350000}});
  add("DriverAid.PlayerInfo",
      {{"serviceName", "RE 1"}, {"geoLocation", {{"latitude", 52.5}, {"longitude", 13.4}}}});
  add("DriverAid.TrackData", track_data());
  add("DriverAid.Data", driver_aid());
  for (std::size_t i = 0; c.values.size() < 300; ++i) {
    add("CurrentFormation/" + std::to_string(i % 12) + "/Component" + std::to_string(i / 12) +
            ".Function.GetCurrentOutputValue",
        static_cast<double>(i));
  }
  return c;
}

// The reading pass of one tick, as the feed's benchmark measures it.
DashboardSnapshot read_pass(const Caches& c) {
  EndpointValueMap map(c.values, c.observed);
  const ReadContext ctx{map, kNow, true};
  DashboardSnapshot s;
  s.sequence = 1;
  s.generated_at_ms = kNow;
  s.freshness = FreshnessState::Fresh;
  s.feed.speed_candidates = read_speed_candidates(ctx);
  s.feed.typed = read_dashboard_snapshot(ctx, DirectControlMap{});
  return s;
}

template <class F>
void timed(benchmark::State& state, F&& work, const char* name) {
  double total_ns = 0;
  {
    AllocationCounter allocs(state);
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      work();
      const auto t1 = std::chrono::steady_clock::now();
      total_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
  }
  state.counters[name] =
      total_ns / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())) /
      1000.0;
}

// The floor: the reading pass of the same tick.
void BM_FeedReadingPass(benchmark::State& state) {
  const Caches c = caches();
  timed(
      state, [&] { benchmark::DoNotOptimize(read_pass(c)); }, "pass_us");
}
BENCHMARK(BM_FeedReadingPass)->Unit(benchmark::kMicrosecond);

// One derive per tick on the tick's snapshot: build and events under a tracker that lives on.
void BM_DmiBuildPerSnapshot(benchmark::State& state) {
  const Caches c = caches();
  DashboardSnapshot snapshot = read_pass(c);
  snapshot.feed.driver_aid =
      FeedValue{{FreshnessState::Fresh, kNow - 150, 150}, "DriverAid.Data", driver_aid()};
  const auto metadata = engine::dmi::parse_bundled_dmi_metadata();
  engine::dmi::DmiRuntimeTracker tracker;
  // The pass of the same tick, measured beside the build for the ratio.
  const auto t0 = std::chrono::steady_clock::now();
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(read_pass(c));
  const double pass_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
      kRounds;
  std::uint64_t at = kNow;
  timed(
      state,
      [&] {
        snapshot.generated_at_ms = at += 50;
        benchmark::DoNotOptimize(
            engine::dmi::derive_dmi_runtime_events(tracker, snapshot, &metadata));
      },
      "build_us");
  state.counters["pass_us"] = pass_ns / 1000.0;
  state.counters["build_to_pass"] = state.counters["build_us"] * 1000.0 / pass_ns;
}
BENCHMARK(BM_DmiBuildPerSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
