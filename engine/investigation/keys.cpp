/*
 * Holds the text rules that decide which endpoints are worth proposing and how far to believe
 * them. An endpoint path is reduced to its member, the filter refuses unsafe or uninteresting
 * members, and the rating then adds up points from the member, its node path and the latest
 * sample. Apart from the prefix and safety tests, the rules search for lower-case words inside
 * normalized keys, so texts must go through normalize_key first. The functions keep no state and
 * can be called in any order.
 */
#include "engine/investigation/keys.hpp"

#include <array>

namespace engine::investigation {

namespace {

bool key_has(std::string_view key, std::string_view word) {
  return key.find(word) != std::string_view::npos;
}

template <std::size_t N>
bool has_any(std::string_view key, const std::array<std::string_view, N>& words) {
  for (auto w : words)
    if (key_has(key, w)) return true;
  return false;
}

template <std::size_t N>
bool starts_with_any(std::string_view key, const std::array<std::string_view, N>& words) {
  for (auto w : words)
    if (key.starts_with(w)) return true;
  return false;
}

// A strong word earns the member point in classify_endpoint and also lets the member's own key
// supply the context point.
constexpr std::array<std::string_view, 17> kStrong = {"getcurrentspeed",
                                                      "getforwardspeed",
                                                      "gettrackdata",
                                                      "getdriveraiddata",
                                                      "getprogrammode",
                                                      "warningdevicesgetis",
                                                      "isisolated",
                                                      "iscutin",
                                                      "isslipping",
                                                      "istractionlocked",
                                                      "iswarningstate",
                                                      "activeinfluence",
                                                      "warningstate",
                                                      "inemergency",
                                                      "programmode",
                                                      "cutin",
                                                      "state"};
// A weak word earns the member point only; the context must then come from the node path.
constexpr std::array<std::string_view, 6> kWeak = {"getcurrentoutputvalue",
                                                   "getcurrentnotchindex",
                                                   "calctargetoutputvalue",
                                                   "hud",
                                                   "isenabled",
                                                   "islocked"};
// These are matched anywhere in a key, so "slip" also covers "isslipping". The list serves both
// the filter and the rating, and a word added here widens both.
constexpr std::array<std::string_view, 31> kContext = {
    "active", "ammeter",   "class",    "cutin",     "direction", "door",     "effort",   "enabled",
    "force",  "gauge",     "gradient", "influence", "isolated",  "latitude", "length",   "location",
    "lock",   "longitude", "mode",     "name",      "output",    "penalty",  "pressure", "program",
    "sifa",   "slip",      "speed",    "state",     "target",    "time",     "warning"};
// Tested before kNumberValue: a key with "isenabled" and "speed" is held to the rule for yes/no
// values, which accepts a number as well as a boolean.
constexpr std::array<std::string_view, 8> kBooleanValue = {
    "isenabled", "isisolated", "islocked",         "isactive",
    "iscutin",   "isslipping", "istractionlocked", "bis"};
constexpr std::array<std::string_view, 13> kNumberValue = {
    "speed",  "pressure", "gauge",     "force",  "effort",     "ammeter",    "gradient",
    "length", "latitude", "longitude", "target", "notchindex", "outputvalue"};

// Indexed by the need's number, so the order must be that of TelemetryCategory.
constexpr std::array<std::string_view, kNeedCount> kIds = {
    "speed",        "acceleration",  "direction",
    "brake_gauges", "effort",        "power_and_brake_controls",
    "wheel_slip",   "traction_lock", "doors",
    "route_data",   "speed_control", "pzb",
    "lzb",          "sifa",          "identity"};

}  // namespace

std::string_view need_id(TelemetryNeed need) { return kIds[static_cast<std::size_t>(need)]; }
std::string_view need_label(TelemetryNeed need) { return telemetry_category_label(need); }

std::optional<TelemetryNeed> need_from_text(std::string_view text) {
  const std::string key = normalize_key(text);
  // A text that leaves no key names no need, so the search is skipped.
  if (key.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kNeedCount; ++i) {
    const auto need = static_cast<TelemetryNeed>(i);
    // Both sides are normalized, so the id and the label are compared under the same spelling
    // rules as the text. The whole key must match; a part of a label is not enough.
    if (normalize_key(need_id(need)) == key || normalize_key(need_label(need)) == key) return need;
  }
  return std::nullopt;
}

// The first dot is used, not the last, because the rest must keep its "Function." or "Property."
// prefix for the tests below: "A/B.Property.C.D" gives "Property.C.D". Without a dot the whole
// segment is returned, and a path that ends in "/" gives an empty member.
std::string_view endpoint_member(std::string_view endpoint_path) {
  const std::size_t slash = endpoint_path.rfind('/');
  const std::string_view segment =
      slash == std::string_view::npos ? endpoint_path : endpoint_path.substr(slash + 1);
  const std::size_t dot = segment.find('.');
  return dot == std::string_view::npos ? segment : segment.substr(dot + 1);
}

// The one rule shared with the tree tools, which ignores letter case.
bool is_safe_to_sample(std::string_view member) { return !is_unsafe_export_endpoint(member); }

bool has_context_keyword(std::string_view key) { return has_any(key, kContext); }

// Expects the member as endpoint_member returns it. Game-side actions are refused before anything
// else, so no keyword can let them in. Properties, functions and members with neither prefix then
// follow rules of their own, with refusals tested ahead of the words that admit.
bool is_candidate_endpoint(std::string_view endpoint_path, std::string_view node_path,
                           std::string_view member) {
  if (!is_safe_to_sample(member)) return false;
  if (member.starts_with("Property.")) {
    // "Property." and "Function." are both nine characters long, hence the same cut in both
    // branches.
    const std::string key = normalize_key(member.substr(9));
    constexpr std::array<std::string_view, 11> kRefused = {"bindcontrollermethods",
                                                           "displayinfo",
                                                           "inputidentifier",
                                                           "interactionenvironmentcomponent",
                                                           "pushsensitivity",
                                                           "statdefinition",
                                                           "default",
                                                           "editor",
                                                           "replicate",
                                                           "tick",
                                                           "usage"};
    // The refusal must come first: "defaultspeed" holds the context word "speed" and would
    // otherwise pass.
    if (has_any(key, kRefused)) return false;
    return has_context_keyword(key);
  }
  if (member.starts_with("Function.")) {
    const std::string key = normalize_key(member.substr(9));
    for (std::string_view exact :
         {"candrag", "requirestick", "isbeingdestroyed", "conditionalendtick",
          "conditionalbegintick", "iscomponenttickenabled", "getcomponenttickinterval"}) {
      // These are compared as whole keys, so longer names that contain one are not refused here.
      // "iscomponenttickenabled" would otherwise pass below through "is" and "enabled".
      if (key == exact) return false;
    }
    constexpr std::array<std::string_view, 6> kRefused = {"minimum", "maximum",   "range",
                                                          "default", "converter", "byreference"};
    if (has_any(key, kRefused)) return false;
    constexpr std::array<std::string_view, 6> kPrefixes = {"hud",      "getcurrent",   "getforward",
                                                           "gettrack", "getdriveraid", "pzbget"};
    if (starts_with_any(key, kPrefixes)) return true;
    if (key_has(key, "warningdevicesgetis") || key_has(key, "programmode")) return true;
    // The prefix "is" alone is too broad, so a context word is needed too: "isslipping" passes
    // through "slip", while "isvisible" does not.
    if ((key.starts_with("getis") || key.starts_with("is")) && has_context_keyword(key))
      return true;
    // The member "calctargetoutputvalue" does not tell what it controls, so the node path and the
    // endpoint path are searched together for a sign of speed control. Under such a path this one
    // function is accepted and the others that got this far are still refused.
    std::string around(node_path);
    around += '.';
    around += endpoint_path;
    const std::string around_key = normalize_key(around);
    if (key_has(around_key, "afb") || key_has(around_key, "cruisecontrol"))
      return key == "calctargetoutputvalue";
    return false;
  }
  const std::string key = normalize_key(member);
  // Without this, a key such as "doorinputvalue" would pass through "door".
  if (key_has(key, "inputvalue") && !key_has(key, "output")) return false;
  return has_context_keyword(key);
}

// Rates a candidate by up to three points: a telling member, a fitting context and a sampled value
// of the expected shape. For a key with "hud" and "speed" under a node path without context words,
// the member gives 1 point, so the rating is Low without samples; a latest sample of shape
// "number" makes it 2, Medium.
EndpointInvestigationConfidence classify_endpoint(
    std::string_view member, std::string_view source_node_path,
    std::span<const EndpointInvestigationSample> samples) {
  const std::string key = normalize_key(member);
  const bool strong = has_any(key, kStrong);
  const bool member_point = strong || has_any(key, kWeak);
  const bool context_point =
      has_context_keyword(normalize_key(source_node_path)) || (strong && has_context_keyword(key));
  int points = (member_point ? 1 : 0) + (context_point ? 1 : 0);
  if (samples.empty()) {
    // Without a sample the shape point cannot be earned, so High is out of reach.
    return points == 2 ? EndpointInvestigationConfidence::Medium
                       : EndpointInvestigationConfidence::Low;
  }
  // Only the latest sample counts: a value that has turned to null loses the point, whatever came
  // before.
  const std::string& shape = samples.back().value_shape;
  // A key in neither value list has no expected shape, so anything but null earns the point.
  bool shape_point = true;
  if (shape == "null") {
    shape_point = false;
  } else if (has_any(key, kBooleanValue)) {
    shape_point = shape == "number" || shape == "boolean";
  } else if (has_any(key, kNumberValue)) {
    shape_point = shape == "number";
  }
  points += shape_point ? 1 : 0;
  if (points == 3) return EndpointInvestigationConfidence::High;
  if (points == 2) return EndpointInvestigationConfidence::Medium;
  return EndpointInvestigationConfidence::Low;
}

}  // namespace engine::investigation
