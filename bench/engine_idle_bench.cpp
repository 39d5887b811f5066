// A started engine with its real input threads and no device or simulator: CPU time and
// thread wake-ups per second while it sits idle.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "engine/engine.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/thread_wakeups.hpp"

namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_IdleEngine(benchmark::State& state) {
  // A home of its own, so that nothing of the user's is read or written.
  auto home =
      std::filesystem::temp_directory_path() / ("kestrelink-idle-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  {
    auto rt = runtime::Runtime::create(2).value();
    auto env = engine::EngineEnvironment::with_platform(
        std::make_shared<platform::fake::FakeKeyInjector>(),
        std::make_shared<platform::fake::FakeWindowSystem>());
    auto store = std::make_shared<engine::log_store::LogStore>();
    auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Warn));
    auto started = rt->spawn(engine::engine_start(*rt, store, slot, std::move(env))).wait_for(20s);
    if (!started || !*started) {
      state.SkipWithError("engine did not start");
      return;
    }
    auto engine = std::move(*started).value();
    std::this_thread::sleep_for(1s);  // past start-up and the first passes
    for (auto _ : state) {
      const auto switches = testing_support::process_context_switches();
      const auto by_name = testing_support::context_switches_by_name();
      const double cpu = cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(3s);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The measuring thread itself wakes once.
      state.counters["wakeups_per_s"] =
          static_cast<double>(testing_support::process_context_switches() - switches - 1) / wall;
      state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu) / wall;
      // Per thread, the runtime's workers together; so that a new source of wake-ups shows
      // where it lives.
      std::map<std::string, double> per_thread;
      for (const auto& [name, after] : testing_support::context_switches_by_name()) {
        auto it = by_name.find(name);
        const std::string group = name.starts_with("rt-worker") ? "rt-workers" : name;
        per_thread[group] += static_cast<double>(after - (it == by_name.end() ? 0 : it->second));
      }
      per_thread.erase("engine_idle_ben");  // the measuring thread
      for (const auto& [name, n] : per_thread) state.counters["per_s:" + name] = n / wall;
    }
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_IdleEngine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
