#include "engine/engine.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <cstdlib>

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "companion/server.hpp"
#include "dispatcher/direct_writer.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/event_bridges.hpp"
#include "engine/bridge_tasks/library_bridge.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "engine/commands/output/mapper_refresh.hpp"
#include "engine/companion_ui_state.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dashboard_feed/spawn.hpp"
#include "engine/dashboard_values.hpp"
#include "engine/devices.hpp"
#include "engine/dmi/metadata.hpp"
#include "engine/dmi/runtime_slot.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/live_weather_status.hpp"
#include "engine/runtime_game_monitor.hpp"
#include "engine/session_runtime/status.hpp"
#include "engine/settings/data_folders.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "input_raildriver/raildriver.hpp"
#include "input_sdl/sdl_input.hpp"
#include "logging/settings_filter.hpp"
#include "mapper/curve_presets.hpp"
#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"
#include "profiles/game/stock.hpp"
#include "profiles/library.hpp"
#include "runtime/notify.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "engine";

// The folder the stores live under: the configuration folder, else a private folder of this
// user (never a shared one in the temporary folder, where others could plant files).
fs::path base_folder() {
  if (auto dir = settings::config_dir()) return *dir;
  auto dir = settings::fallback_dir();
  LOG_WARN(kTarget, "no usable home folder; keeping the program's files in a private folder",
           {{"path", dir.string()}});
  return dir;
}

// The data folders resolve all or none: without a crash folder the stores' base holds it.
fs::path crash_folder(const fs::path& base) {
  if (auto dir = settings::crashes_dir()) return *dir;
  return base / "crashes";
}

ComponentError component_error(const tsw_client::TswError& e) { return {e.message(), e.debug()}; }

RuntimeGame runtime_game_from_tracker(std::uint8_t code) {
  static constexpr RuntimeGame kAll[] = {RuntimeGame::Unknown,
                                         RuntimeGame::None,
                                         RuntimeGame::Tsw6,
                                         RuntimeGame::RunningTrain,
                                         RuntimeGame::Simrail,
                                         RuntimeGame::DerailValley,
                                         RuntimeGame::TrainSimulatorClassic,
                                         RuntimeGame::Run8,
                                         RuntimeGame::OpenRails,
                                         RuntimeGame::Custom,
                                         RuntimeGame::Multiple};
  const auto name = input_keyboard::sender::detected_game_name(code);
  for (auto g : kAll)
    if (runtime_game_name(g) == name) return g;
  return RuntimeGame::Unknown;
}

// The current client's mean round-trip time, read through the handle's lock each time, so
// that a client replaced by a settings update is the one reported.
RttReader current_client_rtt(AsyncLock<std::shared_ptr<tsw_client::TswClient>> slot) {
  return [slot]() -> runtime::Task<std::uint32_t> {
    std::shared_ptr<tsw_client::TswClient> client;
    {
      auto guard = co_await slot->lock.read();
      client = slot->value;
    }
    co_return client ? client->average_rtt_ms() : 0;
  };
}

void restore_active_hardware_layout(profiles::library::ProfileLibrary& library) {
  if (library.get_active_hardware_layout_id()) return;
  std::optional<common::Uuid> chosen;
  if (auto active = library.get_active_profile_id(); active && usable_layout(library, *active)) {
    chosen = active;
  } else if (auto fallback = library.get_default_profile_id();
             fallback && usable_layout(library, *fallback)) {
    chosen = fallback;
  } else {
    chosen = pick_startup_layout(library);
  }
  if (!chosen) return;
  const std::string id = chosen->to_string();
  if (auto set = library.set_active_hardware_layout(*chosen)) {
    LOG_INFO("mapper", "restored active hardware layout at startup", {{"layout_id", id}});
  } else {
    LOG_WARN("mapper", "failed to restore active hardware layout at startup",
             {{"layout_id", id}, {"error", set.error().to_string()}});
  }
}

}  // namespace

EngineEnvironment EngineEnvironment::with_platform(
    std::shared_ptr<platform::KeyInjector> key_injector,
    std::shared_ptr<platform::WindowSystem> windows) {
  EngineEnvironment env;
  env.key_injector = std::move(key_injector);
  env.windows = std::move(windows);
  env.start_sdl_input = []() -> common::Result<input_events::InputService, Error> {
    auto r = input_sdl::spawn_input_thread();
    if (!r) return common::unexpected(Error::input_spawn_failed(r.error().reason));
    return std::move(r).value();
  };
  env.start_raildriver_input = []() -> common::Result<input_events::InputService, Error> {
    auto r = input_raildriver::spawn_input_thread();
    if (!r) return common::unexpected(Error::raildriver_spawn_failed(r.error().reason));
    return std::move(r).value();
  };
  return env;
}

tsw_client::TswConfig tsw_config_from(const settings::Tsw6Config& tsw6, std::string api_key) {
  tsw_client::TswConfig config;
  config.host = tsw6.host;
  config.port = tsw6.port;
  // A larger time-out than the client can hold waits as long as it can, not a wrapped time.
  config.timeout_ms = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(tsw6.request_timeout_ms, std::numeric_limits<std::uint32_t>::max()));
  config.api_key = std::move(api_key);
  return config;
}

std::string read_api_key(const settings::Tsw6Config& tsw6) {
  auto key = tsw6.api_key_path_override ? tsw_client::read_api_key_file(*tsw6.api_key_path_override)
                                        : settings::read_tsw6_api_key();
  if (key) return std::move(key).value();
  // The error names the file and why, never the key.
  const std::string error = key.error().message();
  if (key.error().kind() == tsw_client::TswErrorKind::ApiKeyMissing) {
    LOG_INFO(kTarget, "Train Sim World API key file not found; connecting without a key",
             {{"error", error}});
  } else {
    LOG_WARN(kTarget, "Train Sim World API key file could not be read; connecting without a key",
             {{"error", error}});
  }
  return {};
}

runtime::Task<void> runtime_game_monitor(RuntimeGameMonitor monitor, EventBus bus,
                                         input_keyboard::sender::ListenerList& changes) {
  // The tracker's value changes only in its passes, which say so: a cycle per change instead
  // of one a second publishes the same events sooner and leaves the workers asleep meanwhile.
  auto changed = std::make_shared<runtime::Notify>();
  struct Listening {
    input_keyboard::sender::ListenerList& list;
    std::uint64_t id;
    ~Listening() { list.remove(id); }
  } listening{changes, changes.add([changed] { changed->notify_one(); })};
  for (;;) {
    for (auto& event : monitor.cycle()) (void)bus.send(std::move(event));
    co_await changed->notified();
  }
}

void spawn_runtime_game_monitor(runtime::Runtime& rt,
                                std::shared_ptr<game_sessions::GameSessionStore> library,
                                EventBus bus) {
  RuntimeGameMonitor monitor(
      [] {
        return runtime_game_from_tracker(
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
      });
  (void)rt.spawn(runtime_game_monitor(std::move(monitor), std::move(bus),
                                      input_keyboard::sender::game_detection().game_changes));
}

// GCC 12 takes Asio's aligned frame allocator, once inlined into this large coroutine, for a
// mismatched new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<common::Result<std::shared_ptr<Engine>, Error>> engine_start(
    runtime::Runtime& rt, std::shared_ptr<log_store::LogStore> log_store,
    std::shared_ptr<logging::FilterSlot> log_filter, EngineEnvironment environment) {
  // 1. The event bus; its first receiver is dropped at once.
  EventBus bus = EventBus::create(kEventBusCapacity);
  // 2. The start instant.
  const auto started_at = std::chrono::steady_clock::now();

  // 3. Capability gates.
  const CapabilityGates gates = read_capability_gates();
  LOG_INFO(kTarget, "runtime capability gates loaded",
           {{"explicit_sessions", gates.explicit_sessions},
            {"slim_dashboard_snapshots", gates.slim_dashboard_snapshots},
            {"controller_designer_rules", gates.controller_designer_rules}});

  // 4. Data folders.
  if (auto layout = settings::data_layout(); !layout) {
    LOG_ERROR(kTarget, "Directory creation failed (" + layout.error().text() +
                           "); running in read-only mode");
  }

  // 5. Settings.
  settings::Settings config = settings::load_settings();

  // 6. Simulator host: an empty one (after trimming) becomes the loopback host in memory only;
  // any other host is used exactly as written.
  if (common::trim_white_space(config.tsw6.host).empty()) {
    const Error invalid = Error::invalid_settings("TSW6 host must not be empty");
    LOG_WARN("settings", "invalid TSW6 host in settings; falling back to loopback host",
             {{"error", invalid.text()}, {"host", config.tsw6.host}});
    config.tsw6.host = "127.0.0.1";
  }

  // 7. API key; a file that is missing or cannot be read is logged and leaves it empty.
  std::string api_key = read_api_key(config.tsw6);

  // 8. The simulator client: the one step whose failure ends start-up.
  auto executor = co_await boost::asio::this_coro::executor;
  auto client =
      tsw_client::TswClient::create(executor, tsw_config_from(config.tsw6, std::move(api_key)));
  if (!client) co_return common::unexpected(Error::tsw6(component_error(client.error())));

  // 9. Simulator services, each sharing the client. The watchdog is created, not started.
  auto watchdog = tsw_client::watchdog::Watchdog::create(*client);
  auto discovery = std::make_shared<tsw_discovery::service::DiscoveryService>(*client);
  auto subscriptions = std::make_shared<tsw_subs::SubscriptionManager>(rt, *client);

  // 10. Base folder of the stores.
  const fs::path base = base_folder();

  // 11. Device calibrations.
  std::shared_ptr<calibration::CalibrationStore> calibrations;
  if (auto loaded = calibration::load_calibrations(base / "calibrations")) {
    calibrations = std::make_shared<calibration::CalibrationStore>(std::move(loaded).value());
  } else {
    LOG_WARN(kTarget, "failed to load calibrations; starting empty",
             {{"error", loaded.error().message()}});
    calibrations = std::make_shared<calibration::CalibrationStore>(base / "calibrations");
  }

  // 12. The profile library, else an empty one on the same folder.
  std::shared_ptr<profiles::library::ProfileLibrary> profile_library;
  {
    const fs::path folder = base / "profiles";
    if (auto opened = profiles::library::open_library(folder)) {
      profile_library = std::move(opened).value();
      LOG_INFO(kTarget, "profile library opened at " + folder.string());
    } else {
      LOG_WARN(kTarget, "failed to open profile library; falling back to empty library",
               {{"error", opened.error().to_string()}});
      profile_library = profiles::library::empty_library(folder);
    }
  }

  // 13. The game session library, else an empty one on the same folder.
  std::shared_ptr<game_sessions::GameSessionStore> game_session_library;
  {
    const fs::path folder = base / "game_sessions";
    if (auto opened = game_sessions::open_store(folder)) {
      game_session_library = std::move(opened).value();
      LOG_INFO(kTarget, "game session library opened at " + folder.string());
    } else {
      LOG_WARN(kTarget, "failed to open game session library; falling back to empty library",
               {{"error", opened.error().to_string()}});
      game_session_library = game_sessions::empty_store(folder);
    }
  }

  // 14. The game files below the profile library folder, with the stock files installed; else
  // the same folders as they are.
  std::shared_ptr<profiles::game::GameProfileStore> game_profile_store;
  {
    const fs::path folder = profile_library->root();
    if (auto opened = profiles::game::install_stock_games(folder)) {
      game_profile_store = std::make_shared<profiles::game::GameProfileStore>(*opened);
      LOG_INFO(kTarget, "game profile storage opened at " + folder.string());
    } else {
      LOG_WARN(kTarget, "failed to open game profile storage; falling back to empty storage",
               {{"error", opened.error().to_string()}});
      game_profile_store =
          std::make_shared<profiles::game::GameProfileStore>(profiles::game::game_folders(folder));
    }
  }

  // 15. Keyboard injection: always by messages posted to the game window, with the window
  // tracker running.
  std::shared_ptr<input_keyboard::sender::TrackedWindow> keyboard_tracker;
  std::optional<input_keyboard::sender::KeyInjection> keyboard_target;
  if (environment.key_injector && environment.windows) {
    auto injection = input_keyboard::sender::start_key_injection(
        config.input.injection_mode, environment.key_injector, environment.windows);
    if (injection) {
      keyboard_tracker = injection->tracked_window;
      keyboard_target = std::move(injection).value();
    } else {
      LOG_WARN(kTarget, "keyboard injection could not start",
               {{"error", injection.error().message()}});
    }
  }

  // 16. The keyboard output map of the embedded control catalog.
  auto keyboard_map = input_keyboard::action_map::shared_catalog_action_map();
  LOG_INFO(kTarget, "keyboard output map loaded from control catalog");

  // 17. The dispatcher with the axis pulse hold time, the keyboard target and the output map
  // (it starts with the catalog's shared map, so without a target there is nothing to attach).
  auto dispatcher = dispatcher::Dispatcher::create(rt);
  dispatcher->set_axis_pulse_hold_ms(config.input.effective_axis_pulse_hold_ms());
  if (keyboard_target) dispatcher->with_key_senders(keyboard_target->sender, keyboard_map);

  // 18. Shared records.
  auto dashboard_values = make_async_lock<dashboard_feed::DashboardValues>();
  auto direct_input = std::make_shared<dispatcher::DirectInputWriter>(*client);
  auto direct_input_map = make_async_lock<dispatcher::DirectInputMap>();
  auto virtual_accumulators = make_async_mutex<devices::VirtualAccumulators>();
  ConnectionInfo initial_connection{ConnectionStatus::Disconnected, config.tsw6.host,
                                    config.tsw6.port, Error::no_active_tsw_session().text()};
  auto settings_lock = make_async_lock<settings::Settings>(std::move(config));
  auto client_lock = make_async_lock<std::shared_ptr<tsw_client::TswClient>>(*client);
  auto connection = make_async_mutex<ConnectionInfo>(std::move(initial_connection));
  TaskSlot connection_bridge_task = make_task_slot();
  TaskSlot dashboard_subscriptions_task = make_task_slot();
  TaskSlot watchdog_task = make_task_slot();

  // 19. SDL input.
  std::shared_ptr<input_events::InputService> sdl_input;
  if (environment.start_sdl_input) {
    if (auto started = environment.start_sdl_input()) {
      sdl_input = std::make_shared<input_events::InputService>(std::move(started).value());
      LOG_INFO("input_sdl", "SDL input service started");
    } else {
      LOG_WARN("input_sdl", "SDL input service failed to start; running without joystick input",
               {{"error", started.error().text()}});
    }
  }

  // 20. RailDriver input.
  std::shared_ptr<input_events::InputService> raildriver_input;
  if (environment.start_raildriver_input) {
    if (auto started = environment.start_raildriver_input()) {
      raildriver_input = std::make_shared<input_events::InputService>(std::move(started).value());
      LOG_INFO("input_raildriver", "RailDriver input service started");
    } else {
      LOG_WARN("input_raildriver",
               "RailDriver input service failed to start; running without RailDriver HID input",
               {{"error", started.error().text()}});
    }
  }

  // 21. The mapper with no bindings and the empty input rule engine.
  auto mapper =
      make_async_mutex<mapper::Mapper>(mapper::profile::CompiledBindingSet{}, calibrations);
  auto input_rules = make_async_mutex<mapper::InputRuleEngine>();

  // 22. An active hardware layout when the index names none.
  restore_active_hardware_layout(*profile_library);

  // 23. The mapper follows the active hardware layout; the first wait of start-up.
  if (auto refreshed = co_await commands::output::refresh_mapper_for_active_layout(
          std::nullopt, discovery->snapshot(), profile_library, mapper, dispatcher);
      !refreshed) {
    LOG_WARN("mapper", "failed to refresh mapper during startup",
             {{"error", refreshed.error().text()}});
  }

  // 24. Runtime game monitor.
  spawn_runtime_game_monitor(rt, game_session_library, bus);

  // 25. Shared records.
  TaskSlot rediscovery_task = make_task_slot();
  const bridge_tasks::DeviceState device_state;
  auto monitor_devices = make_async_lock<devices::DeviceInfoMap>();
  auto interface_map = make_async_mutex<devices::InterfaceMap>();
  auto learn_sessions = make_async_mutex<learn::LearnSessions>();

  // 26. Curve presets.
  auto curve_presets = make_async_lock<mapper::CurvePresetStore>(
      mapper::load_curve_presets(base / "curves" / "presets.json"));

  // 27. The input tick loop, only with an input service: SDL's channel first, RailDriver's second.
  TaskSlot tick_loop_task = make_task_slot();
  {
    std::vector<input_events::InputReceiver> receivers;
    if (sdl_input) receivers.push_back(sdl_input->receiver);
    if (raildriver_input) receivers.push_back(raildriver_input->receiver);
    if (!receivers.empty()) {
      tick_loop_task->value = bridge_tasks::spawn_tick_loop(
          rt,
          {std::move(receivers), device_state, bus, calibrations, input_rules, mapper, dispatcher,
           direct_input_map, direct_input, virtual_accumulators, bridge_tasks::system_clock()});
    }
  }
  // 28. The dispatcher bridge and, from now on, the dispatcher's axis pulse task (only with a
  // key sender).
  TaskSlot dispatcher_bridge_task = make_task_slot();
  dispatcher_bridge_task->value = bridge_tasks::spawn_dispatcher_bridge(rt, *dispatcher, bus);
  dispatcher::Dispatcher::spawn_axis_pulse_task(dispatcher);
  TaskSlot library_bridge_task = make_async_mutex<std::optional<runtime::JoinHandle<void>>>(
      bridge_tasks::spawn_library_bridge(rt, *profile_library, bus));

  // 29. Live weather and dashboard state; the status carries `enabled` as read now and the
  // state disabled.
  bool live_weather_enabled = false;
  {
    auto guard = co_await settings_lock->lock.read();
    live_weather_enabled = settings_lock->value.live_weather.enabled;
  }
  auto live_weather = make_async_lock<live_weather::LiveWeatherStatus>();
  live_weather->value.enabled = live_weather_enabled;
  auto weather_poller_state = std::make_shared<live_weather::WeatherPollerState>();
  TaskSlot weather_poller_task = make_task_slot();
  auto dashboard_feed = std::make_shared<dashboard_feed::DashboardFeedShared>();
  TaskSlot dashboard_feed_task = make_task_slot();

  // 30. Built-in DMI metadata, read-only from here on; a fault in it never stops start-up.
  auto dmi_metadata = std::make_shared<const dmi::DmiMetadataSet>(
      dmi::load_dmi_metadata(dmi::bundled_dmi_metadata_text()));

  // 31. Session state.
  auto dmi_runtime = make_async_mutex<dmi_snapshot::DmiRuntimeTracker>();
  // Each feed tick derives its DMI snapshot under the one tracker.
  dashboard_feed->dmi_step.build =
      [dmi_runtime, dmi_metadata](std::shared_ptr<const dashboard_feed::DashboardSnapshot> d) {
        return dmi_snapshot::derive_locked(dmi_runtime, dmi_metadata, std::move(d));
      };
  dashboard_feed->dmi_step.slim = [](const DmiSnapshot& d) {
    return dashboard_feed::slim_dmi_snapshot(d);
  };
  auto companion_ui_state = make_async_lock<companion_display::CompanionUiState>();
  auto session_manager = std::make_shared<session::GameSessionManager>();
  TaskSlot window_wait_task = make_task_slot();
  TaskSlot link_telemetry_task = make_task_slot();

  // The handle, complete but for the companion state; the companion context is copied from it.
  auto engine = std::make_shared<Engine>(bus);
  engine->runtime = &rt;
  engine->started_at = started_at;
  engine->explicit_sessions = gates.explicit_sessions;
  engine->slim_dashboard_snapshots = gates.slim_dashboard_snapshots;
  engine->controller_designer_rules = gates.controller_designer_rules;
  engine->tsw_client = client_lock;
  engine->watchdog = make_async_lock<std::shared_ptr<tsw_client::watchdog::Watchdog>>(watchdog);
  engine->discovery = discovery;
  engine->subscriptions = subscriptions;
  engine->connection = connection;
  engine->direct_input = direct_input;
  engine->calibrations = calibrations;
  engine->profile_library = profile_library;
  engine->game_session_library = game_session_library;
  engine->game_profile_store = game_profile_store;
  engine->curve_presets = curve_presets;
  engine->settings = settings_lock;
  engine->dispatcher = dispatcher;
  engine->mapper = mapper;
  engine->input_rules = input_rules;
  engine->session_manager = session_manager;
  engine->keyboard_tracker = keyboard_tracker;
  engine->windows = environment.windows;
  engine->sdl_input = sdl_input;
  engine->raildriver_input = raildriver_input;
  engine->dashboard_feed = dashboard_feed;
  engine->live_weather = live_weather;
  engine->dmi_metadata = dmi_metadata;
  engine->dmi_runtime = dmi_runtime;
  engine->log_store = std::move(log_store);
  engine->log_filter = std::move(log_filter);
  engine->direct_input_map = direct_input_map;
  engine->monitor_axes = device_state.axes;
  engine->monitor_buttons = device_state.buttons;
  engine->monitor_press_counts = device_state.press_counts;
  engine->monitor_hats = device_state.hats;
  engine->monitor_devices = monitor_devices;
  engine->learn_sessions = learn_sessions;
  engine->interface_map = interface_map;
  engine->dashboard_values = dashboard_values;
  engine->virtual_accumulators = virtual_accumulators;
  engine->device_monitor_streaming = device_state.streaming;
  engine->companion_ui_state = companion_ui_state;
  engine->weather_poller_state = weather_poller_state;
  engine->tick_loop_task = tick_loop_task;
  engine->dispatcher_bridge_task = dispatcher_bridge_task;
  engine->library_bridge_task = library_bridge_task;
  engine->connection_bridge_task = connection_bridge_task;
  engine->watchdog_task = watchdog_task;
  engine->rediscovery_task = rediscovery_task;
  engine->dashboard_subscriptions_task = dashboard_subscriptions_task;
  engine->weather_poller_task = weather_poller_task;
  engine->dashboard_feed_task = dashboard_feed_task;
  engine->window_wait_task = window_wait_task;
  engine->link_telemetry_task = link_telemetry_task;

  // 32. Companion display: its server state, with the trusted devices read; not listening.
  auto companion = ::companion_display::load_companion_auth_files(
      CompanionContext::from(*engine), &rt, settings::config_dir(), environment.companion_ui);
  if (environment.companion_loopback)
    companion->listen_override =
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0);
  engine->companion = companion;
  engine->companion_port_change = [companion](std::uint16_t port) {
    return ::companion_display::change_port(companion, port);
  };
  if (environment.install_companion_commands) environment.install_companion_commands(engine);

  // 33. Companion auto-start, when the settings ask for it.
  bool companion_auto_start = false;
  {
    auto guard = co_await settings_lock->lock.read();
    companion_auto_start = settings_lock->value.companion_display.auto_start;
  }
  if (companion_auto_start) {
    (void)rt.spawn(
        companion_autostart_task([companion]() -> runtime::Task<common::Result<void, std::string>> {
          auto started = co_await ::companion_display::start_server(companion);
          if (!started) co_return common::unexpected(started.error());
          co_return common::Result<void, std::string>{};
        }));
  }

  // 34. Crash folder; a failure is ignored.
  engine->crash_reports_dir = crash_folder(base);
  {
    std::error_code ec;
    fs::create_directories(engine->crash_reports_dir, ec);
  }

  // 35. Health task.
  (void)rt.spawn(health_task(bus, current_client_rtt(client_lock), environment.health_period));

  // 36. The handle.
  co_return engine;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

EngineCommandContext EngineCommandContext::from(const Engine& e) {
  return EngineCommandContext{
      e.tsw_client,
      e.watchdog,
      e.discovery,
      e.subscriptions,
      e.profile_library,
      e.mapper,
      e.dispatcher,
      e.event_tx,
      e.connection,
      e.connection_bridge_task,
      e.watchdog_task,
      e.rediscovery_task,
      e.dashboard_subscriptions_task,
      e.settings,
      e.weather_poller_task,
      e.weather_poller_state,
      e.live_weather,
      e.dashboard_feed,
      e.dashboard_feed_task,
      e.dmi_metadata,
      e.dmi_runtime,
      e.dashboard_values,
      e.direct_input,
      e.virtual_accumulators,
      e.session_manager,
      e.link_telemetry_task,
  };
}

CompanionContext CompanionContext::from(const Engine& e) {
  CompanionContext c(e.event_tx);
  c.started_at = e.started_at;
  c.gates = e.gates();
  c.tsw_client = e.tsw_client;
  // Its own lock, holding the watchdog of this moment.
  {
    auto current = e.watchdog ? e.watchdog->value : nullptr;
    c.watchdog = make_async_lock<std::shared_ptr<tsw_client::watchdog::Watchdog>>(current);
  }
  c.discovery = e.discovery;
  c.subscriptions = e.subscriptions;
  c.connection = e.connection;
  c.direct_input = e.direct_input;
  c.calibrations = e.calibrations;
  c.profile_library = e.profile_library;
  c.game_session_library = e.game_session_library;
  c.game_profile_store = e.game_profile_store;
  c.curve_presets = e.curve_presets;
  c.settings = e.settings;
  c.dispatcher = e.dispatcher;
  c.mapper = e.mapper;
  c.input_rules = e.input_rules;
  c.session_manager = e.session_manager;
  c.session_sequence = e.session_sequence;
  c.sdl_input = e.sdl_input;
  c.raildriver_input = e.raildriver_input;
  c.dashboard_feed = e.dashboard_feed;
  c.live_weather = e.live_weather;
  c.dmi_metadata = e.dmi_metadata;
  c.dmi_runtime = e.dmi_runtime;
  c.log_store = e.log_store;
  c.log_filter = e.log_filter;
  c.monitor_axes = e.monitor_axes;
  c.monitor_buttons = e.monitor_buttons;
  c.monitor_hats = e.monitor_hats;
  c.monitor_devices = e.monitor_devices;
  c.dashboard_values = e.dashboard_values;
  c.virtual_accumulators = e.virtual_accumulators;
  c.device_monitor_streaming = e.device_monitor_streaming;
  c.companion_ui_state = e.companion_ui_state;
  c.weather_poller_state = e.weather_poller_state;
  c.connection_bridge_task = e.connection_bridge_task;
  c.watchdog_task = e.watchdog_task;
  c.rediscovery_task = e.rediscovery_task;
  c.dashboard_subscriptions_task = e.dashboard_subscriptions_task;
  c.weather_poller_task = e.weather_poller_task;
  c.dashboard_feed_task = e.dashboard_feed_task;
  c.window_wait_task = e.window_wait_task;
  c.link_telemetry_task = e.link_telemetry_task;
  return c;
}

logging::Filter startup_log_filter(const logging::Filter::Note& note) {
  if (auto from_env = logging::filter_from_env(note)) return std::move(*from_env);
  return logging::filter_from_setting(settings::load_settings().logging.level, note);
}

logging::Filter startup_log_filter() {
  // The logging stack is not installed yet: notes go to standard error.
  return startup_log_filter([](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
}

calibration::DeviceCalibration stamped_device_calibration(const Engine& engine,
                                                          std::string_view device_id) {
  std::optional<input_events::DeviceSummary> live;
  for (const auto* service : {engine.sdl_input.get(), engine.raildriver_input.get()}) {
    if (live || service == nullptr) continue;
    for (auto& row : service->list_devices()) {
      if (row.id == device_id) {
        live = std::move(row);
        break;
      }
    }
  }
  std::optional<calibration::DeviceCalibration> stored;
  if (engine.calibrations) stored = engine.calibrations->get(device_id);

  calibration::DeviceCalibration record;
  if (stored) {
    record = std::move(*stored);
  } else {
    record.schema_version = 1;
    record.guid = std::string(device_id);
    record.display_name = live ? live->display_name : "Unknown device";
    record.vendor_id = live ? live->vendor_id : 0;
    record.product_id = live ? live->product_id : 0;
  }
  record.calibrated_at = common::now_utc();
  if (live) {
    record.display_name = live->display_name;
    record.vendor_id = live->vendor_id;
    record.product_id = live->product_id;
  }
  return record;
}

}  // namespace engine
