/*
 * Runs engine start-up from the log filter to the finished handle. engine_start calls the builders
 * in order, since later ones take the results of earlier ones, then moves the parts into one
 * shared Engine and starts the health task on it. The game monitor runs beside this as a detached
 * task that waits for the window tracker's notices and publishes each cycle's events on the bus.
 */
#include "engine/startup/start.hpp"

#include <cstdio>

#include "engine/core/companion_ui_state.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/settings/data_folders.hpp"
#include "engine/startup/builders.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/sender.hpp"
#include "input_raildriver/raildriver.hpp"
#include "input_sdl/sdl_input.hpp"
#include "logging/settings_filter.hpp"
#include "runtime/notify.hpp"
#include "tsw_client/watchdog.hpp"

namespace engine::startup {
EngineEnvironment EngineEnvironment::with_platform(
    std::shared_ptr<platform::KeyInjector> key_injector,
    std::shared_ptr<platform::WindowSystem> windows) {
  EngineEnvironment env;
  env.key_injector = std::move(key_injector);
  env.windows = std::move(windows);
  // Each back end wraps its thread's spawn function and turns a failure into its own core::Error,
  // so the two can be told apart.
  env.input_backends = {
      sdl_input_backend([]() -> common::Result<input_events::InputService, core::Error> {
        auto r = input_sdl::spawn_input_thread();
        if (!r) return common::unexpected(core::Error::input_spawn_failed(r.error().reason));
        return std::move(r).value();
      }),
      raildriver_input_backend([]() -> common::Result<input_events::InputService, core::Error> {
        auto r = input_raildriver::spawn_input_thread();
        if (!r) return common::unexpected(core::Error::raildriver_spawn_failed(r.error().reason));
        return std::move(r).value();
      })};
  return env;
}

// `changes` is held by reference for as long as the coroutine lives, so the list must outlive the
// task.
runtime::Task<void> runtime_game_monitor(RuntimeGameMonitor monitor, core::EventBus bus,
                                         input_keyboard::sender::ListenerList& changes) {
  // The tracker's value changes only in its passes, which say so: a cycle per change instead
  // of one a second publishes the same events sooner and leaves the workers asleep meanwhile.
  auto changed = std::make_shared<runtime::Notify>();
  // Ties the listener to the coroutine frame: destroying the frame removes it from the list. The
  // callback holds its own shared pointer to `changed`, so it does not depend on the frame for it.
  struct Listening {
    input_keyboard::sender::ListenerList& list;
    std::uint64_t id;
    ~Listening() { list.remove(id); }
  } listening{changes, changes.add([changed] { changed->notify_one(); })};
  // The listener is registered before the first cycle, so a change during that cycle already
  // reaches `changed`.
  for (;;) {
    for (auto& event : monitor.cycle()) (void)bus.send(std::move(event));
    co_await changed->notified();
  }
}

void spawn_runtime_game_monitor(runtime::Runtime& rt,
                                std::shared_ptr<game_sessions::GameSessionStore> library,
                                core::EventBus bus) {
  RuntimeGameMonitor monitor(
      [] {
        return games::detected_of_code(
            input_keyboard::sender::detected_game().load(std::memory_order_acquire));
      },
      [library]() -> std::vector<DetectableSession> {
        std::vector<DetectableSession> sessions;
        if (!library) return sessions;
        for (const auto& summary : game_sessions::list_sessions(*library)) {
          const auto& s = summary.session;
          sessions.push_back({s.id, std::string(game_sessions::name_of(s.kind)), s.display_name});
        }
        return sessions;
      },
      [] {
        auto& detection = input_keyboard::sender::game_detection();
        auto custom = detection.custom_window_match();
        // Braced initialisers are evaluated left to right, and only the name is moved out of
        // `custom`.
        return FoundGames{detection.found_games.load(), custom.session, std::move(custom.name),
                          detection.found_sessions()};
      });
  // The tracker looks for every custom session's window, launched or not, as the library has it.
  if (library) {
    auto follow = [](const game_sessions::GameSessionLibrary& sessions) {
      input_keyboard::sender::game_detection().set_session_window_rules(
          session_runtime::session_window_rules(sessions));
    };
    // The hook applies the window rules when the library is replaced later; the read applies them
    // once for the sessions already there.
    library->set_replaced_hook(follow);
    library->read_library(follow);
  }
  (void)rt.spawn(runtime_game_monitor(std::move(monitor), std::move(bus),
                                      input_keyboard::sender::game_detection().game_changes));
}

// GCC 12 takes Asio's aligned frame allocator, once inlined into this coroutine, for a
// mismatched new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<common::Result<std::shared_ptr<Engine>, core::Error>> engine_start(
    runtime::Runtime& rt, std::shared_ptr<core::log_store::LogStore> log_store,
    std::shared_ptr<logging::FilterSlot> log_filter, EngineEnvironment environment) {
  // Before anything is logged that a phone may read.
  settings::mark_user_folders();
  EngineBasics basics = startup::basics(rt, std::move(log_store), std::move(log_filter));
  settings::Settings config = startup::load_settings();
  auto link = co_await startup::tsw_link(rt, config);
  // The only early return: it comes before this function opens the stores, builds the input road
  // or spawns its tasks.
  if (!link) co_return common::unexpected(std::move(link).error());
  // Kept in a local because both the stores and, further down, the crash folder are placed from
  // it.
  const std::filesystem::path base = startup::store_folder();
  // Takes over `config`, so tsw_link, which also needs the settings, has to run earlier.
  Stores stores = startup::stores(base, std::move(config));
  InputRoad input = co_await startup::input_road(rt, environment, stores, *link);
  spawn_runtime_game_monitor(rt, stores.game_session_library, basics.event_tx);
  DeviceMonitor monitor = startup::device_monitor();
  // Needs the parts by reference while they are still locals; the Engine constructor call below
  // moves them away.
  TaskSlots tasks = startup::task_slots(rt, basics, *link, stores, input, monitor);
  Telemetry telemetry = co_await startup::telemetry(stores);

  auto engine = std::make_shared<Engine>(
      std::move(basics), std::move(link).value(), std::move(stores), std::move(input),
      std::move(monitor), std::move(telemetry), startup::sessions(), std::move(tasks));
  engine->shell_links.companion_ui_state = core::make_async_lock<core::CompanionUiState>();
  engine->basics.crash_reports_dir = startup::crash_folder(base);
  // Goes through the engine's members because the locals `basics` and `link` have been moved from.
  startup::start_health(rt, engine->basics, engine->tsw_link, environment);
  co_return engine;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

logging::Filter startup_log_filter(const logging::Filter::Note& note) {
  // A filter from the environment wins, and settings.json is then not loaded here.
  if (auto from_env = logging::filter_from_env(note)) return std::move(*from_env);
  // This is the settings module's loader, not the one in this namespace, so refused fields are not
  // defaulted here. engine_start loads the settings again for itself.
  return logging::filter_from_setting(settings::load_settings().logging.level, note);
}

logging::Filter startup_log_filter() {
  // The logging stack is not installed yet: notes go to standard error.
  return startup_log_filter([](std::string_view line) {
    // A string_view need not end in a null character, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
}

}  // namespace engine::startup
