// Which speed to trust: the readers that find a speed inside one answer with its unit, the rank
// of the candidates, and the choice between the best candidate and the driver-aid speed.
#include <cmath>

#include "engine/bridge_tasks/subscriptions.hpp"
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

// Makes the slash and dot spellings of a function endpoint compare equal:
// "CurrentDrivableActor/Function.HUD_GetSpeed" becomes
// "currentdrivableactor.function.hud_getspeed". The search is case-sensitive and so must run
// before lowercasing. Other slashes stay, which the simulation endpoints listed in
// speed_unit_from_key depend on.
std::string normalize_endpoint(std::string_view endpoint) {
  static constexpr std::string_view kFrom = "CurrentDrivableActor/Function.";
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = endpoint.find(kFrom); hit != std::string_view::npos;
       hit = endpoint.find(kFrom, at)) {
    out.append(endpoint.substr(at, hit - at));
    out.append("CurrentDrivableActor.Function.");
    at = hit + kFrom.size();
  }
  out.append(endpoint.substr(at));
  return ascii_lower(out);
}

// Matches substrings without regard to case, so "nextSignal" and "SpeedLimit" both count.
// speed_keys_in_object uses it to reject single keys and also whole subtrees.
bool key_names_other_quantity(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view w :
       {"limit", "distance", "dist", "signal", "gradient", "max", "restriction", "permitted",
        "warning", "intervention", "emergency", "indication", "release", "target", "supervision",
        "ceiling", "threshold", "brake", "curve"}) {
    if (contains(lower, w)) return true;
  }
  return false;
}

// "trainVelocity" passes, while "targetSpeed" fails because of "target".
bool key_is_speed(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return (contains(lower, "speed") || contains(lower, "velocity")) &&
         !key_names_other_quantity(name);
}

namespace {

std::string join_path(std::optional<std::string_view> prefix, std::string_view name) {
  if (!prefix) return std::string(name);
  std::string out(*prefix);
  out.push_back('.');
  out.append(name);
  return out;
}

}  // namespace

// Searches depth first and returns the first finite number it accepts, together with its dotted
// key path. Within an object the order is known names, ReturnValue, other speed-like names, then
// nested containers, so a direct member beats a deeper one. Array elements inherit the path of the
// array, without an index.
std::optional<SpeedFind> find_speed_value(const Json& value, std::optional<std::string_view> prefix,
                                          std::string_view endpoint) {
  if (value.is_array()) {
    for (const Json& e : value) {
      if (auto r = find_speed_value(e, prefix, endpoint)) return r;
    }
  } else if (value.is_object()) {
    for (std::string_view name :
         {"HUD_GetSpeed", "CurrentSpeedKPH", "SpeedKPH", "VelocityKPH", "ForwardSpeed",
          "VehicleSpeed", "Speed", "CurrentSpeed", "Velocity", "TrainSpeed", "PlayerSpeed"}) {
      const auto it = value.find(name);
      if (it == value.end()) continue;
      // A known name holding something other than a finite number does not end the search; the
      // next name is tried.
      if (const auto n = json_has_finite_number(*it)) return SpeedFind{*n, join_path(prefix, name)};
    }
    const std::string e = normalize_endpoint(endpoint);
    // "ReturnValue" says nothing about its quantity, so it is accepted only from the two endpoints
    // known to return the train's speed.
    if (ends_with(e, "currentdrivableactor.function.hud_getspeed") ||
        ends_with(e, "currentdrivableactor.function.getforwardspeed")) {
      if (const auto it = value.find("ReturnValue"); it != value.end()) {
        if (const auto n = json_has_finite_number(*it)) {
          return SpeedFind{*n, join_path(prefix, "ReturnValue")};
        }
      }
    }
    for (const auto& [name, member] : value.items()) {
      const std::string lower = ascii_lower(name);
      if (!contains(lower, "speed") && !contains(lower, "velocity")) continue;
      if (contains(lower, "distance") || contains(lower, "limit") || contains(lower, "max") ||
          contains(lower, "restriction")) {
        continue;
      }
      if (const auto n = json_has_finite_number(member))
        return SpeedFind{*n, join_path(prefix, name)};
    }
    // Only containers are entered here, so a plain number under an unrelated name is passed over.
    for (const auto& [name, member] : value.items()) {
      if (!member.is_array() && !member.is_object()) continue;
      const std::string path = join_path(prefix, name);
      if (auto r = find_speed_value(member, path, endpoint)) return r;
    }
  }
  // Handles an answer that is itself a number. At the top level there is no prefix, so the key
  // path stays empty, and speed_unit_from_key treats that differently from a named key.
  if (const auto n = json_has_finite_number(value)) {
    return SpeedFind{*n, prefix ? std::optional<std::string>(std::string(*prefix)) : std::nullopt};
  }
  return std::nullopt;
}

// The stricter search, used for driver-aid data, where the train's speed sits among limits and
// targets. Unlike find_speed_value it never accepts a number without a speed-like key.
std::optional<SpeedFind> speed_keys_in_object(const Json& object,
                                              std::optional<std::string_view> prefix) {
  if (!object.is_object()) return std::nullopt;
  // Order is preference: names that state km/h come first, then mph, then those without a unit. An
  // object with both "speed" and "speedKPH" yields "speedKPH".
  for (std::string_view name : {"currentSpeedKPH", "CurrentSpeedKPH",
                                "currentSpeedKmh", "CurrentSpeedKmh",
                                "speedKPH",        "SpeedKPH",
                                "speedKmh",        "SpeedKmh",
                                "currentSpeedMph", "CurrentSpeedMph",
                                "speedMph",        "SpeedMph",
                                "currentSpeed",    "CurrentSpeed",
                                "trainSpeed",      "TrainSpeed",
                                "playerSpeed",     "PlayerSpeed",
                                "vehicleSpeed",    "VehicleSpeed",
                                "currentVelocity", "CurrentVelocity",
                                "velocity",        "Velocity",
                                "speed",           "Speed"}) {
    const auto it = object.find(name);
    if (it == object.end()) continue;
    if (const auto n = json_has_finite_number(*it)) return SpeedFind{*n, join_path(prefix, name)};
  }
  for (const auto& [name, member] : object.items()) {
    if (!key_is_speed(name)) continue;
    if (const auto n = json_has_finite_number(member))
      return SpeedFind{*n, join_path(prefix, name)};
  }
  for (const auto& [name, member] : object.items()) {
    // Skips the whole subtree, so {"nextSignal": {"speed": 60}} is not mistaken for the speed of
    // the train.
    if (key_names_other_quantity(name)) continue;
    const std::string path = join_path(prefix, name);
    if (member.is_object()) {
      if (auto r = speed_keys_in_object(member, path)) return r;
    } else if (member.is_array()) {
      for (const Json& e : member) {
        if (!e.is_object()) continue;
        if (auto r = speed_keys_in_object(e, path)) return r;
      }
    }
  }
  return std::nullopt;
}

// Goes from explicit evidence to assumption: a unit written in the endpoint or key wins, then the
// key's name, then the known endpoints, and km/h if nothing matches. The order matters, since
// several later rules would also match inputs settled earlier.
std::string_view speed_unit_from_key(std::string_view endpoint,
                                     std::optional<std::string_view> key_path) {
  const std::string e = normalize_endpoint(endpoint);
  const std::string k = key_path ? ascii_lower(*key_path) : std::string();
  const std::string t = e + " " + k;
  if (contains(t, "kph") || contains(t, "km/h") || contains(t, "kmh")) return "km/h";
  if (contains(t, "mph")) return "mph";
  for (std::string_view w : {"speed (ms)", "speed(ms)", "m/s", "meterspersecond", "metrespersecond",
                             "meterpersecond", "metrepersecond"}) {
    if (contains(t, w)) return "m/s";
  }
  // A member named HUD_GetSpeed is in km/h, but the same endpoint answering with ReturnValue or a
  // bare number is in m/s. A value of 20 thus means 20 km/h in the first case and 72 km/h in the
  // others.
  if (contains(k, "hud_getspeed")) return "km/h";
  if (is_speed_word(k) || k == "absolutespeed") return "m/s";
  const bool hud = ends_with(e, "currentdrivableactor.function.hud_getspeed");
  if (k == "returnvalue" && hud) return "m/s";
  if (hud) return key_path ? "km/h" : "m/s";
  for (std::string_view s :
       {"currentdrivableactor/simulation.forwardspeed", "currentdrivableactor/simulation.speed",
        "currentdrivableactor/simulation.vehiclespeed", "currentdrivableactor/simulation.velocity",
        "currentdrivableactor/simulation.currentspeed",
        "currentdrivableactor/simulation.absolutespeed",
        "currentdrivableactor/railvehiclephysicscomponent0.forwardspeed",
        "currentdrivableactor/railvehiclephysicscomponent0.speed",
        "currentdrivableactor/railvehiclephysicscomponent0.velocity"}) {
    if (ends_with(e, s)) return "m/s";
  }
  return "km/h";
}

bool is_hud_speed_endpoint(std::string_view endpoint) {
  return ends_with(normalize_endpoint(endpoint), "currentdrivableactor.function.hud_getspeed");
}

// Collects the facts that ranks_above compares. An endpoint outside the known list gets the list's
// size as its position, which places it after all listed ones, and a missing observation time
// counts as 0, the oldest.
SpeedRank speed_reading_rank(const SpeedReading& reading) {
  SpeedRank rank;
  rank.fresh = reading.fresh;
  rank.hud = is_hud_speed_endpoint(reading.endpoint);
  rank.moving = reading.kph > 0.5;
  const std::string e = normalize_endpoint(reading.endpoint);
  rank.list_position = bridge_tasks::kSpeedEndpoints.size();
  for (std::size_t i = 0; i < bridge_tasks::kSpeedEndpoints.size(); ++i) {
    if (normalize_endpoint(bridge_tasks::kSpeedEndpoints[i]) == e) {
      rank.list_position = i;
      break;
    }
  }
  rank.observed_at_ms = reading.observed_at_ms.value_or(0);
  return rank;
}

// Compares field by field, and the first difference decides. A fresh HUD reading at standstill
// beats a fresh moving one from elsewhere, but a stale HUD reading loses to any fresh one. A full
// tie gives false, so the candidate found first is kept.
bool ranks_above(const SpeedRank& a, const SpeedRank& b) {
  if (a.fresh != b.fresh) return a.fresh;
  if (a.hud != b.hud) return a.hud;
  if (a.moving != b.moving) return a.moving;
  if (a.list_position != b.list_position) return a.list_position < b.list_position;
  return a.observed_at_ms > b.observed_at_ms;
}

namespace {

// The number in km/h with its sign, or none when it is not plausible.
std::optional<double> to_kph(double raw, std::string_view unit) {
  double kph = raw;
  // Both conversions start from raw, so at most one applies: 10 m/s gives 36 km/h and 50 mph gives
  // about 80.5.
  if (unit == "m/s") kph = raw * 3.6;
  if (unit == "mph") kph = raw * 1.609344;
  // The bound is checked after conversion and includes 500 itself; 140 m/s is 504 km/h and is
  // dropped.
  if (!std::isfinite(kph) || std::abs(kph) > 500.0) return std::nullopt;
  // Values such as -0.3 become exactly zero, so a standing train does not appear to be reversing.
  if (std::abs(kph) < 0.5) kph = 0.0;
  return kph;
}

std::optional<SpeedReading> reading_of(const FeedValue& source, const SpeedFind& found) {
  const std::string_view unit = speed_unit_from_key(source.endpoint, found.key_path);
  const auto kph = to_kph(found.number, unit);
  if (!kph) return std::nullopt;
  SpeedReading r;
  r.observed_at_ms = source.freshness.observed_at_ms;
  r.age_ms = source.freshness.age_ms;
  r.endpoint = source.endpoint;
  r.source_key = found.key_path;
  r.unit = std::string(unit);
  // kph is the magnitude, signed_kph keeps the sign of the source, and raw stays in the source's
  // own unit.
  r.kph = std::abs(*kph);
  r.signed_kph = *kph;
  r.raw = found.number;
  r.fresh = source.freshness.state == FreshnessState::Fresh;
  return r;
}

}  // namespace

// Works in three steps: rank the feed candidates, weigh the best against the driver-aid speed,
// then let an active direction set the sign. The result is empty when neither source gives a
// plausible number.
std::optional<SpeedReading> resolve_speed_source(const DashboardSnapshot& snapshot) {
  const auto& feed = snapshot.feed;
  std::optional<SpeedReading> best;
  std::optional<SpeedRank> best_rank;
  for (const FeedValue& c : feed.speed_candidates) {
    // The leading ".function." in the suffix keeps HUD_GetSpeed from being skipped along with
    // GetSpeed.
    if (ends_with(normalize_endpoint(c.endpoint), "currentdrivableactor.function.getspeed"))
      continue;
    const auto found = find_speed_value(c.value, std::nullopt, c.endpoint);
    if (!found) continue;
    auto reading = reading_of(c, *found);
    if (!reading) continue;
    const SpeedRank rank = speed_reading_rank(*reading);
    // best and best_rank are always set together, so best_rank holds a value whenever best does.
    if (!best || ranks_above(rank, *best_rank)) {
      best = std::move(reading);
      best_rank = rank;
    }
  }
  std::optional<SpeedReading> aid;
  if (feed.driver_aid && feed.driver_aid->value.is_object()) {
    if (const auto found = speed_keys_in_object(feed.driver_aid->value, std::nullopt)) {
      aid = reading_of(*feed.driver_aid, *found);
    }
  }
  std::optional<SpeedReading> chosen;
  if (!best || !aid) {
    // If both are empty this moves an empty aid, and the check after the chain returns it.
    chosen = best ? std::move(best) : std::move(aid);
  } else if (!aid->fresh) {
    // Also covers the case where both are stale: the candidate is then preferred.
    chosen = std::move(best);
  } else if (!best->fresh) {
    chosen = std::move(aid);
  } else if (is_hud_speed_endpoint(best->endpoint) || best->kph > 0.5) {
    // Both are fresh from here on. The HUD is believed even at zero, while any other candidate at
    // standstill gives way to a moving driver-aid speed: 0 from ForwardSpeed against 40 from
    // driver aid gives 40.
    chosen = std::move(best);
  } else if (aid->kph > 0.5) {
    chosen = std::move(aid);
  } else {
    chosen = std::move(best);
  }
  if (!chosen) return chosen;
  const auto& direction = feed.typed.motion.direction.value;
  // An inactive or zero direction leaves the sign of the source in place. Otherwise the direction
  // replaces it: 40 km/h with direction -1 becomes -40.
  if (direction && direction->is_active && direction->direction != 0) {
    if (chosen->kph <= 0.5) {
      chosen->signed_kph = 0.0;
    } else {
      chosen->signed_kph = direction->direction > 0 ? chosen->kph : -chosen->kph;
    }
  }
  return chosen;
}

// Without a reading the default-constructed value is returned, and none of the fields below are
// set.
dmi::DmiSpeed dmi_speed_of(const std::optional<SpeedReading>& reading) {
  dmi::DmiSpeed s;
  if (!reading) return s;
  s.kph = reading->kph;
  s.signed_kph = reading->signed_kph;
  s.raw = reading->raw;
  s.unit = reading->unit;
  s.source_key = reading->source_key;
  s.endpoint = reading->endpoint;
  s.observed_at_ms = reading->observed_at_ms;
  s.age_ms = reading->age_ms;
  // Zero counts as Forward; only a negative signed speed gives Reverse.
  s.direction = reading->signed_kph < 0.0 ? dmi::DmiDirection::Reverse : dmi::DmiDirection::Forward;
  s.confidence = Confidence::Confirmed;
  s.source = ValueSource::TswApi;
  return s;
}

}  // namespace engine::dmi
