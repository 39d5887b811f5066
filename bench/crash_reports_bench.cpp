// Dismissing the crash reports of a folder of 100, 300 and 1,000 reports, one discard per report
// as the page sends them, beside a floor that removes the same files by name. Prints each size
// as a factor of its floor, and the time per report at 1,000 reports as a factor of that at 100:
// near 1 while the dismissal grows linearly with the folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/factor_reporter.hpp"
#include "bench/scratch_folder.hpp"
#include "engine/commands/diagnostics/crash_reports.hpp"

namespace {

namespace fs = std::filesystem;
using engine::commands::diagnostics::discard_crash_report_file;

constexpr int kSizes[] = {100, 300, 1000};

// The reports' folder, in a scratch folder of this run's own.
fs::path folder() {
  static const auto scratch = bench::scratch_folder("crash_reports");
  static const fs::path f = *scratch / "reports";
  return f;
}

// A report as the panic hook writes it, its message a backtrace of a couple of kilobytes.
std::vector<std::string> write_reports(int count) {
  static const std::string message(2048, 'm');
  fs::remove_all(folder());
  fs::create_directories(folder());
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    const std::string id = "2e9c41f7-5b0a-4d8e-9a31-" + std::to_string(100000000000 + i);
    std::ofstream(folder() / (id + ".json"))
        << R"({"id": ")" << id << R"(", "timestamp": "2026-12-19T10:00:00+00:00", )"
        << R"("summary": "index out of bounds", "message": ")" << message << R"("})";
    ids.push_back(id);
  }
  return ids;
}

// Each iteration dismisses a freshly written folder; only the dismissal is timed.
void dismiss_each_iteration(benchmark::State& state,
                            const std::function<bool(const std::string& id)>& dismiss) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const auto ids = write_reports(count);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& id : ids) {
      if (!dismiss(id)) state.SkipWithError("a report was not dismissed");
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!fs::is_empty(folder())) state.SkipWithError("reports left in the folder");
  }
  state.counters["reports"] = count;
}

void BM_DiscardEveryReport(benchmark::State& state) {
  dismiss_each_iteration(state, [](const std::string& id) {
    return static_cast<bool>(discard_crash_report_file(folder(), id));
  });
}

// The floor: each file removed by its name.
void BM_RemoveEveryFile(benchmark::State& state) {
  dismiss_each_iteration(state, [](const std::string& id) {
    return ::unlink((folder() / (id + ".json")).c_str()) == 0;
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_DiscardEveryReport)->Apply(sizes);
BENCHMARK(BM_RemoveEveryFile)->Apply(sizes);

std::string name(const char* bench, int n) {
  return std::string(bench) + "/" + std::to_string(n) + "/manual_time";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int n : kSizes) {
    reporter.print_factor(name("BM_DiscardEveryReport", n).c_str(),
                          name("BM_RemoveEveryFile", n).c_str());
  }
  const auto& t = reporter.times;
  const auto small = t.find(name("BM_DiscardEveryReport", 100));
  const auto large = t.find(name("BM_DiscardEveryReport", 1000));
  const std::string figure = "BM_DiscardEveryReport, per report at 1,000 reports";
  const std::string floor = "the same at 100 reports";
  if (small == t.end() || large == t.end() || small->second <= 0) {
    bench::print_ratio_text(figure, floor, "not measured");
  } else {
    bench::print_ratio(figure, floor, (large->second / 1000) / (small->second / 100));
  }
  benchmark::Shutdown();
  return 0;
}
