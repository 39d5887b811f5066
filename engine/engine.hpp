// The engine handle: the one handle through which every command reaches the engine, holding its
// nine parts as members (engine/startup/start.hpp builds it). It converts to no part: a reader
// names the part it reads, and a command takes its parts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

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

// The handle: every part of the engine, each a member named after it. A command takes the parts
// it uses (`engine.stores`, or a view made of parts: `PartsOf`), so that what it reaches is
// what its signature names.
class Engine {
 public:
  explicit Engine(core::EventBus bus) : basics(std::move(bus)) {}
  Engine(EngineBasics basics, TswLink link, Stores stores, InputRoad input, DeviceMonitor monitor,
         Telemetry telemetry, Sessions sessions, TaskSlots tasks);

  EngineBasics basics;
  TswLink tsw_link;
  Stores stores;
  InputRoad input;
  DeviceMonitor device_monitor;
  Telemetry telemetry;
  Sessions sessions;
  TaskSlots tasks;
  ShellLinks shell_links;

  // The part of type P, for the views made of parts.
  template <EnginePart P>
  const P& part() const {
    return std::get<const P&>(std::tie(basics, tsw_link, stores, input, device_monitor, telemetry,
                                       sessions, tasks, shell_links));
  }
};

// The handle as what a command takes first: the handle itself, one of its parts, or a view made
// of its parts (by value, so that a task keeps its own copy).
template <class P>
decltype(auto) view_of(const Engine& engine) {
  if constexpr (std::is_same_v<P, Engine>) {
    return (engine);
  } else if constexpr (HoldsPart<P, Engine>) {
    return (engine.part<P>());
  } else {
    return P(engine);
  }
}

// What the game session start and stop sequences and the window-wait tasks hold, sharing their
// locks with the handle.
struct EngineCommandContext
    : PartsOf<EngineBasics, TswLink, Stores, InputRoad, Telemetry, Sessions, TaskSlots> {
  using PartsOf::PartsOf;
  static EngineCommandContext from(const Engine& e) { return e; }
};

// The TswConfig that start-up builds from the connection settings: the host as given, the key
// and its file, the request time-out held at 4294967295 ms when the setting is larger, and the
// port. A key that could not be read leaves the key empty and its failure in the config.
tsw_client::TswConfig tsw_config_from(const settings::Tsw6Config& tsw6,
                                      tsw_client::KeyFileRead api_key);

// The key of the connection settings and its file: the override file's text trimmed of white
// space when the override is set, else the game's key file; the failure when the file is missing
// or is no small regular UTF-8 file (tsw_client::read_api_key_file). Logs nothing. The file and
// its folder are what a phone reads as the key file's marks from then on.
tsw_client::KeyFileRead api_key_of(const settings::Tsw6Config& tsw6);

// The key as start-up reads it: api_key_of, with a failure logged (naming the file and the
// reason, never the key).
tsw_client::KeyFileRead read_api_key(const settings::Tsw6Config& tsw6);

// A device's calibration record for the calibration commands to edit: the stored one or a new
// one, named after the live device when one is connected (SDL first), stamped with now.
calibration::DeviceCalibration stamped_device_calibration(const Stores& stores,
                                                          const InputRoad& input,
                                                          std::string_view device_id);
inline calibration::DeviceCalibration stamped_device_calibration(const Engine& engine,
                                                                 std::string_view device_id) {
  return stamped_device_calibration(engine.stores, engine.input, device_id);
}

}  // namespace engine
