// Supervision: the permitted speed, the supervised target with its curve speeds, release speed
// supervision near a stop, the supervision state, the braking record and the display speeds.
#include <cmath>

#include "engine/dmi/stages.hpp"

namespace engine::dmi {

namespace {

// Empty, NaN and infinite values fail, and so does a magnitude above 500. Negative values down to
// -500 pass here; p_valid is what later turns down a permitted speed of 0 or less.
bool plausible(const std::optional<double>& v) {
  return v && std::isfinite(*v) && std::abs(*v) <= 500.0;
}

// Ten percent of the speed, held between 5 and 15 km/h: 40 gives 5, 100 gives 10 and 160 gives 15.
// A NaN speed gives 5.
double allowance(double p) { return min_num(15.0, max_num(5.0, 0.1 * p)); }

// Ranks states for the merge at the end of supervise, where Tsm must beat Csm but lose to
// Overspeed and Intervention. None and Degraded fall to 0.
int severity(SupervisionState s) {
  switch (s) {
    case SupervisionState::Csm:
      return 1;
    case SupervisionState::Rsm:
      return 2;
    case SupervisionState::Tsm:
      return 3;
    case SupervisionState::Overspeed:
      return 4;
    case SupervisionState::Warning:
      return 5;
    case SupervisionState::Intervention:
      return 6;
    default:
      return 0;
  }
}

SupervisedTarget target_towards(double target_kph, double distance, TargetKind kind,
                                const BrakingProfile& profile) {
  SupervisedTarget t;
  const double vt = max_num(target_kph, 0.0) / 3.6;
  const double s = max_num(distance, 0.0);
  const auto& dec = profile.decelerations_mps2;
  // The speed from which a constant deceleration a reaches vt within s metres is sqrt(vt * vt + 2
  // * a * s). With a = 0.5, a target of 0 and 100 m left this is 10 m/s, or 36 km/h. Once s is
  // within the advance, curve 0 equals the target speed.
  t.curve_kph[0] = 3.6 * std::sqrt(vt * vt + 2.0 * dec[0] * max_num(s - profile.advance_m, 0.0));
  for (std::size_t k = 1; k < 5; ++k) t.curve_kph[k] = 3.6 * std::sqrt(vt * vt + 2.0 * dec[k] * s);
  t.target_speed_kph = max_num(target_kph, 0.0);
  t.target_distance_m = s;
  t.kind = kind;
  return t;
}

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

bool release_active(const Supervision& s) { return s.release && s.release->active; }

Supervision supervise(const DashboardSnapshot& snapshot, const std::optional<SpeedReading>& speed,
                      const std::optional<LimitsReading>& limits) {
  Supervision s;
  const auto& route = snapshot.feed.typed.route;
  const auto& identity = snapshot.feed.typed.identity;
  s.speed_known = speed.has_value();
  s.v = speed ? speed->kph : 0.0;

  const auto& hud = route.observed_max_permitted_speed.value;
  const bool hud_permitted = hud && hud->is_active && plausible(hud->max_speed_kph);
  s.hud_warning_passes = hud && hud->is_active && plausible(hud->warning_speed_kph);
  const auto& hud_target = route.observed_speed_control_target.value;
  if (hud_target && hud_target->is_active && plausible(hud_target->speed_kph)) {
    // With no next limit there is nothing to contradict the HUD target. Otherwise the two must lie
    // within 0.5 km/h: 79.6 agrees with 80, 79 does not.
    s.hud_target_used = !limits || !limits->next_limit_kph ||
                        std::abs(*hud_target->speed_kph - *limits->next_limit_kph) <= 0.5;
  }
  if (hud_permitted) {
    s.p = hud->max_speed_kph;
    s.hud_permitted_used = true;
  } else if (limits && limits->current_limit_kph) {
    s.p = limits->current_limit_kph;
  }
  s.p_valid = s.p && std::isfinite(*s.p) && *s.p > 0.0;
  // A missing permitted speed counts as 0 in the arithmetic below, so results built on p mean
  // something only behind a p_valid test.
  const double p = s.p.value_or(0.0);

  s.profile = select_braking_profile(snapshot);
  const std::optional<double> v_opt = s.speed_known ? std::optional<double>(s.v) : std::nullopt;
  s.targets = build_braking_targets(limits ? &*limits : nullptr, v_opt, s.p, s.profile);
  std::optional<double> stop_distance;
  if (limits) {
    stop_distance = stop_signal_distance(*limits);
    s.stop_signal_known = stop_distance.has_value();
    // The listed target goes first, then the bare next limit, then the stop signal, and the first
    // that exists wins. The last two have no ready curves, so target_towards computes them.
    if (const BrakingTarget* t = pick_route_item_within_1000m(s.targets)) {
      s.target = SupervisedTarget{t->target_speed_kph, t->target_distance_m, t->curve_kph, t->kind};
    } else if (limits->next_limit_kph && limits->next_limit_distance_m) {
      s.target = target_towards(*limits->next_limit_kph, *limits->next_limit_distance_m,
                                TargetKind::SpeedLimit, s.profile);
    } else if (stop_distance) {
      s.target = target_towards(0.0, *stop_distance, TargetKind::StopSignal, s.profile);
    }

    // Release speed near a stop.
    std::optional<double> stop;
    // A next limit of at most 0.5 km/h counts as a stop. Together with a stop signal, the nearer
    // of the two is used.
    if (limits->next_limit_kph && limits->next_limit_distance_m &&
        std::abs(*limits->next_limit_kph) <= 0.5 &&
        finite_non_negative(*limits->next_limit_distance_m)) {
      stop = limits->next_limit_distance_m;
    }
    if (stop_distance && finite_non_negative(*stop_distance)) {
      stop = stop ? min_num(*stop, *stop_distance) : *stop_distance;
    }
    if (stop) {
      ReleaseSupervision r;
      const bool freight = is_freight_consist(snapshot);
      r.release_speed_kph = freight ? 10.0 : 15.0;
      r.formula = freight ? "simulated_release_speed_freight_10kph"
                          : "simulated_release_speed_default_15kph";
      double length = 80.0;
      if (identity.formation_vehicles.value) {
        // Reckons 26 m for each vehicle: three stay at the floor of 80 m, five give 130 m. A known
        // formation length can raise this below, but not lower it.
        length =
            max_num(80.0, static_cast<double>(identity.formation_vehicles.value->size()) * 26.0);
      }
      const auto& formation_length = identity.formation_length_m.value;
      if (formation_length && std::isfinite(*formation_length) && *formation_length > 0.0) {
        length = max_num(length, 0.75 * *formation_length);
      }
      // The length is at least 80 here, so the window lies between 80 and 180 m; eight vehicles,
      // 208 m, are cut to 180.
      r.window_m = min_num(180.0, max_num(40.0, length));
      // Uses the larger of the actual and the permitted speed, so a slow train under a limit of
      // 100 is still reckoned with the braking distance from 100.
      const double vref = max_num(s.speed_known ? s.v : 0.0, s.p ? p : 0.0);
      bool braking_point = false;
      if (vref > 0.0) {
        // Braking distance v * v / (2 * a) to a standstill: 72 km/h is 20 m/s, which at a = 0.5
        // needs 400 m. The braking point is reached when this and the advance leave at most 0.5 m
        // before the stop.
        const double b = (vref / 3.6) * (vref / 3.6) / (2.0 * s.profile.decelerations_mps2[0]);
        const double rest =
            max_num(0.0, max_num(*stop, 0.0) - max_num(b, 0.0) - s.profile.advance_m);
        braking_point = min_num(*stop, rest) <= 0.5;
      }
      r.active = *stop <= r.window_m || braking_point;
      r.stop_distance_m = *stop;
      s.release = std::move(r);
    }
  }

  // The warning speed.
  if (s.hud_warning_passes && *hud->warning_speed_kph > p) {
    // Taken only above p, which keeps the warning speed over the permitted one.
    s.w = *hud->warning_speed_kph;
  } else {
    s.w = p + allowance(p);
  }
  const auto& c = s.target ? s.target->curve_kph : std::array<double, 5>{};
  // A curve value that is not usable falls back to p, so the curve can then not lower the
  // permitted speed.
  const double c1 = s.target && finite_non_negative(c[1]) ? c[1] : p;
  // Depends on the distance to the target and not on the train's speed: the zone begins where the
  // indication curve drops more than 0.5 km/h below p.
  s.in_target_zone = s.p_valid && s.target && finite_non_negative(c[0]) && c[0] < p - 0.5;

  // Display speeds for the dial.
  const double r_prime = release_active(s) ? s.release->release_speed_kph : 0.0;
  if (s.p_valid && s.in_target_zone) {
    // The release speed is a floor under the falling curve. With p = 40, a curve value of 12 and
    // an active release speed of 15, permitted is 15 and the allowance puts warning at 20 or more.
    const double pd = max_num(r_prime, min_num(p, c1));
    s.display.permitted = pd;
    s.display.indication = min_num(pd, max_num(r_prime, c[0]));
    double wd = pd + allowance(pd);
    if (std::isfinite(c[2]) && c[2] > pd) wd = max_num(wd, c[2]);
    s.display.warning = wd;
    s.display.permitted_formula = "target_permitted_brake_curve_kph";
    s.display.warning_formula = "target_warning_brake_curve_kph";
    s.display.provenance = Provenance::Advisory;
    s.display.confidence = Confidence::Probable;
  } else if (s.p_valid) {
    s.display.permitted = p;
    s.display.indication = p;
    s.display.warning = max_num(p, s.w);
    s.display.warning_formula = s.hud_warning_passes
                                    ? "observed_hud_warning_speed_kph"
                                    : "permitted_speed_kph_plus_overspeed_allowance";
    s.display.provenance = Provenance::Observed;
    s.display.confidence = Confidence::Confirmed;
  } else if (s.p) {
    s.display.permitted = p;
    s.display.provenance = Provenance::Observed;
    s.display.confidence = Confidence::Confirmed;
  }

  // The state.
  const FreshnessState freshness = snapshot.freshness;
  // The order of these tests matters: a lost feed hides everything else, and a stale speed must be
  // caught before it is compared with a limit.
  if (freshness == FreshnessState::Disconnected || freshness == FreshnessState::Unavailable) {
    s.state = SupervisionState::None;
  } else if (speed && !speed->fresh) {
    s.state = SupervisionState::Degraded;
  } else if (release_active(s)) {
    if (!s.p_valid) {
      s.state = SupervisionState::Rsm;
    } else {
      const double wl = max_num(p, s.w);
      s.state = s.v > wl + 0.5  ? SupervisionState::Intervention
                : s.v > p + 0.5 ? SupervisionState::Overspeed
                                : SupervisionState::Rsm;
    }
  } else if (!s.p_valid) {
    s.state = SupervisionState::None;
  } else {
    double pl = p;
    double wl = max_num(p, s.w);
    if (s.in_target_zone) {
      // Gives the same limits as the display speeds, because release supervision is not active in
      // this branch and its floor there is 0.
      pl = max_num(0.0, min_num(p, c1));
      wl = pl + allowance(pl);
      if (std::isfinite(c[2]) && c[2] > pl) wl = max_num(wl, c[2]);
    }
    // With p = 100 and no HUD warning speed, wl is 110: 105 is Overspeed, 110.5 still is, and 111
    // is Intervention.
    const SupervisionState speed_state = s.v > wl + 0.5   ? SupervisionState::Intervention
                                         : s.v > pl + 0.5 ? SupervisionState::Overspeed
                                                          : SupervisionState::Csm;
    const SupervisionState zone_state =
        s.in_target_zone && s.v > c[0] ? SupervisionState::Tsm : SupervisionState::Csm;
    // On a tie both states are Csm, so which side wins does not matter.
    s.state = severity(zone_state) >= severity(speed_state) ? zone_state : speed_state;
  }
  return s;
}

dmi::DmiBraking braking_record(const DashboardSnapshot& snapshot, const Supervision& s) {
  const auto derived = [](std::optional<double> v) {
    EndpointNumber out;
    if (v) {
      out.value = v;
      out.source = ValueSource::Derived;
      out.confidence = Confidence::Probable;
    }
    return out;
  };
  const auto& hud = snapshot.feed.typed.route.observed_max_permitted_speed;
  const auto observed = [&](double v) {
    EndpointNumber out;
    out.value = v;
    out.source = ValueSource::TswApi;
    out.confidence = Confidence::Confirmed;
    out.endpoint = hud.source_endpoint;
    out.observed_at_ms = hud.freshness.observed_at_ms;
    out.age_ms = hud.freshness.age_ms;
    return out;
  };
  const auto curve = [&](std::size_t k) {
    return s.target ? std::optional<double>(s.target->curve_kph[k]) : std::nullopt;
  };
  dmi::DmiBraking b;
  b.release_speed_kph = derived(
      release_active(s) ? std::optional<double>(s.release->release_speed_kph) : std::nullopt);
  b.indication_speed_kph = derived(curve(0));
  // An observed HUD value takes the place of curve 1 even in the target zone; the lowering by the
  // curve shows in the display speeds instead.
  b.permitted_speed_kph =
      s.hud_permitted_used ? observed(*hud.value->max_speed_kph) : derived(curve(1));
  b.warning_speed_kph =
      s.hud_warning_passes ? observed(*hud.value->warning_speed_kph) : derived(curve(2));
  b.intervention_speed_kph = derived(curve(3));
  b.emergency_intervention_speed_kph = derived(curve(4));
  return b;
}

}  // namespace engine::dmi
