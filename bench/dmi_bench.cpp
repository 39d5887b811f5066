// Writing one full DMI snapshot (a busy route monitor, the message queue full, every optional
// member present) in each of its two forms, beside nlohmann doing the same work on the same
// tree: the text form against dumping the tree, the value tree against copying it. Prints
// each form's cost as a factor of its floor.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/factor_reporter.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/tests/fixtures.hpp"

namespace bench {

using namespace engine::dmi;

const DmiSnapshot& busy_snapshot() {
  static const DmiSnapshot s = [] {
    DmiSnapshot snapshot = testing::full_snapshot();
    auto& items = snapshot.planning.route_monitor.items;
    const auto pattern = items;
    for (int i = 0; i < 10; ++i) items.insert(items.end(), pattern.begin(), pattern.end());
    for (int i = 0; i < 15; ++i) {
      snapshot.planning.speed_restrictions.push_back(snapshot.planning.speed_restrictions[0]);
      snapshot.diagnostics.items.push_back(snapshot.diagnostics.items[i % 2]);
      snapshot.messages.push_back(snapshot.messages[i % 2]);
    }
    return snapshot;
  }();
  return s;
}

void BM_DmiSnapshotText(benchmark::State& state) {
  const auto& s = busy_snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = dmi_snapshot_json(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json tree = dmi_snapshot_to_value(busy_snapshot());
  for (auto _ : state) {
    std::string text = tree.dump();
    benchmark::DoNotOptimize(text);
  }
}

void BM_DmiSnapshotValueTree(benchmark::State& state) {
  const auto& s = busy_snapshot();
  for (auto _ : state) {
    nlohmann::json tree = dmi_snapshot_to_value(s);
    benchmark::DoNotOptimize(tree);
  }
}

void BM_NlohmannCopy(benchmark::State& state) {
  const nlohmann::json tree = dmi_snapshot_to_value(busy_snapshot());
  for (auto _ : state) {
    nlohmann::json copy = tree;
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_DmiSnapshotText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DmiSnapshotValueTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannCopy)->Unit(benchmark::kMicrosecond);

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_factor("BM_DmiSnapshotText", "BM_NlohmannDump");
  reporter.print_factor("BM_DmiSnapshotValueTree", "BM_NlohmannCopy");
  benchmark::Shutdown();
  return 0;
}
