// Runtime capability gates: three switches read once from the environment at engine start-up
// and fixed for the life of the process.
#pragma once

#include <string_view>

namespace engine::core {

inline constexpr const char* kExplicitSessionsVar = "KESTRELINK_3_0_EXPLICIT_SESSIONS";
inline constexpr const char* kSlimDashboardSnapshotsVar = "KESTRELINK_3_0_SLIM_DASHBOARD_SNAPSHOTS";
inline constexpr const char* kControllerDesignerRulesVar =
    "KESTRELINK_3_0_CONTROLLER_DESIGNER_RULES";

struct CapabilityGates {
  bool explicit_sessions = false;
  bool slim_dashboard_snapshots = false;
  bool controller_designer_rules = false;
};

// True only when the variable exists, is valid UTF-8 and is exactly "1", "on", "yes", "true"
// or "TRUE": no trimming, letter case matters.
bool env_flag_enabled(const char* name);

// The three gates, read in the order of their fields.
CapabilityGates read_capability_gates();

}  // namespace engine::core
