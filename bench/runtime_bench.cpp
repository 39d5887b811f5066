// One event through the broadcast channel (send, then try_recv on one receiver, one thread),
// beside a plain std::mutex + std::deque queue doing push + pop as the baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/broadcast.hpp"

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

}  // namespace

BENCHMARK_MAIN();
