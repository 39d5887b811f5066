// Why each speed and route value is shown, missing or ignored: one diagnostics item per field.
#include <fmt/format.h>

#include "engine/dmi/stages.hpp"

namespace engine::dmi {

using dmi::DiagnosticReason;
using S = dmi::DiagnosticStatus;

namespace {

DiagnosticItem item(std::string field, S status, DiagnosticReason reason, Provenance provenance,
                    std::optional<std::string> endpoint, std::optional<std::uint64_t> age,
                    std::string detail) {
  return DiagnosticItem{std::move(field),    status, reason,           provenance,
                        std::move(endpoint), age,    std::move(detail)};
}

// The first subscription whose endpoint matches decides. An empty result means none matched, which
// lets the caller pick its own default.
std::optional<S> status_of_endpoint(const DashboardSnapshot& snapshot, std::string_view endpoint) {
  for (const auto& st : snapshot.feed.subscription_statuses) {
    if (endpoints_match(endpoint, st.endpoint)) return subscription_diagnostic_status(st);
  }
  return std::nullopt;
}

// Derives a status from freshness alone, for a field without a usable value and without a matching
// subscription. Fresh becomes Ignored here because data did arrive but gave nothing to show.
S fallback(FreshnessState state) {
  switch (state) {
    case FreshnessState::Fresh:
      return S::Ignored;
    case FreshnessState::Stale:
      return S::Stale;
    default:
      return S::Unavailable;
  }
}

// Shortest form that reads back to the same number, with at least one decimal place.
std::string some_number(double v) {
  std::string text = fmt::format("{}", v);
  // 80.0 formats as "80" and gains ".0", giving "Some(80.0)". The search also looks for 'e' and
  // 'n', so an exponent form, "nan" or "inf" is left without a suffix.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return fmt::format("Some({})", text);
}

}  // namespace

// The checks run from the most specific cause to the least, and the first match wins: invalid
// node, error, nothing ever observed, then stale. A subscription that passes them all still ends
// as Unavailable, since the callers here ask only when they have no usable value to show.
S subscription_diagnostic_status(const dashboard_feed::SubscriptionStatus& s) {
  using State = tsw_subs::SubscriptionState;
  // node_valid is optional: only an explicit false counts as invalid, while an unset flag falls
  // through to the state check.
  if ((s.node_valid && !*s.node_valid) || s.state == State::NodeInvalid) return S::NodeInvalid;
  if (s.last_error) return S::Unavailable;
  if (s.state == State::Error) return S::Unavailable;
  // This comes before the Stale check, so a subscription marked stale that has never delivered
  // anything reports NoValueObserved.
  if (!s.last_observed_at_ms) return S::NoValueObserved;
  if (s.state == State::Stale) return S::Stale;
  if (s.state == State::NoValueObserved) return S::NoValueObserved;
  return S::Unavailable;
}

// Appends the items in a fixed order, from current speed down to the thresholds. It selects no
// values itself: speed, limits and meter arrive already resolved, and the feed is read only to
// explain how they came about. The two HUD sections add nothing when their value is absent, so the
// number of items varies.
dmi::DmiDiagnostics build_source_diagnostics(const DashboardSnapshot& snapshot,
                                             const std::optional<SpeedReading>& speed,
                                             const std::optional<LimitsReading>& limits,
                                             const dmi::DmiSpeedMeter& meter) {
  const auto& feed = snapshot.feed;
  const auto& typed = feed.typed;
  dmi::DmiDiagnostics d;
  d.included = true;
  auto& items = d.items;
  // This lambda and the three after it each tie one status to its matching reason, so the two
  // cannot drift apart between sections. All four append to the items list captured by reference.
  const auto observed = [&](std::string field, std::optional<std::string> endpoint,
                            std::optional<std::uint64_t> age, std::string detail) {
    items.push_back(item(std::move(field), S::Observed, DiagnosticReason::Observed,
                         Provenance::Observed, std::move(endpoint), age, std::move(detail)));
  };
  const auto stale = [&](std::string field, std::optional<std::string> endpoint,
                         std::optional<std::uint64_t> age, std::string detail) {
    items.push_back(item(std::move(field), S::Stale, DiagnosticReason::Stale, Provenance::Observed,
                         std::move(endpoint), age, std::move(detail)));
  };
  const auto rejected = [&](std::string field, std::optional<std::string> endpoint,
                            std::optional<std::uint64_t> age, std::string detail) {
    items.push_back(item(std::move(field), S::ParserRejected, DiagnosticReason::ParserRejected,
                         Provenance::Observed, std::move(endpoint), age, std::move(detail)));
  };
  const auto ignored = [&](std::string field, std::optional<std::string> endpoint,
                           std::optional<std::uint64_t> age, std::string detail) {
    items.push_back(item(std::move(field), S::Ignored, DiagnosticReason::IgnoredInactive,
                         Provenance::Observed, std::move(endpoint), age, std::move(detail)));
  };

  // 1. The current speed.
  if (speed && speed->fresh) {
    // source_key is empty when the answer was a bare number instead of an object member, and the
    // text then says "scalar".
    observed("current_speed_kph", speed->endpoint, speed->age_ms,
             fmt::format("Current speed from TSW field {} as {}",
                         speed->source_key.value_or("scalar"), speed->unit));
  } else if (speed) {
    stale("current_speed_kph", speed->endpoint, speed->age_ms,
          "Speed candidate is stale; supervision is degraded");
  } else {
    // With no reading at all, the subscriptions are searched for a better explanation than
    // Unavailable. The names are tried in order, and for each name only the first subscription
    // whose endpoint contains it is examined.
    S status = S::Unavailable;
    for (std::string_view name :
         {"HUD_GetSpeed", "CurrentSpeedKPH", "SpeedKPH", "VelocityKPH", "ForwardSpeed",
          "VehicleSpeed", "Speed", "CurrentSpeed", "Velocity", "TrainSpeed", "PlayerSpeed"}) {
      const dashboard_feed::SubscriptionStatus* hit = nullptr;
      for (const auto& st : feed.subscription_statuses) {
        if (contains(st.endpoint, name)) {
          hit = &st;
          break;
        }
      }
      if (!hit) continue;
      const S st = subscription_diagnostic_status(*hit);
      // Only these three statuses end the search; any other result moves on to the next name. If
      // the HUD_GetSpeed subscription is merely Unavailable and the one for ForwardSpeed is Stale,
      // the item reports Stale.
      if (st == S::Stale || st == S::NodeInvalid || st == S::NoValueObserved) {
        status = st;
        break;
      }
    }
    // The count separates two failures: endpoints answered but none held a plausible speed, or no
    // endpoint answered at all.
    const std::size_t n = feed.speed_candidates.size();
    items.push_back(diagnostic_item(
        "current_speed_kph", status, std::nullopt, std::nullopt,
        n > 0 ? fmt::format("No plausible speed value found in {} candidate endpoint(s)", n)
              : std::string("No speed endpoint produced a value")));
  }

  // 2. The direction.
  const auto& dir = typed.motion.direction;
  if (dir.value) {
    observed("direction", dir.source_endpoint, dir.freshness.age_ms,
             fmt::format("Direction endpoint is {} with raw direction {}",
                         dir.value->is_active ? "active" : "inactive", dir.value->direction));
  } else {
    std::optional<S> st;
    // The subscription's own status takes precedence because it can name a cause such as an
    // invalid node. Freshness is used only when the endpoint is unknown or matches no
    // subscription.
    if (dir.source_endpoint) st = status_of_endpoint(snapshot, *dir.source_endpoint);
    items.push_back(
        diagnostic_item("direction", st.value_or(fallback(dir.freshness.state)),
                        dir.source_endpoint, dir.freshness.age_ms,
                        "Direction endpoint unavailable; signed speed falls back to speed sign"));
  }

  // 3. The head-up display's permitted speed.
  const auto& hud = typed.route.observed_max_permitted_speed;
  if (hud.value) {
    const auto age = hud.freshness.age_ms;
    // Activity is tested before the number, so an inactive display is reported as ignored even if
    // its speed is missing. Only an active one without a maximum speed counts as parser-rejected.
    if (!hud.value->is_active) {
      ignored("observed_hud_permitted_speed_kph", hud.source_endpoint, age,
              "HUD_GetMaxPermittedSpeed is inactive; DriverAid permitted speed remains the route "
              "source");
    } else if (hud.value->max_speed_kph) {
      observed("observed_hud_permitted_speed_kph", hud.source_endpoint, age,
               "HUD_GetMaxPermittedSpeed is active and plausible; DMI permitted speed uses the "
               "observed HUD value");
    } else {
      rejected("observed_hud_permitted_speed_kph", hud.source_endpoint, age,
               "HUD_GetMaxPermittedSpeed is active but max/warning values were parser-rejected");
    }
  }

  // 4. The head-up display's target speed.
  const auto& target = typed.route.observed_speed_control_target;
  if (target.value) {
    const auto age = target.freshness.age_ms;
    // As with the permitted speed, inactivity outranks a missing number.
    if (!target.value->is_active) {
      ignored("observed_hud_target_speed_kph", target.source_endpoint, age,
              "HUD_GetSpeedControlTarget is inactive; DriverAid target speed and distance remain "
              "the route source");
    } else if (!target.value->speed_kph) {
      rejected("observed_hud_target_speed_kph", target.source_endpoint, age,
               "HUD_GetSpeedControlTarget is active but its speed was parser-rejected");
    } else if (target.source_endpoint == meter.target_speed_kph.endpoint) {
      // The meter already holds the chosen target speed, and its endpoint shows where that came
      // from. Equal endpoints therefore mean that the HUD value was the one used.
      observed("observed_hud_target_speed_kph", target.source_endpoint, age,
               "HUD_GetSpeedControlTarget is active and compatible with DriverAid target data; DMI "
               "target speed uses the observed HUD value");
    } else {
      // Both numbers go into the text so the divergence can be read from the item alone. A missing
      // driver-aid limit is written as "None", a limit of 80 as "Some(80.0)".
      const std::string aid = limits && limits->next_limit_kph
                                  ? some_number(*limits->next_limit_kph)
                                  : std::string("None");
      // Built directly because the ignored lambda always gives the IgnoredInactive reason, while
      // this target is active but disagrees.
      items.push_back(
          item("observed_hud_target_speed_kph", S::Ignored, DiagnosticReason::IgnoredDivergent,
               Provenance::Observed, target.source_endpoint, age,
               fmt::format("HUD target speed {} kph diverges from DriverAid target {} kph; "
                           "DriverAid target speed and distance remain paired",
                           some_number(*target.value->speed_kph), aid)));
    }
  }

  // 5. The driver-aid data.
  const auto& da = feed.driver_aid;
  const auto& pda = feed.player_driver_aid;
  // A missing feed counts as not fresh, so the lambda can be called on either optional without a
  // check first.
  const auto fresh = [](const std::optional<FeedValue>& v) {
    return v && v->freshness.state == FreshnessState::Fresh;
  };
  // The branches below rely on this one: once it is passed, at least one of the two sources is
  // present.
  if (!da && !pda) {
    items.push_back(diagnostic_item(
        "driver_aid", status_of_endpoint(snapshot, "DriverAid.Data").value_or(S::Unavailable),
        std::nullopt, std::nullopt, "DriverAid.Data was not observed"));
  } else if (!da) {
    // The direct data is missing here, so pda must hold a value and can be dereferenced in the
    // branches below. If limits exist they win, whatever the freshness of the fallback.
    if (limits) {
      observed("driver_aid", limits->endpoint, limits->age_ms,
               "Player.Function.GetDriverAidData fallback yielded route facts");
    } else if (!fresh(pda)) {
      // Staleness is reported before rejection, because an old answer without limits does not show
      // that parsing failed.
      stale("driver_aid", pda->endpoint, pda->freshness.age_ms,
            "Player.Function.GetDriverAidData fallback is not fresh; route facts are unavailable");
    } else {
      rejected("driver_aid", pda->endpoint, pda->freshness.age_ms,
               "Player.Function.GetDriverAidData fallback was parser-rejected; route facts are "
               "unavailable");
    }
  } else if (limits && limits->endpoint != da->endpoint) {
    // The direct data is present but the limits came from another endpoint. The detail names that
    // endpoint and also gives the freshness of the direct data, which helps explain the choice.
    observed("driver_aid", limits->endpoint, limits->age_ms,
             fmt::format("{} route facts selected; direct DriverAid.Data was {}", limits->endpoint,
                         dashboard_feed::freshness_state_text(da->freshness.state)));
  } else if (limits) {
    observed("driver_aid", da->endpoint, da->freshness.age_ms,
             "DriverAid.Data is fresh and yielded route facts");
  } else if (!fresh(da)) {
    stale("driver_aid", da->endpoint, da->freshness.age_ms,
          "DriverAid.Data is not fresh; dependent DMI facts are unavailable");
  } else if (!fresh(pda)) {
    // The direct data is fresh yet gave no limits, and the fallback is missing or not fresh, so
    // the text puts the rejection on the direct data alone.
    rejected("driver_aid", da->endpoint, da->freshness.age_ms,
             "DriverAid.Data is present but yielded no plausible route facts; parser rejected "
             "invalid or sentinel values");
  } else {
    // Both sources are fresh and neither gave limits, so the text names both. The item carries the
    // endpoint and age of the direct one.
    rejected("driver_aid", da->endpoint, da->freshness.age_ms,
             "DriverAid.Data and Player.Function.GetDriverAidData were parser-rejected; route "
             "facts are unavailable");
  }

  // 6. The track data.
  const auto& route = typed.route;
  // A list that was never received counts as 0, the same as an empty one.
  const std::size_t m = route.route_markers.value ? route.route_markers.value->size() : 0;
  const std::size_t s = route.stations.value ? route.stations.value->size() : 0;
  const std::size_t p = route.track_profile.value ? route.track_profile.value->size() : 0;
  const auto& tp = route.track_profile;
  // One filled list is enough: 0 markers, 2 stations and 0 profile points still count as observed.
  // The endpoint and age are those of the track profile, whichever list was filled.
  if (m + s + p > 0) {
    observed("track_data", tp.source_endpoint, tp.freshness.age_ms,
             fmt::format(
                 "TrackData planning enrichment: {} marker(s), {} station(s), {} profile point(s)",
                 m, s, p));
  } else {
    // Resolved as for the direction: first the matching subscription, then the freshness. Fresh
    // track data with three empty lists and no matching subscription thus reports Ignored.
    std::optional<S> st;
    if (tp.source_endpoint) st = status_of_endpoint(snapshot, *tp.source_endpoint);
    items.push_back(diagnostic_item(
        "track_data", st.value_or(fallback(tp.freshness.state)), tp.source_endpoint,
        tp.freshness.age_ms, "TrackData route-ahead enrichment unavailable or parser-rejected"));
  }

  // 7. The speed-meter values.
  push_value_diagnostic(items, "permitted_speed_kph", meter.permitted_speed_kph,
                        "Current permitted speed");
  push_value_diagnostic(items, "target_speed_kph", meter.target_speed_kph,
                        "Next speed restriction");
  push_value_diagnostic(items, "target_distance_m", meter.target_distance_m,
                        "Distance to next speed restriction");
  push_value_diagnostic(items, "release_speed_kph", meter.release_speed_kph, "Release speed");
  push_value_diagnostic(items, "advisory_brake_marker_distance_m",
                        meter.advisory_brake_marker_distance_m, "Kestrelink advisory brake marker");

  // 8. The thresholds.
  items.push_back(item(
      "warning_intervention_thresholds", S::Calculated, DiagnosticReason::CalculatedFromObserved,
      Provenance::Calculated, std::nullopt, std::nullopt,
      "Kestrelink calculates advisory warning/intervention thresholds from permitted "
      "speed and target braking curves when TSW does not expose certified ETCS "
      "thresholds"));
  return d;
}

}  // namespace engine::dmi
