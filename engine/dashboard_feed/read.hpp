// The full snapshot read: the typed dashboard from one read's values, the time and the
// connection. A pure function: it sends nothing to the simulator and keeps nothing.
#pragma once

#include <array>
#include <string_view>

#include "engine/dashboard_feed/lookup.hpp"
#include "engine/dashboard_feed/readers.hpp"
#include "engine/dashboard_feed/typed.hpp"

namespace engine::dashboard_feed {

TypedDashboardSnapshot read_dashboard_snapshot(const ReadContext& ctx,
                                               const DirectControlMap& controls);

// Parts of the read that other readers and tests use. The speed candidates are the speed
// endpoints of the subscription bridge, in its order.
std::vector<FeedValue> read_speed_candidates(const ReadContext& ctx);
TypedValue<SpeedSourceValue> speed_source(const std::vector<FeedValue>& candidates, bool connected);
TypedValue<PowerDisplayValue> power_display(const TypedValue<std::int32_t>& notch,
                                            const TypedValue<PowerHandleValue>& handle,
                                            const TypedValue<double>& normalised);
TypedValue<DoorReleaseValue> read_door_release(const ReadContext& ctx);
std::vector<TypedValue<PassengerDoorValue>> read_passenger_doors(const ReadContext& ctx);
TypedValue<EffortValue> read_effort(const ReadContext& ctx);

}  // namespace engine::dashboard_feed
