// The device monitor's picture in the JSON form of its command: the payload of the
// device_monitor_tick event without its "type" key. Written beside the event, in events.cpp.
#pragma once

#include <string>

#include "engine/core/events.hpp"

namespace engine::core {

// {"axes": [...], "buttons": [...], "hats": [...]}
std::string device_monitor_snapshot_json(const DeviceMonitorSnapshot& snapshot);

}  // namespace engine::core
