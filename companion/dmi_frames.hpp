// What a companion stream sends of the DMI picture: the trimmed full snapshot once, then the
// compact DMI payload, the planning frames (full when the planning's shape changed, else the
// compact update) and the context frame, each built from the latest stored DMI snapshot.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/dmi/snapshot.hpp"

namespace companion {

using engine::dmi::DmiSnapshot;

inline constexpr double kPlanningBehindLimitM = -1000.0;
inline constexpr std::size_t kPlanningListCap = 320;

// Removes "endpoint", "observed_at_ms", "age_ms" and "formula" from every object at any depth.
void strip_volatile_keys(nlohmann::json& value);
// Drops route monitor items and track profile entries more than 1000 m behind the train, then
// keeps at most the first 320 of each list.
void trim_planning_lists(engine::dmi::DmiPlanning& planning);
// Changes exactly when the planning's shape changes (ids, kinds, revision, scales, counts).
std::string planning_shape_signature(const engine::dmi::DmiPlanning& planning);
// Changes exactly when the identity (without position), facts, weather or diagnostics change.
std::string dmi_context_signature(const DmiSnapshot& snapshot);

// The data of "companion_dmi_delta".
nlohmann::json build_companion_dmi_payload(const DmiSnapshot& snapshot);
// The data of "companion_dmi_planning_delta", from a trimmed planning part.
nlohmann::json build_dmi_planning_payload(const DmiSnapshot& snapshot,
                                          const engine::dmi::DmiPlanning& trimmed);
// The data of "companion_dmi_planning_full", from a trimmed planning part.
nlohmann::json build_dmi_planning_full(const DmiSnapshot& snapshot,
                                       const engine::dmi::DmiPlanning& trimmed);
// The data of "companion_dmi_context_delta".
nlohmann::json build_dmi_context_payload(const DmiSnapshot& snapshot);

}  // namespace companion
