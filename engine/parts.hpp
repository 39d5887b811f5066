// The parts of the engine handle, one per builder of start-up. Each part is a small record of
// shared handles, cheap to copy and sharing its locks with the handle, so that a command, a task
// or a context takes the parts it uses instead of the whole handle. The handle holds each part as
// a member; a view made of parts (`PartsOf`) copies them from the handle or from a wider view.
// The parts hold types of the components below the handle only.
//
// Start-up fills every member of every part, except those typed `Nullable`: they stay empty when
// what they stand for did not start or was not given, and every reader checks them.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "calibration/calibration.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "engine/bridge_tasks/map_generations.hpp"
#include "engine/core/companion_ui_state.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/events.hpp"
#include "engine/core/gates.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/core/log_store.hpp"
#include "engine/core/shared.hpp"
#include "engine/dashboard_feed/dashboard_values.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/desktop.hpp"
#include "engine/dmi/events.hpp"
#include "engine/dmi/metadata.hpp"
#include "engine/input_backends.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/live_devices/learn_sessions.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/sequence_lock.hpp"
#include "engine/session_status/status.hpp"
#include "engine/settings/settings.hpp"
#include "input_events/input_service.hpp"
#include "logging/logging.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"
#include "tsw_client/watchdog.hpp"

// Stores and services of components the parts only hold.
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
namespace engine {

namespace live_devices {
struct DeviceInfoMap;
struct InterfaceMap;
}  // namespace live_devices

// A shared handle that may be empty.
template <class T>
using Nullable = std::shared_ptr<T>;

// The runtime, the event bus, the start instant, the capability gates and the logs. `runtime`
// runs every engine task and outlives the engine; the log store and filter come from the shell.
struct EngineBasics {
  explicit EngineBasics(core::EventBus bus) : event_tx(std::move(bus)) {}

  runtime::Runtime* runtime = nullptr;
  common::MonoInstant started_at{};
  std::filesystem::path crash_reports_dir;
  bool explicit_sessions = false;
  bool slim_dashboard_snapshots = false;
  bool controller_designer_rules = false;
  core::EventBus event_tx;
  std::shared_ptr<core::log_store::LogStore> log_store;
  std::shared_ptr<logging::FilterSlot> log_filter;

  core::CapabilityGates gates() const {
    return {explicit_sessions, slim_dashboard_snapshots, controller_designer_rules};
  }
};

// The Train Sim World link: the client and its services, the connection record and the writer
// of the driver-input controls with its map.
struct TswLink {
  core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> tsw_client;
  core::AsyncLock<std::shared_ptr<tsw_client::watchdog::Watchdog>> watchdog;
  std::shared_ptr<tsw_discovery::service::DiscoveryService> discovery;
  std::shared_ptr<tsw_subs::SubscriptionManager> subscriptions;
  core::AsyncMutex<core::ConnectionInfo> connection;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
  core::AsyncLock<dispatcher::DirectInputMap> direct_input_map;
  // The map's install tickets, counted across Train Sim World runs.
  std::shared_ptr<bridge_tasks::MapGenerations> direct_input_map_generations =
      std::make_shared<bridge_tasks::MapGenerations>();
  // One reconnect at a time.
  std::shared_ptr<runtime::Mutex> reconnects = std::make_shared<runtime::Mutex>();
};

// The stores, and the locks a command holds across the read, change and write of a controller
// profile, of a device's calibration or of the settings, so that two edits at once never lose one.
struct Stores {
  std::shared_ptr<calibration::CalibrationStore> calibrations;
  std::shared_ptr<profiles::library::ProfileLibrary> profile_library;
  std::shared_ptr<game_sessions::GameSessionStore> game_session_library;
  std::shared_ptr<profiles::game::GameProfileStore> game_profile_store;
  core::AsyncLock<mapper::CurvePresetStore> curve_presets;
  core::AsyncLock<settings::Settings> settings;
  std::shared_ptr<runtime::Mutex> profile_edits = std::make_shared<runtime::Mutex>();
  std::shared_ptr<runtime::Mutex> calibration_edits = std::make_shared<runtime::Mutex>();
  std::shared_ptr<runtime::Mutex> settings_updates = std::make_shared<runtime::Mutex>();
};

// The input road: the input services, the rules, the mapper, the accumulators of rate writes
// and the dispatcher with the game window that keys go to.
struct InputRoad {
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  core::AsyncMutex<mapper::Mapper> mapper;
  core::AsyncMutex<mapper::InputRuleEngine> input_rules;
  core::AsyncMutex<live_devices::VirtualAccumulators> virtual_accumulators;
  InputServices input_services;                                      // those that started
  Nullable<input_keyboard::sender::TrackedWindow> keyboard_tracker;  // no key injection
  Nullable<platform::WindowSystem> windows;                          // start-up was given none
};

// The device monitor, learn mode and the interface map.
struct DeviceMonitor {
  core::AsyncLock<live_devices::AxisMonitorMap> monitor_axes;
  core::AsyncLock<live_devices::ButtonMonitorMap> monitor_buttons;
  core::AsyncLock<live_devices::HatMonitorMap> monitor_hats;
  core::AsyncLock<live_devices::PressCountMap> monitor_press_counts;
  core::AsyncLock<live_devices::DeviceInfoMap> monitor_devices;
  std::shared_ptr<live_devices::StreamingCounter> device_monitor_streaming;
  core::AsyncMutex<live_devices::LearnSessions> learn_sessions;
  core::AsyncMutex<live_devices::InterfaceMap> interface_map;
};

// Telemetry: the dashboard feed and values, live weather and the DMI.
struct Telemetry {
  std::shared_ptr<dashboard_feed::DashboardFeedShared> dashboard_feed;
  core::AsyncLock<dashboard_feed::DashboardValues> dashboard_values;
  core::AsyncLock<core::LiveWeatherStatus> live_weather;
  std::shared_ptr<live_weather::WeatherPollerState> weather_poller_state;
  std::shared_ptr<const dmi::DmiMetadataSet> dmi_metadata;
  core::AsyncMutex<dmi::DmiRuntimeTracker> dmi_runtime;
};

// Game sessions: the manager, and the lock that orders the start, stop and activation of
// sessions, whichever command runs them.
struct Sessions {
  std::shared_ptr<session_status::GameSessionManager> session_manager;
  std::shared_ptr<SequenceLock> session_sequence = std::make_shared<SequenceLock>();
};

// The slots of the engine's tasks: the input tick loop and the two bridges, then the tasks of a
// running game session.
struct TaskSlots {
  core::TaskSlot tick_loop_task;
  core::TaskSlot dispatcher_bridge_task;
  core::TaskSlot library_bridge_task;
  core::TaskSlot connection_bridge_task;
  core::TaskSlot watchdog_task;
  core::TaskSlot rediscovery_task;
  core::TaskSlot dashboard_subscriptions_task;
  core::TaskSlot weather_poller_task;
  core::TaskSlot dashboard_feed_task;
  core::TaskSlot window_wait_task;
  core::TaskSlot link_telemetry_task;
};

// What the shell links in: the desktop window, the companion server's lifecycle lock and the
// move of its port, the interface's state, and the lock that lets one tree tool file be written
// at a time.

// Why a running companion server stayed on its port: the English text, and for the page the
// kind of the failure as the companion's status names it ("port_in_use", "port_not_permitted",
// "start_failed") with the port it could not take.
struct CompanionPortRefusal {
  std::string text;
  std::string kind;
  std::uint16_t port = 0;
};
using CompanionPortChange = common::Result<void, CompanionPortRefusal>;

struct ShellLinks {
  Nullable<Desktop> desktop;  // the engine runs without a window
  // The companion server's starts, stops and port moves, one at a time. A settings save that
  // changes the port holds it from the move until the new port is in force, so that a start
  // never binds the port the save is leaving. Taken before the settings lock.
  std::shared_ptr<runtime::Mutex> companion_lifecycle = std::make_shared<runtime::Mutex>();
  // Moves a running companion server to a new port, with `companion_lifecycle` held by the
  // caller: the new port is bound before the old server stops, and a failed bind leaves the old
  // one serving. The shell sets it once it has started the companion server; until then there
  // is nothing to move.
  std::function<runtime::Task<CompanionPortChange>(std::uint16_t)> companion_port_change =
      [](std::uint16_t) -> runtime::Task<CompanionPortChange> { co_return CompanionPortChange{}; };
  core::AsyncLock<core::CompanionUiState> companion_ui_state;
  std::shared_ptr<runtime::Mutex> tree_tool_files = std::make_shared<runtime::Mutex>();
};

// The nine parts of the handle.
template <class P>
concept EnginePart = std::is_same_v<P, EngineBasics> || std::is_same_v<P, TswLink> ||
    std::is_same_v<P, Stores> || std::is_same_v<P, InputRoad> || std::is_same_v<P, DeviceMonitor> ||
    std::is_same_v<P, Telemetry> || std::is_same_v<P, Sessions> || std::is_same_v<P, TaskSlots> ||
    std::is_same_v<P, ShellLinks>;

// One part of a source that holds it: a view made of parts is each of them, the handle holds
// each as a member and hands it out through `part`.
template <class Part, class Source>
concept HoldsPart = std::is_base_of_v<Part, Source> || requires(const Source& source) {
  { source.template part<Part>() } -> std::same_as<const Part&>;
};
template <class Part, class Source>
requires HoldsPart<Part, Source>
const Part& part_of(const Source& source) {
  if constexpr (std::is_base_of_v<Part, Source>) {
    return source;
  } else {
    return source.template part<Part>();
  }
}

// A view of the engine made of some of its parts, copied from the handle or from any wider view,
// so that a command module names the parts it uses in its signatures.
template <class... Parts>
struct PartsOf : Parts... {
  template <class Source>
  requires(HoldsPart<Parts, Source>&&...) PartsOf(const Source& source)
      : Parts(part_of<Parts>(source))... {}
  // Each part given on its own, as tests build a view without a whole handle.
  explicit PartsOf(Parts... parts) : Parts(std::move(parts))... {}
};

}  // namespace engine
