// The engine handle and engine start-up. engine_start builds every store, service, thread and
// task of the engine in a fixed order, replaces a store that cannot be opened by an empty one,
// and returns the one handle through which every command reaches the engine. It fails in one
// case only: when the simulator API client cannot be built.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "calibration/calibration.hpp"
#include "common/result.hpp"
#include "engine/error.hpp"
#include "engine/event_bus.hpp"
#include "engine/runtime_game_monitor.hpp"
#include "engine/settings/settings.hpp"
#include "engine/startup/environment.hpp"
#include "engine/startup/parts.hpp"
#include "engine/startup_tasks.hpp"
#include "input_events/input_service.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "logging/logging.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine {

// The handle: every part of the engine. A command takes the parts it uses; the handle converts
// to each of them.
class Engine : public EngineBasics,
               public TswLink,
               public Stores,
               public InputRoad,
               public DeviceMonitor,
               public Telemetry,
               public Sessions,
               public TaskSlots,
               public ShellLinks {
 public:
  explicit Engine(EventBus bus) : EngineBasics(std::move(bus)) {}
  Engine(EngineBasics basics, TswLink link, Stores stores, InputRoad input, DeviceMonitor monitor,
         Telemetry telemetry, Sessions sessions, TaskSlots tasks);
};

// What the game session start and stop sequences and the window-wait tasks hold, sharing their
// locks with the handle.
struct EngineCommandContext
    : PartsOf<EngineBasics, TswLink, Stores, InputRoad, Telemetry, Sessions, TaskSlots> {
  using PartsOf::PartsOf;
  static EngineCommandContext from(const Engine& e) { return e; }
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
calibration::DeviceCalibration stamped_device_calibration(const Stores& stores,
                                                          const InputRoad& input,
                                                          std::string_view device_id);
inline calibration::DeviceCalibration stamped_device_calibration(const Engine& engine,
                                                                 std::string_view device_id) {
  return stamped_device_calibration(engine, engine, device_id);
}

}  // namespace engine
