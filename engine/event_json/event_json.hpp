// The JSON form of an engine event. It sits above the owners of the payloads held out of line
// (the dashboard and DMI snapshots, the settings document), which the events only point to.
#pragma once

#include <string>

#include "engine/core/events.hpp"

namespace engine::event_json {

// The compact JSON text of one event: "type" first, then the payload's members in order.
std::string serialize_engine_event(const core::EngineEvent& event);

}  // namespace engine::event_json
