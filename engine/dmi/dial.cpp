// The speed dial: range, values, colours, bands and hooks, and the limits part that mirrors it.
#include <fmt/format.h>

#include <cmath>

#include "engine/dmi/stages.hpp"

namespace engine::dmi {

using dmi::CsgSegment;
using dmi::CsgSegmentKind;
using dmi::DmiColor;

namespace {

std::uint16_t range_for(double x) {
  x = max_num(x, 0.0);
  if (x <= 140.0) return 140;
  if (x <= 180.0) return 180;
  if (x <= 250.0) return 250;
  return 400;
}

// An empty v returns early, leaving value, provenance, confidence and endpoint at their defaults.
// The formula is set before that check, so it survives without a value. speed_meter relies on this
// to name the release formula while no release speed is shown.
DmiFormulaValue value_of(std::optional<double> v, Provenance p, Confidence c,
                         std::optional<std::string> endpoint = std::nullopt,
                         std::optional<std::string> formula = std::nullopt) {
  DmiFormulaValue out;
  out.formula = std::move(formula);
  if (!v) return out;
  out.value = v;
  out.provenance = p;
  out.confidence = c;
  out.endpoint = std::move(endpoint);
  return out;
}

// Most restrictive first: lowest permitted curve speed, then nearest start, target, speed.
const BrakingTarget* most_restrictive(const std::vector<BrakingTarget>& targets, bool near) {
  const BrakingTarget* best = nullptr;
  for (const auto& t : targets) {
    // With near set, only targets whose braking starts more than 0.5 m and at most 1000 m ahead
    // qualify. Otherwise only those whose start is reached, at 0.5 m or less. A start of 0.5 m
    // therefore belongs to the second group, and no target fits both.
    const bool fits =
        near ? t.start_distance_m > 0.5 && t.start_distance_m <= 1000.0 : t.start_distance_m <= 0.5;
    if (!fits) continue;
    if (!best) {
      best = &t;
      continue;
    }
    // The keys are compared in order and the first difference decides. With curve speeds 80 and 80
    // and starts 300 m and 500 m, the second key picks the 300 m target. A full tie keeps the
    // target found earlier in the list.
    const std::array<double, 4> a{t.curve_kph[1], t.start_distance_m, t.target_distance_m,
                                  t.target_speed_kph};
    const std::array<double, 4> b{best->curve_kph[1], best->start_distance_m,
                                  best->target_distance_m, best->target_speed_kph};
    for (std::size_t i = 0; i < 4; ++i) {
      if (a[i] == b[i]) continue;
      if (total_less(a[i], b[i])) best = &t;
      break;
    }
  }
  // The result points into the caller's vector, so it is valid only while that vector is
  // unchanged. It is null when no target fits.
  return best;
}

// None and Degraded share Muted with the fall-through after the switch. There is no default label,
// so a compiler's switch warning can flag a newly added state.
DmiColor pointer_color(SupervisionState s) {
  switch (s) {
    case SupervisionState::Csm:
      return DmiColor::White;
    case SupervisionState::Overspeed:
    case SupervisionState::Warning:
      return DmiColor::Orange;
    case SupervisionState::Tsm:
    case SupervisionState::Rsm:
      return DmiColor::Yellow;
    case SupervisionState::Intervention:
      return DmiColor::Red;
    case SupervisionState::None:
    case SupervisionState::Degraded:
      break;
  }
  return DmiColor::Muted;
}

// Digits sit on the hub, which speed_meter paints in the pointer colour. White is used where that
// colour is Muted or Red, black where it is White, Yellow or Orange. Keep the two switches in step
// when a colour changes.
DmiColor digit_color(SupervisionState s) {
  switch (s) {
    case SupervisionState::None:
    case SupervisionState::Intervention:
    case SupervisionState::Degraded:
      return DmiColor::White;
    default:
      return DmiColor::Black;
  }
}

// Stores start and end as given. Callers must clamp them to zero or above and keep start at or
// below end.
CsgSegment band(CsgSegmentKind kind, double start, double end, DmiColor color, Provenance p,
                Confidence c, std::optional<std::string> formula) {
  return CsgSegment{kind, start, end, color, p, c, std::move(formula)};
}

// A handle counts only when it reports itself active and stands at 0.95 or more. A missing active
// flag counts as inactive, and a missing position as not applied.
bool handle_applied(const TypedValue<dashboard_feed::HandleValue>& h) {
  return h.value && h.value->is_active.value_or(false) && h.value->handle_position &&
         *h.value->handle_position >= 0.95;
}

}  // namespace

// A maximum speed with less than Confirmed confidence is treated as absent, which lets dial_range
// fall back to the formation's own figure.
std::optional<double> confirmed_max_speed(const dmi::DmiMetadataRecord* matched) {
  if (!matched || !matched->facts.rolling_stock_max_speed_kph) return std::nullopt;
  const auto& fact = *matched->facts.rolling_stock_max_speed_kph;
  if (fact.confidence != Confidence::Confirmed) return std::nullopt;
  return fact.value;
}

// Sources are tried in order: confirmed metadata, the formation maximum from the limits reading,
// then a guess from the current speed.
std::uint16_t dial_range(const dmi::DmiMetadataRecord* matched,
                         const std::optional<LimitsReading>& limits, const Supervision& s) {
  std::optional<double> x = confirmed_max_speed(matched);
  if (!x && limits) x = limits->formation_max_speed_kph;
  if (x) return range_for(*x);
  // With neither limits nor a speed the widest dial is used, so no later value can fall off it for
  // lack of data.
  if (!limits && !s.speed_known) return 400;
  // The floor of 180 keeps low speeds from choosing the smallest dial: 90 km/h gives 180 and 200
  // km/h gives 250. In this fallback the range can change while the train accelerates.
  return s.speed_known ? range_for(max_num(s.v, 180.0)) : 180;
}

// Fills the meter from an already computed Supervision, without altering it. The order matters:
// the target speed, the target distance and the guidance flag are stored first and then read back
// for the distance scale, visibility and hooks.
dmi::DmiSpeedMeter speed_meter(const DashboardSnapshot& snapshot,
                               const std::optional<SpeedReading>& speed,
                               const std::optional<LimitsReading>& limits, const Supervision& s,
                               std::uint16_t range) {
  dmi::DmiSpeedMeter m;
  m.dial_range_kph = range;
  const auto& route = snapshot.feed.typed.route;
  const std::optional<std::string> limits_endpoint =
      limits ? std::optional<std::string>(limits->endpoint) : std::nullopt;
  const bool stop_target = s.target && s.target->kind == TargetKind::StopSignal;
  // While this is true the code below dereferences s.release unchecked, so release_active must
  // return true only when s.release is set.
  const bool release = release_active(s);

  // The number comes from s.v, while the reading only decides whether there is a value and names
  // its endpoint.
  m.current_speed_kph = value_of(
      speed ? std::optional<double>(s.v) : std::nullopt, Provenance::Observed,
      Confidence::Confirmed, speed ? std::optional<std::string>(speed->endpoint) : std::nullopt);
  // Without s.p the permitted speed stays at its default. The endpoint follows the source in use,
  // the HUD value or the limits reading, and the formula is named only inside a target zone.
  if (s.p) {
    m.permitted_speed_kph = value_of(
        s.display.permitted, s.display.provenance, s.display.confidence,
        s.hud_permitted_used ? route.observed_max_permitted_speed.source_endpoint : limits_endpoint,
        s.in_target_zone ? std::optional<std::string>("target_permitted_brake_curve_kph")
                         : std::nullopt);
  }

  std::optional<double> target_speed;
  std::optional<std::string> target_endpoint;
  // The first match wins: a stop signal forces 0, then the HUD target, the supervision target and
  // finally the next limit. The stop comes first so that a HUD figure cannot replace its zero.
  if (stop_target) {
    target_speed = 0.0;
  } else if (s.hud_target_used) {
    // Dereferences the HUD value without a check, so hud_target_used must imply that it is
    // present.
    target_speed = route.observed_speed_control_target.value->speed_kph;
    target_endpoint = route.observed_speed_control_target.source_endpoint;
  } else if (s.target) {
    target_speed = s.target->target_speed_kph;
    target_endpoint = limits_endpoint;
  } else if (limits && limits->next_limit_kph) {
    target_speed = limits->next_limit_kph;
    target_endpoint = limits_endpoint;
  }
  // The zero for a stop signal is derived, not read, so it is marked Advisory and Probable and
  // carries no endpoint.
  m.target_speed_kph =
      stop_target
          ? value_of(target_speed, Provenance::Advisory, Confidence::Probable, std::nullopt,
                     "stop_signal_as_target_speed_zero")
          : value_of(target_speed, Provenance::Observed, Confidence::Confirmed, target_endpoint);

  // The distance follows s.target even when the speed above came from the HUD. The next limit's
  // distance is used only when there is no target.
  std::optional<double> target_distance =
      s.target ? std::optional<double>(s.target->target_distance_m)
               : (limits ? limits->next_limit_distance_m : std::nullopt);
  m.target_distance_m =
      stop_target
          ? value_of(target_distance, Provenance::Advisory, Confidence::Probable, std::nullopt,
                     "stop_signal_distance_m_as_target_distance")
          : value_of(target_distance, Provenance::Observed, Confidence::Confirmed, limits_endpoint);

  m.release_speed_kph =
      value_of(release ? std::optional<double>(s.release->release_speed_kph) : std::nullopt,
               Provenance::Advisory, Confidence::Probable, std::nullopt,
               s.release ? std::optional<std::string>(s.release->formula) : std::nullopt);

  // Prefers a target whose braking starts within the next 1000 m and asks the route picker only
  // when there is none.
  const BrakingTarget* advisory = most_restrictive(s.targets, true);
  if (!advisory) advisory = pick_route_item_within_1000m(s.targets);
  m.advisory_brake_marker_distance_m =
      value_of(advisory ? std::optional<double>(advisory->start_distance_m) : std::nullopt,
               Provenance::Advisory, Confidence::Probable, std::nullopt,
               advisory ? std::optional<std::string>(advisory->label) : std::nullopt);

  m.supervision = s.state;
  m.pointer_color = pointer_color(s.state);
  m.hub_color = m.pointer_color;
  m.digit_color = digit_color(s.state);
  m.show_release_digital = release;
  // The icon is not tied to the Intervention state alone. A Sifa emergency or any of the three
  // brake handles at 0.95 or more also lights it.
  m.show_intervention_icon = s.state == SupervisionState::Intervention ||
                             sifa_status_from_feed(snapshot.feed) == dmi::SifaStatus::Emergency ||
                             handle_applied(snapshot.feed.typed.controls.train_brake_handle) ||
                             handle_applied(snapshot.feed.typed.controls.locomotive_brake_handle) ||
                             handle_applied(snapshot.feed.typed.controls.electric_brake_handle);
  // Set before its two readers below, the distance visibility and the Vtarget hook. A known stop
  // signal is enough, even without a target.
  m.advisory_target_guidance = s.target.has_value() || s.stop_signal_known;
  const std::optional<double>& distance = m.target_distance_m.value;
  m.distance_visible = s.state != SupervisionState::None && s.state != SupervisionState::Degraded &&
                       distance && m.advisory_target_guidance;
  if (distance) {
    // Takes the first scale with at least 20 percent headroom, so the list must stay ascending.
    // 400 m needs 480 and gets 500, while 450 m needs 540 and gets 1000. Beyond about 13333 m no
    // entry fits and 32000 stays.
    m.distance_scale_m = 32000.0;
    for (double scale : {250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
      if (scale >= 1.2 * *distance) {
        m.distance_scale_m = scale;
        break;
      }
    }
  }

  // Bands.
  const auto& d = s.display;
  const double pd = d.permitted.value_or(0.0);
  // Inside a target zone the grey band ends at the indication limit instead of the permitted
  // speed. A missing limit gives a band of zero width.
  if (s.p_valid && s.in_target_zone) {
    m.csg_segments.push_back(band(
        CsgSegmentKind::Permitted, 0.0, max_num(d.indication.value_or(0.0), 0.0), DmiColor::Grey,
        Provenance::Advisory, Confidence::Probable, "target_indication_supervision_limit_kph"));
  } else if (s.p) {
    m.csg_segments.push_back(band(CsgSegmentKind::Permitted, 0.0, max_num(pd, 0.0), DmiColor::Grey,
                                  Provenance::Observed, Confidence::Confirmed, std::nullopt));
  }
  // Active release monitoring replaces the target bands, since those are drawn only in the else
  // branch. The formula text carries rounded distances: 119.6 m and 300 m end it with
  // "target_120m_entry_300m".
  if (release) {
    const double rs = s.release->release_speed_kph;
    m.csg_segments.push_back(band(CsgSegmentKind::Release, 0.0, max_num(rs, 0.0), DmiColor::Grey,
                                  Provenance::Advisory, Confidence::Probable,
                                  fmt::format("{}_target_{:.0f}m_entry_{:.0f}m", s.release->formula,
                                              s.release->stop_distance_m, s.release->window_m)));
    if (s.speed_known) {
      static constexpr std::string_view kGuidance = "rsm_advisory_braking_guidance_no_intervention";
      // The yellow guidance joins the release band to the pointer. With a release speed of 15, a
      // speed of 10 gives 0 to 10 and a speed of 22 gives 15 to 22. At standstill there is none.
      if (s.v <= rs) {
        if (s.v > 0.0) {
          m.csg_segments.push_back(band(CsgSegmentKind::ReleaseGuidance, 0.0, s.v, DmiColor::Yellow,
                                        Provenance::Advisory, Confidence::Probable,
                                        std::string(kGuidance)));
        }
      } else {
        m.csg_segments.push_back(band(CsgSegmentKind::ReleaseGuidance, max_num(rs, 0.0), s.v,
                                      DmiColor::Yellow, Provenance::Advisory, Confidence::Probable,
                                      std::string(kGuidance)));
      }
    }
  } else if (s.p_valid) {
    const auto target_band = [&](const BrakingTarget* t, DmiColor color, std::string_view formula) {
      if (!t) return;
      const bool stop = t->kind == TargetKind::StopSignal;
      // A stop target's band starts at the release speed when one exists, even though release is
      // not active in this branch. Other targets start at their own speed.
      const double lower =
          stop ? (s.release ? s.release->release_speed_kph : 0.0) : t->target_speed_kph;
      push_speed_band(m.csg_segments, lower, false, max_num(pd, 0.0), std::nullopt, color, formula);
    };
    // Targets still ahead give the white band and targets whose braking start is reached give the
    // yellow one. Both can be added in one call, and a null target adds nothing.
    target_band(most_restrictive(s.targets, true), DmiColor::White,
                "target_preindication_to_permitted_supervision_band");
    target_band(most_restrictive(s.targets, false), DmiColor::Yellow,
                "target_speed_to_permitted_supervision_band");
  }
  const bool over = s.state == SupervisionState::Overspeed ||
                    s.state == SupervisionState::Warning ||
                    s.state == SupervisionState::Intervention;
  if (over && s.p_valid && s.speed_known && s.v > pd) {
    // Without a warning limit this equals pd, so the orange band below shrinks to zero width and
    // red starts right at the permitted speed.
    const double wd = d.warning.value_or(pd);
    if (s.state == SupervisionState::Intervention) {
      // With pd 100, wd 105 and a speed of 112, red runs from 105 to 112 in a target zone and from
      // 100 to 112 outside it. The outer max_num keeps the end from dropping below the start.
      const double l = s.in_target_zone ? max_num(pd, wd) : pd;
      m.csg_segments.push_back(band(CsgSegmentKind::Overspeed, max_num(l, 0.0), max_num(l, s.v),
                                    DmiColor::Red, Provenance::Calculated, Confidence::Confirmed,
                                    "current_speed_kph_above_intervention_limit_kph"));
    } else {
      // Orange spans the whole way to the warning limit, whatever the speed. With pd 100 and wd
      // 105, a speed of 103 gives orange 100 to 105, and 108 adds red from 105 to 108.
      m.csg_segments.push_back(band(CsgSegmentKind::Overspeed, max_num(pd, 0.0), max_num(pd, wd),
                                    DmiColor::Orange, Provenance::Calculated, Confidence::Confirmed,
                                    d.warning_formula));
      if (s.v > wd) {
        m.csg_segments.push_back(band(CsgSegmentKind::Overspeed, max_num(wd, 0.0), max_num(wd, s.v),
                                      DmiColor::Red, Provenance::Calculated, Confidence::Confirmed,
                                      "current_speed_kph_above_allowed_overspeed_kph"));
      }
    }
  }

  // Hooks.
  if (s.p && !release) {
    // The permitted hook is left out during release, when limits_part also reports the release
    // speed in place of the permitted one.
    m.hooks.push_back(dmi::DmiHook{dmi::DmiHookKind::Vperm, max_num(pd, 0.0), DmiColor::White,
                                   d.provenance, d.confidence});
  }
  if (release) {
    // During release the hook follows the train's speed and falls back to the release speed only
    // when the speed is unknown.
    const double at =
        s.speed_known ? max_num(s.v, 0.0) : max_num(s.release->release_speed_kph, 0.0);
    m.hooks.push_back(dmi::DmiHook{dmi::DmiHookKind::Vtarget, at, DmiColor::Yellow,
                                   Provenance::Advisory, Confidence::Probable});
  } else if (m.advisory_target_guidance) {
    // A missing target speed puts the hook at 0. That can happen when only a stop signal is known
    // and there is neither a target nor a next limit.
    m.hooks.push_back(dmi::DmiHook{dmi::DmiHookKind::Vtarget,
                                   max_num(m.target_speed_kph.value.value_or(0.0), 0.0),
                                   DmiColor::Yellow, Provenance::Advisory, Confidence::Probable});
  }
  return m;
}

// Must run on a finished meter, because it copies the meter's values rather than deriving them
// again. This keeps the limits part and the dial in agreement.
dmi::DmiLimits limits_part(const dmi::DmiSpeedMeter& meter,
                           const std::optional<LimitsReading>& limits) {
  const auto mirror = [](const DmiFormulaValue& v) {
    EndpointNumber out;
    // An empty value returns a default entry, so no source or confidence is claimed for a number
    // that is not there.
    if (!v.value) return out;
    out.value = v.value;
    out.endpoint = v.endpoint;
    out.confidence = v.confidence;
    switch (v.provenance) {
      case Provenance::Observed:
        out.source = ValueSource::TswApi;
        break;
      case Provenance::Calculated:
      case Provenance::Advisory:
        out.source = ValueSource::Derived;
        break;
      case Provenance::Unavailable:
        out.source = ValueSource::Unknown;
        break;
      case Provenance::BundledMetadata:
        out.source = ValueSource::BundledMetadata;
        break;
    }
    return out;
  };
  dmi::DmiLimits l;
  // Uses the same flag as the dial, so the release speed stands in as the current limit exactly
  // while the meter shows it.
  l.current_permitted_speed_kph =
      mirror(meter.show_release_digital ? meter.release_speed_kph : meter.permitted_speed_kph);
  l.next_speed_kph = mirror(meter.target_speed_kph);
  l.target_distance_m = mirror(meter.target_distance_m);
  if (limits) {
    // The signal fields bypass the meter and come straight from the reading, so they also carry
    // its timestamp and age, which mirrored values do not. An absent field leaves the default
    // entry.
    const auto from_reading = [&](auto& out, const auto& v) {
      if (!v) return;
      out.value = v;
      out.endpoint = limits->endpoint;
      out.observed_at_ms = limits->observed_at_ms;
      out.age_ms = limits->age_ms;
      out.source = ValueSource::TswApi;
      out.confidence = Confidence::Confirmed;
    };
    from_reading(l.signal_aspect, limits->signal_aspect);
    from_reading(l.signal_distance_m, limits->signal_distance_m);
  }
  return l;
}

}  // namespace engine::dmi
