// A started engine with its real input threads and no simulator: CPU time and thread wake-ups
// per second while it sits idle, with no device and with one SDL joystick plugged in and still
// (a virtual one, attached in this process before the engine starts).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/scratch_folder.hpp"
#include "engine/startup/start.hpp"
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

// Wake-ups per second of the whole process over `span`, the measuring thread's own left out.
double wakeups_per_second(std::chrono::milliseconds span) {
  const auto before = testing_support::process_context_switches();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(testing_support::process_context_switches() - before - 1) / wall;
}

// Start-up ends, and a device that was found stops being polled at the input cadence, within a
// few seconds: settled once the rate of one half second is no longer falling. False when it
// still falls after 20 s.
bool settles() {
  double previous = wakeups_per_second(500ms);
  for (int i = 0; i < 40; ++i) {
    const double now = wakeups_per_second(500ms);
    if (previous - now <= std::max(10.0, 0.2 * previous)) return true;
    previous = now;
  }
  return false;
}

// A flight stick of SDL's virtual driver, for as long as it lives.
class VirtualStick {
 public:
  VirtualStick() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
      error_ = SDL_GetError();
      return;
    }
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = 3;
    d.nbuttons = 8;
    d.nhats = 1;
    d.name = "Idle Stick";
    index_ = SDL_JoystickAttachVirtualEx(&d);
    if (index_ < 0) error_ = SDL_GetError();
  }
  ~VirtualStick() {
    if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    if (error_.empty() || index_ >= 0) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    SDL_Quit();
  }
  VirtualStick(const VirtualStick&) = delete;
  VirtualStick& operator=(const VirtualStick&) = delete;
  const std::string& error() const { return error_; }

 private:
  int index_ = -1;
  std::string error_;
};

void BM_IdleEngine(benchmark::State& state) {
  const bool with_device = state.range(0) > 0;
  // A home of its own, so that nothing of the user's is read or written.
  const auto home = bench::scratch_folder("engine_idle");
  ::setenv("HOME", home->path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  std::unique_ptr<VirtualStick> stick;
  if (with_device) {
    stick = std::make_unique<VirtualStick>();
    if (!stick->error().empty()) {
      state.SkipWithError(("no SDL virtual joystick: " + stick->error()).c_str());
      return;
    }
  }
  {
    auto rt = runtime::Runtime::create(2).value();
    auto env = engine::startup::EngineEnvironment::with_platform(
        std::make_shared<platform::fake::FakeKeyInjector>(),
        std::make_shared<platform::fake::FakeWindowSystem>());
    auto store = std::make_shared<engine::core::log_store::LogStore>();
    auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Warn));
    auto started =
        rt->spawn(engine::startup::engine_start(*rt, store, slot, std::move(env))).wait_for(20s);
    if (!started || !*started) {
      state.SkipWithError("engine did not start");
      return;
    }
    auto engine = std::move(*started).value();
    if (with_device) {
      bool listed = false;
      for (int i = 0; i < 500 && !listed; ++i) {
        auto sdl = engine->input.input_services.find("sdl-input");
        listed = sdl && !sdl->list_devices().empty();
        if (!listed) std::this_thread::sleep_for(10ms);
      }
      if (!listed) {
        state.SkipWithError("the SDL thread did not open the virtual joystick");
        return;
      }
    }
    if (!settles()) {
      state.SkipWithError("the engine did not settle within 20 s");
      return;
    }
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
  stick.reset();
}
BENCHMARK(BM_IdleEngine)
    ->ArgName("devices")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
