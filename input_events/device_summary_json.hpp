// The JSON form of a device list row: its keys are the field names.
#pragma once

#include <nlohmann/json.hpp>

#include "codec/record.hpp"
#include "input_events/input_event.hpp"

namespace input_events {

// The device list's row in field order, as the device commands answer it.
inline const codec::Record<DeviceSummary>& codec_describe(const DeviceSummary*) {
  using T = DeviceSummary;
  static const auto r = codec::Record<T>("DeviceSummary")
                            .field("id", &T::id)
                            .field("display_name", &T::display_name)
                            .field("vendor_id", &T::vendor_id)
                            .field("product_id", &T::product_id)
                            .field("axis_count", &T::axis_count)
                            .field("button_count", &T::button_count)
                            .field("hat_count", &T::hat_count);
  return r;
}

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
