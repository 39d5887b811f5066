/*
 * Turns the values of one read into a typed dashboard snapshot. read_dashboard_snapshot fills the
 * controls, motion, route and identity sections by calling the helpers above it, which look
 * endpoints up through the shared ReadContext and wrap the results in envelopes carrying source
 * endpoint, freshness, confidence and provenance. Nothing is kept between calls except a constant
 * list of fallback paths. Where several endpoints can answer, freshness usually decides first and
 * list order second. Order matters in a few places: the power display needs the notch, handle and
 * normalised output first, and the effort reader needs a sign before it reads axle forces.
 */
#include "engine/dashboard_feed/read.hpp"

#include <algorithm>
#include <cmath>

#include "common/unicode.hpp"
#include "engine/bridge_tasks/names.hpp"
#include "engine/bridge_tasks/subscriptions.hpp"

namespace engine::dashboard_feed {

namespace {

// Turns metres per second into kilometres per hour, so the accepted upper bound of 120 used below
// comes out as 432.
constexpr double kSpeedFactor = 3.6;

// Envelope rule: nothing found, found without a value, found with one.
template <class T, class Convert>
TypedValue<T> read_one(std::string_view path, const ReadContext& ctx, Convert convert) {
  auto fv = find_endpoint_value(path, ctx);
  if (!fv) return not_found<T>(ctx.connected);
  TypedValue<T> out;
  out.source_endpoint = std::string(fv->endpoint);
  out.freshness = fv->freshness;
  // When convert refuses the answer, the endpoint and freshness set above stay in the envelope
  // while confidence and provenance keep their defaults. A reader can thus tell an unreadable
  // answer from one that was never found.
  if (std::optional<T> v = convert(fv->value())) {
    out.value = std::move(v);
    out.confidence = Confidence::Confirmed;
    out.provenance = Provenance::Observed;
  }
  return out;
}

// A found value (FeedValue or FoundValue) and its converted value in an envelope.
template <class T, class Found>
TypedValue<T> from_feed(const Found& fv, std::optional<T> value, Confidence c, Provenance p) {
  TypedValue<T> out;
  out.source_endpoint = std::string(fv.endpoint);
  out.freshness = fv.freshness;
  // The confidence and provenance passed in describe a value, so they are dropped when there is
  // none.
  if (value) {
    out.value = std::move(value);
    out.confidence = c;
    out.provenance = p;
  }
  return out;
}

// A role with an empty control list counts as absent, which sends callers to their fallbacks. On
// success `out` points into the map, so it is good only while the map is left unchanged; on
// failure it is not touched.
bool controls_of(const DirectControlMap& map, std::string_view role,
                 const std::vector<DirectControl>*& out) {
  auto it = map.find(role);
  if (it == map.end() || it->second.empty()) return false;
  out = &it->second;
  return true;
}

std::string notch_label(std::int32_t n) { return std::to_string(n); }

// Accepted lookups of a list of endpoints, fresh first, then not stale.
struct Accepted {
  FeedValue feed;
  double number = 0.0;
  std::size_t index = 0;  // the position of the endpoint in the list
};
// Looks each path up once and keeps those that read as a number, then goes over the kept ones
// twice. For answers that are stale, neither fresh nor stale, and fresh, in that order, index 2
// wins; without the fresh one, index 1 wins; with only the stale one, nothing is returned.
std::optional<Accepted> first_fresh_then_not_stale(const std::vector<std::string>& paths,
                                                   const ReadContext& ctx) {
  std::vector<Accepted> found;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto fv = find_endpoint_value(paths[i], ctx);
    if (!fv) continue;
    if (auto n = json_value_as_f64(fv->value())) found.push_back({fv->to_feed(), *n, i});
  }
  for (bool second : {false, true}) {
    for (auto& a : found) {
      if (second ? !is_stale(a.feed.freshness) : is_fresh(a.feed.freshness)) return std::move(a);
    }
  }
  return std::nullopt;
}

// Known Throttle controls settle the matter alone: if none of them gives an accepted answer the
// result is not found, and the fallbacks below are not tried. They serve only a map without that
// role.
TypedValue<std::int32_t> throttle_notch(const ReadContext& ctx, const DirectControlMap& map) {
  const std::vector<DirectControl>* throttle = nullptr;
  std::optional<Accepted> accepted;
  if (controls_of(map, "Throttle", throttle)) {
    std::vector<std::string> paths;
    for (const auto& c : *throttle) {
      // Only controls with a notch count and a minimum that is not negative are asked. A lever
      // that also runs below zero would count its notches over a range that is not throttle alone.
      if (!c.notch_count || c.minimum_output_value < 0) continue;
      paths.push_back(c.path + ".Function.GetCurrentNotchIndex");
    }
    accepted = first_fresh_then_not_stale(paths, ctx);
  } else {
    std::vector<std::string> paths;
    // The keys come in byte order, so among equally fresh power handles the first in byte order is
    // taken and the choice does not wander from read to read.
    for (const auto& e : ctx.map.with_prefix("DriverInput/")) {
      if (is_driver_input_power_handle(e.key, ".Function.GetCurrentNotchIndex")) {
        paths.emplace_back(e.key);
      }
    }
    accepted = first_fresh_then_not_stale(paths, ctx);
    if (!accepted) {
      if (auto fv = read_throttle_notches(ctx)) {
        // The index is a filler here, as no path list stands behind this answer and this function
        // does not use it.
        if (auto n = json_value_as_f64(fv->value)) accepted = Accepted{std::move(*fv), *n, 0};
      }
    }
  }
  if (!accepted) return not_found<std::int32_t>(ctx.connected);
  return from_feed<std::int32_t>(accepted->feed, round_to_i32(accepted->number),
                                 Confidence::Confirmed, Provenance::Observed);
}

// Unlike the notch, this goes on to the driver input reading when the known controls yield nothing
// acceptable, not just when the role is missing.
TypedValue<double> normalised_throttle(const ReadContext& ctx, const DirectControlMap& map) {
  const std::vector<DirectControl>* throttle = nullptr;
  if (controls_of(map, "Throttle", throttle)) {
    std::vector<std::string> paths;
    for (const auto& c : *throttle) paths.push_back(c.path + ".Function.GetNormalisedOutputValue");
    if (auto a = first_fresh_then_not_stale(paths, ctx)) {
      double v = a->number;
      // The index leads back to the control that answered. If its minimum is negative, the lower
      // half of the normalised range is not throttle, so only the upper half is stretched over 0
      // to 1: 0.75 gives 0.5, while 0.5 and 0.3 both give 0.
      if ((*throttle)[a->index].minimum_output_value < 0) v = std::max(v - 0.5, 0.0) * 2.0;
      return from_feed<double>(a->feed, v, Confidence::Confirmed, Provenance::Observed);
    }
  }
  return read_driver_input_power_output(ctx);
}

TypedValue<DirectionValue> direction(const ReadContext& ctx) {
  return read_one<DirectionValue>("CurrentDrivableActor.Function.HUD_GetDirection", ctx,
                                  [](const nlohmann::json& v) -> std::optional<DirectionValue> {
                                    if (!v.is_object()) return std::nullopt;
                                    auto d = json_number_by_keys(v, {"Direction"});
                                    if (!d) return std::nullopt;
                                    DirectionValue out;
                                    // The fraction is cut off towards zero before the conversion:
                                    // 0.9 gives 0 and -1.7 gives -1. Rounding would turn both into
                                    // a different direction.
                                    out.direction = saturate_to_i32(std::trunc(*d));
                                    auto it = v.find("IsActive");
                                    // A missing or non-boolean flag counts as active here, whereas
                                    // the speed limit and speed control readers below require an
                                    // explicit true.
                                    out.is_active =
                                        it != v.end() && it->is_boolean() ? it->get<bool>() : true;
                                    return out;
                                  });
}

TypedValue<BrakeGaugeValue> brake_gauge(std::uint8_t id, const ReadContext& ctx) {
  const std::string path = "CurrentDrivableActor.Function.HUD_GetBrakeGauge_" + std::to_string(id);
  return read_one<BrakeGaugeValue>(path, ctx, [id](const nlohmann::json& v) {
    std::optional<BrakeGaugeValue> out;
    if (!v.is_object() || v.empty()) return out;
    auto red = json_number_by_keys(v, {"RedNeedle (Pa)", "RedNeedle"});
    auto white = json_number_by_keys(v, {"WhiteNeedle (Pa)", "WhiteNeedle"});
    // One needle is enough for a value; the other then stays empty. With neither, the envelope
    // still names the endpoint but holds no value.
    if (!red && !white) return out;
    BrakeGaugeValue g;
    g.gauge_id = id;
    g.red_needle_pa = red;
    g.white_needle_pa = white;
    // Full scale is 1,000,000 Pa: 500,000 gives 0.5, 1,200,000 is held at 1 and a negative
    // pressure at 0. The raw pressures stored above are not clamped.
    if (red) g.red_normalized = std::clamp(*red / 1'000'000.0, 0.0, 1.0);
    if (white) g.white_normalized = std::clamp(*white / 1'000'000.0, 0.0, 1.0);
    out = g;
    return out;
  });
}

// Missing, non-finite and near-zero efforts count as none, in either direction: 0.04 is inactive
// and -0.05 is active. This keeps small residues from choosing a sign in sign_of.
bool effort_active(const std::optional<double>& v) {
  return v && std::isfinite(*v) && std::fabs(*v) >= 0.05;
}

// Each pass takes only its own state, so a stale effort cannot enter the fresh pass. A value that
// is neither fresh nor stale takes part in neither.
bool takes_part(const std::optional<TypedValue<EffortValue>>& c, bool stale_pass) {
  return c && (stale_pass ? is_stale(c->freshness) : is_fresh(c->freshness));
}

// Gives the direction an effort points to, as 1 or -1, or nothing when it holds no active effort.
// It accepts fresh and stale values alike, whichever pass is running.
std::optional<double> sign_of(const std::optional<TypedValue<EffortValue>>& c) {
  if (!c || !c->value) return std::nullopt;
  if (!is_fresh(c->freshness) && !is_stale(c->freshness)) return std::nullopt;
  const auto& v = *c->value;
  const bool t = effort_active(v.tractive_effort_n);
  const bool b = effort_active(v.brake_effort_n);
  if (t && b) {
    // Magnitudes are compared, so the sign in which the brake effort is reported does not matter.
    // Tractive 2000 with brake 3000 gives -1; on a tie the tractive effort keeps its own sign.
    if (std::fabs(*v.brake_effort_n) > std::fabs(*v.tractive_effort_n)) return -1.0;
    return std::copysign(1.0, *v.tractive_effort_n);
  }
  if (t) return std::copysign(1.0, *v.tractive_effort_n);
  if (b) return -1.0;
  return std::nullopt;
}

// Tests for a finite tractive effort of at least 500 in the asked direction. For sign +1, 500
// passes while 499 and -800 fail; for sign -1, -800 passes.
bool strong_tractive(const std::optional<TypedValue<EffortValue>>& c, int sign) {
  if (!c || !c->value || !c->value->tractive_effort_n) return false;
  const double t = *c->value->tractive_effort_n;
  return std::isfinite(t) && std::fabs(t) >= 500.0 && (sign > 0 ? t > 0 : t < 0);
}

// An answer that is inactive, empty or not an object still yields a value, holding the defaults
// and no speeds. Only a missing endpoint gives not found.
TypedValue<MaxPermittedSpeedValue> max_permitted_speed(const ReadContext& ctx) {
  auto fv = find_endpoint_value("CurrentDrivableActor.Function.HUD_GetMaxPermittedSpeed", ctx);
  if (!fv) return not_found<MaxPermittedSpeedValue>(ctx.connected);
  MaxPermittedSpeedValue v;
  const auto& a = fv->value();
  // Both bounds are included: 30 m/s becomes 108 km/h, while 121 or -1 gives no speed. A refused
  // speed does not clear is_active, so an active limit may come without a number.
  auto in_range = [](std::optional<double> ms) -> std::optional<double> {
    if (ms && *ms >= 0 && *ms <= 120) return *ms * kSpeedFactor;
    return std::nullopt;
  };
  if (a.is_object() && !a.empty()) {
    auto active = a.find("IsActive");
    if (active != a.end() && active->is_boolean() && active->get<bool>()) {
      v.is_active = true;
      v.max_speed_kph = in_range(json_number_by_keys(a, {"MaxSpeed (ms)", "MaxSpeed"}));
      v.warning_speed_kph = in_range(json_number_by_keys(a, {"WarningSpeed (ms)", "WarningSpeed"}));
    }
  }
  return from_feed<MaxPermittedSpeedValue>(*fv, v, Confidence::Confirmed, Provenance::Observed);
}

TypedValue<SpeedControlTargetValue> speed_control_target(const ReadContext& ctx) {
  auto fv = find_endpoint_value("CurrentDrivableActor.Function.HUD_GetSpeedControlTarget", ctx);
  if (!fv) return not_found<SpeedControlTargetValue>(ctx.connected);
  SpeedControlTargetValue v;
  const auto& a = fv->value();
  if (a.is_object() && !a.empty()) {
    auto active = a.find("IsActive");
    if (active != a.end() && active->is_boolean() && active->get<bool>()) {
      v.is_active = true;
      auto s = json_number_by_keys(a, {"Speed (ms)", "Speed"});
      // Same range as for the permitted speed: 25 gives 90 km/h. Outside it the target stays
      // active but has no speed.
      if (s && *s >= 0 && *s <= 120) v.speed_kph = *s * kSpeedFactor;
    }
  }
  return from_feed<SpeedControlTargetValue>(*fv, v, Confidence::Confirmed, Provenance::Observed);
}

TypedValue<double> cruise_target(const ReadContext& ctx, const DirectControlMap& map) {
  // Built once, on the first call: five nodes times two functions give ten paths, such as
  // "CurrentDrivableActor/AFB_Speed_F.Function.GetCurrentOutputValue". Their order is their
  // priority, each node's current output coming before its target output.
  static const std::vector<std::string> kFallbacks = [] {
    std::vector<std::string> out;
    for (std::string_view node :
         {"AFB_Speed_F", "AFB_Speed_B", "AFB_Controller", "CruiseControl_F", "CruiseControl_B"}) {
      for (std::string_view fn : {"GetCurrentOutputValue", "CalcTargetOutputValue"}) {
        out.push_back("CurrentDrivableActor/" + std::string(node) + ".Function." + std::string(fn));
      }
    }
    return out;
  }();
  std::vector<std::string> controls;
  if (auto it = map.find(std::string_view("CruiseControlAdjust")); it != map.end()) {
    for (const auto& c : it->second) controls.push_back(c.path);
  }
  std::optional<ControlOutput> accepted;
  // The mapped controls go before the fallbacks within a pass, but freshness goes before both: a
  // fresh fallback beats a mapped control whose answer is neither fresh nor stale.
  for (bool second : {false, true}) {
    accepted = second ? first_control_output_not_stale(controls, ctx)
                      : first_control_output_fresh(controls, ctx);
    if (!accepted) {
      for (const auto& path : kFallbacks) {
        auto fv = find_endpoint_value(path, ctx);
        if (!fv) continue;
        // The conditions are those for skipping: the first pass skips whatever is not fresh, the
        // second only what is stale.
        if (second ? is_stale(fv->freshness) : !is_fresh(fv->freshness)) continue;
        if (auto n = json_value_as_f64(fv->value())) {
          accepted = ControlOutput{fv->to_feed(), *n};
          break;
        }
      }
    }
    if (accepted) break;
  }
  if (!accepted) return not_found<double>(ctx.connected);
  const double v = accepted->number;
  std::optional<double> value;
  // The number is passed on unscaled. Outside 0 to 500 it is left out, yet the envelope still
  // shows which endpoint gave it and how fresh it was.
  if (v >= 0 && v <= 500) value = v;
  return from_feed<double>(accepted->feed, value, Confidence::Confirmed, Provenance::Observed);
}

// Track data lists: the first endpoint unless only the second is fresh and usable.
template <class T, class Parser>
TypedValue<std::vector<T>> track_list(const ReadContext& ctx, Parser parse) {
  constexpr std::string_view kFirst = "DriverAid.TrackData";
  constexpr std::string_view kSecond = "Player.Function.GetTrackData";
  // An endpoint whose fresh answer the parser refuses is as good as absent here, so the second one
  // gets its chance. The parser runs again on the chosen source below, so it should have no side
  // effects.
  const auto usable = [&](std::string_view path) {
    auto fv = find_endpoint_value(path, ctx);
    return fv && is_fresh(fv->freshness) && parse(fv->value()).has_value();
  };
  // When neither endpoint is usable, the first stays chosen and its own state is reported, even if
  // the second holds a stale list.
  std::string_view source = kFirst;
  if (!usable(kFirst) && usable(kSecond)) source = kSecond;
  auto fv = find_endpoint_value(source, ctx);
  if (!fv) return not_found<std::vector<T>>(ctx.connected);
  return from_feed<std::vector<T>>(*fv, parse(fv->value()), Confidence::Confirmed,
                                   Provenance::Observed);
}

// Accepts the tile as text or as an object with x and y. {"x": 12, "y": 7} gives "12,7"; blank
// text or a missing coordinate gives nothing.
std::optional<std::string> tile_of(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("currentTile");
  if (it == v.end()) return std::nullopt;
  if (it->is_string()) {
    auto t = common::trim_white_space(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
    return std::nullopt;
  }
  if (!it->is_object()) return std::nullopt;
  // The JSON library holds whole numbers as signed or unsigned, so both kinds are tried. A
  // negative number is refused, and so is a floating-point one, even 12.0.
  auto whole = [&](std::string_view k) -> std::optional<std::uint64_t> {
    auto m = it->find(k);
    if (m == it->end()) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    if (m->is_number_integer() && m->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(m->get<std::int64_t>());
    }
    return std::nullopt;
  };
  auto x = whole("x");
  auto y = whole("y");
  if (!x || !y) return std::nullopt;
  return std::to_string(*x) + "," + std::to_string(*y);
}

TypedValue<std::vector<FormationVehicle>> formation_vehicles(const ReadContext& ctx) {
  std::vector<FormationVehicle> list;
  std::optional<FoundValue> last;
  for (std::uint8_t i : formation_vehicle_indices(ctx.map)) {
    const PathText base = formation_path(i);
    auto a = find_endpoint_value(PathText{base, ".ObjectClass"}, ctx);
    auto b = find_endpoint_value(PathText{base, ".ObjectName"}, ctx);
    // An index can be known from other keys of the vehicle alone. Without a class or a name there
    // is nothing to list, so the result may skip indices.
    if (!a && !b) continue;
    FormationVehicle v;
    v.index = i;
    if (a) {
      v.object_class = json_value_as_text(a->value());
      v.object_class_source_endpoint = std::string(a->endpoint);
      // Must come after the reads above, since it moves the found value away. The envelope of the
      // whole list takes its endpoint and freshness from the last answer found, the name being
      // preferred to the class within a vehicle.
      last = std::move(a);
    }
    if (b) {
      v.object_name = json_value_as_text(b->value());
      v.object_name_source_endpoint = std::string(b->endpoint);
      last = std::move(b);
    }
    list.push_back(std::move(v));
  }
  if (!last) return not_found<std::vector<FormationVehicle>>(ctx.connected);
  std::optional<std::vector<FormationVehicle>> value;
  if (!list.empty()) value = std::move(list);
  return from_feed(*last, std::move(value), Confidence::Confirmed, Provenance::Observed);
}

// The number is rounded first, so 1.4 is Right and 2.6 is Left. Note that 2 means All and lies
// between the two sides; a code outside 0 to 3 gives Unknown.
DoorReleaseSide side_code(double v) {
  switch (round_to_i32(v)) {
    case 0:
      return DoorReleaseSide::Locked;
    case 1:
      return DoorReleaseSide::Right;
    case 2:
      return DoorReleaseSide::All;
    case 3:
      return DoorReleaseSide::Left;
    default:
      return DoorReleaseSide::Unknown;
  }
}

struct DoorName {
  std::string_view name;
  DoorSide side;
};
// Names without path or function, joined with a vehicle's "CurrentFormation/<n>/" and the output
// suffix. The vehicle comes from the path, so the B doors belong to the same vehicle as the F
// doors.
constexpr DoorName kFormationDoors[] = {
    {"PassengerDoorL", DoorSide::Left},     {"PassengerDoorR", DoorSide::Right},
    {"PassengerDoor_FL", DoorSide::Left},   {"PassengerDoor_FR", DoorSide::Right},
    {"PassengerDoor_BL", DoorSide::Left},   {"PassengerDoor_BR", DoorSide::Right},
    {"RailVehicleDoor_FL", DoorSide::Left}, {"RailVehicleDoor_FR", DoorSide::Right},
    {"RailVehicleDoor_BL", DoorSide::Left}, {"RailVehicleDoor_BR", DoorSide::Right},
    {"DoorHigh_FL", DoorSide::Left},        {"DoorHigh_FR", DoorSide::Right},
    {"DoorHigh_BL", DoorSide::Left},        {"DoorHigh_BR", DoorSide::Right},
    {"DoorLow_FL", DoorSide::Left},         {"DoorLow_FR", DoorSide::Right},
    {"DoorLow_BL", DoorSide::Left},         {"DoorLow_BR", DoorSide::Right},
};
// The name is a bare node name in the first table below and a whole endpoint path in the second.
struct VehicleDoor {
  std::string_view name;
  std::uint8_t vehicle;
  DoorSide side;
};
// No vehicle index stands in these paths, so the table supplies it: names ending in _BL and _BR go
// to vehicle 1, the others to vehicle 0. The scan in read_passenger_doors follows a similar rule
// for unlisted names.
constexpr VehicleDoor kDrivenDoors[] = {
    {"DoorControl_Passenger_L", 0, DoorSide::Left},
    {"DoorControl_Passenger_R", 0, DoorSide::Right},
    {"PassengerDoor_FL", 0, DoorSide::Left},
    {"PassengerDoor_FR", 0, DoorSide::Right},
    {"PassengerDoor_BL", 1, DoorSide::Left},
    {"PassengerDoor_BR", 1, DoorSide::Right},
    {"RailVehicleDoor_FL", 0, DoorSide::Left},
    {"RailVehicleDoor_FR", 0, DoorSide::Right},
    {"RailVehicleDoor_BL", 1, DoorSide::Left},
    {"RailVehicleDoor_BR", 1, DoorSide::Right},
    {"DoorHigh_FL", 0, DoorSide::Left},
    {"DoorHigh_FR", 0, DoorSide::Right},
    {"DoorHigh_BL", 1, DoorSide::Left},
    {"DoorHigh_BR", 1, DoorSide::Right},
    {"DoorLow_FL", 0, DoorSide::Left},
    {"DoorLow_FR", 0, DoorSide::Right},
    {"DoorLow_BL", 1, DoorSide::Left},
    {"DoorLow_BR", 1, DoorSide::Right},
};
constexpr VehicleDoor kDriverInputDoors[] = {
    {"DriverInput/PassengerDoor_FL.Function.GetCurrentOutputValue", 0, DoorSide::Left},
    {"DriverInput/PassengerDoor_FR.Function.GetCurrentOutputValue", 0, DoorSide::Right},
    {"DriverInput/PassengerDoor_BL.Function.GetCurrentOutputValue", 1, DoorSide::Left},
    {"DriverInput/PassengerDoor_BR.Function.GetCurrentOutputValue", 1, DoorSide::Right},
};

bool any_word(std::string_view d, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (contains(d, w)) return true;
  }
  return false;
}

constexpr std::string_view kOutputSuffix = ".Function.GetCurrentOutputValue";

// Whether the key is one of the door paths that are read by name before the key scan.
bool door_read_by_name(std::string_view key) {
  // These entries are whole paths, so they are compared before the suffix is cut off the key.
  for (const auto& door : kDriverInputDoors) {
    if (key == door.name) return true;
  }
  if (!ends_with(key, kOutputSuffix)) return false;
  std::string_view name = key.substr(0, key.size() - kOutputSuffix.size());
  if (starts_with(name, "CurrentDrivableActor/")) {
    // 21 is the length of "CurrentDrivableActor/", which leaves the bare node name to compare.
    name.remove_prefix(21);
    for (const auto& door : kDrivenDoors) {
      if (name == door.name) return true;
    }
    return false;
  }
  const auto index = current_formation_key(key);
  if (!index) return false;
  // The vehicle's part as the named paths write it ("2/", never "02/" or "+2/").
  const PathText head = formation_path(*index, "/");
  // A key with another spelling of the index is not looked up by name, so it must answer false
  // here; otherwise the scan would skip it as well and the door would be lost.
  if (!starts_with(name, head)) return false;
  name.remove_prefix(head.view().size());
  for (const auto& door : kFormationDoors) {
    if (name == door.name) return true;
  }
  return false;
}

}  // namespace

// Expects the compact, lower-case form of a key: in the raw "PassengerDoor_FL" the word "door"
// would not be found. The word alone is not enough, as a door key may also report something other
// than an output or position.
bool is_door_output_key(std::string_view c) {
  return contains(c, "door") &&
         any_word(c, {"getcurrentoutputvalue", "currentoutput", "doorposition", "openpercentage"});
}

// Keeps the order of the endpoint list, which speed_source relies on to choose among equals.
// Endpoints without an answer are left out, so the result's size is the number of sources that
// answered.
std::vector<FeedValue> read_speed_candidates(const ReadContext& ctx) {
  std::vector<FeedValue> out;
  for (std::string_view path : bridge_tasks::kSpeedEndpoints) {
    if (auto fv = lookup_endpoint_value(path, ctx)) out.push_back(std::move(*fv));
  }
  return out;
}

// Takes the first fresh candidate, then the first that is not stale, and finally the first of all.
// Once any candidate exists, there is a source, even if everything is stale.
TypedValue<SpeedSourceValue> speed_source(const std::vector<FeedValue>& candidates,
                                          bool connected) {
  if (candidates.empty()) return not_found<SpeedSourceValue>(connected);
  const FeedValue* chosen = nullptr;
  for (const auto& c : candidates) {
    if (is_fresh(c.freshness)) {
      chosen = &c;
      break;
    }
  }
  if (!chosen) {
    for (const auto& c : candidates) {
      if (!is_stale(c.freshness)) {
        chosen = &c;
        break;
      }
    }
  }
  if (!chosen) chosen = &candidates.front();
  std::optional<std::string> unit;
  // The KPH names must be tested first, because "SpeedKPH" also contains "Speed" and would
  // otherwise be labelled m/s. An endpoint with none of these words gets no unit.
  if (contains(chosen->endpoint, "SpeedKPH") || contains(chosen->endpoint, "VelocityKPH")) {
    unit = "km/h";
  } else if (contains(chosen->endpoint, "Speed") || contains(chosen->endpoint, "Velocity")) {
    unit = "m/s";
  }
  SpeedSourceValue v{chosen->endpoint, candidates.size(), unit};
  return from_feed<SpeedSourceValue>(*chosen, v, Confidence::Confirmed, Provenance::Observed);
}

// Decides whether power is shown as a notch or a percentage, and from which of three readings. The
// chosen reading also lends its endpoint, freshness, confidence and provenance, so the display
// never mixes the number of one source with the state of another.
TypedValue<PowerDisplayValue> power_display(const TypedValue<std::int32_t>& notch,
                                            const TypedValue<PowerHandleValue>& handle,
                                            const TypedValue<double>& normalised) {
  std::optional<double> p;
  // An inactive handle gives no power, while a missing flag counts as active. The negative flag
  // forces the sign whatever the number carried: 40 and -40 both become -40.
  if (handle.value && handle.value->power && handle.value->is_active.value_or(true)) {
    p = *handle.value->power;
    if (handle.value->is_negative.value_or(false)) p = -std::fabs(*p);
  }
  const auto notch_from_n = [&] {
    TypedValue<PowerDisplayValue> out;
    out.value = PowerDisplayValue{PowerDisplayMode::Notch, static_cast<double>(*notch.value),
                                  notch_label(*notch.value)};
    out.source_endpoint = notch.source_endpoint;
    out.freshness = notch.freshness;
    out.confidence = notch.confidence;
    out.provenance = notch.provenance;
    return out;
  };
  const auto percent_from = [](const auto& source, double x) {
    return percent_power_display(source.source_endpoint, source.freshness, source.confidence,
                                 source.provenance, x);
  };
  // Tells whether the power could itself be a notch number: from 1 to 16 and within 0.001 of a
  // whole number. 4.0005 passes as 4; 4.5, 20 and negative values do not.
  const auto whole_power = [&] {
    const double r = std::round(*p);
    return *p >= 1 && r <= 16 && std::fabs(*p - r) < 0.001;
  };
  if (notch.value) {
    const std::int32_t n = *notch.value;
    const bool fixed_notch =
        notch.source_endpoint &&
        (*notch.source_endpoint ==
             "CurrentDrivableActor/Throttle_F.Function.GetCurrentNotchIndex" ||
         *notch.source_endpoint == "CurrentDrivableActor/Throttle_B.Function.GetCurrentNotchIndex");
    // The notch is shown as it is for these two throttle endpoints, for notches below 2, and when
    // there is no power to compare it with.
    if (fixed_notch || n < 2 || !p) return notch_from_n();
    // A handle that reports the same whole number as the notch confirms it, so there is no
    // percentage to show.
    if (whole_power() && saturate_to_i32(std::round(*p)) == n) return notch_from_n();
    // A small power that differs from the notch is taken as tenths of full power: 7.5 gives 75 and
    // -4 gives -40. The margin up to 10.5 admits slight overshoot, which the cap brings back to
    // 100.
    if (std::fabs(*p) <= 10.5) {
      const double sign = std::signbit(*p) ? -1.0 : 1.0;
      return percent_from(handle, sign * std::min(10.0 * std::fabs(*p), 100.0));
    }
    // Beyond that range the handle is not rescaled. The normalised output is preferred, and the
    // handle's own number is used only without it.
    if (normalised.value) return percent_from(normalised, *normalised.value);
    return percent_from(handle, *p);
  }
  if (normalised.value) return percent_from(normalised, *normalised.value);
  // Reached only without a notch and without a normalised output. A power of 8 is then shown as
  // notch 8, while 40 falls through to the percentage below.
  if (p && whole_power()) {
    const std::int32_t r = saturate_to_i32(std::round(*p));
    TypedValue<PowerDisplayValue> out;
    out.value = PowerDisplayValue{PowerDisplayMode::Notch, static_cast<double>(r), notch_label(r)};
    out.source_endpoint = handle.source_endpoint;
    out.freshness = handle.freshness;
    out.confidence = handle.confidence;
    out.provenance = handle.provenance;
    return out;
  }
  if (p) return percent_from(handle, *p);
  // No display: unavailable whatever the connection.
  return not_found<PowerDisplayValue>(true);
}

TypedValue<DoorReleaseValue> read_door_release(const ReadContext& ctx) {
  struct Candidate {
    FeedValue feed;
    DoorReleaseValue value;
  };
  std::vector<Candidate> candidates;
  for (std::string_view path :
       {"CurrentDrivableActor/DoorsSideSelectionSwitch_F.Function.GetCurrentOutputValue",
        "CurrentDrivableActor/DoorsSideSelectionSwitch_B.Function.GetCurrentOutputValue",
        "CurrentDrivableActor/DoorSideSelectionProxy.Function.GetCurrentOutputValue"}) {
    auto fv = find_endpoint_value(path, ctx);
    if (!fv) continue;
    if (auto v = json_value_as_f64(fv->value())) {
      candidates.push_back({fv->to_feed(), DoorReleaseValue{side_code(*v), *v}});
    }
  }
  if (candidates.empty()) return not_found<DoorReleaseValue>(ctx.connected);
  const Candidate* chosen = &candidates.front();
  // The first side that is not Locked wins, so a locked reading on an earlier path does not hide a
  // release on a later one: codes 0, 3, 1 give Left. Unknown also beats Locked. Freshness has no
  // part in the choice but goes out with the result.
  for (const auto& c : candidates) {
    if (c.value.side != DoorReleaseSide::Locked) {
      chosen = &c;
      break;
    }
  }
  return from_feed<DoorReleaseValue>(chosen->feed, chosen->value, Confidence::Confirmed,
                                     Provenance::Observed);
}

// Lists the doors known by name first and then those found by scanning keys. Each named door is
// pushed whatever its lookup gives: two vehicles make 2 * 18 + 18 + 4 = 58 entries before the
// scan, which is what the reservation covers.
std::vector<TypedValue<PassengerDoorValue>> read_passenger_doors(const ReadContext& ctx) {
  const auto& vehicles = formation_vehicle_indices(ctx.map);
  std::vector<TypedValue<PassengerDoorValue>> doors;
  doors.reserve(vehicles.size() * std::size(kFormationDoors) + std::size(kDrivenDoors) +
                std::size(kDriverInputDoors));
  for (std::uint8_t i : vehicles) {
    for (const auto& door : kFormationDoors) {
      const PathText path = PathText{formation_path(i, "/"), door.name, kOutputSuffix};
      doors.push_back(read_passenger_door(i, door.side, path, ctx));
    }
  }
  for (const auto& door : kDrivenDoors) {
    doors.push_back(read_passenger_door(
        door.vehicle, door.side, PathText{"CurrentDrivableActor/", door.name, kOutputSuffix}, ctx));
  }
  for (const auto& door : kDriverInputDoors) {
    doors.push_back(read_passenger_door(door.vehicle, door.side, door.name, ctx));
  }
  // Keys that look like door outputs and were not read by name, in byte order.
  for (const auto* entry : ctx.map.keys_of(KeyClass::DoorOutput)) {
    const auto& e = *entry;
    // Without this check, a door already pushed above would appear twice.
    if (door_read_by_name(e.key)) continue;
    std::string_view rest;
    std::uint8_t vehicle = 0;
    if (starts_with(e.key, "CurrentFormation/")) {
      auto index = current_formation_key(e.key);
      if (!index) continue;
      vehicle = *index;
      // 17 is the length of "CurrentFormation/". The index stays in the rest, which does no harm
      // to the word tests below.
      rest = e.key.substr(17);
    } else if (starts_with(e.key, "CurrentDrivableActor/") || starts_with(e.key, "DriverInput/")) {
      rest = e.key.substr(e.key.find('/') + 1);
    } else {
      continue;
    }
    // The words are sought only after the prefix. In the compact form "currentdrivableactor"
    // itself contains "bl", so with the prefix left in, each such key would pass for a left door
    // of vehicle 1.
    const std::string_view d = e.compact_from(static_cast<std::size_t>(rest.data() - e.key.data()));
    if (!starts_with(e.key, "CurrentFormation/")) {
      vehicle = any_word(d, {"bl", "br", "rear", "back"}) ? 1 : 0;
    }
    std::optional<DoorSide> side;
    // Left is tested first, so a key that matches both lists is Left. The longer endings tie the
    // single letter to the function name, since a loose "doorl" would also match "doorlow" on
    // either side.
    if (any_word(d, {"left", "fl", "bl", "passengerl", "passengerdoorl"}) ||
        ends_with(d, "doorlfunctiongetcurrentoutputvalue") ||
        ends_with(d, "doorcontrollfunctiongetcurrentoutputvalue")) {
      side = DoorSide::Left;
    } else if (any_word(d, {"right", "fr", "br", "passengerr", "passengerdoorr"}) ||
               ends_with(d, "doorrfunctiongetcurrentoutputvalue") ||
               ends_with(d, "doorcontrolrfunctiongetcurrentoutputvalue")) {
      side = DoorSide::Right;
    }
    // A door whose side cannot be told is left out rather than assigned to a side by guess.
    if (!side) continue;
    doors.push_back(read_passenger_door(vehicle, *side, e.key, ctx));
  }
  return doors;
}

// Runs the whole choice on fresh values first and repeats it on stale ones only if the fresh pass
// returned nothing. Even a fresh requested percentage therefore comes before any stale measured
// effort.
TypedValue<EffortValue> read_effort(const ReadContext& ctx) {
  std::optional<FeedValue> hud_lookup =
      lookup_endpoint_value("CurrentDrivableActor.Function.HUD_GetTractiveEffort", ctx);
  std::optional<TypedValue<EffortValue>> hud;
  if (hud_lookup) {
    if (auto v = effort_from_answer(hud_lookup->value)) {
      hud = from_feed<EffortValue>(*hud_lookup, *v, Confidence::Confirmed, Provenance::Observed);
    }
  }
  std::optional<TypedValue<EffortValue>> fallback;
  for (bool stale_pass : {false, true}) {
    auto a = read_formation_hud_tractive_effort(ctx, stale_pass);
    auto b = read_formation_effort(ctx, stale_pass);
    auto r = read_requested_traction_percent(ctx, stale_pass);
    std::optional<double> sign;
    // The first source with an active effort sets the sign: the formation effort, then the
    // formation HUD, then the driven vehicle's HUD. It is needed before the axle forces are read,
    // which take it as an argument.
    for (const auto* c : {&b, &a, &hud}) {
      if ((sign = sign_of(*c))) break;
    }
    if (!sign) sign = read_effort_direction(ctx, stale_pass);
    // A request above 0.05 percent is the last hint and can only suggest a positive sign. A zero
    // or negative request leaves the sign unknown.
    if (!sign && r && r->value && r->value->requested_traction_percent &&
        std::isfinite(*r->value->requested_traction_percent) &&
        *r->value->requested_traction_percent > 0.05) {
      sign = 1.0;
    }
    auto e = read_axle_tractive_force(ctx, stale_pass, sign);
    auto f = read_brake_effort(ctx, stale_pass);
    // A clear positive axle force ends the search at once, before the brake effort already read is
    // weighed against it.
    if (strong_tractive(e, +1)) return std::move(*e);
    // The HUD was looked up once, before the loop, so its state has to be matched to the pass
    // here; the other readers are told the pass directly.
    const bool hud_part = takes_part(hud, stale_pass);
    // Has to be worked out before the efforts are moved into the second group below, since it
    // reads them.
    const bool braking = (b && b->value && effort_active(b->value->brake_effort_n)) ||
                         (a && a->value && effort_active(a->value->brake_effort_n)) ||
                         (hud_part && hud->value && effort_active(hud->value->brake_effort_n));
    std::array<std::optional<TypedValue<EffortValue>>, 2> first{std::move(e), std::move(f)};
    auto c1 = strongest_effort(first, fallback);
    // A strong negative tractive effort is doubted while another source reports braking: with -800
    // here and a formation brake effort of 1200, the choice moves on to the second group. Without
    // such a report it is returned.
    if (c1 && !(strong_tractive(c1, -1) && braking)) return std::move(*c1);
    std::array<std::optional<TypedValue<EffortValue>>, 3> second{std::move(b), std::move(a),
                                                                 hud_part ? hud : std::nullopt};
    if (auto c2 = strongest_effort(second, fallback)) return std::move(*c2);
    if (r) return std::move(*r);
  }
  // Only the strongest_effort calls can have filled this. It outlives the passes, so it is used
  // once both have ended without a result.
  if (fallback) return std::move(*fallback);
  return unavailable_effort_value(hud_lookup, ctx.connected);
}

// Builds the snapshot from one context, so all sections see the same values and the same clock.
// The direct control map only steers which endpoints are asked for throttle, cruise control and
// control status.
TypedDashboardSnapshot read_dashboard_snapshot(const ReadContext& ctx,
                                               const DirectControlMap& map) {
  TypedDashboardSnapshot t;
  const auto candidates = read_speed_candidates(ctx);

  auto& c = t.controls;
  c.power_handle = read_one<PowerHandleValue>("CurrentDrivableActor.Function.HUD_GetPowerHandle",
                                              ctx, parse_power_handle);
  c.throttle_notch = throttle_notch(ctx, map);
  const auto normalised = normalised_throttle(ctx, map);
  // Needs the three readings taken just above. The normalised throttle serves this display alone
  // and is not stored in the snapshot.
  c.power_display = power_display(c.throttle_notch, c.power_handle, normalised);
  auto traction_lock = read_flag_candidates("CurrentDrivableActor.Function.HUD_GetIsTractionLocked",
                                            ctx, is_traction_lock_key);

  t.motion.speed_source = speed_source(candidates, ctx.connected);
  t.motion.acceleration_mps2 =
      read_one<double>("CurrentDrivableActor.Function.HUD_GetAcceleration", ctx,
                       [](const nlohmann::json& v) -> std::optional<double> {
                         auto a = json_value_as_f64(v);
                         // Values closer to zero than 0.01 are shown as exactly 0, so a train at
                         // rest does not flicker: -0.004 gives 0, while 0.01 is kept.
                         if (a && std::fabs(*a) < 0.01) return 0.0;
                         return a;
                       });
  t.motion.direction = direction(ctx);

  c.brake_gauges = {brake_gauge(1, ctx), brake_gauge(2, ctx)};
  c.ammeter =
      read_one<double>("CurrentDrivableActor.Function.HUD_GetAmmeter", ctx, json_value_as_f64);
  c.effort = read_effort(ctx);

  c.cruise_control_target_kph = cruise_target(ctx, map);
  c.confirmed_cruise_control_target_kph =
      read_one<double>("CurrentDrivableActor/Simulation/AFB_SpeedError.SetPoint", ctx,
                       [](const nlohmann::json& v) -> std::optional<double> {
                         auto x = json_value_as_f64(v);
                         if (x && *x >= 0 && *x <= 500) return *x;
                         return std::nullopt;
                       });
  c.electric_brake_handle =
      read_handle_value("CurrentDrivableActor.Function.HUD_GetElectricBrakeHandle", ctx);
  c.locomotive_brake_handle =
      read_handle_value("CurrentDrivableActor.Function.HUD_GetLocomotiveBrakeHandle", ctx);
  c.train_brake_handle =
      read_handle_value("CurrentDrivableActor.Function.HUD_GetTrainBrakeHandle", ctx);

  if (traction_lock) {
    // An answer that does not read as a flag keeps its endpoint and freshness but gets no value,
    // which differs from the not-found case below.
    c.traction_lock = from_feed<bool>(*traction_lock, json_value_as_bool(traction_lock->value),
                                      Confidence::Confirmed, Provenance::Observed);
  } else {
    c.traction_lock = not_found<bool>(ctx.connected);
  }

  c.door_release = read_door_release(ctx);
  c.passenger_doors = read_passenger_doors(ctx);

  c.reverser_notch =
      read_notch_value("CurrentDrivableActor/Reverser.Function.GetCurrentNotchIndex", ctx);
  c.train_brake_notch =
      read_notch_value("CurrentDrivableActor/TrainBrakeHandle.Function.GetCurrentNotchIndex", ctx);
  c.throttle_status = read_control_status({"Throttle"}, map, ctx);
  c.automatic_brake_status = read_control_status({"AutomaticBrake"}, map, ctx);
  // Two role names are handed in together, so a map that uses either of them serves this one
  // status.
  c.direct_brake_status = read_control_status({"DirectBrake", "IndependentBrake"}, map, ctx);

  auto& r = t.route;
  r.observed_max_permitted_speed = max_permitted_speed(ctx);
  // Reads the same endpoint as the limit above, but an inactive answer leaves this envelope
  // without a value, where the limit still carries one with its defaults. An active 20 m/s gives
  // 72.
  r.observed_warning_speed_kph =
      read_one<double>("CurrentDrivableActor.Function.HUD_GetMaxPermittedSpeed", ctx,
                       [](const nlohmann::json& a) -> std::optional<double> {
                         if (!a.is_object() || a.empty()) return std::nullopt;
                         auto active = a.find("IsActive");
                         if (active == a.end() || !active->is_boolean() || !active->get<bool>())
                           return std::nullopt;
                         auto w = json_number_by_keys(a, {"WarningSpeed (ms)", "WarningSpeed"});
                         if (w && *w >= 0 && *w <= 120) return *w * kSpeedFactor;
                         return std::nullopt;
                       });
  r.observed_speed_control_target = speed_control_target(ctx);
  // Each list picks its source with its own parser, so the three may come from different endpoints
  // when one answer holds only some of the data.
  r.route_markers = track_list<RouteMarker>(ctx, parse_driver_aid_markers);
  r.stations = track_list<RouteStation>(ctx, parse_driver_aid_stations);
  r.track_profile = track_list<TrackProfilePoint>(ctx, parse_track_heights);

  auto& id = t.identity;
  id.service_name = read_one<std::string>("DriverAid.PlayerInfo", ctx, [](const nlohmann::json& v) {
    return trimmed_text_by_keys(v, {"currentServiceName", "serviceName"});
  });
  id.player_profile_name = read_player_profile_name(ctx);
  // Filled by the same reader as the profile name, so both fields hold the same text.
  id.driver_id_label = read_player_profile_name(ctx);
  id.current_tile = read_one<std::string>("DriverAid.PlayerInfo", ctx, tile_of);
  id.player_object_class = read_text_value("Player.ObjectClass", ctx);
  id.current_actor_class = read_text_value("CurrentDrivableActor.ObjectClass", ctx);
  id.current_actor_name = read_text_value("CurrentDrivableActor.ObjectName", ctx);
  if (auto fv = find_endpoint_value("DriverAid.PlayerInfo", ctx)) {
    const nlohmann::json* g = &fv->value();
    if (g->is_object()) {
      // Coordinates are taken from the nested object when there is one, otherwise from the answer
      // itself. The pointer refers into the found value, which lives until the end of this branch.
      if (auto it = g->find("geoLocation"); it != g->end()) g = &*it;
    }
    GeolocationValue geo{json_number_by_keys(*g, {"latitude", "lat", "Latitude"}),
                         json_number_by_keys(*g, {"longitude", "lon", "Longitude"})};
    // The value is set even when neither coordinate was read, so readers must check latitude and
    // longitude one by one.
    id.geolocation =
        from_feed<GeolocationValue>(*fv, geo, Confidence::Confirmed, Provenance::Observed);
  } else {
    id.geolocation = not_found<GeolocationValue>(ctx.connected);
  }
  id.formation_vehicles = formation_vehicles(ctx);
  id.formation_length_m = read_one<double>("CurrentFormation.FormationLength", ctx,
                                           [](const nlohmann::json& v) -> std::optional<double> {
                                             auto x = json_value_as_f64(v);
                                             // A length above 1000 is taken as centimetres: 26000
                                             // gives 260, while 400 and exactly 1000 are kept as
                                             // metres. A train truly longer than 1000 metres and
                                             // reported in metres would be divided too.
                                             if (x && *x > 1000) return *x / 100.0;
                                             return x;
                                           });
  return t;
}

}  // namespace engine::dashboard_feed
