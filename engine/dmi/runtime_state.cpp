// The runtime part: simulation time, wheel slip, Sifa, PZB and LZB from the feed's values.
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

namespace {

// Returns a reference into the argument, so the feed value must outlive it. An object without the
// key comes back whole and then fails the type checks in runtime_part, leaving that field at its
// default.
const Json& member_or_self(const Json& value, std::string_view key) {
  if (value.is_object()) {
    const auto it = value.find(key);
    if (it != value.end()) return *it;
  }
  return value;
}

// An absent feed value and an unreadable one both become Unknown, so callers need no separate null
// check.
Tri tri_of(const std::optional<FeedValue>& fv) {
  return fv ? read_value_or_return_value(fv->value) : Tri::Unknown;
}

// true for the boolean true or the integer 1, false for false or 0, none otherwise.
std::optional<bool> strict_flag(const Json& v) {
  // A floating-point 1.0 is neither a boolean nor an integer here and gives none.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) {
    const Tri t = read_value_or_return_value(v);
    if (t != Tri::Unknown) return t == Tri::True;
  }
  return std::nullopt;
}

std::optional<dmi::PzbState> pzb_of(const DashboardFeedState& feed) {
  const Tri a = tri_of(feed.pzb_enabled);
  const Tri b = tri_of(feed.pzb_active);
  if (a == Tri::Unknown && b == Tri::Unknown && !feed.pzb_program_mode) return std::nullopt;
  dmi::PzbState p;
  // The enabled reading decides, and the active reading counts just when enabled is Unknown:
  // enabled True with active False is still on.
  const bool off = a == Tri::False || (a == Tri::Unknown && b == Tri::False);
  // A system that is off reports no mode, even if the feed still sends one.
  if (!off && feed.pzb_program_mode) p.mode = read_pzb_program_mode(*feed.pzb_program_mode);
  if (off) {
    p.system_on = false;
  } else if (a == Tri::True || (a == Tri::Unknown && b == Tri::True)) {
    p.system_on = true;
  } else {
    // Reached with both readings Unknown, so a readable program mode is the remaining sign that
    // the system is on.
    p.system_on = p.mode.has_value();
  }
  bool emergency_influence = false;
  bool overspeed_influence = false;
  if (feed.pzb_influence && feed.pzb_influence->value.is_object()) {
    const Json& inf = feed.pzb_influence->value;
    p.hz500 = any_flag_with_prefix(inf, "500Hz_Active_");
    p.hz1000 = any_flag_with_prefix(inf, "1000Hz_Active_");
    p.hz2000 = any_flag_with_prefix(inf, "2000Hz_Active_");
    p.acknowledged = any_flag_with_prefix(inf, "isAcknowledged_");
    p.restricted = any_flag_with_prefix(inf, "isRestricted_");
    p.influence_range = any_flag_with_prefix(inf, "influenceRange_");
    p.release_range = any_flag_with_prefix(inf, "1000Hz_ReleaseRange_");
    p.override_valid = any_flag_with_prefix(inf, "isOverrideValid_");
    emergency_influence = any_flag_with_prefix(inf, "isEmergency_");
    overspeed_influence = any_flag_with_prefix(inf, "isOverspeed_");
    for (const auto& [key, v] : inf.items()) {
      if (key.rfind("speedLimit_", 0) != 0) continue;
      if (v.is_number()) p.speed_limit_kph = static_cast<float>(v.get<double>());
      // The search ends at the first key with this prefix, even when its value is no number and
      // the limit stays unset.
      break;
    }
  }
  bool is_overspeed = false;
  bool forced_brake = false;
  if (feed.pzb_overspeed) {
    const Json& v = feed.pzb_overspeed->value;
    std::optional<bool> over;
    if (v.is_object()) {
      if (const auto it = v.find("IsOverspeed"); it != v.end()) over = strict_flag(*it);
      if (const auto it = v.find("IsForcedBrake"); it != v.end()) {
        forced_brake = strict_flag(*it).value_or(false);
      }
    }
    // A readable IsOverspeed wins, otherwise the whole value is read as one flag, which covers a
    // bare true.
    is_overspeed = over ? *over : read_value_or_return_value(v) == Tri::True;
  }
  p.overspeed = overspeed_influence || is_overspeed;
  p.forced_brake = forced_brake;
  // A forced brake implies an emergency: IsOverspeed false with IsForcedBrake true gives emergency
  // without setting overspeed.
  p.emergency = emergency_influence || forced_brake;
  return p;
}

}  // namespace

dmi::DmiRuntime runtime_part(const DashboardSnapshot& snapshot) {
  const auto& feed = snapshot.feed;
  dmi::DmiRuntime r;
  if (feed.sim_time) {
    const Json& t = member_or_self(feed.sim_time->value, "LocalTimeISO8601");
    if (t.is_string()) r.sim_time_iso = t.get<std::string>();
  }
  if (feed.wheel_slip) {
    const Json& s = member_or_self(feed.wheel_slip->value, "IsSlipping");
    r.wheel_slip = s.is_boolean() && s.get<bool>();
  }
  r.sifa_status = sifa_status_from_feed(feed);
  r.sifa_enabled = feed.sifa_enabled;
  r.sifa_cut_in = feed.sifa_cut_in;
  r.pzb = pzb_of(feed);
  const Tri e = tri_of(feed.lzb_enabled);
  const Tri i = tri_of(feed.lzb_isolated);
  if (e != Tri::Unknown || i != Tri::Unknown) {
    // Isolation overrides enabling: enabled True and isolated True give system_on false, isolated
    // true.
    r.lzb = dmi::LzbState{e == Tri::True && i != Tri::True, i == Tri::True};
  }
  return r;
}

}  // namespace engine::dmi
