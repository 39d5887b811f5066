/*
 * Reads the gate switches from the process environment, with a missing variable or any unlisted
 * text counting as off.
 */
#include "engine/core/gates.hpp"

#include <cstdlib>

#include "common/unicode.hpp"

namespace engine::core {

bool env_flag_enabled(const char* name) {
  const char* raw = std::getenv(name);
  // An unset variable gives null, from which a string_view must not be built.
  if (raw == nullptr) return false;
  std::string_view v(raw);
  if (!common::is_valid_utf8(v)) return false;
  // "True", "ON" or "1 " with a trailing space therefore leaves the gate off.
  return v == "1" || v == "on" || v == "yes" || v == "true" || v == "TRUE";
}

CapabilityGates read_capability_gates() {
  CapabilityGates g;
  g.explicit_sessions = env_flag_enabled(kExplicitSessionsVar);
  g.slim_dashboard_snapshots = env_flag_enabled(kSlimDashboardSnapshotsVar);
  g.controller_designer_rules = env_flag_enabled(kControllerDesignerRulesVar);
  return g;
}

}  // namespace engine::core
