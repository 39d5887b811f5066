// The engine handle and engine start-up. engine_start builds every store, service, thread and
// task of the engine in a fixed order, replaces a store that cannot be opened by an empty one,
// and returns the one handle through which every command reaches the engine. It fails in one
// case only: when the simulator API client cannot be built.
//
// Members whose components are built by later issues are typed already and stay empty (a null
// shared pointer) until those components fill them in at their place in the start-up order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "calibration/calibration.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "engine/bridge_tasks/map_generations.hpp"
#include "engine/desktop.hpp"
#include "engine/devices.hpp"
#include "engine/error.hpp"
#include "engine/event_bus.hpp"
#include "engine/events.hpp"
#include "engine/gates.hpp"
#include "engine/learn_sessions.hpp"
#include "engine/log_store.hpp"
#include "engine/runtime_game_monitor.hpp"
#include "engine/session_runtime/sequence_lock.hpp"
#include "engine/settings/settings.hpp"
#include "engine/shared.hpp"
#include "engine/startup_tasks.hpp"
#include "input_events/input_service.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "logging/logging.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"
#include "tsw_client/watchdog.hpp"

// Stores and services of components that later issues build.
namespace tsw_discovery::service {
class DiscoveryService;
}
namespace tsw_subs {
class SubscriptionManager;
}
namespace dispatcher {
class Dispatcher;
class DirectInputWriter;
}  // namespace dispatcher
namespace profiles {
namespace library {
class ProfileLibrary;
}
namespace game {
class GameProfileStore;
}
}  // namespace profiles
namespace game_sessions {
class GameSessionStore;
}
namespace mapper {
class Mapper;
class InputRuleEngine;
class CurvePresetStore;
}  // namespace mapper
namespace input_keyboard::sender {
class TrackedWindow;
}
namespace companion_display {
struct CompanionServerState;
class EmbeddedUiTree;
}  // namespace companion_display

namespace engine {

// Engine-side records of later issues (dashboard feed, DMI, live weather, companion display,
// game session runtime, device monitor and learn-mode commands).
namespace dashboard_feed {
struct DashboardFeedShared;
struct DashboardValues;
}  // namespace dashboard_feed
namespace dmi {
struct DmiMetadataSet;
}  // namespace dmi
namespace dmi_snapshot {
struct DmiRuntimeTracker;
}  // namespace dmi_snapshot
namespace live_weather {
struct LiveWeatherStatus;
struct WeatherPollerState;
}  // namespace live_weather
namespace companion_display {
struct CompanionUiState;
}  // namespace companion_display
namespace session {
class GameSessionManager;
}
namespace devices {
struct DeviceInfoMap;
struct InterfaceMap;
}  // namespace devices

class Engine {
 public:
  explicit Engine(EventBus bus) : event_tx(std::move(bus)) {}

  // Scalars. `runtime` runs every engine task and outlives the engine.
  runtime::Runtime* runtime = nullptr;
  common::MonoInstant started_at{};
  std::filesystem::path crash_reports_dir;
  bool explicit_sessions = false;
  bool slim_dashboard_snapshots = false;
  bool controller_designer_rules = false;

  // Events and the simulator link.
  EventBus event_tx;
  AsyncLock<std::shared_ptr<tsw_client::TswClient>> tsw_client;
  AsyncLock<std::shared_ptr<tsw_client::watchdog::Watchdog>> watchdog;
  std::shared_ptr<tsw_discovery::service::DiscoveryService> discovery;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  AsyncMutex<ConnectionInfo> connection;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
  AsyncLock<dispatcher::DirectInputMap> direct_input_map;
  // The map's install tickets, counted across Train Sim World runs.
  std::shared_ptr<bridge_tasks::MapGenerations> direct_input_map_generations =
      std::make_shared<bridge_tasks::MapGenerations>();

  // Stores.
  std::shared_ptr<calibration::CalibrationStore> calibrations;
  std::shared_ptr<profiles::library::ProfileLibrary> profile_library;
  std::shared_ptr<game_sessions::GameSessionStore> game_session_library;
  std::shared_ptr<profiles::game::GameProfileStore> game_profile_store;
  AsyncLock<mapper::CurvePresetStore> curve_presets;
  AsyncLock<settings::Settings> settings;

  // Output, mapping and input.
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  AsyncMutex<mapper::Mapper> mapper;
  AsyncMutex<mapper::InputRuleEngine> input_rules;
  std::shared_ptr<session::GameSessionManager> session_manager;
  // Orders the start, stop and activation of game sessions, whichever command runs them.
  std::shared_ptr<commands::game::SequenceLock> session_sequence =
      std::make_shared<commands::game::SequenceLock>();
  std::shared_ptr<input_keyboard::sender::TrackedWindow> keyboard_tracker;
  // The desktop's windows and their processes; absent when start-up was given none.
  std::shared_ptr<platform::WindowSystem> windows;
  std::shared_ptr<input_events::InputService> sdl_input;         // absent when it did not start
  std::shared_ptr<input_events::InputService> raildriver_input;  // absent when it did not start

  // Telemetry, DMI, weather and the companion display.
  std::shared_ptr<dashboard_feed::DashboardFeedShared> dashboard_feed;
  AsyncLock<live_weather::LiveWeatherStatus> live_weather;
  std::shared_ptr<const dmi::DmiMetadataSet> dmi_metadata;
  AsyncMutex<dmi_snapshot::DmiRuntimeTracker> dmi_runtime;
  std::shared_ptr<::companion_display::CompanionServerState> companion;
  // Moves a running companion server to a new port: the new port is bound before the old
  // server stops, and a failed bind leaves the old one serving. Absent: nothing to move.
  std::function<runtime::Task<common::Result<void, std::string>>(std::uint16_t)>
      companion_port_change;
  // The desktop window; absent when the engine runs without one.
  std::shared_ptr<Desktop> desktop;

  // Logging, given to start-up by the shell.
  std::shared_ptr<log_store::LogStore> log_store;
  std::shared_ptr<logging::FilterSlot> log_filter;

  // Device monitor, learn mode and the tick loop's maps.
  AsyncLock<devices::AxisMonitorMap> monitor_axes;
  AsyncLock<devices::ButtonMonitorMap> monitor_buttons;
  AsyncLock<devices::HatMonitorMap> monitor_hats;
  AsyncLock<devices::PressCountMap> monitor_press_counts;
  AsyncLock<devices::DeviceInfoMap> monitor_devices;
  AsyncMutex<learn::LearnSessions> learn_sessions;
  AsyncMutex<devices::InterfaceMap> interface_map;
  AsyncLock<dashboard_feed::DashboardValues> dashboard_values;
  AsyncMutex<devices::VirtualAccumulators> virtual_accumulators;
  std::shared_ptr<devices::StreamingCounter> device_monitor_streaming;
  AsyncLock<companion_display::CompanionUiState> companion_ui_state;
  std::shared_ptr<live_weather::WeatherPollerState> weather_poller_state;

  // Held by a command across the read, change and write of a controller profile, or of a
  // device's calibration, so that two edits at once never lose one.
  std::shared_ptr<runtime::Mutex> profile_edits = std::make_shared<runtime::Mutex>();
  std::shared_ptr<runtime::Mutex> calibration_edits = std::make_shared<runtime::Mutex>();
  // One settings update, one reconnect and one tree tool file at a time.
  std::shared_ptr<runtime::Mutex> settings_updates = std::make_shared<runtime::Mutex>();
  std::shared_ptr<runtime::Mutex> reconnects = std::make_shared<runtime::Mutex>();
  std::shared_ptr<runtime::Mutex> tree_tool_files = std::make_shared<runtime::Mutex>();

  // Task slots.
  TaskSlot tick_loop_task;
  TaskSlot dispatcher_bridge_task;
  TaskSlot library_bridge_task;
  TaskSlot connection_bridge_task;
  TaskSlot watchdog_task;
  TaskSlot rediscovery_task;
  TaskSlot dashboard_subscriptions_task;
  TaskSlot weather_poller_task;
  TaskSlot dashboard_feed_task;
  TaskSlot window_wait_task;
  TaskSlot link_telemetry_task;

  CapabilityGates gates() const {
    return {explicit_sessions, slim_dashboard_snapshots, controller_designer_rules};
  }
};

// What the game session start and stop sequences and the window-wait tasks hold: copies of
// 26 members of the handle, sharing their locks with it.
struct EngineCommandContext {
  static EngineCommandContext from(const Engine& e);

  AsyncLock<std::shared_ptr<tsw_client::TswClient>> tsw_client;
  AsyncLock<std::shared_ptr<tsw_client::watchdog::Watchdog>> watchdog;
  std::shared_ptr<tsw_discovery::service::DiscoveryService> discovery;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  std::shared_ptr<profiles::library::ProfileLibrary> profile_library;
  AsyncMutex<mapper::Mapper> mapper;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  EventBus event_tx;
  AsyncMutex<ConnectionInfo> connection;
  TaskSlot connection_bridge_task;
  TaskSlot watchdog_task;
  TaskSlot rediscovery_task;
  TaskSlot dashboard_subscriptions_task;
  AsyncLock<settings::Settings> settings;
  TaskSlot weather_poller_task;
  std::shared_ptr<live_weather::WeatherPollerState> weather_poller_state;
  AsyncLock<live_weather::LiveWeatherStatus> live_weather;
  std::shared_ptr<dashboard_feed::DashboardFeedShared> dashboard_feed;
  TaskSlot dashboard_feed_task;
  std::shared_ptr<const dmi::DmiMetadataSet> dmi_metadata;
  AsyncMutex<dmi_snapshot::DmiRuntimeTracker> dmi_runtime;
  AsyncLock<dashboard_feed::DashboardValues> dashboard_values;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
  AsyncMutex<devices::VirtualAccumulators> virtual_accumulators;
  std::shared_ptr<session::GameSessionManager> session_manager;
  TaskSlot link_telemetry_task;
};

// What the companion display server holds: the start instant, the gates and every handle
// member except the companion state itself, the keyboard tracker, learn mode, the interface map
// and the tick loop's and bridges' task slots. Its watchdog lock is its own, holding the
// start-up watchdog.
struct CompanionContext {
  explicit CompanionContext(EventBus bus) : event_tx(std::move(bus)) {}
  static CompanionContext from(const Engine& e);

  common::MonoInstant started_at{};
  CapabilityGates gates;
  EventBus event_tx;
  AsyncLock<std::shared_ptr<tsw_client::TswClient>> tsw_client;
  AsyncLock<std::shared_ptr<tsw_client::watchdog::Watchdog>> watchdog;
  std::shared_ptr<tsw_discovery::service::DiscoveryService> discovery;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  AsyncMutex<ConnectionInfo> connection;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
  std::shared_ptr<calibration::CalibrationStore> calibrations;
  std::shared_ptr<profiles::library::ProfileLibrary> profile_library;
  std::shared_ptr<game_sessions::GameSessionStore> game_session_library;
  std::shared_ptr<profiles::game::GameProfileStore> game_profile_store;
  AsyncLock<mapper::CurvePresetStore> curve_presets;
  AsyncLock<settings::Settings> settings;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  AsyncMutex<mapper::Mapper> mapper;
  AsyncMutex<mapper::InputRuleEngine> input_rules;
  std::shared_ptr<session::GameSessionManager> session_manager;
  std::shared_ptr<commands::game::SequenceLock> session_sequence;
  std::shared_ptr<input_events::InputService> sdl_input;
  std::shared_ptr<input_events::InputService> raildriver_input;
  std::shared_ptr<dashboard_feed::DashboardFeedShared> dashboard_feed;
  AsyncLock<live_weather::LiveWeatherStatus> live_weather;
  std::shared_ptr<const dmi::DmiMetadataSet> dmi_metadata;
  AsyncMutex<dmi_snapshot::DmiRuntimeTracker> dmi_runtime;
  std::shared_ptr<log_store::LogStore> log_store;
  std::shared_ptr<logging::FilterSlot> log_filter;
  AsyncLock<devices::AxisMonitorMap> monitor_axes;
  AsyncLock<devices::ButtonMonitorMap> monitor_buttons;
  AsyncLock<devices::HatMonitorMap> monitor_hats;
  AsyncLock<devices::DeviceInfoMap> monitor_devices;
  AsyncLock<dashboard_feed::DashboardValues> dashboard_values;
  AsyncMutex<devices::VirtualAccumulators> virtual_accumulators;
  std::shared_ptr<devices::StreamingCounter> device_monitor_streaming;
  AsyncLock<companion_display::CompanionUiState> companion_ui_state;
  std::shared_ptr<live_weather::WeatherPollerState> weather_poller_state;
  TaskSlot connection_bridge_task;
  TaskSlot watchdog_task;
  TaskSlot rediscovery_task;
  TaskSlot dashboard_subscriptions_task;
  TaskSlot weather_poller_task;
  TaskSlot dashboard_feed_task;
  TaskSlot window_wait_task;
  TaskSlot link_telemetry_task;
};

// What the shell hands to start-up besides the log store and filter: the platform's key and
// window services, and the starters of the two input services. Tests replace them.
struct EngineEnvironment {
  std::shared_ptr<platform::KeyInjector> key_injector;
  std::shared_ptr<platform::WindowSystem> windows;
  std::function<common::Result<input_events::InputService, Error>()> start_sdl_input;
  std::function<common::Result<input_events::InputService, Error>()> start_raildriver_input;
  runtime::Duration health_period = kHealthPeriod;
  // The built interface that the companion display server serves; none serves its fallback page.
  std::shared_ptr<const ::companion_display::EmbeddedUiTree> companion_ui;
  // Routes the companion server's command requests; none leaves its built-in refusals. Called
  // once the companion state exists, before the server can start.
  std::function<void(const std::shared_ptr<Engine>&)> install_companion_commands;
  // The companion display server listens on 127.0.0.1 at a port of the system's choice instead
  // of every address at its set port: for driving the real program from tests on this machine.
  bool companion_loopback = false;

  // The real input services on their threads "sdl-input" and "raildriver-input".
  static EngineEnvironment with_platform(std::shared_ptr<platform::KeyInjector> key_injector,
                                         std::shared_ptr<platform::WindowSystem> windows);
};

// Brings the engine to life on the runtime `rt` (which runs its tasks) and returns its handle.
runtime::Task<common::Result<std::shared_ptr<Engine>, Error>> engine_start(
    runtime::Runtime& rt, std::shared_ptr<log_store::LogStore> log_store,
    std::shared_ptr<logging::FilterSlot> log_filter, EngineEnvironment environment);

// The level filter the process starts with: KESTRELINK_LOG when it is set and names a level,
// else `level` of the logging settings (settings.json is written with defaults when missing),
// else "info" when that names no level. Directives that do not parse are skipped and the
// others kept; each skip, and each value that names no level, is told to `note` (standard
// error without one).
logging::Filter startup_log_filter(const logging::Filter::Note& note);
logging::Filter startup_log_filter();

// The runtime game monitor's task: a cycle at the start and one after each notice of `changes`
// (the game window tracker's notices of a new detected game), publishing what changed.
runtime::Task<void> runtime_game_monitor(RuntimeGameMonitor monitor, EventBus bus,
                                         input_keyboard::sender::ListenerList& changes);

// Starts the runtime game monitor as a detached task on the process's game detection.
void spawn_runtime_game_monitor(runtime::Runtime& rt,
                                std::shared_ptr<game_sessions::GameSessionStore> library,
                                EventBus bus);

// The TswConfig that start-up builds from the connection settings: the host as given, the key,
// the request time-out held at 4294967295 ms when the setting is larger, and the port.
tsw_client::TswConfig tsw_config_from(const settings::Tsw6Config& tsw6, std::string api_key);

// The key start-up uses: the override file's text trimmed of white space when the override is
// set, else the game's key file; empty, with a log line naming the file and the reason, when
// the file is missing or is no small regular UTF-8 file (tsw_client::read_api_key_file).
std::string read_api_key(const settings::Tsw6Config& tsw6);

// A device's calibration record for the calibration commands to edit: the stored one or a new
// one, named after the live device when one is connected (SDL first), stamped with now.
calibration::DeviceCalibration stamped_device_calibration(const Engine& engine,
                                                          std::string_view device_id);

}  // namespace engine
