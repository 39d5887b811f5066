// Motion and controls: the typed dashboard values carried over with their origin.
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

namespace {

// Copies the typed motion and control envelopes into the DMI snapshot. An envelope holding one
// number, text or handle goes through a shared helper; a group with optional members is split by
// member_of, which picks one member through get and hands it on with the envelope of the whole
// group. Because T is the value_type of what get returns, get has to return an optional.
template <class G, class F>
auto member_of(const TypedValue<G>& group, F get) {
  using T = typename std::decay_t<decltype(get(std::declval<const G&>()))>::value_type;
  std::optional<T> v;
  // An absent group and an absent member both leave v empty; observed_member still receives the
  // envelope.
  if (group.value) v = get(*group.value);
  return observed_member<T>(group, std::move(v));
}

}  // namespace

dmi::DmiMotion motion_part(const DashboardSnapshot& snapshot) {
  const auto& motion = snapshot.feed.typed.motion;
  dmi::DmiMotion m;
  m.acceleration_mps2 = observed_number(motion.acceleration_mps2);
  // DirectionValue has plain members, which member_of cannot take, so its parts are copied by
  // hand. Endpoint, times and provenance are carried over even without a value.
  const auto& d = motion.direction;
  m.direction.endpoint = d.source_endpoint;
  m.direction.observed_at_ms = d.freshness.observed_at_ms;
  m.direction.age_ms = d.freshness.age_ms;
  m.direction.provenance = d.provenance;
  // Without a value, direction, confidence and source keep the defaults of DmiMotion. A value
  // without an endpoint gets the source Unknown.
  if (d.value) {
    m.direction.direction = d.value->direction;
    m.direction.is_active = d.value->is_active;
    m.direction.confidence = d.confidence;
    m.direction.source = d.source_endpoint ? ValueSource::TswApi : ValueSource::Unknown;
  }
  return m;
}

dmi::DmiControls controls_part(const DashboardSnapshot& snapshot) {
  const auto& c = snapshot.feed.typed.controls;
  dmi::DmiControls out;
  // A gauge without a value still yields an entry, with the default id, so the output keeps the
  // number and order of the input.
  for (const auto& g : c.brake_gauges) {
    dmi::DmiBrakeGauge gauge;
    if (g.value) gauge.gauge_id = g.value->gauge_id;
    gauge.red_needle_pa = member_of(g, [](const auto& v) { return v.red_needle_pa; });
    gauge.white_needle_pa = member_of(g, [](const auto& v) { return v.white_needle_pa; });
    gauge.red_normalized = member_of(g, [](const auto& v) { return v.red_normalized; });
    gauge.white_normalized = member_of(g, [](const auto& v) { return v.white_normalized; });
    out.brake_gauges.push_back(std::move(gauge));
  }
  out.ammeter = observed_number(c.ammeter);
  out.effort.tractive_effort_n =
      member_of(c.effort, [](const auto& v) { return v.tractive_effort_n; });
  out.effort.brake_effort_n = member_of(c.effort, [](const auto& v) { return v.brake_effort_n; });
  out.effort.requested_traction_percent =
      member_of(c.effort, [](const auto& v) { return v.requested_traction_percent; });
  out.power_handle.power = member_of(c.power_handle, [](const auto& v) { return v.power; });
  out.power_handle.is_active = member_of(c.power_handle, [](const auto& v) { return v.is_active; });
  out.power_handle.is_negative =
      member_of(c.power_handle, [](const auto& v) { return v.is_negative; });

  // Handled like the direction, since mode, value and label are plain members: origin first, the
  // rest when a value exists.
  const auto& pd = c.power_display;
  out.power_display.endpoint = pd.source_endpoint;
  out.power_display.observed_at_ms = pd.freshness.observed_at_ms;
  out.power_display.age_ms = pd.freshness.age_ms;
  out.power_display.provenance = pd.provenance;
  if (pd.value) {
    // The feed and the DMI have separate enums of the same name, so the mode is translated and not
    // cast.
    out.power_display.mode = pd.value->mode == dashboard_feed::PowerDisplayMode::Notch
                                 ? dmi::PowerDisplayMode::Notch
                                 : dmi::PowerDisplayMode::Percent;
    out.power_display.value = pd.value->value;
    out.power_display.label = pd.value->label;
    out.power_display.confidence = pd.confidence;
    out.power_display.source = pd.source_endpoint ? ValueSource::TswApi : ValueSource::Unknown;
  }
  out.cruise_control_target_kph = observed_number(c.cruise_control_target_kph);
  out.confirmed_cruise_control_target_kph = observed_number(c.confirmed_cruise_control_target_kph);
  out.electric_brake_handle = observed_value_from_feed_2(c.electric_brake_handle);
  out.locomotive_brake_handle = observed_value_from_feed_2(c.locomotive_brake_handle);
  out.train_brake_handle = observed_value_from_feed_2(c.train_brake_handle);
  // Despite its name, observed_number also takes the bool of the traction lock, as well as the
  // integer notches below.
  out.traction_lock = observed_number(c.traction_lock);
  out.throttle_notch = observed_number(c.throttle_notch);
  out.reverser_notch = observed_number(c.reverser_notch);
  out.train_brake_notch = observed_number(c.train_brake_notch);
  out.throttle_status = observed_value_from_feed(c.throttle_status);
  out.automatic_brake_status = observed_value_from_feed(c.automatic_brake_status);
  out.direct_brake_status = observed_value_from_feed(c.direct_brake_status);
  return out;
}

}  // namespace engine::dmi
