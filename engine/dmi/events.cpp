// The runtime event stage and its message queue.
#include "engine/dmi/events.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/unicode.hpp"
#include "engine/dmi/builder.hpp"

namespace engine::dmi {

using dmi::MessageSeverity;
using dmi::SoundIntentKind;

namespace {

// Messages are appended at the end, so the first one that asks for acknowledgement is the oldest.
// Call this after each change to the queue, or awaiting_ack_id may name a message that is gone.
void refresh_awaiting(DmiRuntimeTracker& t) {
  t.awaiting_ack_id.reset();
  for (const auto& m : t.messages) {
    if (m.ack_required) {
      t.awaiting_ack_id = m.id;
      return;
    }
  }
}

// Two queued messages can share an id, for instance an app message pushed beside one that still
// waits for acknowledgement. The id is therefore dropped only when no message carries it any more.
// Call it after the erase, not before.
void forget_id_unless_queued(DmiRuntimeTracker& t, const std::string& id) {
  const bool still = std::any_of(t.messages.begin(), t.messages.end(),
                                 [&](const dmi::DmiMessage& m) { return m.id == id; });
  if (!still) t.queued_ids.erase(id);
}

// Drops messages, oldest first, until the queue is within its limit. `spare_acks` keeps the
// messages that ask for acknowledgement.
void trim(DmiRuntimeTracker& t, bool spare_acks) {
  while (t.messages.size() > kMessageQueueLimit) {
    auto victim = t.messages.begin();
    if (spare_acks) {
      victim = std::find_if(t.messages.begin(), t.messages.end(),
                            [](const dmi::DmiMessage& m) { return !m.ack_required; });
      // When each queued message asks for acknowledgement, the oldest goes anyway. Without this
      // fallback the erase below would be given the end iterator.
      if (victim == t.messages.end()) victim = t.messages.begin();
    }
    // Copied first, because the erase destroys the message that owns the string.
    const std::string id = victim->id;
    t.messages.erase(victim);
    forget_id_unless_queued(t, id);
  }
}

// Matches on the prefix, so "dmi-doors-open" maps to the doors detail, while "dmi-wheel-slip" gets
// the general one.
std::string_view source_detail_for(std::string_view id) {
  if (id.rfind("dmi-", 0) == 0) {
    const std::string_view rest = id.substr(4);
    if (rest.rfind("doors-", 0) == 0) return "backend:dmi_runtime.doors";
    if (rest.rfind("supervision-", 0) == 0) return "backend:dmi_runtime.supervision";
    if (rest.rfind("brake-", 0) == 0) return "backend:dmi_runtime.braking";
  }
  return "backend:dmi_runtime";
}

// Bundles what the steps need to report something during one derive call. Sound intents go into
// the snapshot and last for that snapshot only. Messages go into the tracker and stay queued
// across calls. It holds references, so it must not outlive either object.
struct Raise {
  DmiRuntimeTracker& tracker;
  DmiSnapshot& snapshot;
  std::uint64_t now;

  void intent(SoundIntentKind kind) const { snapshot.sound_intents.push_back({kind, now}); }
  void message(std::string_view id, MessageSeverity severity, std::string text, bool ack) const {
    push_runtime_message(tracker, id, severity, std::move(text), now, ack);
  }
};

// Reports changes of state, not states. The first call only records a baseline, so starting up in
// Overspeed raises nothing.
void supervision_step(DmiRuntimeTracker& t, const Raise& raise, SupervisionState s) {
  using St = SupervisionState;
  if (!t.last_supervision) {
    t.last_supervision = s;
    return;
  }
  const St last = *t.last_supervision;
  if (s == last) return;
  // Sent before the new state's own sound, so the stop precedes whatever starts next.
  if (last == St::Intervention) raise.intent(SoundIntentKind::S2Stop);
  switch (s) {
    // Overspeed, Warning and Intervention ask for acknowledgement; the other messages here do not
    // and replace their earlier copy in the queue.
    case St::Overspeed:
      raise.message("dmi-supervision-overspeed", MessageSeverity::Warning,
                    "Permitted speed exceeded", true);
      raise.intent(SoundIntentKind::S1Once);
      break;
    case St::Tsm:
      raise.message("dmi-supervision-tsm", MessageSeverity::Warning, "Approaching target curve",
                    false);
      raise.intent(SoundIntentKind::SinfoOnce);
      break;
    case St::Rsm:
      raise.message("dmi-supervision-rsm", MessageSeverity::Warning, "Release speed monitoring",
                    false);
      break;
    case St::Warning:
      raise.message("dmi-supervision-warning", MessageSeverity::Warning,
                    "Warning threshold exceeded", true);
      break;
    case St::Intervention:
      raise.message("dmi-supervision-intervention", MessageSeverity::Error,
                    "Intervention threshold exceeded", true);
      raise.intent(SoundIntentKind::BrakeIntervention);
      break;
    case St::Degraded:
      raise.message("dmi-supervision-degraded", MessageSeverity::Warning,
                    "DMI supervision degraded", false);
      break;
    case St::None:
    case St::Csm:
      // Only a return from these four states is announced. Leaving Rsm or Degraded for None or Csm
      // is silent.
      if (last == St::Overspeed || last == St::Tsm || last == St::Warning ||
          last == St::Intervention) {
        raise.message("dmi-supervision-normalized", MessageSeverity::Info, "Speed normalized",
                      false);
      }
      break;
  }
  t.last_supervision = s;
}

// Turns a raw aspect into a form that can be compared: "SignalAspect_Foo_Bar" becomes "foo bar".
// The prefix is matched with its exact case, before lowering, and is removed as often as it
// repeats. If nothing remains, the aspect counts as missing.
std::optional<std::string> normalize_aspect(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view a = common::trim_white_space(*raw);
  static constexpr std::string_view kPrefix = "SignalAspect_";
  while (a.rfind(kPrefix, 0) == 0) a.remove_prefix(kPrefix.size());
  if (a.empty()) return std::nullopt;
  std::string out(a);
  std::replace(out.begin(), out.end(), '_', ' ');
  return ascii_lower(out);
}

// Collapses runs of white space and capitalises each word, so "foo  bar" becomes "Foo Bar". Only
// the ASCII letters a to z are raised; other leading bytes pass unchanged.
std::string display_form(std::string_view aspect) {
  std::string out;
  std::size_t i = 0;
  while (i < aspect.size()) {
    const auto u = static_cast<unsigned char>(aspect[i]);
    if (u == ' ' || (u >= '\t' && u <= '\r')) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < aspect.size() && aspect[j] != ' ' && !(aspect[j] >= '\t' && aspect[j] <= '\r')) ++j;
    std::string word(aspect.substr(i, j - i));
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (!out.empty()) out.push_back(' ');
    out += word;
    i = j;
  }
  return out;
}

bool moving_for_a_second(const DmiRuntimeTracker& t, std::uint64_t now) {
  if (t.direction == MotionDirection::Standing) return false;
  // A clock reading earlier than the stored start counts as 0 ms, since the unsigned subtraction
  // would otherwise wrap to a huge time. With a start at 5000, 5999 is too early and 6000 is
  // enough.
  return (now > t.direction_since_ms ? now - t.direction_since_ms : 0) >= 1000;
}

// Closes the watch when the signal data stops. A clear signal that was approached to within 250 m
// counts as passed, provided the train has moved one way for a second. The reset makes repeated
// calls silent, because an empty class never equals Clear.
void end_watch(DmiRuntimeTracker& t, const Raise& raise) {
  if (moving_for_a_second(t, raise.now) && t.pass_class == AspectClass::Clear &&
      t.pass_min_distance_m <= 250.0 && t.pass_approach_count > 0) {
    raise.intent(SoundIntentKind::SignalPassedClear);
  }
  t.pass_class.reset();
}

// The approach count starts at zero, so a new signal must be seen coming closer before it can
// count as passed.
void start_watch(DmiRuntimeTracker& t, AspectClass c, double d) {
  t.pass_last_distance_m = d;
  t.pass_min_distance_m = d;
  t.pass_approach_count = 0;
  t.pass_class = c;
}

// Detects a passed signal from its distance: it shrinks on approach and jumps up when the feed
// moves on to the next signal.
void passing_watch(DmiRuntimeTracker& t, const Raise& raise, AspectClass c,
                   std::optional<double> d) {
  // Written as a negated comparison so that NaN also ends the watch, along with zero and negative
  // distances.
  if (!d || !(*d > 0.0) || t.direction == MotionDirection::Standing || c == AspectClass::Unknown) {
    end_watch(t, raise);
    return;
  }
  if (!t.pass_class) {
    start_watch(t, c, *d);
    return;
  }
  // Judged by the stored class and distances, not by c, because the new reading may already belong
  // to the next signal.
  const bool armed = t.pass_class == AspectClass::Clear && moving_for_a_second(t, raise.now) &&
                     t.pass_approach_count > 0 && t.pass_min_distance_m <= 250.0;
  // Once armed, a rise of more than 10 m is enough. With a last distance of 20 m, a reading of 900
  // m reports the pass and starts a watch on the next signal, while 28 m only updates the stored
  // distance.
  if (armed && *d > t.pass_last_distance_m + 10.0) {
    raise.intent(SoundIntentKind::SignalPassedClear);
    start_watch(t, c, *d);
  } else if (!armed && *d > t.pass_last_distance_m + 120.0) {
    start_watch(t, c, *d);
  } else {
    // Only a drop of more than 3 m counts as approach, which filters out jitter. The count stops
    // at 255; the checks only ask whether it is above zero.
    if (*d < t.pass_last_distance_m - 3.0 && t.pass_approach_count < 255) ++t.pass_approach_count;
    t.pass_last_distance_m = *d;
    t.pass_min_distance_m =
        std::isnan(t.pass_min_distance_m) ? *d : min_num(t.pass_min_distance_m, *d);
    t.pass_class = c;
  }
}

// With the last class gone, the next aspect becomes a new baseline and raises no change message.
// The passing watch is left alone.
void forget_signal(DmiRuntimeTracker& t) {
  t.last_aspect.reset();
  t.last_signal_class.reset();
  t.aspect_missing_since_ms.reset();
}

void signal_step(DmiRuntimeTracker& t, const Raise& raise, const DmiSnapshot& s) {
  const std::optional<std::string> a = normalize_aspect(s.limits.signal_aspect.value);
  if (!a) {
    if (t.last_aspect) {
      if (!t.aspect_missing_since_ms) t.aspect_missing_since_ms = raise.now;
      // A short gap keeps the old aspect, so a change across it is still reported. For a gap that
      // began at 1000, the memory holds at 3000 and is cleared at 3001. The first comparison
      // guards the unsigned subtraction.
      if (raise.now > *t.aspect_missing_since_ms && raise.now - *t.aspect_missing_since_ms > 2000) {
        forget_signal(t);
      }
    }
    end_watch(t, raise);
    return;
  }
  t.aspect_missing_since_ms.reset();
  const AspectClass c = classify_signal_word(*a);
  if (!t.last_aspect || *t.last_aspect != *a) {
    const auto last = t.last_signal_class;
    // A message needs two known, different classes. A new wording of the same class only updates
    // the stored text.
    if (last && *last != AspectClass::Unknown && c != AspectClass::Unknown && c != *last) {
      const MessageSeverity severity = c == AspectClass::Clear     ? MessageSeverity::Info
                                       : c == AspectClass::Caution ? MessageSeverity::Warning
                                                                   : MessageSeverity::Error;
      raise.message("dmi-signal-changed", severity, "Signal - " + display_form(*a), false);
      raise.intent(c == AspectClass::Clear     ? SoundIntentKind::SignalClear
                   : c == AspectClass::Caution ? SoundIntentKind::SignalCaution
                                               : SoundIntentKind::SignalStop);
    }
    t.last_aspect = *a;
  }
  // Unknown is stored as well, so after Clear, Unknown, Stop the last step finds no known class to
  // compare with and stays silent.
  t.last_signal_class = c;
  passing_watch(t, raise, c, s.limits.signal_distance_m.value);
}

// Compares limits in whole tenths, which hides floating-point noise. A missing limit clears the
// memory, so the next one is taken as a baseline without a message.
void limit_step(DmiRuntimeTracker& t, const Raise& raise, std::optional<double> limit) {
  if (!limit) {
    t.last_limit_tenths.reset();
    return;
  }
  const std::int64_t tenths = saturating_i64(round_half_away(*limit * 10.0));
  if (t.last_limit_tenths && *t.last_limit_tenths == tenths) return;
  if (t.last_limit_tenths) {
    const std::int64_t old = *t.last_limit_tenths;
    // Both tenths are rounded as the driver sees them. 796 to 800 shows 80 both times and is
    // silent, whereas 804 to 806 shows 80 and 81 and is reported.
    const std::int64_t a = saturating_i64(round_half_away(static_cast<double>(old) / 10.0));
    const std::int64_t b = saturating_i64(round_half_away(static_cast<double>(tenths) / 10.0));
    // A change that shows as the same whole number is no change to the driver.
    if (a != b) {
      raise.message("dmi-speed-limit-changed",
                    static_cast<double>(old) / 10.0 > static_cast<double>(tenths) / 10.0
                        ? MessageSeverity::Warning
                        : MessageSeverity::Info,
                    fmt::format("Limit: {} -> {} km/h", a, b), false);
    }
  }
  // Stored even when no message was raised, so the next comparison starts from the latest limit
  // and not from the last one announced.
  t.last_limit_tenths = tenths;
}

void notch_step(DmiRuntimeTracker& t, const Raise& raise, const DmiSnapshot& s) {
  std::optional<std::int32_t> notch = s.controls.throttle_notch.value;
  const auto& pd = s.controls.power_display;
  // The power display stands in for a missing notch only in Notch mode. The finite check keeps NaN
  // and infinity away from the integer conversion.
  if (!notch && pd.mode == dmi::PowerDisplayMode::Notch && pd.value && std::isfinite(*pd.value)) {
    notch = saturating_i32(round_half_away(*pd.value));
  }
  if (notch && t.notch_valid && *notch != t.last_notch)
    raise.intent(SoundIntentKind::ThrottleNotchChanged);
  // A gap in the data clears this flag, so the first notch after it makes no sound. The 0 stored
  // below is then ignored.
  t.notch_valid = notch.has_value();
  t.last_notch = notch.value_or(0);
}

void wheel_slip_step(DmiRuntimeTracker& t, const Raise& raise, const DashboardSnapshot& d) {
  std::optional<bool> slipping;
  if (d.feed.wheel_slip) {
    // Accepts either a bare boolean or an object with an "IsSlipping" field. Any other shape
    // leaves the state unknown.
    const Json* v = &d.feed.wheel_slip->value;
    if (v->is_object()) {
      if (const auto it = v->find("IsSlipping"); it != v->end()) v = &*it;
    }
    if (v->is_boolean()) slipping = v->get<bool>();
  }
  // The stored flag makes this fire once per slip. An unknown reading falls to the else branch and
  // ends a running slip, so the sound does not carry on without data.
  if (slipping && *slipping) {
    if (!t.wheel_slip) {
      raise.message("dmi-wheel-slip", MessageSeverity::Warning, "Wheel slip", false);
      raise.intent(SoundIntentKind::S2Start);
      t.wheel_slip = true;
    }
  } else if (t.wheel_slip) {
    raise.intent(SoundIntentKind::S2Stop);
    t.wheel_slip = false;
  }
}

void doors_step(DmiRuntimeTracker& t, const Raise& raise, const DashboardSnapshot& d) {
  std::vector<std::pair<std::string, DoorMemory>> current;
  for (const auto& door : d.feed.typed.controls.passenger_doors) {
    if (!door.value) continue;
    // The key must stay the same between calls for a door to be recognised. Without an endpoint it
    // is built from vehicle and side, for example "2:Left".
    std::string key = door.source_endpoint ? *door.source_endpoint
                                           : fmt::format("{}:{}", door.value->vehicle_index,
                                                         side_display(door.value->side));
    current.emplace_back(std::move(key), DoorMemory{door.value->side, door.value->is_open});
  }
  if (current.empty()) {
    // With no door data the memory is emptied, so the next reading is a silent baseline.
    t.doors.clear();
    return;
  }
  bool closed = false;
  bool opened = false;
  bool open_now = false;
  for (const auto& [key, door] : current) {
    open_now = open_now || door.open;
    const auto it = t.doors.find(key);
    if (it == t.doors.end()) continue;
    closed = closed || (it->second.open && !door.open);
    opened = opened || (!it->second.open && door.open);
  }
  // Also catches a door that leaves the list: if the only open door vanishes, the overall state
  // changes although no known door was seen to close.
  const bool open_before =
      std::any_of(t.doors.begin(), t.doors.end(), [](const auto& e) { return e.second.open; });
  if (!t.doors.empty() && (closed || opened || open_before != open_now)) {
    // Closing one of two open doors still reports "Door open", which replaces the queued copy. The
    // closing sound needs all listed doors shut and at least one seen to go from open to closed.
    if (open_now) {
      raise.message("dmi-doors-open", MessageSeverity::Info, "Door open", false);
    } else {
      raise.message("dmi-doors-closed", MessageSeverity::Info, "Doors closed", false);
      if (closed) raise.intent(SoundIntentKind::DoorsClosed);
    }
  }
  t.doors.clear();
  for (auto& [key, door] : current) t.doors[key] = door;
}

}  // namespace

AspectClass classify_signal_word(std::string_view text) { return signal_aspect_from_words(text); }

std::string_view side_display(dashboard_feed::DoorSide side) {
  return side == dashboard_feed::DoorSide::Left ? "Left" : "Right";
}

// A message to be acknowledged gets the time in its id, such as "dmi-supervision-overspeed-5000",
// so occurrences at different times are acknowledged separately. Other messages keep the plain id,
// and a repeat removes the old copy and joins the end of the queue.
void push_runtime_message(DmiRuntimeTracker& t, std::string_view id, MessageSeverity severity,
                          std::string text, std::uint64_t timestamp_ms, bool ack_required) {
  std::string stored = ack_required ? fmt::format("{}-{}", id, timestamp_ms) : std::string(id);
  if (!ack_required && t.queued_ids.count(stored) > 0) {
    std::erase_if(t.messages, [&](const dmi::DmiMessage& m) { return m.id == stored; });
  }
  // Must come before the push, which moves the stored string away.
  t.queued_ids.insert(stored);
  t.messages.push_back(dmi::DmiMessage{std::move(stored), severity, std::move(text), timestamp_ms,
                                       ValueSource::Derived, std::string(source_detail_for(id)),
                                       Confidence::Confirmed, ack_required});
  // Drops the oldest message even if it waits for acknowledgement, so the awaiting id is worked
  // out again afterwards.
  trim(t, false);
  refresh_awaiting(t);
}

void push_app_message(DmiRuntimeTracker& t, std::string_view id, MessageSeverity severity,
                      std::string text, std::uint64_t timestamp_ms, std::string source_detail) {
  const std::string stored(id);
  // A message that waits for the driver's acknowledgement stays until it gets it.
  std::erase_if(t.messages,
                [&](const dmi::DmiMessage& m) { return m.id == stored && !m.ack_required; });
  t.queued_ids.insert(stored);
  t.messages.push_back(dmi::DmiMessage{stored, severity, std::move(text), timestamp_ms,
                                       ValueSource::Derived, std::move(source_detail),
                                       Confidence::Confirmed, false});
  // Spares messages that wait for acknowledgement. If the queue is full of those, the new message
  // is the only one without the flag and is itself dropped.
  trim(t, true);
  refresh_awaiting(t);
}

// Needs the stored id, including the time suffix. An id that is not queued, or whose message asks
// for no acknowledgement, returns false and changes nothing.
bool acknowledge_message(DmiRuntimeTracker& t, std::string_view id) {
  const auto removed = std::erase_if(
      t.messages, [&](const dmi::DmiMessage& m) { return m.ack_required && m.id == id; });
  if (removed == 0) return false;
  forget_id_unless_queued(t, std::string(id));
  refresh_awaiting(t);
  return true;
}

// Builds a fresh snapshot, then compares it with the tracker step by step, adding sounds and
// messages. Use the same tracker on each call, since it holds the previous state that the changes
// are measured against.
DmiSnapshot derive_dmi_runtime_events(DmiRuntimeTracker& tracker,
                                      const DashboardSnapshot& dashboard,
                                      const dmi::DmiMetadataSet* metadata) {
  BuildFacts facts;
  DmiSnapshot snapshot = build_dmi_snapshot(dashboard, metadata, &facts);
  const Raise raise{tracker, snapshot, snapshot.generated_at_ms};

  // Freshness.
  if (tracker.last_freshness != snapshot.freshness) {
    // Runs before signal_step, so an aspect seen after a lost connection is not compared with the
    // one from before it. The first call has no previous freshness and clears nothing.
    if (tracker.last_freshness && (snapshot.freshness == FreshnessState::Disconnected ||
                                   snapshot.freshness == FreshnessState::Unavailable)) {
      forget_signal(tracker);
    }
    tracker.last_freshness = snapshot.freshness;
  }
  supervision_step(tracker, raise, snapshot.supervision);

  // Motion direction.
  const double v = snapshot.speed.signed_kph.value_or(0.0);
  // The band of 2 km/h either way keeps small speeds from flipping the direction. A missing speed
  // counts as 0 and therefore as standing.
  const MotionDirection direction = v > 2.0    ? MotionDirection::Forward
                                    : v < -2.0 ? MotionDirection::Backward
                                               : MotionDirection::Standing;
  // Comes before signal_step, which reads the direction and its start time. A change drops the
  // passing watch directly, not through end_watch, so stopping or reversing does not sound as a
  // passed signal.
  if (direction != tracker.direction) {
    tracker.direction = direction;
    tracker.direction_since_ms = raise.now;
    tracker.pass_class.reset();
  }

  signal_step(tracker, raise, snapshot);
  limit_step(tracker, raise, facts.permitted_speed_kph);
  notch_step(tracker, raise, snapshot);
  wheel_slip_step(tracker, raise, dashboard);
  doors_step(tracker, raise, dashboard);
  // Copied after the steps so that this call's messages are included. The queue itself stays in
  // the tracker.
  snapshot.messages.assign(tracker.messages.begin(), tracker.messages.end());
  apply_route_monitor_memory(tracker.route_memory, snapshot.planning.route_monitor.items,
                             snapshot.generated_at_ms, snapshot.freshness, snapshot.speed);
  return snapshot;
}

}  // namespace engine::dmi
