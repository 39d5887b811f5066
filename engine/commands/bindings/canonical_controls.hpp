// The canonical train controls that bindings target by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine::commands::bindings {

struct CanonicalControl {
  std::string id;
  std::string display_name;
  std::string group;
  std::string recommended_mode;  // a binding mode name
  bool advanced = false;
  std::uint8_t tier = 1;  // 1, 2 or 3
};

// The 26 rows, built afresh on every call.
std::vector<CanonicalControl> canonical_control_catalog();

// [{"id", "display_name", "group", "recommended_mode", "advanced", "tier"}, ...]
std::string canonical_controls_json(const std::vector<CanonicalControl>& controls);

}  // namespace engine::commands::bindings
