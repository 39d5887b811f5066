// Braking profiles, the freight guess, the PZB program mode, and the braking targets with their
// curve speeds and brake markers.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/unicode.hpp"
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

// Works out where the train has to brake and how fast it may still run. select_braking_profile
// scores the consist and takes one of three profiles from braking_profile. build_braking_targets
// turns the limits and the first stop signal into sorted targets through push_braking_target,
// which does the kinematics. From such targets pick_route_item_within_1000m chooses one, and
// NextBrakeMarker hands out markers. Speeds come in and go out in km/h and are m/s in between;
// distances are metres.
BrakingProfile braking_profile(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::Freight:
      // Five rising decelerations in m/s², then the advance in metres. The first, with the
      // advance, sets the braking start and curve 0; the other four give curves 1 to 4 without
      // advance.
      return {kind, {0.55, 0.65, 0.80, 0.95, 1.10}, 180.0};
    case ProfileKind::HeavyFreight:
      return {kind, {0.45, 0.55, 0.70, 0.85, 1.00}, 220.0};
    case ProfileKind::Default:
      break;
  }
  return {ProfileKind::Default, {0.75, 0.85, 1.05, 1.25, 1.45}, 120.0};
}

// Each label spells out its profile's first deceleration and advance, such as 0_55ms2 and 180m for
// Freight, so a change to those numbers in braking_profile has to be repeated here.
std::string_view formula_label(ProfileKind kind, TargetKind target) {
  const bool stop = target == TargetKind::StopSignal;
  switch (kind) {
    case ProfileKind::Freight:
      return stop ? "stop_signal_distance_m_minus_freight_braking_distance_0_55ms2_minus_180m_"
                    "advance"
                  : "target_distance_m_minus_freight_braking_distance_0_55ms2_minus_180m_advance";
    case ProfileKind::HeavyFreight:
      return stop ? "stop_signal_distance_m_minus_heavy_freight_braking_distance_0_45ms2_minus_"
                    "220m_advance"
                  : "target_distance_m_minus_heavy_freight_braking_distance_0_45ms2_minus_220m_"
                    "advance";
    case ProfileKind::Default:
      break;
  }
  return stop ? "stop_signal_distance_m_minus_kinematic_braking_distance_0_75ms2_minus_120m_advance"
              : "target_distance_m_minus_kinematic_braking_distance_0_75ms2_minus_120m_advance";
}

std::optional<dmi::PzbMode> read_pzb_program_mode(const FeedValue& feed_value) {
  using M = dmi::PzbMode;
  const Json* v = &feed_value.value;
  // An object with a single member is opened whatever its key, so {"Value": 2} reads as 2.
  if (v->is_object() && v->size() == 1) v = &v->begin().value();
  const std::string endpoint = ascii_lower(feed_value.endpoint);
  bool program_mode_endpoint = false;
  for (std::string_view e :
       {"pzb_service_v3.function.pzb_getprogrammode", "/pzb.function.pzb_getprogrammode",
        "/pzb.property.programmode", "pzb_service.function.pzb_getprogrammode",
        "pzb_service.property.programmode"}) {
    if (contains(endpoint, e)) program_mode_endpoint = true;
  }
  if (const auto n = json_has_finite_number(*v)) {
    // These endpoints count the modes from 1, with 0 for none; the others from 0.
    const std::int64_t mode = saturating_i64(round_half_away(*n)) - (program_mode_endpoint ? 1 : 0);
    // A reading of 2 becomes 1 and so M at a listed endpoint, but stays 2 and gives O elsewhere. A
    // 0 at a listed endpoint becomes -1 and ends as nullopt.
    if (mode == 0) return M::U;
    if (mode == 1) return M::M;
    if (mode == 2) return M::O;
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string text = ascii_lower(common::trim_white_space(v->get_ref<const std::string&>()));
  const auto is = [&](std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
  };
  // The first match wins. Numbers match anywhere in the text, so "PZB 85" gives O, while the words
  // must be the whole text, as a lone "m" or "u" would otherwise match inside many others.
  if (contains(text, "55") || is({"u", "lower", "heavy", "untere"})) return M::U;
  if (contains(text, "70") || is({"m", "mittlere", "medium"})) return M::M;
  if (contains(text, "85") || is({"o", "obere", "upper", "passenger"})) return M::O;
  return std::nullopt;
}

bool is_freight_consist(const DashboardSnapshot& snapshot) {
  // Entries must be lower case, as the searched text is lowered first, and the array size must
  // grow with the list. A match inside a longer name counts, so "coal" is found in "CoalHopper".
  static constexpr std::array<std::string_view, 17> kWords = {
      "freight", "cargo",   "wagon",      "container", "hopper", "tanker",
      "tank",    "coal",    "intermodal", "guter",     "gueter", "g\xC3\xBCter",
      "boxcar",  "flatcar", "kessel",     "shimms",    "shimmns"};
  const auto freight = [](std::string_view text) {
    const std::string lower = ascii_lower(text);
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view w) { return contains(lower, w); });
  };
  if (snapshot.loco &&
      (freight(snapshot.loco->object_class) || freight(snapshot.loco->friendly_name))) {
    return true;
  }
  const auto& id = snapshot.feed.typed.identity;
  if (id.current_actor_class.value && freight(*id.current_actor_class.value)) return true;
  if (id.current_actor_name.value && freight(*id.current_actor_name.value)) return true;
  if (id.formation_vehicles.value) {
    for (const auto& v : *id.formation_vehicles.value) {
      if (v.object_class && freight(*v.object_class)) return true;
      if (v.object_name && freight(*v.object_name)) return true;
    }
  }
  return false;
}

BrakingProfile select_braking_profile(const DashboardSnapshot& snapshot) {
  const auto& feed = snapshot.feed;
  std::optional<dmi::PzbMode> mode;
  bool switched_off = false;
  if (feed.pzb_enabled) {
    const Json& e = feed.pzb_enabled->value;
    // An explicit false, bare or under "Value", counts as switched off, and then the program mode
    // is ignored. A missing or differently shaped reading leaves the mode in use.
    if (e.is_boolean() && !e.get<bool>()) switched_off = true;
    if (e.is_object()) {
      const auto it = e.find("Value");
      if (it != e.end() && it->is_boolean() && !it->get<bool>()) switched_off = true;
    }
  }
  if (!switched_off && feed.pzb_program_mode) mode = read_pzb_program_mode(*feed.pzb_program_mode);

  const bool freight = is_freight_consist(snapshot);
  const bool has_children = snapshot.loco && snapshot.loco->current_drivable_actor_child_count;
  const std::uint64_t children =
      has_children ? *snapshot.loco->current_drivable_actor_child_count : 0;
  int score = 0;
  if (!mode) {
    score = freight ? 1 : 0;
  } else if (*mode == dmi::PzbMode::U) {
    score = 2 + (freight ? 1 : 0);
  } else if (*mode == dmi::PzbMode::M) {
    score = 1 + (freight ? 1 : 0);
  } else if (freight) {
    score = 1;
  } else if (!has_children || children < 8) {
    // Mode O without freight words and with fewer than 8 children, or an unknown number, ends here
    // before the length is counted; otherwise 500 m alone would score 2 and select Freight.
    return braking_profile(ProfileKind::Default);
  }
  if (has_children) score += children >= 16 ? 2 : children >= 8 ? 1 : 0;
  const auto& length = feed.typed.identity.formation_length_m.value;
  if (length && std::isfinite(*length) && *length > 0.0) {
    score += *length >= 500.0 ? 2 : *length >= 350.0 ? 1 : 0;
  }
  // Mode U with a freight word scores 3, and 10 children make it 4, so HeavyFreight. Without a
  // mode or freight word, 16 children and 400 m give 2 + 1 = 3, which is Freight.
  if (score >= 4) return braking_profile(ProfileKind::HeavyFreight);
  if (score >= 2) return braking_profile(ProfileKind::Freight);
  return braking_profile(ProfileKind::Default);
}

void push_braking_target(std::vector<BrakingTarget>& targets, double a, double b, TargetKind kind,
                         std::string_view label, std::optional<double> current_kph,
                         std::optional<double> permitted_kph, const BrakingProfile& profile) {
  const double h = max_num(current_kph.value_or(0.0), permitted_kph.value_or(0.0));
  // h is the higher of current and permitted speed, a missing one counting as 0. A target not
  // below it needs no braking and is dropped; the negated less-than also drops a NaN target speed.
  if (!(a < h)) return;
  const double v_ref = max_num(h, 0.0) / 3.6;
  const double v_t = max_num(a, 0.0) / 3.6;
  const double d = max_num(b, 0.0);
  const auto& dec = profile.decelerations_mps2;
  // Braking distance (v_ref² - v_t²) / 2a. From 108 km/h, or 30 m/s, to a stop with the default
  // 0.75 this is 900 / 1.5 = 600 m; with the target 1000 m ahead and 120 m advance, braking starts
  // at 280 m.
  const double s = max_num(0.0, (v_ref * v_ref - v_t * v_t) / (2.0 * dec[0]));
  BrakingTarget t;
  t.label = std::string(label);
  t.start_distance_m = min_num(d, max_num(0.0, d - s - profile.advance_m));
  // Curve 0 falls to the target speed one advance before the target and stays there; the others
  // reach it at the target itself. In the example above curve 0 allows about 131 km/h and curve 1
  // about 148.
  t.curve_kph[0] = 3.6 * std::sqrt(2.0 * dec[0] * max_num(d - profile.advance_m, 0.0) + v_t * v_t);
  for (std::size_t i = 1; i < 5; ++i)
    t.curve_kph[i] = 3.6 * std::sqrt(2.0 * dec[i] * d + v_t * v_t);
  t.target_speed_kph = max_num(a, 0.0);
  t.target_distance_m = d;
  t.kind = kind;
  targets.push_back(std::move(t));
}

std::vector<BrakingTarget> build_braking_targets(const LimitsReading* reading,
                                                 std::optional<double> current_kph,
                                                 std::optional<double> permitted_kph,
                                                 const BrakingProfile& profile) {
  std::vector<BrakingTarget> targets;
  if (!reading) return targets;
  for (const auto& e : reading->speed_limits) {
    push_braking_target(targets, e.speed_kph, e.distance_m, TargetKind::SpeedLimit,
                        formula_label(profile.kind, TargetKind::SpeedLimit), current_kph,
                        permitted_kph, profile);
  }
  for (const auto& s : reading->signals) {
    if (signal_aspect_from_words(s.aspect) != AspectClass::Stop) continue;
    push_braking_target(targets, 0.0, s.distance_m, TargetKind::StopSignal,
                        formula_label(profile.kind, TargetKind::StopSignal), current_kph,
                        permitted_kph, profile);
    // Signals after the first stop in the list get no target, so the list's order matters.
    break;
  }
  // Targets that tie on all three numbers keep their order, limits before the stop signal.
  std::stable_sort(targets.begin(), targets.end(), [](const auto& x, const auto& y) {
    if (x.start_distance_m != y.start_distance_m)
      return total_less(x.start_distance_m, y.start_distance_m);
    if (x.target_distance_m != y.target_distance_m)
      return total_less(x.target_distance_m, y.target_distance_m);
    return total_less(x.target_speed_kph, y.target_speed_kph);
  });
  return targets;
}

// Prefers targets whose braking starts within 1000 m, but if there is none it chooses among all.
// Returns null for an empty list, otherwise a pointer into targets, valid while the vector is
// unchanged.
const BrakingTarget* pick_route_item_within_1000m(const std::vector<BrakingTarget>& targets) {
  const bool any_near = std::any_of(targets.begin(), targets.end(),
                                    [](const auto& t) { return t.start_distance_m <= 1000.0; });
  const BrakingTarget* best = nullptr;
  for (const auto& t : targets) {
    if (any_near && !(t.start_distance_m <= 1000.0)) continue;
    if (!best) {
      best = &t;
      continue;
    }
    // The lowest curve 1 speed wins; braking start, target distance and target speed break ties in
    // that order. If all four are equal the earlier target stays.
    const auto key = [](const BrakingTarget& x) {
      return std::array<double, 4>{x.curve_kph[1], x.start_distance_m, x.target_distance_m,
                                   x.target_speed_kph};
    };
    const auto a = key(t);
    const auto b = key(*best);
    for (std::size_t i = 0; i < 4; ++i) {
      if (a[i] == b[i]) continue;
      if (total_less(a[i], b[i])) best = &t;
      break;
    }
  }
  return best;
}

std::optional<dmi::RouteMonitorItem> NextBrakeMarker::next() {
  while (counter_ < targets_.size()) {
    const BrakingTarget& t = targets_[counter_];
    // The index is taken and counter_ moved on before the check, so a skipped target is not
    // visited again and still uses up its number in the ids.
    const std::size_t position = counter_++;
    if (!std::isfinite(t.start_distance_m) || t.start_distance_m < 0.0) continue;
    dmi::RouteMonitorItem item;
    const bool stop = t.kind == TargetKind::StopSignal;
    item.id = stop
                  ? slug_id("brake-marker-stop-signal", position, "stop")
                  : slug_id("brake-marker-speed-limit", position,
                            fmt::format("{}", saturating_i64(round_half_away(t.target_speed_kph))));
    item.type = dmi::RouteItemType::BrakeMarker;
    item.distance_start_m = t.start_distance_m;
    item.distance_end_m = t.start_distance_m;
    item.brake_marker = dmi::RouteItemBrakeMarker{stop ? "stop_signal" : "speed_limit"};
    return item;
  }
  return std::nullopt;
}

}  // namespace engine::dmi
