// One event through the broadcast channel (send, then try_recv on one receiver, one thread),
// beside a plain std::mutex + std::deque queue doing push + pop as the baseline. And a free
// asynchronous lock taken and released inside a task, beside a std::mutex doing the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace {

// Shaped like a bus event: a small tag and a payload held out of line.
struct Event {
  std::uint32_t kind = 0;
  std::shared_ptr<const std::string> payload;
};

void BM_BroadcastSendRecv(benchmark::State& state) {
  auto [tx, rx] = runtime::broadcast::channel<Event>(256);
  const Event event{7, std::make_shared<const std::string>("telemetry")};
  for (auto _ : state) {
    (void)tx.send(event);
    auto r = rx.try_recv();
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastSendRecv);

void BM_MutexDequePushPop(benchmark::State& state) {
  std::mutex mu;
  std::deque<Event> queue;
  const Event event{7, std::make_shared<const std::string>("telemetry")};
  for (auto _ : state) {
    {
      std::lock_guard lock(mu);
      queue.push_back(event);
    }
    Event out;
    {
      std::lock_guard lock(mu);
      out = std::move(queue.front());
      queue.pop_front();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexDequePushPop);

constexpr int kLocksPerTask = 10'000;

runtime::Task<void> take_free_mutex(runtime::Mutex& m, int n) {
  for (int i = 0; i < n; ++i) {
    auto guard = co_await m.lock();
    benchmark::DoNotOptimize(&guard);
  }
}

runtime::Task<void> take_free_read(runtime::RwLock& l, int n) {
  for (int i = 0; i < n; ++i) {
    auto guard = co_await l.read();
    benchmark::DoNotOptimize(&guard);
  }
}

runtime::Task<void> take_std_mutex(std::mutex& m, int n) {
  for (int i = 0; i < n; ++i) {
    std::lock_guard guard(m);
    benchmark::DoNotOptimize(&guard);
  }
  co_return;
}

// Each iteration one task taking the lock kLocksPerTask times; the counter is per lock.
template <class Lock, class Body>
void run_locks(benchmark::State& state, Body body) {
  auto rt = runtime::Runtime::create(1).value();
  Lock lock;
  for (auto _ : state) {
    if (!rt->spawn(body(lock, kLocksPerTask)).wait()) {
      state.SkipWithError("task did not finish");
      break;
    }
  }
  // Seconds per lock, over real time: the task runs on the runtime's worker.
  state.counters["per_lock"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLocksPerTask,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FreeAsyncMutex(benchmark::State& state) {
  run_locks<runtime::Mutex>(state, take_free_mutex);
}
void BM_FreeAsyncRead(benchmark::State& state) {
  run_locks<runtime::RwLock>(state, take_free_read);
}
void BM_StdMutexInATask(benchmark::State& state) { run_locks<std::mutex>(state, take_std_mutex); }
BENCHMARK(BM_FreeAsyncMutex)->UseRealTime();
BENCHMARK(BM_FreeAsyncRead)->UseRealTime();
BENCHMARK(BM_StdMutexInATask)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
