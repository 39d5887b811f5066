/*
 * Works on names from the game's node tree and its discovery results, mostly by looking for words
 * inside them. For the dashboard, the tree is flattened to endpoint paths, which are scored,
 * sorted, filtered and appended to a list without duplicates. The word lists are in lower case, so
 * a path goes through lowercase_key before it is matched. Other functions shorten an object class
 * to a readable name and report which roles were found and which features the active profile
 * leaves unbound.
 */
#include "engine/bridge_tasks/names.hpp"

#include <algorithm>
#include <initializer_list>

#include "dispatcher/direct_input.hpp"

namespace engine::bridge_tasks {
namespace {

bool has(std::string_view key, std::string_view word) {
  return key.find(word) != std::string_view::npos;
}
bool has_any(std::string_view key, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](auto w) { return has(key, w); });
}

// A role that has only a fallback counts as found too.
bool resolved(const tsw_discovery::walk::RoleResolution& role) {
  return role.resolved || role.fallback.has_value();
}

// Whether the path is one the dynamic dashboard subscriptions follow.
bool dashboard_endpoint(std::string_view k) {
  // The rules below are alternatives, and one match is enough. Words match anywhere in the path,
  // so an excluded word such as "hp" rules a path out even inside a longer word.
  const bool formation = has(k, "currentformation");
  if (formation && has_any(k, {"objectclass", "objectname"})) return true;
  if ((formation || has(k, "currentdrivableactor")) && has(k, "function") &&
      (has_any(k, {"tractiveeffort", "brakingeffort", "brakeeffort", "ammeter", "slipping",
                   "wheelslip"}) ||
       (has(k, "traction") && has(k, "lock"))))
    return true;
  if (has(k, "simulation") && !has_any(k, {"target", "hp", "kw"}) &&
      (has_any(k, {"powertrainforceatwheel", "nettractiveeffort", "localtractiveeffort",
                   "currenttractiveeffort", "currentte"}) ||
       (has(k, "forceatwheel") && !has(k, "friction"))))
    return true;
  if (has(k, "simulation") && has(k, "brake") &&
      !has_any(k, {"hp", "kw", "target", "requested", "maxbrakingforce"}) &&
      has_any(k, {"zerovelocityfrictioneffort", "frictioneffort", "pistonforce", "netforce",
                  "localforce", "brakeforce", "brakingforce", "brakingeffort", "brakeeffort"}))
    return true;
  if (has(k, "simulation") && has(k, "gradient")) return true;
  return has(k, "door") &&
         has_any(k, {"getcurrentoutputvalue", "currentoutput", "doorposition", "openpercentage"});
}

}  // namespace

std::string lowercase_key(std::string_view text) { return dispatcher::normalize_key(text); }

// Drops at most one prefix, then the variant endings, then turns underscores into spaces:
// "RVM_DTG_Class_66_Expert_A" becomes "Class_66_Expert_A", "Class_66" and finally "Class 66".
std::string strip_locomotive_variant(std::string_view object_class) {
  std::string_view text = object_class;
  bool dropped = false;
  for (std::string_view p : {"RVM_DTG_", "RVM_CJP_", "RVM_JTH_", "RVM_MKN_", "RVM_DLG_"}) {
    if (text.starts_with(p)) {
      text.remove_prefix(p.size());
      dropped = true;
      break;
    }
  }
  if (!dropped && text.starts_with("RVM_HighIron_")) {
    // 13 is the length of "RVM_HighIron_" and must change with it.
    text.remove_prefix(13);
    dropped = true;
  }
  if (!dropped) {
    for (std::string_view p : {"RVM DLG ", "RVM DTG "}) {
      if (text.starts_with(p)) {
        text.remove_prefix(p.size());
        break;
      }
    }
  }
  // The combined endings have to come first: "_Expert" is tried before "_A", so without
  // "_Expert_A" such a name would lose "_A" and keep "_Expert". Each ending is removed as often as
  // it repeats.
  for (std::string_view suffix :
       {"_Expert_A", "_Expert", "_A", " Expert A", " Expert", " C", " B", " A"}) {
    while (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix)
      text.remove_suffix(suffix.size());
  }
  std::string name(text);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// Adds up to one value each for traction, brakes and doors, plus a bonus. A path holding
// "powertrainforceatwheel" and "isget" scores 700 + 250 = 950; a path with no known word scores 0.
std::uint32_t dashboard_endpoint_score(std::string_view path) {
  const std::string k = lowercase_key(path);
  std::uint32_t score = 0;
  // The general "tractiveeffort" is tested last because the longer names contain it and would
  // otherwise never reach their own score.
  if (has(k, "powertrainforceatwheel"))
    score += 700;
  else if (has(k, "nettractiveeffort"))
    score += 650;
  else if (has(k, "localtractiveeffort"))
    score += 600;
  else if (has(k, "currenttractiveeffort") || has(k, "currentte"))
    score += 575;
  else if (has(k, "tractiveeffort"))
    score += 550;

  const bool pad = has(k, "brakepad");
  if (pad && has(k, "netforce"))
    score += 540;
  else if (pad && has(k, "localforce"))
    score += 530;
  else if (pad && has(k, "zerovelocityfrictioneffort"))
    score += 520;
  else if (has(k, "brakepadaxle"))
    score += 510;
  else if (has(k, "brakecylinder"))
    score += 480;
  else if (has(k, "brakingforce") || has(k, "brakeforce"))
    score += 460;

  if (has(k, "passengerdoor"))
    score += 350;
  else if (has(k, "railvehicledoor"))
    score += 325;
  else if (has(k, "doorhigh") || has(k, "doorlow"))
    score += 300;

  if (has(k, "hud") || has(k, "isget")) score += 250;
  return score;
}

void push_unique_endpoint(EndpointList& list, std::string path) {
  // The set gets a copy, so the path is still whole when it is moved into the list. A repeated
  // path keeps its first place.
  if (list.seen.insert(path).second) list.paths.push_back(std::move(path));
}

void collect_endpoint_paths(const tsw_client::ListNode& node, std::vector<std::string>& out) {
  std::string_view base = node.path;
  // "Root/" is five characters, so the node "Root/Player" with an endpoint "Speed" gives
  // "Player.Speed".
  if (base.size() > 4 && base.starts_with("Root/")) base.remove_prefix(5);
  for (const auto& endpoint : node.endpoints) {
    std::string path(base);
    path += '.';
    path += endpoint.name;
    out.push_back(std::move(path));
  }
  for (const auto& child : node.children) collect_endpoint_paths(child, out);
}

void classify_dashboard_endpoints(const tsw_client::ListNode& node, EndpointList& list) {
  std::vector<std::string> paths;
  collect_endpoint_paths(node, paths);
  std::vector<std::pair<std::uint32_t, std::string>> scored;
  scored.reserve(paths.size());
  // std::move is only a cast here; the score is computed before emplace_back takes the string
  // over.
  for (auto& p : paths) scored.emplace_back(dashboard_endpoint_score(p), std::move(p));
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    // Highest score first, and equal scores by path, so the order does not depend on how the tree
    // was walked.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (auto& [score, path] : scored) {
    // The score only orders the paths; this test decides which are kept. New ones go behind what
    // the list already holds.
    if (dashboard_endpoint(lowercase_key(path))) push_unique_endpoint(list, std::move(path));
  }
}

std::vector<std::string> feature_endpoints(const tsw_discovery::DiscoveryResult& snapshot) {
  std::vector<std::string> roles;
  for (const auto& role : snapshot.roles)
    if (resolved(role)) roles.push_back(role.role);
  std::sort(roles.begin(), roles.end());
  return roles;
}

std::vector<std::string> feature_flags(const profiles::library::ProfileLibrary& library,
                                       const tsw_discovery::DiscoveryResult& snapshot) {
  const auto active = library.get_active_profile_id();
  // With no active profile, or one that fails to load, no feature is reported.
  if (!active) return {};
  auto profile = library.load_profile(*active);
  if (!profile) return {};
  std::unordered_set<std::string> bound;
  // Uses the same name as the mapper conversion: the control if there is one, else the target.
  for (const auto& b : profile->bindings) bound.insert(b.control ? *b.control : b.target);
  std::unordered_set<std::string> resolved_roles;
  for (const auto& role : snapshot.roles)
    if (resolved(role)) resolved_roles.insert(role.role);
  std::vector<std::string> out;
  // The result follows the order of kFeatureKeys, since the sets have no order of their own.
  for (std::string_view key : kFeatureKeys) {
    const std::string k(key);
    if (resolved_roles.contains(k) && !bound.contains(k)) out.push_back(k);
  }
  return out;
}

}  // namespace engine::bridge_tasks
