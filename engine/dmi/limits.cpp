// The current and next limits and signals of one driver-aid answer: speeds arrive in m/s,
// distances in hundredths of a metre; the reading holds km/h and metres, nearest first.
#include <algorithm>
#include <cmath>

#include "engine/dmi/stages.hpp"

namespace engine::dmi {

namespace {

// Bounds are in feed units and inclusive: 200 m/s is 720 km/h and 10,000,000 hundredths is 100 km.
// Zero passes both, so callers that need something ahead test the distance again.
bool valid_speed(double v) { return std::isfinite(v) && v >= 0.0 && v <= 200.0; }
bool valid_distance(double v) { return std::isfinite(v) && v >= 0.0 && v <= 10'000'000.0; }

// Accepts what json_has_finite_number does, so numeric texts and objects with a "value" are read
// too.
std::optional<double> member_number(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_has_finite_number(*it);
}

// The order of the keys is their priority. A key whose value is unreadable or out of range does
// not block the later ones: with a first key of -1 and a second of 25, the result is 25.
template <std::size_t N>
std::optional<double> first_valid(const Json& object, const std::array<std::string_view, N>& keys,
                                  bool (*valid)(double)) {
  for (std::string_view key : keys) {
    const auto n = member_number(object, key);
    if (n && valid(*n)) return n;
  }
  return std::nullopt;
}

// The pointer leads into the caller's JSON and is good only while that document is alive and
// unchanged. A member that is present but null gives a non-null pointer.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Text is returned without quotes, anything else as its JSON text. An object such as
// {"state":"red"} therefore still holds "red" as a whole word for signal_aspect_from_words.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Takes the first entry in array order that fits the mode, not the nearest one. Entries without a
// readable distance are skipped.
const Json* pick_entry_by_distance(const Json* array, std::string_view distance_member,
                                   PickMode mode) {
  if (!array || !array->is_array()) return nullptr;
  for (const Json& e : *array) {
    if (!e.is_object()) continue;
    const auto d = member_number(e, distance_member);
    if (!d) continue;
    if (mode == PickMode::AtOrBehind ? *d <= 0.0 : *d > 0.0) return &e;
  }
  // Ahead falls back to the first entry even though its distance is unreadable or not positive, so
  // callers have to check the distance again.
  if (mode == PickMode::Ahead && !array->empty() && array->front().is_object()) {
    return &array->front();
  }
  return nullptr;
}

// Works as a cursor: it skips unusable entries and leaves the iterator behind the one it returns,
// or at the end. An entry of 25 m/s at 45000 hundredths gives 90 km/h at 450 m.
std::optional<UpcomingSpeedLimit> parse_next_speed_limit(Json::const_iterator& it,
                                                         Json::const_iterator end) {
  for (; it != end; ++it) {
    const Json& e = *it;
    if (!e.is_object()) continue;
    const auto speed = member_number(e, "value");
    const auto distance = member_number(e, "distanceToNextSpeedLimit");
    // A limit 1 m away or nearer (100 hundredths) no longer counts as upcoming.
    if (!speed || !valid_speed(*speed) || !distance || !valid_distance(*distance) ||
        *distance <= 100.0) {
      continue;
    }
    // Step past the entry before returning; otherwise the caller's loop would get the same one for
    // ever.
    ++it;
    return UpcomingSpeedLimit{*speed * 3.6, *distance / 100.0};
  }
  return std::nullopt;
}

std::optional<UpcomingSignal> parse_next_signal(Json::const_iterator& it,
                                                Json::const_iterator end) {
  for (; it != end; ++it) {
    const Json& e = *it;
    if (!e.is_object()) continue;
    // The second distance key is read only when the first holds no number; an invalid number under
    // the first rejects the entry. Unlike limits, signals need only a distance above zero.
    std::optional<double> distance = member_number(e, "distanceToNextSignal");
    if (!distance) distance = member_number(e, "distanceToSignal");
    if (!distance || !valid_distance(*distance)) continue;
    const Json* aspect = nullptr;
    for (std::string_view key : {"value", "aspect", "signalAspect", "signalAspectClass"}) {
      if ((aspect = member(e, key))) break;
    }
    if (!aspect || *distance <= 0.0) continue;
    ++it;
    return UpcomingSignal{value_text(*aspect), *distance / 100.0};
  }
  return std::nullopt;
}

std::optional<LimitsReading> read_limits_and_signals(const FeedValue& feed_value) {
  const Json& top = feed_value.value;
  if (!top.is_object()) return std::nullopt;
  LimitsReading r;

  const Json* limits_array = member(top, "nextSpeedLimits");
  const Json* signals_array = member(top, "nextSignals");
  // Both picks serve as fallbacks below: an entry at or behind the train can give the current
  // limit, and the signal entry fills in missing distance or aspect.
  const Json* limit_element =
      pick_entry_by_distance(limits_array, "distanceToNextSpeedLimit", PickMode::AtOrBehind);
  const Json* signal_element =
      pick_entry_by_distance(signals_array, "distanceToNextSignal", PickMode::Ahead);

  std::vector<UpcomingSpeedLimit> limits;
  if (limits_array && limits_array->is_array()) {
    auto it = limits_array->begin();
    while (auto e = parse_next_speed_limit(it, limits_array->end())) limits.push_back(*e);
    // The search for the next limit relies on nearest first; entries at equal distance keep their
    // feed order.
    std::stable_sort(limits.begin(), limits.end(),
                     [](const auto& a, const auto& b) { return a.distance_m < b.distance_m; });
  }
  if (signals_array && signals_array->is_array()) {
    auto it = signals_array->begin();
    while (auto e = parse_next_signal(it, signals_array->end())) r.signals.push_back(std::move(*e));
    std::stable_sort(r.signals.begin(), r.signals.end(),
                     [](const auto& a, const auto& b) { return a.distance_m < b.distance_m; });
  }

  static constexpr std::array<std::string_view, 10> kCurrent = {
      "CurrentSpeedLimit",    "CurrentTrackSpeedLimit",
      "CurrentLimit",         "CurrentSpeedRestriction",
      "currentSpeedLimit",    "currentTrackSpeedLimit",
      "currentTrackMaxSpeed", "currentLimit",
      "speedLimit",           "trackMaxSpeed"};
  static constexpr std::array<std::string_view, 8> kCurrentLate = {
      "SpeedLimit", "TrackSpeedLimit",  "LimitedSpeed", "DriverAidSpeedLimit",
      "Limit",      "SpeedRestriction", "speedLimit",   "trackMaxSpeed"};
  // The value stays in m/s until the conversion below. Direct members come first, then the array
  // entry at or behind the train, and the late names only if both fail.
  std::optional<double> current = first_valid(top, kCurrent, valid_speed);
  if (!current && limit_element) {
    const auto v = member_number(*limit_element, "value");
    if (v && valid_speed(*v)) current = v;
  }
  if (!current) current = first_valid(top, kCurrentLate, valid_speed);
  if (current) r.current_limit_kph = *current * 3.6;

  // The flat members are used only when the array gave no usable limit, and they must pass the
  // same 1 m rule.
  if (limits.empty()) {
    static constexpr std::array<std::string_view, 3> kNext = {"NextSpeedLimit", "NextLimit",
                                                              "nextSpeedLimit"};
    static constexpr std::array<std::string_view, 8> kNextDistance = {
        "DistanceToSpeedLimit",  "SpeedLimitDistance",      "DistanceToNextSpeedLimit",
        "SpeedLimitDist",        "DriverAidSpeedLimitDist", "LimitDistance",
        "DistanceToRestriction", "distanceToNextSpeedLimit"};
    const auto speed = first_valid(top, kNext, valid_speed);
    const auto distance = first_valid(top, kNextDistance, valid_distance);
    if (speed && distance && *distance > 100.0) {
      limits.push_back(UpcomingSpeedLimit{*speed * 3.6, *distance / 100.0});
    }
  }

  if (const auto m = member_number(top, "formationMaxSpeed"); m && valid_speed(*m)) {
    r.formation_max_speed_kph = *m * 3.6;
  }

  // A limit within 0.5 km/h of the current one changes nothing for the driver and is dropped;
  // without a current limit all are kept.
  for (const auto& e : limits) {
    if (r.current_limit_kph && std::abs(e.speed_kph - *r.current_limit_kph) <= 0.5) continue;
    r.speed_limits.push_back(e);
  }
  // The nearest reduction is preferred to a nearer increase: at 100 km/h, with 120 in 300 m and 80
  // in 900 m, the next limit is 80 at 900 m. `next` points into r.speed_limits, so that vector
  // must not change before the values are copied.
  const UpcomingSpeedLimit* next = nullptr;
  if (r.current_limit_kph) {
    for (const auto& e : r.speed_limits) {
      if (e.speed_kph < *r.current_limit_kph - 0.5) {
        next = &e;
        break;
      }
    }
  }
  // With no reduction ahead, or no current limit to compare with, the nearest entry is taken.
  if (!next && !r.speed_limits.empty()) next = &r.speed_limits.front();
  if (next) {
    r.next_limit_kph = next->speed_kph;
    r.next_limit_distance_m = next->distance_m;
  }

  if (!r.signals.empty()) {
    r.signal_distance_m = r.signals.front().distance_m;
    r.signal_aspect = r.signals.front().aspect;
  } else {
    static constexpr std::array<std::string_view, 7> kSignalDistance = {
        "DistanceToNextSignal", "SignalDistance", "DistanceToSignal", "DriverAidSignalStateDist",
        "NextSignalDistance",   "SignalDist",     "distanceToSignal"};
    // Still in hundredths of a metre, both from the flat members and from the array entry; the
    // division by 100 follows once the distance is known to be positive.
    std::optional<double> distance = first_valid(top, kSignalDistance, valid_distance);
    if (!distance && signal_element) {
      const auto d = member_number(*signal_element, "distanceToNextSignal");
      if (d && valid_distance(*d)) distance = d;
    }
    std::optional<std::string> aspect;
    for (std::string_view key :
         {"NextSignalAspect", "SignalAspect", "SignalType", "DriverAidSignalState", "NextSignal",
          "SignalCategory", "SignalState", "SignalDisplay", "signalAspectClass"}) {
      const Json* v = member(top, key);
      // A null member is passed over so that a later name can still supply the aspect.
      if (v && !v->is_null()) {
        aspect = value_text(*v);
        break;
      }
    }
    if (!aspect && signal_element) {
      if (const Json* v = member(*signal_element, "value")) aspect = value_text(*v);
    }
    // An aspect without a positive distance is discarded. A distance without an aspect is kept,
    // but adds no entry to the signal list.
    if (distance && *distance > 0.0) {
      r.signal_distance_m = *distance / 100.0;
      r.signal_aspect = std::move(aspect);
      if (r.signal_aspect)
        r.signals.push_back(UpcomingSignal{*r.signal_aspect, *r.signal_distance_m});
    }
  }

  if (const auto g = member_number(top, "gradient")) r.gradient = g;
  r.observed_at_ms = feed_value.freshness.observed_at_ms;
  r.age_ms = feed_value.freshness.age_ms;
  r.endpoint = feed_value.endpoint;

  // These tests ask for presence, so a limit or gradient of 0 counts as content. A signal distance
  // alone does not, and the empty result lets limits_from_feed try its other source.
  if (!r.current_limit_kph && !r.next_limit_kph && !r.formation_max_speed_kph && !r.signal_aspect &&
      !r.gradient && r.signals.empty()) {
    return std::nullopt;
  }
  return r;
}

// The first fresh source with any content is used as a whole; the two are never merged, so a field
// missing from driver_aid is not filled from player_driver_aid.
std::optional<LimitsReading> limits_from_feed(const DashboardFeedState& feed) {
  for (const auto* fv : {&feed.driver_aid, &feed.player_driver_aid}) {
    if (!*fv || (*fv)->freshness.state != FreshnessState::Fresh) continue;
    if (auto r = read_limits_and_signals(**fv)) return r;
  }
  return std::nullopt;
}

// The list is sorted nearest first, so the first stop aspect is the nearest. The single aspect is
// consulted only after the list and needs its distance too.
std::optional<double> stop_signal_distance(const LimitsReading& reading) {
  for (const auto& s : reading.signals) {
    if (signal_aspect_from_words(s.aspect) == AspectClass::Stop) return s.distance_m;
  }
  if (reading.signal_aspect && reading.signal_distance_m &&
      signal_aspect_from_words(*reading.signal_aspect) == AspectClass::Stop) {
    return reading.signal_distance_m;
  }
  return std::nullopt;
}

}  // namespace engine::dmi
