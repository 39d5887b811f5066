// What a command's trip through the real shell bridge costs: the started kestrelink under
// Xvfb answers `list_game_sessions` and `get_active_game_session` to its own page (the page's
// invoke, its post to the app scheme, the command table, the worker, the answer back on the
// page's stream), timed inside the page; beside it the same engine operation called directly on
// an engine started in-process, with the hop onto its runtime and back. Read `ratio_to_direct`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "app/tests/engine_fixture.hpp"
#include "app/tests/real_program.hpp"
#include "engine/commands/game/sessions.hpp"

namespace {

constexpr int kCallsPerBatch = 50;

// Mean of one direct call, per command, measured before the program runs.
std::map<std::string, double>& direct_mean_us() {
  static std::map<std::string, double> means;
  return means;
}

runtime::Task<engine::commands::Answer> run_direct(const std::string& command,
                                                   const engine::Engine& engine) {
  if (command == "list_game_sessions") return engine::commands::game::list_game_sessions(engine);
  return engine::commands::game::get_active_game_session(engine);
}

void BM_Direct(benchmark::State& state, const std::string& command) {
  app_test::TempHome home;
  auto rt = runtime::Runtime::create(2).value();
  auto engine = app_test::start_engine(*rt);
  if (!engine) {
    state.SkipWithError("the engine did not start");
    return;
  }
  double total_us = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = rt->spawn(run_direct(command, *engine)).wait_for(std::chrono::seconds(5));
    const auto t1 = std::chrono::steady_clock::now();
    if (!answer || !*answer) {
      state.SkipWithError("the direct call failed");
      return;
    }
    benchmark::DoNotOptimize(answer);
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    state.SetIterationTime(us / 1e6);
    total_us += us;
    ++calls;
  }
  if (calls > 0) direct_mean_us()[command] = total_us / static_cast<double>(calls);
}

// One real program for every shell figure: starting it costs seconds.
app_e2e::RealProgram* program(std::string* why) {
  static std::unique_ptr<app_e2e::RealProgram> started = app_e2e::RealProgram::start(why);
  return started.get();
}

void BM_ShellBridge(benchmark::State& state, const std::string& command) {
  std::string why;
  auto* p = program(&why);
  if (!p) {
    state.SkipWithError(why.empty() ? "the program did not start" : why.c_str());
    return;
  }
  // The page runs a batch of sequential calls and gives back their time, so WebDriver's own
  // round trip stays out of the figure.
  const char* script = R"JS(const [cmd, n, done] = arguments;
(async () => {
  const shell = window.__KESTRELINK_SHELL__;
  await shell.invoke(cmd, {});
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await shell.invoke(cmd, {});
  done({ ms: performance.now() - t0 });
})().catch((e) => done({ error: String(e && e.message ? e.message : e) }));)JS";
  double total_us = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    auto batch = p->page().execute_async(script, nlohmann::json::array({command, kCallsPerBatch}));
    if (!batch || !batch->is_object() || !batch->contains("ms")) {
      state.SkipWithError(batch ? batch->dump().c_str() : batch.error().c_str());
      return;
    }
    const double us = (*batch)["ms"].get<double>() * 1000.0 / kCallsPerBatch;
    state.SetIterationTime(us / 1e6);
    total_us += us;
    ++calls;
  }
  if (calls == 0) return;
  const double mean = total_us / static_cast<double>(calls);
  state.counters["mean_us"] = mean;
  if (auto it = direct_mean_us().find(command); it != direct_mean_us().end() && it->second > 0)
    state.counters["ratio_to_direct"] = mean / it->second;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Direct, list_game_sessions, std::string("list_game_sessions"))
    ->UseManualTime()
    ->Iterations(500);
BENCHMARK_CAPTURE(BM_Direct, get_active_game_session, std::string("get_active_game_session"))
    ->UseManualTime()
    ->Iterations(500);
BENCHMARK_CAPTURE(BM_ShellBridge, list_game_sessions, std::string("list_game_sessions"))
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_ShellBridge, get_active_game_session, std::string("get_active_game_session"))
    ->UseManualTime()
    ->Iterations(20);

BENCHMARK_MAIN();
