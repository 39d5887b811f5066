// A console reporter that keeps each benchmark's time per iteration, so that main can print a
// figure as a factor of its floor once every benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class FactorReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "figure / floor = 1.23x", or nothing when either did not run.
  void print_factor(const char* figure, const char* floor) const {
    auto d = times.find(figure), f = times.find(floor);
    if (d == times.end() || f == times.end() || f->second <= 0) return;
    std::printf("%s / %s = %.2fx\n", figure, floor, d->second / f->second);
  }

  std::map<std::string, double> times;
};

}  // namespace bench
