// The JSON form of a device list row: its keys are the field names.
#pragma once

#include <nlohmann/json.hpp>

#include "input_events/input_event.hpp"

namespace input_events {

inline void to_json(nlohmann::json& j, const DeviceSummary& d) {
  j = nlohmann::json{{"id", d.id},
                     {"display_name", d.display_name},
                     {"vendor_id", d.vendor_id},
                     {"product_id", d.product_id},
                     {"axis_count", d.axis_count},
                     {"button_count", d.button_count},
                     {"hat_count", d.hat_count}};
}

}  // namespace input_events
