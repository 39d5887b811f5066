// The engine handle: the one handle through which every command reaches the engine, made of its
// parts (engine/startup/start.hpp builds it).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "calibration/calibration.hpp"
#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/parts.hpp"
#include "engine/settings/settings.hpp"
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
  explicit Engine(core::EventBus bus) : EngineBasics(std::move(bus)) {}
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
