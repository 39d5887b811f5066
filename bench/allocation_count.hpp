// The allocations of a benchmark's steady state, counted per thread (see
// testing/allocation_count.hpp, which this replaces the global allocation functions with):
// include it in one source file of a benchmark program only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>

#include "testing/allocation_count.hpp"

namespace bench_support {
using testing_support::allocations;

// Sets the "allocs" counter to the allocations per iteration made while it lives.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocations()) {}
  ~AllocationCounter() {
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(1, state_.iterations()));
    state_.counters["allocs"] = static_cast<double>(allocations() - start_) / n;
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& state_;
  std::size_t start_;
};
}  // namespace bench_support
