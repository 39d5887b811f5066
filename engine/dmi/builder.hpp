// The DMI snapshot builder: one dashboard snapshot and the optional built-in metadata give one
// DMI snapshot. Pure: it keeps nothing between calls and never fails. Its messages and sound
// intents stay empty; the runtime event stage fills them.
#pragma once

#include <optional>

#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/metadata.hpp"
#include "engine/dmi/snapshot.hpp"

namespace engine::dmi {

// What the build knew besides the snapshot itself, for the event stage.
struct BuildFacts {
  std::optional<double> permitted_speed_kph;  // the permitted speed in force, before brake curves
};

dmi::DmiSnapshot build_dmi_snapshot(const dashboard_feed::DashboardSnapshot& snapshot,
                                    const dmi::DmiMetadataSet* metadata,
                                    BuildFacts* facts = nullptr);

}  // namespace engine::dmi
