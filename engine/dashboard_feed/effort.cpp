// Effort answers, effort candidates, and the tractive and braking force scans.
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/bridge_tasks/names.hpp"
#include "engine/dashboard_feed/readers.hpp"

namespace engine::dashboard_feed {

namespace {

constexpr double kLbfToN = 4.4482216152605;
// From this magnitude a tractive force counts as real pull. Weaker ones lose to a strong reading,
// and finish_tractive_force reports them as zero.
constexpr double kStrongForceN = 500.0;
// Below this a braking force counts as none; the limit is far lower than the tractive one, so
// light braking still shows.
constexpr double kZeroEffortN = 0.05;

// A pass looks at either fresh or stale readings, never a mix. The pass then also decides the
// freshness state of the picked force.
bool effort_counts_in_pass(const Freshness& f, bool stale_pass) {
  return stale_pass ? is_stale(f) : is_fresh(f);
}

// Plain ASCII tests, so the result does not depend on the locale.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool any_of(std::string_view compact, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (contains(compact, w)) return true;
  }
  return false;
}

// The owner of a force key and the rest after it.
struct OwnerSplit {
  std::string_view owner;
  std::string_view rest;
};
// Splits a key at its vehicle: "CurrentFormation/2/Simulation/X" gives "CurrentFormation/2" and
// "Simulation/X", while a key of the driven vehicle gives "CurrentDrivableActor" as owner. Both
// parts are views into the key and live only as long as it does. Other keys have no owner and take
// no part in the force scans.
std::optional<OwnerSplit> split_owner(std::string_view key) {
  constexpr std::string_view kFormation = "CurrentFormation/";
  constexpr std::string_view kActor = "CurrentDrivableActor/";
  if (key.size() >= 17 && starts_with(key, kFormation)) {
    const std::size_t slash = key.find('/', kFormation.size());
    if (slash == std::string_view::npos) return std::nullopt;
    return OwnerSplit{key.substr(0, slash), key.substr(slash + 1)};
  }
  if (key.size() >= 21 && starts_with(key, kActor)) {
    return OwnerSplit{key.substr(0, kActor.size() - 1), key.substr(kActor.size())};
  }
  return std::nullopt;
}

// The unit is known only from the key name: 100 under a key with "lbf" becomes about 444.8 N.
double unit_factor(std::string_view compact_key) {
  return contains(compact_key, "lbf") ? kLbfToN : 1.0;
}

// Power quantities and targets are not forces.
bool force_rest_accepted(std::string_view raw_rest, std::string_view compact_rest, bool braking) {
  if (!contains(compact_rest, "simulation")) return false;
  // Takes the raw text, not the compact one, because has_unit_word finds word borders by letter
  // case.
  if (has_unit_word(raw_rest, "kw") || has_unit_word(raw_rest, "hp")) return false;
  if (any_of(compact_rest, {"target", "requested"})) return false;
  // Excluded here because this key would otherwise pass the "brakingforce" test and add a limit to
  // the sum of acting forces.
  if (braking && contains(compact_rest, "maxbrakingforce")) return false;
  return true;
}

// Brake words are ruled out before the positive tests, since a brake quantity may also speak of a
// force at the wheel.
bool is_tractive_rest(std::string_view raw_rest, std::string_view c) {
  if (!force_rest_accepted(raw_rest, c, false)) return false;
  if (any_of(c, {"brake", "braking"})) return false;
  if (any_of(c, {"powertrainforceatwheel", "nettractiveeffort", "localtractiveeffort",
                 "currenttractiveeffort", "currentte"})) {
    return true;
  }
  // The looser match comes last: any force at the wheel counts, unless it is a friction force.
  return contains(c, "forceatwheel") && !contains(c, "friction");
}

// Field names that a key may carry twice at its end, as in "X.Result.Result". The scan removes the
// repeat, so that both spellings are one quantity.
constexpr std::string_view kTractiveFieldNames[] = {"PowertrainForceAtWheel",
                                                    "NetTractiveEffort",
                                                    "LocalTractiveEffort",
                                                    "NetTractiveEffort_Lbf",
                                                    "LocalTractiveEffort_Lbf",
                                                    "CurrentTE",
                                                    "Result"};

struct ForceCandidate {
  std::string group_key;
  double value_n = 0.0;
  std::optional<std::uint64_t> observed_at_ms;
};

// Owner to its candidates by group key; merged so that the newer observation of one quantity
// wins.
using OwnerGroups = std::map<std::string, std::map<std::string, ForceCandidate>>;

// Keeps one candidate per quantity, so one that is delivered under several spellings is not
// counted twice. The later observation wins. A value without a time never replaces an existing
// one, and on equal times the first stays.
void merge(OwnerGroups& owners, ForceKey key, double value, std::optional<std::uint64_t> at) {
  auto& group = owners[std::move(key.owner)];
  auto [it, inserted] = group.try_emplace(key.group_key, ForceCandidate{key.group_key, value, at});
  if (inserted) return;
  ForceCandidate& c = it->second;
  if (at && (!c.observed_at_ms || *c.observed_at_ms < *at)) {
    c.value_n = value;
    c.observed_at_ms = at;
  }
}

// The owner groups that belong to the pass, with their newest time and age.
struct OwnerTiming {
  std::uint64_t newest = 0;
  std::uint64_t age = 0;
};
// An owner is judged as a whole by its newest candidate: one recent value puts all its candidates
// in the fresh pass. An owner without any observation time, or any owner while disconnected,
// belongs to neither pass.
std::optional<OwnerTiming> owner_in_pass(const std::map<std::string, ForceCandidate>& candidates,
                                         const ReadContext& ctx, bool stale_pass) {
  std::optional<std::uint64_t> newest;
  for (const auto& [k, c] : candidates) {
    if (c.observed_at_ms) newest = std::max(newest.value_or(0), *c.observed_at_ms);
  }
  if (!newest || !ctx.connected) return std::nullopt;
  const std::uint64_t age = age_of(*newest, ctx.now_ms);
  // The limit itself is still fresh: an age equal to kFreshAgeMs counts in the fresh pass only.
  if (stale_pass ? age <= kFreshAgeMs : age > kFreshAgeMs) return std::nullopt;
  return OwnerTiming{*newest, age};
}

// The strongest reading of the first group that has one; `path_of` gives the path to read for
// each path of a group.
template <class PathOf>
std::optional<ForcePick> strongest_of_groups(std::span<const std::vector<std::string>> groups,
                                             const ReadContext& ctx, bool stale_pass,
                                             PathOf path_of) {
  // Group order is preference: the first group with any reading is returned, even if a later one
  // would hold a stronger force.
  for (const auto& group : groups) {
    std::optional<ForcePick> pick;
    for (const auto& fixed : group) {
      const auto& path = path_of(fixed);
      auto reading = lookup_endpoint_number(path, ctx);
      if (!reading || !effort_counts_in_pass(reading->freshness, stale_pass)) continue;
      const double value = reading->value.template get<double>();
      if (!pick) {
        pick = ForcePick{reading->freshness.observed_at_ms, reading->freshness.age_ms,
                         std::move(reading->endpoint), value, 1};
        continue;
      }
      ++pick->count;
      // Compared by magnitude but stored with its sign, so -900 replaces 600.
      if (std::fabs(value) > std::fabs(pick->value_n)) {
        pick->value_n = value;
        pick->endpoint = std::move(reading->endpoint);
      }
      // Time and age come from the newest reading of the group, which need not be the strongest
      // one whose value and endpoint are kept.
      const auto at = reading->freshness.observed_at_ms;
      if (at && (!pick->observed_at_ms || *at > *pick->observed_at_ms)) {
        pick->observed_at_ms = at;
        pick->age_ms = reading->freshness.age_ms;
      }
    }
    if (pick) return pick;
  }
  return std::nullopt;
}

// One braking rule: the two keyword tests on the compact rest and the field names that a
// doubled suffix may repeat.
struct BrakingRule {
  KeyClass key_class;
  bool (*first)(std::string_view);
  bool (*second)(std::string_view);
  std::span<const std::string_view> names;
};
constexpr std::string_view kPadNetNames[] = {"NetForce_N", "NetForce_LBF"};
constexpr std::string_view kPadLocalNames[] = {"LocalForce_N", "LocalForce_LBF"};
constexpr std::string_view kPadFrictionNames[] = {"ZeroVelocityFrictionEffort_N"};
constexpr std::string_view kPistonNames[] = {"PistonForce"};
constexpr std::string_view kBrakingNames[] = {"BrakingForce_N", "BrakeForce_N", "BrakingEffort_N",
                                              "BrakeEffort_N"};
// The named key functions further down pick their rule by position in this table, so the order
// must match their indexes 0 to 4.
const BrakingRule kBrakingRules[] = {
    {KeyClass::BrakePadNetForce, key_is_brake_pad, key_is_net_force, kPadNetNames},
    {KeyClass::BrakePadLocalForce, key_is_brake_pad, key_is_local_force, kPadLocalNames},
    {KeyClass::BrakePadFrictionEffort, key_is_brake_pad, key_is_friction_effort, kPadFrictionNames},
    {KeyClass::BrakeCylinderPistonForce, key_is_brake_cylinder, key_is_piston_force, kPistonNames},
    {KeyClass::BrakingForce, key_is_brake, key_is_braking_force, kBrakingNames},
};

std::optional<ForceKey> key_by_rule(std::string_view key, const BrakingRule& rule) {
  return classify_braking_force_key(key, rule.first, rule.second, rule.names);
}

// One bit per class in a 16-bit mask, so class numbers must stay below 16.
std::uint16_t bit(KeyClass c) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(c)); }

// Builds the axle paths once, on first use. Each spelling forms a group of its own with four
// axles; since a search stops at the first group that answers, one axle under two spellings is not
// counted twice.
const std::vector<std::vector<std::string>>& fixed_axle_groups() {
  static const std::vector<std::vector<std::string>> groups = [] {
    std::vector<std::vector<std::string>> out;
    for (std::string_view form :
         {"Axle{}.PowertrainForceAtWheel", "Axle_{}.PowertrainForceAtWheel",
          "Axle{}.NetTractiveEffort", "Axle_{}.NetTractiveEffort", "Axle{}/Axle.NetTractiveEffort",
          "Axle_{}/Axle.NetTractiveEffort"}) {
      const bool underscored = contains(form, "Axle_");
      std::vector<std::string> group;
      for (std::string_view axle : {"11", "12", "21", "22"}) {
        // Axle "11" stays "11" in the plain form and becomes "1_1" in the underscored one, giving
        // "Axle11." or "Axle_1_1.".
        std::string id = underscored ? std::string{axle[0], '_', axle[1]} : std::string(axle);
        std::string path(form);
        // Relies on every form holding a "{}": without one, find returns npos and replace throws.
        path.replace(path.find("{}"), 2, id);
        group.push_back("CurrentDrivableActor/Simulation/" + path);
      }
      out.push_back(std::move(group));
    }
    return out;
  }();
  return groups;
}

// Missing and non-finite efforts both count as zero, so they cannot win a comparison of strength.
double magnitude(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? std::fabs(*v) : 0;
}

}  // namespace

// Finds a unit as a word of its own in mixed-case text. The word must be given in lower case.
// "PowerKW" contains "kw", because the capital K starts a new word; "Backward" does not, because
// its "kw" follows a letter without a change to upper case.
bool has_unit_word(std::string_view raw, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= raw.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < word.size(); ++j) {
      if (lower(raw[i + j]) != word[j]) {
        same = false;
        break;
      }
    }
    if (!same) continue;
    const std::size_t end = i + word.size();
    const bool starts = i == 0 || !is_letter(raw[i - 1]) || is_upper(raw[i]);
    // A lower-case letter after the match means that the word goes on, unless the match itself
    // ended in a capital.
    const bool ends = end == raw.size() || !is_lower(raw[end]) || is_upper(raw[end - 1]);
    if (starts && ends) return true;
  }
  return false;
}

// Sorts a key into the force classes by name alone, so the value plays no part. One key can carry
// several bits, and 0 means that no force scan is interested in it.
std::uint16_t force_key_classes(const EndpointValueMap::Entry& e) {
  auto split = split_owner(e.key);
  if (!split) return 0;
  // The rest is a view into the key, so the pointer difference is its offset there. The compact
  // text thus leaves out the owner, whose name must not satisfy a keyword.
  const std::string_view c =
      e.compact_from(static_cast<std::size_t>(split->rest.data() - e.key.data()));
  // Every force rule asks for a simulation quantity; most keys end here.
  if (!contains(c, "simulation")) return 0;
  std::uint16_t bits = 0;
  if (is_tractive_rest(split->rest, c)) bits |= bit(KeyClass::TractiveForce);
  if (force_rest_accepted(split->rest, c, true)) {
    for (const auto& rule : kBrakingRules) {
      // These are the same tests as in classify_braking_force_key. Keep the two in step, or a scan
      // will be offered keys that its classifier rejects, or miss keys that it would accept.
      if (rule.first(c) && rule.second(c)) bits |= bit(rule.key_class);
    }
  }
  return bits;
}

// Applied to the member names of an answer object, not to endpoint keys, hence no demand for
// "simulation". Power units, requested values and brake quantities are refused first.
bool is_tractive_effort_key(std::string_view raw) {
  const std::string c = bridge_tasks::lowercase_key(raw);
  if (has_unit_word(raw, "kw") || has_unit_word(raw, "hp")) return false;
  if (any_of(c, {"target", "requested", "brake", "braking"})) return false;
  if (any_of(c, {"tractiveeffort", "tractiveforce", "powertrainforce"})) return true;
  return contains(c, "currentte");
}

bool is_brake_effort_key(std::string_view raw) {
  const std::string c = bridge_tasks::lowercase_key(raw);
  if (has_unit_word(raw, "kw") || has_unit_word(raw, "hp")) return false;
  if (any_of(c, {"target", "requested", "maxbrakingforce"})) return false;
  // These words identify braking on their own, whereas the net and local forces below are too
  // general and need "brake" as well.
  if (any_of(c, {"brakeeffort", "brakingeffort", "brakingforce", "brakeforce", "frictioneffort",
                 "pistonforce"})) {
    return true;
  }
  if (contains(c, "brake") && contains(c, "netforce")) return true;
  return contains(c, "brake") && contains(c, "localforce");
}

// Returns the first member that passes the test and holds a number. Members of a JSON object are
// visited in name order, so with several matches the name decides, not the strength. Pound-force
// members are converted to newtons.
std::optional<double> find_effort_field(const nlohmann::json& value, EffortKeyTest test) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [name, member] : value.items()) {
    if (!test(name)) continue;
    auto n = json_number(member);
    if (!n) continue;
    return contains(bridge_tasks::lowercase_key(name), "lbf") ? *n * kLbfToN : *n;
  }
  return std::nullopt;
}

// Reads both efforts from one answer and reports the one that dominates, so that the display does
// not show pull and braking at once. The known field names are tried first, the keyword search
// only if they give nothing. Braking is always returned as a positive amount.
std::optional<EffortValue> effort_from_answer(const nlohmann::json& answer) {
  std::optional<double> t = json_number_by_keys(answer, {"TractiveEffort (N)", "TractiveEffort"});
  if (!t) t = find_effort_field(answer, is_tractive_effort_key);
  std::optional<double> b = json_number_by_keys(answer, {"BrakeEffort (N)", "BrakeEffort"});
  if (!b) b = find_effort_field(answer, is_brake_effort_key);
  if (!t && !b) return std::nullopt;
  EffortValue out;
  // A strong positive pull wins outright: 800 N of traction beside 2000 N of brake gives traction
  // alone.
  if (t && *t >= kStrongForceN) {
    out.tractive_effort_n = t;
    return out;
  }
  // Here a strong traction can only be negative, and the larger magnitude wins: -900 with a brake
  // of 1200 gives the brake, with a brake of 300 it gives -900. Weak traction counts as zero, so
  // 120 with a brake of 10 gives the brake.
  const double tm = t && std::fabs(*t) >= kStrongForceN ? std::fabs(*t) : 0.0;
  const double bm = b && std::fabs(*b) >= kZeroEffortN ? std::fabs(*b) : 0.0;
  if (bm > tm) {
    out.brake_effort_n = std::fabs(*b);
  } else if (tm > 0) {
    out.tractive_effort_n = t;
  } else {
    // Neither side is significant, so both are passed on as read; the caller still sees that the
    // values exist.
    out.tractive_effort_n = t;
    if (b) out.brake_effort_n = std::fabs(*b);
  }
  return out;
}

namespace {
std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains the search text is not
    // replaced again. The search text must not be empty.
    pos += to.size();
  }
  return text;
}
}  // namespace

// Matches the converted value: a pound-force reading is reported in newtons under a newton name.
// It also lets "NetForce_LBF" and "NetForce_N" meet as one quantity in merge.
std::string newton_endpoint_name(std::string name) {
  name = replace_every(std::move(name), "_LBF", "_N");
  name = replace_every(std::move(name), "_Lbf", "_N");
  return replace_every(std::move(name), "_lbf", "_N");
}

std::string normalise_force_unit_suffix(std::string name) {
  return newton_endpoint_name(std::move(name));
}

// Drops the extra path level: "Brake/Output.BrakingForce_N" becomes "Brake.BrakingForce_N".
std::string collapse_output_segment(std::string_view text) {
  return replace_every(std::string(text), "/Output.", ".");
}

std::string strip_doubled_field_suffix(std::string key, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const std::string doubled = "." + std::string(name) + "." + std::string(name);
    if (ends_with(key, doubled)) {
      // Removes one copy of the name and its dot: "X.NetForce_N.NetForce_N" becomes
      // "X.NetForce_N". At most one repeat is removed per key.
      key.resize(key.size() - name.size() - 1);
      break;
    }
  }
  return key;
}

// The key tests whose argument is called c expect compact lower-case text; those with raw expect
// the original spelling.
bool key_is_net_force(std::string_view c) { return contains(c, "netforce"); }
bool key_is_friction_effort(std::string_view c) {
  return contains(c, "zerovelocityfrictioneffort") || contains(c, "frictioneffort");
}
bool key_is_current_formation(std::string_view raw) {
  return raw.size() >= 17 && starts_with(raw, "CurrentFormation/");
}
bool key_is_braking_force(std::string_view c) {
  return any_of(c, {"brakingforce", "brakeforce", "brakingeffort", "brakeeffort"});
}
bool key_is_brake(std::string_view c) { return contains(c, "brake"); }
bool key_is_brake_pad(std::string_view c) { return contains(c, "brakepad"); }
bool key_is_local_force(std::string_view c) { return contains(c, "localforce"); }
bool key_is_piston_force(std::string_view c) { return contains(c, "pistonforce"); }
// Compares the whole text, so it fits the owner from split_owner but not a full key below that
// vehicle.
bool key_is_current_drivable_actor(std::string_view raw) { return raw == "CurrentDrivableActor"; }
bool key_is_brake_cylinder(std::string_view c) { return contains(c, "brakecylinder"); }

// Tries the spellings of the path in turn. One that exists without a numeric value is passed over,
// and the result names the spelling that did answer.
std::optional<FeedValue> lookup_endpoint_number(std::string_view path, const ReadContext& ctx) {
  for (std::string_view variant : PathVariants(path)) {
    const auto* e = ctx.map.find(variant);
    if (!e) continue;
    if (auto x = json_value_as_f64(*e->value)) {
      return FeedValue{freshness_of(ctx.map.observed_at(*e), ctx.now_ms, ctx.connected),
                       std::string(variant), *x};
    }
  }
  return std::nullopt;
}

std::optional<ForcePick> pick_strongest_force_endpoint(
    std::span<const std::vector<std::string>> groups, const ReadContext& ctx, bool stale_pass) {
  return strongest_of_groups(groups, ctx, stale_pass,
                             [](const std::string& path) -> const std::string& { return path; });
}

// Searches the keys classed as tractive force for the owners that the filter admits, and takes the
// strongest quantity within each owner. The quantities are not added up, as one vehicle may report
// the same effort per axle and as a total.
std::optional<ForcePick> strongest_tractive_force_by_keyword(const ReadContext& ctx,
                                                             bool stale_pass, OwnerFilter filter) {
  OwnerGroups owners;
  for (const auto* e : ctx.map.keys_of(KeyClass::TractiveForce)) {
    auto split = split_owner(e->key);
    if (!split || !filter(split->owner)) continue;
    auto value = json_value_as_f64(*e->value);
    if (!value) continue;
    std::string group = std::string(split->owner) + "/" + std::string(split->rest);
    // The repeat is removed before the unit is renamed, because the name list holds the "_Lbf"
    // spellings; after renaming they would no longer match.
    group = normalise_force_unit_suffix(
        strip_doubled_field_suffix(std::move(group), kTractiveFieldNames));
    merge(owners, {std::string(split->owner), std::move(group)}, *value * unit_factor(e->compact),
          ctx.map.observed_at(*e));
  }
  std::optional<ForcePick> strong;
  std::optional<ForcePick> first_weak;
  for (const auto& [owner, candidates] : owners) {
    auto timing = owner_in_pass(candidates, ctx, stale_pass);
    if (!timing) continue;
    const ForceCandidate* best = nullptr;
    for (const auto& [k, c] : candidates) {
      if (!best || std::fabs(c.value_n) > std::fabs(best->value_n)) best = &c;
    }
    // The endpoint is the cleaned group key, not necessarily a key of the map, and the count
    // covers all quantities of the owner.
    ForcePick pick{timing->newest, timing->age, best->group_key, best->value_n, candidates.size()};
    // Among strong owners the largest magnitude wins. Weak ones are not compared: the first in key
    // order is kept and used only if no strong one exists.
    if (std::fabs(pick.value_n) >= kStrongForceN) {
      if (!strong || std::fabs(pick.value_n) > std::fabs(strong->value_n)) strong = std::move(pick);
    } else if (!first_weak) {
      first_weak = std::move(pick);
    }
  }
  return strong ? strong : first_weak;
}

// Turns a pick into a dashboard record. A usable direction hint replaces the sign of the force, so
// 12000 with a hint of -1 becomes -12000; a zero or non-finite hint leaves the sign alone.
TypedValue<EffortValue> finish_tractive_force(ForcePick pick, bool stale_pass,
                                              std::optional<double> direction_hint) {
  double value = pick.value_n;
  if (direction_hint && std::isfinite(*direction_hint) && *direction_hint != 0.0 &&
      std::isfinite(value)) {
    value = std::copysign(std::fabs(value), *direction_hint);
  }
  std::string endpoint = std::move(pick.endpoint);
  // Names the strongest reading and the number of others: a count of 4 gives " (+3 axles)".
  if (pick.count >= 2) endpoint += " (+" + std::to_string(pick.count - 1) + " axles)";
  // Small residual forces are shown as rest: 320 N becomes 0. This comes after the sign step, so
  // the result is a plain zero without a minus.
  if (std::isfinite(value) && std::fabs(value) < kStrongForceN) value = 0.0;
  TypedValue<EffortValue> out;
  out.value = EffortValue{value, std::nullopt, std::nullopt};
  out.source_endpoint = std::move(endpoint);
  out.freshness.state = stale_pass ? FreshnessState::Stale : FreshnessState::Fresh;
  out.freshness.observed_at_ms = pick.observed_at_ms;
  out.freshness.age_ms = pick.age_ms;
  out.confidence = Confidence::Probable;
  out.provenance = Provenance::Observed;
  return out;
}

// Goes from specific to general and stops at the first source that answers: keywords on the driven
// vehicle, its fixed axle paths, keywords over the formation, and last the fixed axle paths under
// each formation vehicle. Even a weak pick ends the search, so a standing driven vehicle is not
// overruled by another one.
std::optional<TypedValue<EffortValue>> read_axle_tractive_force(
    const ReadContext& ctx, bool stale_pass, std::optional<double> direction_hint) {
  auto pick = strongest_tractive_force_by_keyword(ctx, stale_pass, key_is_current_drivable_actor);
  if (!pick) pick = pick_strongest_force_endpoint(fixed_axle_groups(), ctx, stale_pass);
  if (!pick) pick = strongest_tractive_force_by_keyword(ctx, stale_pass, key_is_current_formation);
  if (!pick) {
    std::optional<ForcePick> strong;
    std::optional<ForcePick> weak;
    for (std::uint8_t index : formation_vehicle_indices(ctx.map)) {
      // The driven vehicle's axle paths, read under this formation vehicle.
      auto p = strongest_of_groups(
          fixed_axle_groups(), ctx, stale_pass, [index](const std::string& path) {
            // Cuts the leading "CurrentDrivableActor" and keeps the slash, so the remaining
            // "/Simulation/..." can be attached to the formation vehicle.
            return formation_path(index, std::string_view(path).substr(
                                             std::string_view("CurrentDrivableActor").size()));
          });
      if (!p) continue;
      // Same choice as in the keyword scan: the strongest of the strong vehicles, otherwise the
      // first weak one.
      if (std::fabs(p->value_n) >= kStrongForceN) {
        if (!strong || std::fabs(p->value_n) > std::fabs(strong->value_n)) strong = std::move(p);
      } else if (!weak) {
        weak = std::move(p);
      }
    }
    pick = strong ? strong : weak;
  }
  if (!pick) return std::nullopt;
  return finish_tractive_force(std::move(*pick), stale_pass, direction_hint);
}

std::optional<TypedValue<EffortValue>> read_formation_hud_tractive_effort(const ReadContext& ctx,
                                                                          bool stale_pass) {
  std::optional<TypedValue<EffortValue>> best;
  double best_strength = 0.0;
  std::optional<TypedValue<EffortValue>> zero;
  for (std::uint8_t index : formation_vehicle_indices(ctx.map)) {
    auto reading =
        find_endpoint_value(formation_path(index, ".Function.HUD_GetTractiveEffort"), ctx);
    if (!reading || !effort_counts_in_pass(reading->freshness, stale_pass)) continue;
    auto effort = effort_from_answer(reading->value());
    if (!effort) continue;
    TypedValue<EffortValue> record;
    record.value = *effort;
    record.source_endpoint = std::string(reading->endpoint);
    record.freshness = reading->freshness;
    record.confidence = Confidence::Confirmed;
    record.provenance = Provenance::Observed;
    const double t = magnitude(effort->tractive_effort_n);
    const double b = magnitude(effort->brake_effort_n);
    // A vehicle that reports no effort is remembered only as a fallback, so that a zero from the
    // first vehicle does not hide a working one behind it.
    if (t < kZeroEffortN && b < kZeroEffortN) {
      if (!zero) zero = std::move(record);
      continue;
    }
    const double strength = std::max(t, b);
    // Strictly greater, so of two equally strong vehicles the earlier one stays.
    if (!best || strength > best_strength) {
      best = std::move(record);
      best_strength = strength;
    }
  }
  return best ? best : zero;
}

// Decides whether a key is a braking force of the given kind and builds the key under which its
// spellings meet. The keyword tests see only the part after the owner.
std::optional<ForceKey> classify_braking_force_key(std::string_view key,
                                                   bool (*first)(std::string_view),
                                                   bool (*second)(std::string_view),
                                                   std::span<const std::string_view> names) {
  auto split = split_owner(key);
  if (!split) return std::nullopt;
  const std::string c = bridge_tasks::lowercase_key(split->rest);
  if (!force_rest_accepted(split->rest, c, true) || !first(c) || !second(c)) return std::nullopt;
  std::string group = std::string(split->owner) + "/" + std::string(split->rest);
  // The repeat is removed while the original unit suffix is still there, as the names to compare
  // contain "_LBF". Path and unit are unified afterwards.
  group = strip_doubled_field_suffix(std::move(group), names);
  group = normalise_force_unit_suffix(collapse_output_segment(group));
  return ForceKey{std::string(split->owner), std::move(group)};
}

std::optional<ForceKey> brake_pad_net_force_key(std::string_view key) {
  return key_by_rule(key, kBrakingRules[0]);
}
std::optional<ForceKey> brake_pad_local_force_key(std::string_view key) {
  return key_by_rule(key, kBrakingRules[1]);
}
std::optional<ForceKey> brake_pad_friction_effort_key(std::string_view key) {
  return key_by_rule(key, kBrakingRules[2]);
}
std::optional<ForceKey> brake_cylinder_piston_force_key(std::string_view key) {
  return key_by_rule(key, kBrakingRules[3]);
}
std::optional<ForceKey> braking_force_key(std::string_view key) {
  return key_by_rule(key, kBrakingRules[4]);
}

// Adds up the components of each owner and returns the owner with the largest sum. This differs
// from traction, where the strongest quantity stands for the vehicle: pads of 3000 N and 2500 N
// give 5500 N with a count of 2.
std::optional<ForcePick> strongest_braking_force_by_keyword(const ReadContext& ctx, bool stale_pass,
                                                            ForceClassifier classifier) {
  OwnerGroups owners;
  for (const auto* e : ctx.map.keys_of(classifier.key_class)) {
    auto value = json_value_as_f64(*e->value);
    if (!value) continue;
    // Converted to newtons and made positive before the merge, so that components with opposite
    // signs do not cancel in the sum.
    const double magnitude_n = std::fabs(*value * unit_factor(e->compact));
    // Values near zero are left out here and therefore do not raise the component count.
    if (!std::isfinite(magnitude_n) || magnitude_n < kZeroEffortN) continue;
    auto key = classifier.key_of(e->key);
    if (!key) continue;
    merge(owners, std::move(*key), magnitude_n, ctx.map.observed_at(*e));
  }
  std::optional<ForcePick> best;
  for (const auto& [owner, candidates] : owners) {
    auto timing = owner_in_pass(candidates, ctx, stale_pass);
    if (!timing) continue;
    double sum = 0.0;
    for (const auto& [k, c] : candidates) sum += c.value_n;
    if (!best || sum > best->value_n) {
      // The sum has no endpoint of its own, so the first group key in sorted order gives it a
      // name.
      best = ForcePick{timing->newest, timing->age, candidates.begin()->second.group_key, sum,
                       candidates.size()};
    }
  }
  return best;
}

// Prefers the brake pads. Cylinder and general braking forces are asked only if no pad quantity
// answered, since both groups may describe the same braking and must not be mixed.
std::optional<TypedValue<EffortValue>> read_brake_effort(const ReadContext& ctx, bool stale_pass) {
  constexpr ForceClassifier kGroupA[] = {
      {KeyClass::BrakePadNetForce, brake_pad_net_force_key},
      {KeyClass::BrakePadLocalForce, brake_pad_local_force_key},
      {KeyClass::BrakePadFrictionEffort, brake_pad_friction_effort_key}};
  constexpr ForceClassifier kGroupB[] = {
      {KeyClass::BrakeCylinderPistonForce, brake_cylinder_piston_force_key},
      {KeyClass::BrakingForce, braking_force_key}};
  std::optional<ForcePick> best;
  for (auto group :
       {std::span<const ForceClassifier>(kGroupA), std::span<const ForceClassifier>(kGroupB)}) {
    for (ForceClassifier classifier : group) {
      auto pick = strongest_braking_force_by_keyword(ctx, stale_pass, classifier);
      // With >= the later classifier takes a tie, unlike the strict comparisons elsewhere.
      if (pick && (!best || std::fabs(pick->value_n) >= std::fabs(best->value_n))) {
        best = std::move(pick);
      }
    }
    if (best) break;
  }
  if (!best) return std::nullopt;
  TypedValue<EffortValue> out;
  out.value = EffortValue{std::nullopt, std::fabs(best->value_n), std::nullopt};
  std::string endpoint = std::move(best->endpoint);
  if (best->count >= 2) endpoint += " (+" + std::to_string(best->count - 1) + " components)";
  out.source_endpoint = std::move(endpoint);
  out.freshness.state = stale_pass ? FreshnessState::Stale : FreshnessState::Fresh;
  out.freshness.observed_at_ms = best->observed_at_ms;
  out.freshness.age_ms = best->age_ms;
  out.confidence = Confidence::Probable;
  out.provenance = Provenance::Observed;
  return out;
}

// Last-resort effort as a share of the requested traction, without newtons. Requests up to 0.001,
// including negative ones, count as none.
std::optional<TypedValue<EffortValue>> read_requested_traction_percent(const ReadContext& ctx,
                                                                       bool stale_pass) {
  auto fv =
      find_endpoint_value("CurrentDrivableActor/Simulation/HUD_TE_Target_Percentage.Result", ctx);
  if (!fv || !effort_counts_in_pass(fv->freshness, stale_pass)) return std::nullopt;
  auto x = json_value_as_f64(fv->value());
  if (!x || *x <= 0.001) return std::nullopt;
  // Up to 1.5 the number is a fraction, above it a percentage: 0.4 gives 40, 85 stays 85, and 1.2
  // becomes 120 and is cut to 100.
  const double p = std::min(*x <= 1.5 ? *x * 100.0 : *x, 100.0);
  TypedValue<EffortValue> out;
  out.value = EffortValue{std::nullopt, std::nullopt, p};
  out.source_endpoint = std::string(fv->endpoint);
  out.freshness = fv->freshness;
  out.confidence = Confidence::Probable;
  out.provenance = Provenance::Observed;
  return out;
}

// Reads the traction and braking functions of each formation vehicle, builds one record per
// vehicle and returns the strongest. A vehicle without significant effort serves only as fallback.
std::optional<TypedValue<EffortValue>> read_formation_effort(const ReadContext& ctx,
                                                             bool stale_pass) {
  std::optional<TypedValue<EffortValue>> best;
  double best_score = 0.0;
  std::optional<TypedValue<EffortValue>> fallback;
  for (std::uint8_t n : formation_vehicle_indices(ctx.map)) {
    const PathText base = formation_path(n, ".Function.IS_Get");
    auto tl = lookup_numeric_endpoint_value(PathText{base, "TractiveEffortN"}, ctx);
    auto bl = lookup_numeric_endpoint_value(PathText{base, "BrakingEffortN"}, ctx);
    // Each reading is tested alone, so a vehicle may contribute only one of the two in a pass and
    // the other in the next.
    const bool t_counts = tl && effort_counts_in_pass(tl->freshness, stale_pass);
    const bool b_counts = bl && effort_counts_in_pass(bl->freshness, stale_pass);
    std::optional<double> t = t_counts ? json_value_as_f64(tl->value) : std::nullopt;
    std::optional<double> b = b_counts ? json_value_as_f64(bl->value) : std::nullopt;
    if (b) b = std::fabs(*b);
    if (!t && !b) continue;
    TypedValue<EffortValue> c;
    if (t_counts && b_counts) {
      // When both readings count, both endpoints are named, even if only one effort is kept below.
      c.source_endpoint = tl->endpoint + ", " + bl->endpoint;
    } else {
      c.source_endpoint = t_counts ? tl->endpoint : bl->endpoint;
    }
    std::optional<std::uint64_t> newest;
    // The record takes the newer of the two observation times; a reading outside the pass has no
    // say in it.
    for (const auto* l : {t_counts ? &*tl : nullptr, b_counts ? &*bl : nullptr}) {
      if (l && l->freshness.observed_at_ms) {
        newest = std::max(newest.value_or(0), *l->freshness.observed_at_ms);
      }
    }
    c.freshness = freshness_of(newest, ctx.now_ms, ctx.connected);
    EffortValue v;
    // Same rule as in effort_from_answer: strong positive pull first, then the larger side, and
    // both if neither is significant. Change the two together.
    if (t && *t >= kStrongForceN) {
      v.tractive_effort_n = t;
    } else {
      const double tm = t && std::fabs(*t) >= kStrongForceN ? std::fabs(*t) : 0.0;
      const double bm = b && *b >= kZeroEffortN ? *b : 0.0;
      if (bm > tm) {
        v.brake_effort_n = b;
      } else if (tm > 0) {
        v.tractive_effort_n = t;
      } else {
        v.tractive_effort_n = t;
        v.brake_effort_n = b;
      }
    }
    c.value = v;
    c.confidence = Confidence::Confirmed;
    c.provenance = Provenance::Observed;
    const double score = std::max(magnitude(v.tractive_effort_n), magnitude(v.brake_effort_n));
    if (score < kZeroEffortN) {
      if (!fallback) fallback = std::move(c);
    } else if (!best || score > best_score) {
      best = std::move(c);
      best_score = score;
    }
  }
  return best ? best : fallback;
}

// Chooses between the records of different readers. Chosen records are moved out of the span, so
// the caller must not use the slots afterwards.
std::optional<TypedValue<EffortValue>> strongest_effort(
    std::span<std::optional<TypedValue<EffortValue>>> candidates,
    std::optional<TypedValue<EffortValue>>& fallback) {
  std::optional<TypedValue<EffortValue>> best;
  double best_score = 0.0;
  for (auto& slot : candidates) {
    if (!slot) continue;
    std::optional<double> score;
    if (slot->value) {
      const auto& v = *slot->value;
      // Traction needs 500 N to earn a score, braking only 0.05 N. A record with just a percentage
      // earns none and can only become the fallback.
      if (v.tractive_effort_n && std::isfinite(*v.tractive_effort_n) &&
          std::fabs(*v.tractive_effort_n) >= kStrongForceN) {
        score = std::fabs(*v.tractive_effort_n);
      }
      if (v.brake_effort_n && std::isfinite(*v.brake_effort_n) &&
          std::fabs(*v.brake_effort_n) >= kZeroEffortN) {
        score = std::max(score.value_or(0.0), std::fabs(*v.brake_effort_n));
      }
    }
    if (!score) {
      // Only filled while empty, so a fallback from an earlier call with the same variable is
      // kept.
      if (!fallback) fallback = std::move(slot);
      continue;
    }
    if (!best || *score > best_score) {
      best = std::move(slot);
      best_score = *score;
    }
  }
  return best;
}

}  // namespace engine::dashboard_feed
