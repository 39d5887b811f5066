// The game session store on a data folder of 200 sessions with 5 profiles each: opening it (the
// stock sessions and profiles checked, then the load: scan, read, check and order every file,
// write library.json), the load alone, one profile update (write one file, then the reload of
// everything that every change makes), and as the floor the same files read with the bare codec
// (read and parse, nothing checked, ordered or written). Then a folder holding the stock
// sessions alone, as a first start leaves it: opening it beside the floor that reads and parses
// its 20 files bare. Allocations per iteration are counted ("allocs").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/allocation_count.hpp"
#include "bench/scratch_folder.hpp"
#include "common/atomic_file.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/store.hpp"

namespace {

using namespace game_sessions;
namespace fs = std::filesystem;

constexpr int kSessions = 200;
constexpr int kProfilesPerSession = 5;
constexpr int kControlsPerProfile = 24;

using bench_support::AllocationCounter;

GameSession session_at(int i) {
  GameSession s;
  s.id = common::Uuid::new_v4();
  s.kind = GameSessionKind::Run8;
  s.display_name = "Run 8 set-up " + std::to_string(i);
  s.window_match = WindowMatchRule{"Run8", "Run8.exe"};
  s.capabilities = {true, false, EndpointCatalogKind::Run8Udp, DashboardProvider::Run8Monitor};
  s.dashboard_provider = DashboardProvider::Run8Monitor;
  s.output_backend = OutputBackend::Run8Udp;
  s.created_at = s.modified_at = common::now_utc();
  return s;
}

// Buttons with a key chord and an endpoint, axes with increase and decrease chords, a blueprint
// and bindings of about the size the stock profiles carry.
GameProfile profile_of(const GameSession& session, int j) {
  GameProfile p;
  p.id = common::Uuid::new_v4();
  p.session_id = session.id;
  p.name = "Profile " + std::to_string(j);
  nlohmann::json sections = nlohmann::json::array();
  for (int c = 0; c < kControlsPerProfile; ++c) {
    GameProfileControl control;
    control.id = "control_" + std::to_string(c);
    control.name = "Control " + std::to_string(c);
    control.endpoint = std::to_string(1 + c % 16);
    if (c % 3 == 0) {
      control.control_type = GameProfileControlType::Axis;
      AxisKeys keys;
      keys.increase = KeyChord{{KeyCode::ShiftLeft}, KeyCode::KeyA};
      keys.decrease = KeyChord{{}, KeyCode::KeyD};
      control.keys = keys;
    } else {
      control.key = KeyChord{{KeyCode::ControlLeft}, KeyCode::Space};
    }
    sections.push_back(
        {{"id", control.id}, {"label", control.name}, {"endpoint", *control.endpoint}});
    p.controls.push_back(std::move(control));
  }
  p.mapping_blueprint = nlohmann::json{{"sections", std::move(sections)}};
  p.bindings = nlohmann::json::array();
  for (int b = 0; b < 8; ++b) p.bindings.push_back({{"control", "control_" + std::to_string(b)}});
  p.created_at = p.modified_at = common::now_utc();
  return p;
}

struct Folder {
  fs::path root;
  std::vector<fs::path> session_files;
  std::vector<fs::path> profile_files;
  common::Uuid session_id;  // of the first session
  GameProfile profile;      // its first profile
};

// A scratch folder of this run's own, made on first use, for the sessions roots below.
const testing_support::TempDir& scratch() {
  static const auto dir = bench::scratch_folder("game_sessions");
  return *dir;
}

const Folder& folder() {
  static const Folder f = [] {
    Folder out;
    out.root = scratch() / "sessions";
    for (int i = 0; i < kSessions; ++i) {
      const GameSession session = session_at(i);
      const fs::path dir = out.root / ("session_" + std::to_string(i));
      out.session_files.push_back(dir / "session.yaml");
      if (!write_session_yaml(out.session_files.back(), session)) std::abort();
      for (int j = 0; j < kProfilesPerSession; ++j) {
        const GameProfile profile = profile_of(session, j);
        out.profile_files.push_back(dir / "profiles" / ("profile_" + std::to_string(j) + ".yaml"));
        if (!write_profile_yaml(out.profile_files.back(), profile)) std::abort();
        if (i == 0 && j == 0) {
          out.session_id = session.id;
          out.profile = profile;
        }
      }
    }
    return out;
  }();
  return f;
}

void set_files(benchmark::State& state) {
  state.counters["files"] = static_cast<double>(kSessions * (1 + kProfilesPerSession));
}

// One opening of the store at `root` per iteration.
void open_each_iteration(benchmark::State& state, const fs::path& root) {
  for (auto _ : state) {
    auto store = open_store(root);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
}

// Start-up: the stock sessions and profiles checked (written on the first run), then the load.
void BM_OpenStore(benchmark::State& state) {
  const Folder& f = folder();
  if (!open_store(f.root)) state.SkipWithError("open failed");
  AllocationCounter allocs(state);
  open_each_iteration(state, f.root);
  set_files(state);
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

// The load alone, as every change ends.
void BM_LoadLibrary(benchmark::State& state) {
  const Folder& f = folder();
  AllocationCounter allocs(state);
  for (auto _ : state) {
    auto store = empty_store(f.root);
    if (!load_library(*store)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(store);
  }
  set_files(state);
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

void BM_UpdateOneProfile(benchmark::State& state) {
  const Folder& f = folder();
  auto store = empty_store(f.root);
  if (!load_library(*store)) state.SkipWithError("load failed");
  GameProfile edited = f.profile;
  int n = 0;
  AllocationCounter allocs(state);
  for (auto _ : state) {
    edited.name = n++ % 2 ? "Profile 0" : "Profile 0 edited";
    if (!save_profile(*store, f.session_id, f.profile.id, edited)) {
      state.SkipWithError("update failed");
    }
  }
  set_files(state);
}
BENCHMARK(BM_UpdateOneProfile)->Unit(benchmark::kMillisecond);

// The floor: each file read and parsed with the bare codec once.
void read_bare(benchmark::State& state, const std::vector<fs::path>& session_files,
               const std::vector<fs::path>& profile_files) {
  for (const auto& path : session_files) {
    auto text = common::read_file(path);
    auto session = parse_session_yaml(text ? *text : std::string());
    if (!session) state.SkipWithError("session read failed");
    benchmark::DoNotOptimize(session);
  }
  for (const auto& path : profile_files) {
    auto text = common::read_file(path);
    auto profile = parse_profile_yaml(text ? *text : std::string());
    if (!profile) state.SkipWithError("profile read failed");
    benchmark::DoNotOptimize(profile);
  }
}

void BM_BareCodecRead(benchmark::State& state) {
  const Folder& f = folder();
  AllocationCounter allocs(state);
  for (auto _ : state) read_bare(state, f.session_files, f.profile_files);
  set_files(state);
}
BENCHMARK(BM_BareCodecRead)->Unit(benchmark::kMillisecond);

// A sessions root holding only what the first open wrote: the seven stock sessions and their
// thirteen profiles.
struct StockFolder {
  fs::path root;
  std::vector<fs::path> session_files;
  std::vector<fs::path> profile_files;
};

const StockFolder& stock_folder() {
  static const StockFolder f = [] {
    StockFolder out;
    out.root = scratch() / "stock-sessions";
    if (!open_store(out.root)) std::abort();
    for (const auto& entry : fs::recursive_directory_iterator(out.root)) {
      if (entry.path().extension() != ".yaml") continue;
      auto& list =
          entry.path().filename() == "session.yaml" ? out.session_files : out.profile_files;
      list.push_back(entry.path());
    }
    return out;
  }();
  return f;
}

void set_stock_files(benchmark::State& state) {
  const StockFolder& f = stock_folder();
  state.counters["files"] = static_cast<double>(f.session_files.size() + f.profile_files.size());
}

// Every start after the first: the stock files checked against the tables, then the load.
void BM_OpenStockStore(benchmark::State& state) {
  const StockFolder& f = stock_folder();
  AllocationCounter allocs(state);
  open_each_iteration(state, f.root);
  set_stock_files(state);
}
BENCHMARK(BM_OpenStockStore)->Unit(benchmark::kMillisecond);

// The floor: the same files read and parsed once each.
void BM_BareReadStockFiles(benchmark::State& state) {
  const StockFolder& f = stock_folder();
  AllocationCounter allocs(state);
  for (auto _ : state) read_bare(state, f.session_files, f.profile_files);
  set_stock_files(state);
}
BENCHMARK(BM_BareReadStockFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
