// One reading pass of the dashboard feed with 300 keys changed since the last one, over value
// and time caches of 300, 3,000 and 30,000 subscribed keys: the followed map brought up to date
// with the changed keys, the 17 speed lookups, the flag and notch searches and the whole typed
// read. Beside it, in the same run and alternating with it, the pass that copies both caches
// whole into a new map each time, and the floor: one bare walk of the same hash map, touching
// every key and value once. A pass that costs the same at every size has a ratio to the
// floor that falls as the map grows; allocations per pass are counted ("allocs"). The factor
// of the pass at 3,000 and at 30,000 keys to the pass at 300 comes from passes at the three sizes
// taking turns, pass by pass, so that a change in the machine's speed falls on all three alike.
// Last, the pass after group reads that wrote every key's time of observation, as each read
// does, beside the 300 changed values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/allocation_count.hpp"
#include "bench/factor_reporter.hpp"
#include "bench/median.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dashboard_feed/read.hpp"
#include "tsw_subs/values.hpp"

namespace {

using namespace engine::dashboard_feed;
using bench_support::AllocationCounter;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::size_t kChanged = 300;

struct Caches {
  tsw_subs::JournaledMap<nlohmann::json> values;
  tsw_subs::JournaledMap<std::uint64_t> observed;
  std::unordered_map<std::string, nlohmann::json> bare;  // the floor's map
  std::vector<std::string> keys;
  std::size_t next = 0;
  double tick = 0;

  // A group read: the next kChanged keys get a new value and time.
  void change() {
    tick += 1;
    for (std::size_t i = 0; i < kChanged; ++i) {
      const std::string& key = keys[next];
      next = (next + 1) % keys.size();
      values.insert(key, tick);
      observed.insert(key, kNow - 150);
    }
  }
};

// A train's dashboard keys, then the component values of a formation of 12 vehicles up to `n`
// keys: the map grows, the train does not.
std::unique_ptr<Caches> caches_of(std::size_t n) {
  auto c = std::make_unique<Caches>();
  const auto add = [&](std::string key, nlohmann::json value, bool changing) {
    c->observed.insert(key, kNow - 150);
    c->bare.emplace(key, value);
    c->values.insert(key, std::move(value));
    if (changing) c->keys.push_back(std::move(key));
  };
  add("CurrentDrivableActor.Function.HUD_GetSpeed", 22.4, false);
  add("CurrentDrivableActor.Function.HUD_GetAcceleration", 0.3, false);
  add("CurrentDrivableActor.Function.HUD_GetPowerHandle", {{"Power", 0.6}, {"IsActive", true}},
      false);
  add("CurrentDrivableActor.Function.HUD_GetTractiveEffort", {{"TractiveEffort (N)", 120000}},
      false);
  add("CurrentDrivableActor.Function.HUD_GetBrakeGauge_1", {{"RedNeedle (Pa)", 350000}}, false);
  add("CurrentDrivableActor.Function.HUD_GetMaxPermittedSpeed",
      {{"IsActive", true}, {"MaxSpeed", 33}}, false);
  add("DriverAid.PlayerInfo",
      {{"serviceName", "RE 1"}, {"geoLocation", {{"latitude", 52.5}, {"longitude", 13.4}}}}, false);
  add("DriverAid.TrackData", {{"markers", nlohmann::json::array()}}, false);
  for (std::size_t i = 0; c->bare.size() < n; ++i) {
    const std::string vehicle = "CurrentFormation/" + std::to_string(i % 12) + "/";
    add(vehicle + "Component" + std::to_string(i / 12) + ".Function.GetCurrentOutputValue",
        static_cast<double>(i), true);
  }
  return c;
}

void lookups(const EndpointValueMap& map) {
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
  for (const auto& [key, value] : caches.bare) sum += key.size() + (value.is_number() ? 1 : 0);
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

// The writes of the group tasks stay outside the timed part; the pass alone is timed.
template <class Pass>
void measure(benchmark::State& state, Pass pass) {
  const auto caches = caches_of(static_cast<std::size_t>(state.range(0)));
  const double floor = floor_ns(*caches);
  FollowedCaches followed;
  follow_caches(followed, nullptr, caches->values, caches->observed);
  double total_ns = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    caches->change();
    const std::size_t before = bench_support::allocations();
    const auto t0 = std::chrono::steady_clock::now();
    pass(*caches, followed);
    const auto t1 = std::chrono::steady_clock::now();
    allocations += bench_support::allocations() - before;
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.SetIterationTime(ns / 1e9);
    total_ns += ns;
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double per_pass = total_ns / n;
  state.counters["keys"] = static_cast<double>(caches->bare.size());
  state.counters["allocs"] = static_cast<double>(allocations) / n;
  state.counters["floor_walk_us"] = floor / 1000.0;
  state.counters["pass_us"] = per_pass / 1000.0;
  state.counters["ratio_to_floor"] = per_pass / floor;
}

// The pass as the feed runs it: the followed map takes the changed keys only.
void BM_ReadingPass(benchmark::State& state) {
  measure(state, [](const Caches& c, FollowedCaches& followed) {
    follow_caches(followed, nullptr, c.values, c.observed);
    lookups(followed.map);
  });
}

// The former pass: both caches copied whole and indexed again each time.
void BM_ReadingPassCopyingAll(benchmark::State& state) {
  measure(state, [](const Caches& c, FollowedCaches&) {
    const EndpointValueMap map(c.values.snapshot(), c.observed.snapshot());
    lookups(map);
  });
}

// A group read writes every key it read: the value where it changed (300 keys here), the time of
// observation always. The pass after such reads of every key, at each size.
void BM_ReadingPassAfterReadsOfEveryKey(benchmark::State& state) {
  const auto caches = caches_of(static_cast<std::size_t>(state.range(0)));
  std::vector<std::pair<std::string, nlohmann::json>> read;
  caches->values.for_each(
      [&](const std::string& key, const nlohmann::json& value) { read.emplace_back(key, value); });
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < read.size(); ++i) at.emplace(read[i].first, i);
  FollowedCaches followed;
  follow_caches(followed, nullptr, caches->values, caches->observed);
  for (auto _ : state) {
    caches->tick += 1;
    for (std::size_t i = 0; i < kChanged; ++i) {
      read[at.at(caches->keys[caches->next])].second = caches->tick;
      caches->next = (caches->next + 1) % caches->keys.size();
    }
    for (const auto& [key, value] : read) {
      caches->values.insert_if_changed(key, value, tsw_subs::json_equal);
      caches->observed.insert(key, kNow - 150);
    }
    const auto t0 = std::chrono::steady_clock::now();
    follow_caches(followed, nullptr, caches->values, caches->observed);
    lookups(followed.map);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["keys"] = static_cast<double>(read.size());
}

// One pass at each size in turn, the order turned round each time. Each size's median pass
// (a pass the scheduler cut into stays out of it) is given as a factor of the median at 300.
void BM_ReadingPassTakingTurns(benchmark::State& state) {
  constexpr std::array<std::size_t, 3> kSizes{300, 3000, 30000};
  std::array<std::unique_ptr<Caches>, 3> caches;
  std::array<FollowedCaches, 3> followed;
  std::array<std::vector<double>, 3> ns;
  for (std::size_t s = 0; s < kSizes.size(); ++s) {
    caches[s] = caches_of(kSizes[s]);
    follow_caches(followed[s], nullptr, caches[s]->values, caches[s]->observed);
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    double total = 0;
    for (std::size_t k = 0; k < kSizes.size(); ++k) {
      const std::size_t s = (turn + k) % kSizes.size();
      caches[s]->change();
      const auto t0 = std::chrono::steady_clock::now();
      follow_caches(followed[s], nullptr, caches[s]->values, caches[s]->observed);
      lookups(followed[s].map);
      const auto t1 = std::chrono::steady_clock::now();
      ns[s].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
      total += ns[s].back();
    }
    ++turn;
    state.SetIterationTime(total / 1e9);
  }
  if (ns[0].empty()) return;
  std::array<double, 3> median{};
  for (std::size_t s = 0; s < kSizes.size(); ++s) median[s] = bench::median(ns[s]);
  state.counters["pass_us_300"] = median[0] / 1000.0;
  state.counters["pass_us_3000"] = median[1] / 1000.0;
  state.counters["pass_us_30000"] = median[2] / 1000.0;
  state.counters["factor_3000"] = median[1] / median[0];
  state.counters["factor_30000"] = median[2] / median[0];
}

// Manual times are the timed passes only; the two contestants alternate, size by size.
void register_passes() {
  for (long keys : {300, 3000, 30000}) {
    benchmark::RegisterBenchmark("BM_ReadingPass", BM_ReadingPass)
        ->Arg(keys)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ReadingPassCopyingAll", BM_ReadingPassCopyingAll)
        ->Arg(keys)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (long keys : {300, 3000, 30000}) {
    benchmark::RegisterBenchmark("BM_ReadingPassAfterReadsOfEveryKey",
                                 BM_ReadingPassAfterReadsOfEveryKey)
        ->Arg(keys)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_ReadingPassTakingTurns", BM_ReadingPassTakingTurns)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_passes();
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* figure : {"BM_ReadingPass/300/manual_time", "BM_ReadingPass/3000/manual_time",
                             "BM_ReadingPass/30000/manual_time"}) {
    reporter.print_counter(figure, "ratio_to_floor", "one bare walk of the value map");
  }
  const auto turns = reporter.counters.find("BM_ReadingPassTakingTurns/manual_time");
  for (const char* size : {"30000", "3000"}) {
    const std::string figure = std::string("BM_ReadingPass/") + size + " taking turns";
    const benchmark::Counter* c = nullptr;
    if (turns != reporter.counters.end()) {
      if (auto it = turns->second.find(std::string("factor_") + size); it != turns->second.end())
        c = &it->second;
    }
    if (c) {
      bench::print_ratio(figure, "BM_ReadingPass/300 taking turns", c->value, "1.5x");
    } else {
      bench::print_ratio_text(figure, "BM_ReadingPass/300 taking turns", "not measured", "1.5x");
    }
  }
  reporter.print_factor("BM_ReadingPassAfterReadsOfEveryKey/30000/manual_time",
                        "BM_ReadingPassAfterReadsOfEveryKey/300/manual_time");
  reporter.print_factor("BM_ReadingPassCopyingAll/30000/manual_time",
                        "BM_ReadingPassCopyingAll/300/manual_time");
  reporter.print_factor("BM_ReadingPassCopyingAll/30000/manual_time",
                        "BM_ReadingPass/30000/manual_time");
  benchmark::Shutdown();
  return 0;
}
