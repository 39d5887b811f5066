// Counts the calls of global operator new made by the calling thread, so that a benchmark can
// report the allocations of its steady state. It replaces the global allocation functions:
// include it in one source file of a benchmark program only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_support {
inline thread_local std::size_t t_allocations = 0;
// Out of line so that the compiler does not pair an inlined operator new with free().
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }
inline std::size_t allocations() noexcept { return t_allocations; }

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

void* operator new(std::size_t size) {
  ++bench_support::t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { bench_support::release(p); }
void operator delete[](void* p) noexcept { bench_support::release(p); }
void operator delete(void* p, std::size_t) noexcept { bench_support::release(p); }
void operator delete[](void* p, std::size_t) noexcept { bench_support::release(p); }
