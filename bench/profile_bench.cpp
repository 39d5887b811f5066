// Loading (read the YAML file's text, validate) and saving (write the file) a controller profile
// of 1,000 bindings spread over the binding modes and curve shapes.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/scratch_folder.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"

namespace {

using namespace profiles;

// Builds the one profile that all the benchmarks here share, in memory and the same on each run.
// Mode goes by i % 5 and curve by i % 3, so the 15 pairings come round every 15 bindings; binding
// 17, for one, sits on axis 3, drives the throttle, is a NotchKeyboard and sets no curve.
Profile big_profile() {
  Profile p = Profile::create("RailDriver, 1,000 bindings");
  p.controls = {{"throttle", "Throttle", ProfileControlType::Axis, "Throttle.InputValue", {}, {}},
                {"horn", "Horn", ProfileControlType::Button, {}, {}, "Space"}};
  for (int i = 0; i < 1000; ++i) {
    Binding b;
    b.id = static_cast<std::uint32_t>(i);
    b.source = {"raildriver:05f3:00d2", source_kind::Axis{static_cast<std::uint16_t>(i % 14)}};
    // As 14 is even, the axis number is odd just when i is: odd axes go to the throttle, even ones
    // to the horn.
    b.target = i % 2 ? "throttle" : "horn";
    b.sensitivity = 1.25f;
    switch (i % 5) {
      case 0:
        b.mode = binding_mode::DirectAbsolute{};
        break;
      case 1:
        b.mode = binding_mode::RateControl{0.5f, 0.05f, "linear", -1.0f, 1.0f, 0.01f};
        break;
      case 2:
        b.mode = binding_mode::NotchKeyboard{
            {0.0f, 0.25f, notch_entry::Extended{0.5f, 200u}, 1.0f}, "A", "D", 80};
        break;
      case 3:
        b.mode = binding_mode::Incremental{0.05f, AxisDirection::Increase, 300, 20};
        break;
      default:
        b.mode = binding_mode::Momentary{};
    }
    switch (i % 3) {
      case 0:
        b.curve = curve_def::Expo{2.0f};
        break;
      case 1:
        b.curve = curve_def::Bezier{{0.25f, 0.1f}, {0.75f, 0.9f}};
        break;
      // A third of the bindings leave the curve as Binding sets it up, so that case is in the text
      // too.
      default:
        break;
    }
    b.deadzone_center = 0.02f;
    p.bindings.push_back(std::move(b));
  }
  return p;
}

const Profile& profile() {
  static const Profile p = big_profile();
  return p;
}

// Made once from profile() and then kept, so the loading loops parse from memory and no disk read
// enters their time.
const std::string& text() {
  static const std::string t = *library::profile_yaml_text(profile());
  return t;
}

void BM_LoadProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto p = library::parse_profile_yaml(text());
    if (!p) state.SkipWithError("read failed");
    auto valid = library::validate_profile(*p);
    if (!valid) state.SkipWithError("validation failed");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMillisecond);

// The parse alone: what BM_LoadProfile takes beyond this is the cost of validation.
void BM_ReadProfileOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto p = library::parse_profile_yaml(text());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ReadProfileOnly)->Unit(benchmark::kMillisecond);

void BM_SaveProfile(benchmark::State& state) {
  // Held to the end of the function, since the folder must outlast every write in the loop.
  const auto dir = bench::scratch_folder("profile");
  const auto path = *dir / "profile.yaml";
  for (auto _ : state) {
    auto w = library::write_profile_yaml(path, profile());
    if (!w) state.SkipWithError("write failed");
  }
  // The size comes from the text in memory, not from the file written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_SaveProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
