// Which of the 24 control roles a control of the player's train can serve, judged from its
// name alone, and the ranking of each role's endpoints after a walk. Pure computation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tsw_discovery/records.hpp"

namespace tsw_discovery::walk {

// A keyword rule on the normalised name: any one of the words, or (all_of) every one.
struct KeywordRule {
  std::vector<std::string_view> words;
  bool all_of = false;
};

struct RoleSpec {
  std::string_view role;
  std::vector<std::string_view> known_names;  // matched exactly
  KeywordRule keywords;
  std::optional<std::string_view> fallback;  // VirtualRailDriver endpoint
};

inline constexpr std::size_t kRoleCount = 24;

// The roles in their fixed order.
std::span<const RoleSpec> role_table();

struct Classification {
  bool matched = false;
  std::uint32_t score = 0;
  bool operator==(const Classification&) const = default;
};

// ASCII letters lower-cased, every other character but ASCII digits dropped.
std::string normalize_control_name(std::string_view name);
// A known name scores 10000 minus its position in the role's list; a keyword match 100.
Classification classify_control(std::string_view role, std::string_view control_name);
// The roles whose classification of the name matches, in role order.
std::vector<std::string> roles_for_control(std::string_view control_name);
bool is_max_input_value_name(std::string_view endpoint_name);
bool is_min_input_value_name(std::string_view endpoint_name);
// One resolution per role, in role order; the candidates ranked by score, then path.
std::vector<RoleResolution> resolve_roles(const WalkResult& walk);

}  // namespace tsw_discovery::walk
