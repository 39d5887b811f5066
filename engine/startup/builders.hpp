// The builders of engine start-up, one per part of the handle, in the order engine_start runs
// them. A store that cannot be opened is replaced by an empty one and logged; only the link's
// builder can fail.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "engine/bridge_tasks/device_state.hpp"
#include "engine/core/error.hpp"
#include "engine/parts.hpp"
#include "engine/settings/settings.hpp"
#include "engine/startup/start.hpp"
#include "logging/logging.hpp"
#include "runtime/runtime.hpp"

namespace engine::startup {

// The bus, the start instant, the capability gates (logged) and the data folders; a folder
// that cannot be made leaves the program running read-only.
EngineBasics basics(runtime::Runtime& rt, std::shared_ptr<core::log_store::LogStore> log_store,
                    std::shared_ptr<logging::FilterSlot> log_filter);

// The settings as stored, with each field that a save would refuse at its default in memory
// only.
settings::Settings load_settings();

// The folder the stores live under.
std::filesystem::path store_folder();

// The crash folder beside the stores, made when missing; a failure to make it is ignored.
std::filesystem::path crash_folder(const std::filesystem::path& base);

// The simulator client with the key read now, its services (the watchdog made, not started),
// the disconnected connection record and the driver-input writer. The one failure of start-up.
runtime::Task<common::Result<TswLink, core::Error>> tsw_link(runtime::Runtime& rt,
                                                             const settings::Settings& config);

// The stores below `base`, the curve presets and the settings.
Stores stores(const std::filesystem::path& base, settings::Settings config);

// The hardware layout a start makes active when the index names none: the active profile, else
// the default one, where it has bindings, else the first usable by pick_startup_layout. None when
// the index names one already.
std::optional<common::Uuid> startup_layout_choice(const profiles::library::ProfileLibrary& library);

// Key injection, the dispatcher, the input services, the rules and the mapper following the
// active hardware layout (restored when the index names none).
runtime::Task<InputRoad> input_road(runtime::Runtime& rt, const EngineEnvironment& environment,
                                    const Stores& stores, const TswLink& link);

// The device monitor's maps, empty.
DeviceMonitor device_monitor();

// The state the tick loop keeps of the monitor's devices.
bridge_tasks::DeviceState device_state(const DeviceMonitor& monitor);

// The tick loop (only with an input service), the dispatcher bridge with the axis pulse task and
// the library bridge, running; the session's slots empty.
TaskSlots task_slots(runtime::Runtime& rt, const EngineBasics& basics, const TswLink& link,
                     const Stores& stores, const InputRoad& input, const DeviceMonitor& monitor);

// Live weather as enabled in the settings now, the dashboard feed deriving its DMI snapshots
// from the built-in metadata, and the values.
runtime::Task<Telemetry> telemetry(const Stores& stores);

// No game session.
Sessions sessions();

// Publishes a health snapshot now and then every period of the environment.
void start_health(runtime::Runtime& rt, const EngineBasics& basics, const TswLink& link,
                  const EngineEnvironment& environment);

}  // namespace engine::startup
