/*
 * Turns one stored DMI snapshot into the event-stream texts that companion streams send, and into
 * signatures that show when the planning or the context has changed. The build functions make JSON
 * payloads, compact() writes them as text, and sse_frame() or slim_frame() wraps that text as an
 * event. DmiFrameSet builds each result on first request and stores it under its mutex, so later
 * streams reuse the same text. Sound intents can differ between streams, so the main frame is also
 * kept as two halves with a gap for them.
 */
#include "companion/dmi_frames.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "codec/write.hpp"
#include "companion/records.hpp"
#include "engine/core/phone_text.hpp"

namespace companion {

using nlohmann::json;
namespace dmi = engine::dmi;

namespace {

// Bytes that are not valid UTF-8 are written as the replacement character; the default handler
// would throw and lose the whole frame.
constexpr auto kReplaceInvalid = json::error_handler_t::replace;

json stripped(json value) {
  strip_volatile_keys(value);
  return value;
}

template <class T>
json stripped_value(const T& record) {
  return stripped(codec::to_json_value(record));
}

// JSON has no form for NaN or infinity, so both become null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Every frame's text, with the user's paths marked as a phone reads them.
std::string compact(const json& value) {
  // The dump has no line breaks between members and escapes those inside strings, as a frame has a
  // single data line. A failure becomes empty text, which the frame builders take as no frame.
  try {
    return engine::core::json_text_for_phone(value.dump(-1, ' ', false, kReplaceInvalid));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void strip_volatile_keys(json& value) {
  if (value.is_array()) {
    for (auto& element : value) strip_volatile_keys(element);
  } else if (value.is_object()) {
    // The keys are erased before the members are walked, because erasing during the walk would
    // invalidate its iterator.
    for (const char* key : {"endpoint", "observed_at_ms", "age_ms", "formula"}) value.erase(key);
    for (auto& [key, member] : value.items()) {
      (void)key;
      strip_volatile_keys(member);
    }
  }
}

void trim_planning_lists(dmi::DmiPlanning& planning) {
  auto& items = planning.route_monitor.items;
  // The negated comparison also drops NaN, which "less than" would keep: -1000 stays, -1000.5 and
  // NaN go.
  std::erase_if(items, [](const dmi::RouteMonitorItem& item) {
    return !(item.distance_end_m >= kPlanningBehindLimitM);
  });
  std::erase_if(planning.track_profile, [](const dmi::TrackProfilePoint& point) {
    // The raw distance is preferred. A point with neither distance counts as 0 and therefore
    // stays.
    const double d =
        point.raw_distance ? *point.raw_distance : point.distance_m.value.value_or(0.0);
    return !(d >= kPlanningBehindLimitM);
  });
  // The cap comes after the removal, so entries far behind the train do not use up places. The
  // lists keep their order, and the entries beyond the first 320 are cut.
  if (items.size() > kPlanningListCap) items.resize(kPlanningListCap);
  if (planning.track_profile.size() > kPlanningListCap) {
    planning.track_profile.resize(kPlanningListCap);
  }
}

// Distances of single entries are left out, so movement alone does not change the result. The list
// sizes are those of the planning passed in: with a trimmed one, a track point that falls behind
// the limit lowers its count and changes the signature.
std::string planning_shape_signature(const dmi::DmiPlanning& planning) {
  std::vector<std::string> shape;
  shape.reserve(planning.route_monitor.items.size());
  // The kinds are read from the JSON form, whose array has the same order as the items, so index i
  // means the same item in both.
  const json types = codec::to_json_value(planning.route_monitor.items);
  for (std::size_t i = 0; i < planning.route_monitor.items.size(); ++i) {
    const auto& item = planning.route_monitor.items[i];
    // The reference keeps the temporary value alive. A missing type, or one that is not text,
    // leaves just "id:".
    const auto& t = types[i].contains("type") ? types[i]["type"] : json();
    shape.push_back(item.id + ":" + (t.is_string() ? t.get<std::string>() : std::string()));
  }
  // Sorting makes the signature independent of the order in which the items are listed.
  std::sort(shape.begin(), shape.end());
  json scales = json::array();
  for (double d : planning.distance_scale_options_m) scales.push_back(number(d));
  json rm_scales = json::array();
  for (double d : planning.route_monitor.distance_scale_options_m) rm_scales.push_back(number(d));
  json sig = {
      {"distance_scale_options_m", std::move(scales)},
      {"route_monitor_distance_scale_options_m", std::move(rm_scales)},
      {"route_monitor_revision", planning.route_monitor.revision},
      {"route_monitor_shape", shape},
      {"speed_restrictions", planning.speed_restrictions.size()},
      {"signals", planning.signals.size()},
      {"markers", planning.markers.size()},
      {"stations", planning.stations.size()},
      {"track_profile", planning.track_profile.size()},
  };
  return compact(sig);
}

namespace {

json context_identity(const DmiSnapshot& snapshot) {
  json identity = codec::to_json_value(snapshot.identity);
  // The position is removed so that movement alone does not count as a change of context.
  if (identity.is_object()) identity.erase("geolocation");
  strip_volatile_keys(identity);
  return identity;
}

// The weather as a phone sees it: what it found and its state, without the poller's times, the
// last position asked for and the progress of a transition, which change on every poll.
json context_weather(const DmiSnapshot& snapshot) {
  json weather = codec::to_json_value(snapshot.weather);
  strip_volatile_keys(weather);
  if (weather.is_object()) {
    for (const char* key :
         {"last_attempt_at", "next_retry_at", "last_poll_at", "last_lat", "last_lon",
          "transition_started_at", "transition_ends_at", "transition_progress"}) {
      weather.erase(key);
    }
  }
  return weather;
}

}  // namespace

std::string dmi_context_signature(const DmiSnapshot& snapshot) {
  json sig = {{"identity", context_identity(snapshot)},
              {"facts", stripped_value(snapshot.facts)},
              {"weather", context_weather(snapshot)}};
  // Identity, facts and weather form the first part of the text; the diagnostics items are
  // appended to it one by one.
  std::string text = compact(sig);
  // Diagnostics: each item's fields but its age and observation time.
  json diagnostics = codec::to_json_value(snapshot.diagnostics);
  if (diagnostics.is_object()) {
    for (auto& [key, member] : diagnostics.items()) {
      (void)key;
      // Objects inside array members are what counts here; members of other kinds add nothing to
      // the signature.
      if (!member.is_array()) continue;
      for (auto& item : member) {
        if (!item.is_object()) continue;
        item.erase("age_ms");
        item.erase("observed_at_ms");
        text += '|';
        text += compact(item);
      }
    }
  }
  return text;
}

// Builds the part that a stream gets most compactly. Some members are copied whole and others lose
// their volatile keys, so a new member needs a decision between to_json_value and stripped_value.
// Its name matters too: DmiFrameSet::slim() splits this object by key order around
// "sound_intents".
json build_companion_dmi_payload(const DmiSnapshot& s) {
  json out = json::object();
  out["sequence"] = s.sequence;
  out["generated_at_ms"] = s.generated_at_ms;
  out["connection"] = codec::to_json_value(connection_for_companion(s.connection));
  out["freshness"] = codec::to_json_value(s.freshness);
  out["speed"] = stripped_value(s.speed);
  out["supervision"] = codec::to_json_value(s.supervision);
  out["speed_meter"] = stripped_value(s.speed_meter);
  out["limits"] = stripped_value(s.limits);
  out["braking"] = stripped_value(s.braking);
  out["motion"] = stripped_value(s.motion);
  out["controls"] = stripped_value(s.controls);
  out["messages"] = stripped_value(s.messages);
  out["sound_intents"] = codec::to_json_value(s.sound_intents);
  out["runtime"] = codec::to_json_value(s.runtime);
  return out;
}

// Carries the values that change with movement. What is missing here, such as a route monitor
// item's type or the distance scales, has to be covered by planning_shape_signature(), or a stream
// would not learn of its change.
json build_dmi_planning_payload(const DmiSnapshot& s, const dmi::DmiPlanning& p) {
  json out = json::object();
  out["sequence"] = s.sequence;
  out["generated_at_ms"] = s.generated_at_ms;
  out["gradient_percent"] = stripped_value(p.gradient_percent);
  json restrictions = json::array();
  for (const auto& r : p.speed_restrictions) {
    restrictions.push_back(
        {{"kph", stripped_value(r.kph)}, {"distance_m", stripped_value(r.distance_m)}});
  }
  out["speed_restrictions"] = std::move(restrictions);
  json signals = json::array();
  for (const auto& sg : p.signals) {
    signals.push_back(
        {{"aspect", stripped_value(sg.aspect)}, {"distance_m", stripped_value(sg.distance_m)}});
  }
  out["signals"] = std::move(signals);
  json markers = json::array();
  for (const auto& m : p.markers) {
    markers.push_back({{"distance_m", stripped_value(m.distance_m)},
                       {"platform_length_m", stripped_value(m.platform_length_m)}});
  }
  out["markers"] = std::move(markers);
  json stations = json::array();
  for (const auto& st : p.stations) {
    stations.push_back({{"distance_m", stripped_value(st.distance_m)},
                        {"platform_length_m", stripped_value(st.platform_length_m)}});
  }
  out["stations"] = std::move(stations);
  json profile = json::array();
  for (const auto& t : p.track_profile) {
    // An unknown tunnel state is written as null, which keeps it apart from false.
    profile.push_back({{"distance_m", stripped_value(t.distance_m)},
                       {"height_m", stripped_value(t.height_m)},
                       {"tunnel", t.tunnel ? json(*t.tunnel) : json(nullptr)}});
  }
  out["track_profile"] = std::move(profile);
  json items = json::array();
  for (const auto& item : p.route_monitor.items) {
    items.push_back({{"id", item.id},
                     {"distance_start_m", number(item.distance_start_m)},
                     {"distance_end_m", number(item.distance_end_m)}});
  }
  out["route_monitor"] = {{"revision", p.route_monitor.revision},
                          {"origin_distance_m", number(p.route_monitor.origin_distance_m)},
                          {"generated_at_ms", p.route_monitor.generated_at_ms},
                          {"items", std::move(items)}};
  return out;
}

// If the planning cannot be converted, the payload still carries the time and sequence, with null
// in place of the planning.
json build_dmi_planning_full(const DmiSnapshot& s, const dmi::DmiPlanning& trimmed) {
  json planning;
  try {
    planning = stripped(dmi::planning_to_value(trimmed));
  } catch (const std::exception&) {
    planning = nullptr;
  }
  return {{"generated_at_ms", s.generated_at_ms},
          {"planning", std::move(planning)},
          {"sequence", s.sequence}};
}

json build_dmi_context_payload(const DmiSnapshot& s) {
  json out = json::object();
  out["sequence"] = s.sequence;
  out["generated_at_ms"] = s.generated_at_ms;
  // The identity keeps its position here, although the signature leaves it out: a context frame
  // carries the current position, but a new position does not by itself alter the signature.
  out["identity"] = stripped_value(s.identity);
  out["facts"] = stripped_value(s.facts);
  // The same helper serves the signature, so the weather keys that are sent and those that are
  // compared stay the same.
  out["weather"] = context_weather(s);
  out["diagnostics"] = stripped_value(s.diagnostics);
  return out;
}

}  // namespace companion

namespace companion {

namespace {

// The frame of the payload that `build` makes; empty when it cannot be made or written.
template <class Build>
std::string sse_frame(std::string_view name, Build build) {
  // The payload is built inside the try block, so an exception from the builder gives an empty
  // frame just as a failed dump does.
  std::string text;
  try {
    text = compact(build());
  } catch (const std::exception&) {
    return {};
  }
  if (text.empty()) return {};
  std::string frame;
  // The 16 bytes are "event: " (7), the line break with "data: " (7) and the two closing line
  // breaks (2).
  frame.reserve(name.size() + text.size() + 16);
  frame += "event: ";
  frame += name;
  frame += "\ndata: ";
  frame += text;
  frame += "\n\n";
  return frame;
}

constexpr std::string_view kSlimHead = "event: companion_dmi_delta\ndata: ";
constexpr std::string_view kSoundsKey = "sound_intents";

// Expects `before` to end in a comma and `after` to start with one, as slim() prepares them. The
// result reads {"braking":...,"sound_intents":[...],"speed":...}, the same key order as a plain
// dump of the payload.
std::string slim_frame(const std::string& before, const std::string& sounds,
                       const std::string& after) {
  std::string frame;
  frame.reserve(kSlimHead.size() + before.size() + sounds.size() + after.size() + 20);
  frame += kSlimHead;
  frame += before;
  frame += '"';
  frame += kSoundsKey;
  frame += "\":";
  frame += sounds;
  frame += after;
  frame += "\n\n";
  return frame;
}

}  // namespace

DmiFrameSet::DmiFrameSet(std::shared_ptr<const DmiSnapshot> snapshot)
    : snapshot_(std::move(snapshot)) {}

// The caller holds mu_. A failed build is stored as empty text too, so it is not tried again for
// each stream.
const DmiFrameSet::Slim& DmiFrameSet::slim() const {
  if (slim_) return *slim_;
  Slim built;
  // The payload's members are written in key order, so the sound intents sit between the
  // members before their key and those after it.
  json payload;
  try {
    payload = build_companion_dmi_payload(*snapshot_);
  } catch (const std::exception&) {
    return slim_.emplace(std::move(built));
  }
  json before = json::object();
  json after = json::object();
  // The object is a sorted map, so comparing keys splits it cleanly: "sequence" goes before the
  // sounds and "speed" after them. The sounds member matches neither branch and stays in the
  // payload for the line that writes it below.
  for (auto& [key, member] : payload.get_ref<json::object_t&>()) {
    if (key < kSoundsKey) {
      before[key] = std::move(member);
    } else if (key > kSoundsKey) {
      after[key] = std::move(member);
    }
  }
  std::string head = compact(before);
  std::string tail = compact(after);
  const std::string sounds = compact(payload[std::string(kSoundsKey)]);
  // An empty object is written as "{}", two characters, so more than two means that a half has at
  // least one member. Without one, the added comma would leave broken JSON.
  if (head.size() > 2 && tail.size() > 2 && !sounds.empty()) {
    // The closing brace of the first half and the opening brace of the second become commas:
    // {"a":1} turns into {"a":1, and {"z":2} into ,"z":2}.
    head.back() = ',';
    tail.front() = ',';
    built.frame = slim_frame(head, sounds, tail);
    built.before = std::move(head);
    built.after = std::move(tail);
  }
  return slim_.emplace(std::move(built));
}

// The caller holds mu_. The planning is copied before trimming because the snapshot is const and
// shared with others.
const dmi::DmiPlanning& DmiFrameSet::trimmed() const {
  if (!trimmed_) {
    trimmed_.emplace(snapshot_->planning);
    trim_planning_lists(*trimmed_);
  }
  return *trimmed_;
}

// The reference stays good after the lock is gone, because the stored text is not replaced once
// built. It lives as long as this set.
const std::string& DmiFrameSet::dmi_frame() const {
  std::lock_guard lock(mu_);
  return slim().frame;
}

// Just the intents are written anew; the two halves come from the stored parts. The text is
// returned by value because it belongs to one stream and is not stored.
std::string DmiFrameSet::dmi_frame_with_sounds(const std::vector<dmi::SoundIntent>& intents) const {
  std::lock_guard lock(mu_);
  const Slim& parts = slim();
  if (parts.frame.empty()) return {};
  const std::string sounds = compact(codec::to_json_value(intents));
  if (sounds.empty()) return {};
  return slim_frame(parts.before, sounds, parts.after);
}

const std::string& DmiFrameSet::planning_signature() const {
  // The mutex is not recursive. Public methods lock it and then use slim() and trimmed(), which do
  // not; calling one public method from another would deadlock.
  std::lock_guard lock(mu_);
  if (!planning_signature_) planning_signature_ = planning_shape_signature(trimmed());
  return *planning_signature_;
}

const std::string& DmiFrameSet::planning_delta_frame() const {
  std::lock_guard lock(mu_);
  if (!planning_delta_) {
    // The build runs under the lock, so a second stream that asks meanwhile waits and then gets
    // the stored text. An empty frame is stored as well.
    planning_delta_ = sse_frame("companion_dmi_planning_delta",
                                [&] { return build_dmi_planning_payload(*snapshot_, trimmed()); });
  }
  return *planning_delta_;
}

const std::string& DmiFrameSet::planning_full_frame() const {
  std::lock_guard lock(mu_);
  if (!planning_full_) {
    planning_full_ = sse_frame("companion_dmi_planning_full",
                               [&] { return build_dmi_planning_full(*snapshot_, trimmed()); });
  }
  return *planning_full_;
}

const std::string& DmiFrameSet::context_signature() const {
  std::lock_guard lock(mu_);
  // The signature and the context frame are stored apart, so comparing signatures does not cost
  // the building of a frame.
  if (!context_signature_) context_signature_ = dmi_context_signature(*snapshot_);
  return *context_signature_;
}

const std::string& DmiFrameSet::context_frame() const {
  std::lock_guard lock(mu_);
  if (!context_frame_) {
    context_frame_ = sse_frame("companion_dmi_context_delta",
                               [&] { return build_dmi_context_payload(*snapshot_); });
  }
  return *context_frame_;
}

}  // namespace companion
