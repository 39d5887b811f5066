// One axis value through a response curve and through each binding mode, beside a bare
// function call as the floor. The output list is reused, as the mapper reuses it per event.
#include <benchmark/benchmark.h>

#include <vector>

#include "mapper/curve.hpp"
#include "mapper/mode.hpp"

namespace {

using namespace mapper::mode;

[[gnu::noinline]] float bare(float x) { return x * 0.5f; }

void BM_BareCall(benchmark::State& state) {
  float x = 0.25f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(bare(x));
  }
}
BENCHMARK(BM_BareCall);

void BM_CurveLookup(benchmark::State& state) {
  const auto table = mapper::make_curve_table(profiles::curve_def::Expo{2.0f});
  float x = 0.3f;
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
    case 0: return compiled::DirectAbsolute{table, 0.05f, false};
    case 1: return compiled::DirectBipolar{table, 0.05f, false};
    case 2: return compiled::UnipolarFromBipolar{};
    case 3: return compiled::RateControl{table, 2.0f, 0.05f, 0.0f, 1.0f, 0.0f};
    case 4: return compiled::SpringDetent{0.2f, 0.9f, 1.0f, 10.0f, 0.5f, {}};
    case 5: return compiled::SpringMode{"increase", "decrease", 0.15f, 0.1f, false, {}};
    case 6: return compiled::Incremental{0.1f, {}, 0, 10};
    case 7: return compiled::Relative{0.1f, 0.0f, 1.0f};
    case 8: return compiled::SnapPositions{{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}};
    case 9: return make_notch_keyboard({{0.2f, {}}, {0.4f, {}}, {0.6f, {}}, {0.8f, {}}}, "up",
                                       "down", 50, false);
    case 10: return compiled::Momentary{};
    case 11: return compiled::Toggle{};
    default: return compiled::Macro{"m"};
  }
}

// Axis modes get a value sweeping -1..1; button modes a press and release in turn.
void BM_Mode(benchmark::State& state) {
  const auto mode = mode_number(static_cast<int>(state.range(0)));
  auto st = initial_state(mode);
  const auto& clock = common::SystemClock::instance();
  std::vector<ModeOutput> out;
  out.reserve(16);
  const bool button = mode.index() >= 6 && mode.index() != 8 && mode.index() != 9;
  float x = -1.0f;
  bool pressed = false;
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

}  // namespace

BENCHMARK_MAIN();
