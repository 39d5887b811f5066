/*
 * Matches control names against a fixed table of roles and ranks the endpoints found by a walk. A
 * name is first compared as it stands with a role's known names, then in normalised form with the
 * role's keywords, and both results are expressed as a score. The single-name queries and
 * resolve_roles share that one classification, so a change to the table or the scores affects them
 * all. There is no mutable state; the table is built once, on first use.
 */
#include "tsw_discovery/classify.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace tsw_discovery::walk {

namespace {

using namespace std::string_view_literals;

// The order of the rows is the order of the results of roles_for_control and resolve_roles. Known
// names keep the game's spelling, but keywords must be lower-case letters and digits only, because
// they are searched for in normalised names. Within a row, an earlier known name outranks a later
// one.
const std::vector<RoleSpec>& roles() {
  static const std::vector<RoleSpec> table{
      {"power",
       {"MasterController_F", "Throttle(Lever)", "Throttle(Lever)_F", "ThrottleLever",
        "ThrottleLever_F", "Throttle_IrregularLever", "Throttle_F", "Regulator_F"},
       {{"mastercontroller", "throttle", "powerhandle", "powerlever", "regulator", "tractionpower",
         "tractive"}},
       "VirtualRailDriver.Throttle"sv},
      {"master_controller", {"MasterController_F"}, {{"mastercontroller"}}, std::nullopt},
      {"train_brake",
       {"TrainBrake_F"},
       {{"trainbrake", "automaticbrake"}},
       "VirtualRailDriver.TrainBrake"sv},
      {"independent_brake",
       {"IndependentBrake_F"},
       {{"independentbrake", "locomotivebrake", "locobrake", "directbrake"}},
       "VirtualRailDriver.IndependentBrake"sv},
      {"dynamic_brake", {"DynamicBrake(Lever)"}, {{"dynamicbrake", "electricbrake"}}, std::nullopt},
      {"reverser",
       {"Reverser_F", "ReverserForward_F", "ReverserReverse_F", "ReverserNeutral_F"},
       {{"reverser", "directionselector"}},
       std::nullopt},
      {"horn", {"Horn", "Horn_F"}, {{"horn", "whistle"}}, std::nullopt},
      {"sander", {"Sand_F", "Sander_F"}, {{"sander", "sand"}}, std::nullopt},
      {"cylinder_drains", {"CylinderDrains_F"}, {{"cylinderdrain"}}, std::nullopt},
      {"safety_ack",
       {"PZB_Acknowledge_F", "SifaPedal_F", "TPWS_Acknowledge_F", "PushButton_DeadmansPedal",
        "PushButton_SISTE_Reset"},
       {{"acknowledge", "alerter", "deadman", "sifa", "sistereset"}},
       "VirtualRailDriver.Alerter"sv},
      {"safety_release", {"PZB_Release_F"}, {{"release", "pzb"}, true}, std::nullopt},
      {"safety_override", {"PZB_Override_F"}, {{"override", "pzb"}, true}, std::nullopt},
      {"doors_left", {"LeftDoorsOpen_F"}, {{"door", "left"}, true}, std::nullopt},
      {"doors_right", {"RightDoorsOpen_F"}, {{"door", "right"}, true}, std::nullopt},
      {"doors_close", {"AllDoorsClose_F", "DoorsClose_F"}, {{"door", "close"}, true}, std::nullopt},
      {"pantograph", {"Pantograph_F"}, {{"pantograph", "panto"}}, std::nullopt},
      {"main_breaker", {"MainCircuitBreaker_F"}, {{"breaker", "circuitbreaker"}}, std::nullopt},
      {"battery", {"BatteryButton_F"}, {{"battery"}}, std::nullopt},
      {"master_key", {"MasterKey_F"}, {{"masterkey"}}, std::nullopt},
      {"wipers", {"WipersFront"}, {{"wiper"}}, std::nullopt},
      {"lights", {"Headlights", "CabLight"}, {{"light", "headlamp"}}, std::nullopt},
      {"afb_speed",
       {"AFB_Controller", "AFB_Speed_F", "AFB_Speed_B"},
       {{"afb", "cruisecontrol"}},
       std::nullopt},
      {"power_mode", {"PowerModeChangeover_F"}, {{"powermode", "changeover"}}, std::nullopt},
      {"emergency_brake",
       {"EmergencyBrake_F"},
       {{"emergencybrake"}},
       "VirtualRailDriver.EmergencyBrake"sv},
  };
  return table;
}

bool rule_matches(const KeywordRule& rule, std::string_view normalised) {
  // Words match anywhere in the name, so "light" also accepts "headlights". With all_of,
  // "pzboverridef" fits the words override and pzb but not release and pzb.
  auto has = [&](std::string_view w) { return normalised.find(w) != std::string_view::npos; };
  if (rule.all_of) return std::all_of(rule.words.begin(), rule.words.end(), has);
  return std::any_of(rule.words.begin(), rule.words.end(), has);
}

const RoleSpec* find_role(std::string_view role) {
  for (const auto& role_def : roles())
    if (role_def.role == role) return &role_def;
  return nullptr;
}

// Needs both forms of the name: the raw one for known names, the normalised one for keywords. The
// score is 100 even when nothing matched, so callers must test matched first.
Classification classify(const RoleSpec& role_def, std::string_view name,
                        std::string_view normalised) {
  // For the power role, "MasterController_F" at position 0 scores 10000 and "Throttle_F" at
  // position 6 scores 9994, both far above the 100 of a keyword match.
  for (std::size_t i = 0; i < role_def.known_names.size(); ++i)
    if (role_def.known_names[i] == name) return {true, static_cast<std::uint32_t>(10000 - i)};
  return {rule_matches(role_def.keywords, normalised), 100};
}

}  // namespace

std::span<const RoleSpec> role_table() { return roles(); }

std::string normalize_control_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Punctuation and non-ASCII bytes vanish, so "Throttle(Lever)_F" becomes "throttleleverf".
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(c);
  }
  return out;
}

Classification classify_control(std::string_view role, std::string_view control_name) {
  const RoleSpec* role_def = find_role(role);
  // An unknown role gives the same result as a name that does not match.
  if (!role_def) return {false, 100};
  return classify(*role_def, control_name, normalize_control_name(control_name));
}

// A control can serve several roles: "MasterController_F" gives power and then master_controller.
std::vector<std::string> roles_for_control(std::string_view control_name) {
  const std::string normalised = normalize_control_name(control_name);
  std::vector<std::string> out;
  for (const auto& role_def : roles())
    if (classify(role_def, control_name, normalised).matched) out.emplace_back(role_def.role);
  return out;
}

// Both spellings are tested because the short one is not contained in the long one:
// "maximuminputvalue" has no "maxinputvalue" in it.
bool is_max_input_value_name(std::string_view endpoint_name) {
  const std::string n = normalize_control_name(endpoint_name);
  return n.find("maximuminputvalue") != std::string::npos ||
         n.find("maxinputvalue") != std::string::npos;
}

bool is_min_input_value_name(std::string_view endpoint_name) {
  const std::string n = normalize_control_name(endpoint_name);
  return n.find("minimuminputvalue") != std::string::npos ||
         n.find("mininputvalue") != std::string::npos;
}

// Builds each role's candidates from two sources: the roles already recorded on a control, and the
// classification of the name of the node that holds it.
std::vector<RoleResolution> resolve_roles(const WalkResult& walk) {
  std::vector<RoleResolution> out;
  out.reserve(roles().size());
  for (const auto& role_def : roles()) {
    std::vector<std::pair<std::uint32_t, std::string>> candidates;
    std::unordered_set<std::string> seen;
    for (const auto& [name, node] : walk.nodes) {
      const Classification c = classify(role_def, name, normalize_control_name(name));
      // The score for controls that already list the role. A known node name keeps its own score,
      // such as 9994; a keyword match or no match is raised to 500, which places a recorded role
      // above a bare keyword match at 100.
      const std::uint32_t hint = c.matched && c.score >= 501 ? c.score : 500;
      for (const auto& control : node.controls) {
        std::uint32_t score = 0;
        if (std::find(control.roles.begin(), control.roles.end(), role_def.role) !=
            control.roles.end())
          score = hint;
        else if (c.matched)
          score = c.score;
        else
          continue;
        // The set is new for each role, so a path appears once among a role's candidates but may
        // serve other roles too.
        if (seen.insert(control.path).second) candidates.emplace_back(score, control.path);
      }
    }
    // The map of nodes has no fixed iteration order, so equal scores are ordered by path to keep
    // the ranking repeatable.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    });
    RoleResolution r;
    r.role = std::string(role_def.role);
    for (auto& [score, path] : candidates) r.candidates.push_back(std::move(path));
    r.resolved = !r.candidates.empty();
    // A fallback does not count as a resolution: resolved stays false, and a role without a
    // fallback in the table leaves both fields empty.
    if (!r.resolved && role_def.fallback) r.fallback = std::string(*role_def.fallback);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tsw_discovery::walk
