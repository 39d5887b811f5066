// The stores of engine start-up over a data folder as a start leaves it: the calibrations, the
// profile library (its stock profiles checked, the index reconciled with the files), the game
// session library (the stock sessions and profiles checked, then loaded), the game files and the
// curve presets, followed by the start-up pick of a hardware layout (each profile loaded to see
// whether it has bindings). The floor reads every file of the folder once and parses it in the
// plainest way: libyaml's events for YAML, nlohmann's parse for JSON. The whole of engine_start
// over a home seeded the same way stands beside the same floor. Then a first start, in a folder
// emptied each time, beside the floor that writes the same files' bytes.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/factor_reporter.hpp"
#include "bench/scratch_folder.hpp"
#include "common/atomic_file.hpp"
#include "engine/startup/builders.hpp"
#include "engine/startup/start.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "profiles/library.hpp"

namespace {

namespace fs = std::filesystem;

void open_stores(benchmark::State& state, const fs::path& base) {
  auto stores = engine::startup::stores(base, engine::settings::Settings{});
  if (!stores.profile_library || !stores.game_session_library) state.SkipWithError("no stores");
  benchmark::DoNotOptimize(engine::startup::startup_layout_choice(*stores.profile_library));
  benchmark::DoNotOptimize(stores);
}

struct File {
  fs::path relative;
  std::string bytes;
};

std::unique_ptr<testing_support::TempDir> scratch() {
  return bench::scratch_folder("engine_start");
}

// A folder after its first two starts, with the files it holds.
struct Seeded {
  fs::path base;
  std::vector<File> files;
};

// The scratch folder of the seeded one, made on first use; main removes it, or keeps it when
// KEEP_SEEDED is set.
std::unique_ptr<testing_support::TempDir> seeded_scratch;

const Seeded& seeded() {
  static const Seeded s = [] {
    seeded_scratch = scratch();
    Seeded out;
    out.base = *seeded_scratch / "data";
    // The second start completes what the first wrote (the stock profiles' blueprints are
    // synced with their controls); from the third on, a start finds its files as it leaves them.
    for (int start = 0; start < 2; ++start) {
      auto stores = engine::startup::stores(out.base, engine::settings::Settings{});
      benchmark::DoNotOptimize(engine::startup::startup_layout_choice(*stores.profile_library));
    }
    for (const auto& entry : fs::recursive_directory_iterator(out.base)) {
      if (!entry.is_regular_file()) continue;
      auto text = common::read_file(entry.path());
      if (!text) std::abort();
      out.files.push_back({fs::relative(entry.path(), out.base), std::move(*text)});
    }
    return out;
  }();
  return s;
}

bool libyaml_events(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  bool ok = true;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      ok = false;
      break;
    }
    const bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return ok;
}

void set_files(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(seeded().files.size());
}

// Every start after the second.
void BM_StartStores(benchmark::State& state) {
  const Seeded& s = seeded();
  for (auto _ : state) open_stores(state, s.base);
  set_files(state);
}
BENCHMARK(BM_StartStores)->Unit(benchmark::kMillisecond);

void BM_ReadAndParseFiles(benchmark::State& state) {
  const Seeded& s = seeded();
  for (auto _ : state) {
    for (const File& f : s.files) {
      auto text = common::read_file(s.base / f.relative);
      if (!text) state.SkipWithError("read failed");
      const auto ext = f.relative.extension();
      if (ext == ".yaml") {
        if (!libyaml_events(*text)) state.SkipWithError("YAML parse failed");
      } else if (ext == ".json") {
        benchmark::DoNotOptimize(nlohmann::json::parse(*text, nullptr, false));
      }
    }
  }
  set_files(state);
}
BENCHMARK(BM_ReadAndParseFiles)->Unit(benchmark::kMillisecond);

// The whole of engine_start as the program runs it, on a runtime of its own, with the fake key
// injector and window system and no input device threads, over a home that two starts have
// seeded: the process's CPU time, the workers' included.
void BM_EngineStart(benchmark::State& state) {
  const auto home = scratch();
  ::setenv("HOME", home->path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  auto start = [&]() -> bool {
    auto rt = runtime::Runtime::create(2).value();
    engine::startup::EngineEnvironment env;
    env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
    env.windows = std::make_shared<platform::fake::FakeWindowSystem>();
    auto store = std::make_shared<engine::core::log_store::LogStore>();
    auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Warn));
    auto started = rt->spawn(engine::startup::engine_start(*rt, store, slot, std::move(env)))
                       .wait_for(std::chrono::seconds(20));
    return started && *started;
  };
  for (int seeding = 0; seeding < 2; ++seeding) {
    if (!start()) state.SkipWithError("engine did not start");
  }
  for (auto _ : state) {
    if (!start()) state.SkipWithError("engine did not start");
  }
}
BENCHMARK(BM_EngineStart)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A first start: every stock file written, then read as the start reads it.
void BM_FirstStartStores(benchmark::State& state) {
  const auto dir = scratch();
  const fs::path base = *dir / "data";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(base);
    state.ResumeTiming();
    open_stores(state, base);
  }
  set_files(state);
}
BENCHMARK(BM_FirstStartStores)->Unit(benchmark::kMillisecond);

void BM_WriteFiles(benchmark::State& state) {
  const Seeded& s = seeded();
  const auto dir = scratch();
  const fs::path base = *dir / "data";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(base);
    state.ResumeTiming();
    for (const File& f : s.files) {
      const fs::path path = base / f.relative;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << f.bytes;
    }
  }
  set_files(state);
}
BENCHMARK(BM_WriteFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::FactorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_factor("BM_StartStores", "BM_ReadAndParseFiles");
  reporter.print_factor("BM_EngineStart/process_time/real_time", "BM_ReadAndParseFiles");
  reporter.print_factor("BM_FirstStartStores", "BM_WriteFiles");
  benchmark::Shutdown();
  if (seeded_scratch && std::getenv("KEEP_SEEDED")) {
    const fs::path kept = seeded_scratch->keep();
    std::fprintf(stderr, "engine_start: KEEP_SEEDED: the seeded data folder is kept: %s\n",
                 (kept / "data").c_str());
  }
  seeded_scratch.reset();
  return 0;
}
