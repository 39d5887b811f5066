// A console reporter that keeps each benchmark's time per iteration and its counters, so that main
// can print a figure as a factor of its floor once every benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_line.hpp"

namespace bench {

class FactorReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
        for (const auto& [name, counter] : r.counters) counters[r.benchmark_name()][name] = counter;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The figure's time as a factor of the floor's; said so when either did not run or the floor
  // measured nothing.
  void print_factor(const char* figure, const char* floor, const std::string& goal = "") const {
    auto d = times.find(figure), f = times.find(floor);
    if (d == times.end() || f == times.end() || f->second <= 0) {
      print_ratio_text(shown(figure), shown(floor), "not measured", goal);
      return;
    }
    print_ratio(shown(figure), shown(floor), d->second / f->second, goal);
  }

  // A ratio the benchmark itself counted (a figure beside a floor measured inside it).
  void print_counter(const char* figure, const char* counter, const std::string& floor,
                     const std::string& goal = "") const {
    const benchmark::Counter* c = nullptr;
    if (auto run = counters.find(figure); run != counters.end()) {
      if (auto it = run->second.find(counter); it != run->second.end()) c = &it->second;
    }
    if (c == nullptr) {
      print_ratio_text(shown(figure), floor, "not measured", goal);
      return;
    }
    print_ratio(shown(figure), floor, c->value, goal);
  }

  std::map<std::string, double> times;
  std::map<std::string, std::map<std::string, benchmark::Counter>> counters;

 private:
  // The name without the run's settings, which say nothing about what is compared.
  static std::string shown(std::string name) {
    for (const char* tail : {"/manual_time", "/real_time"}) {
      if (name.ends_with(tail)) name.resize(name.size() - std::string(tail).size());
    }
    if (auto at = name.find("/iterations:"); at != std::string::npos) {
      auto end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }
};

}  // namespace bench
