// Learn mode's records: the input that a learn session found, the inputs it has seen so far,
// and the table of open sessions that the engine handle keeps behind one asynchronous mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "common/clock.hpp"
#include "engine/live_devices/devices.hpp"
#include "profiles/binding_source.hpp"

namespace engine::live_devices {

// One physical control as learn mode saw it, tagged by "kind".
namespace detected {
struct Axis {
  std::string device;
  std::uint16_t index = 0;
  friend bool operator==(const Axis&, const Axis&) = default;
};
struct Button {
  std::string device;
  std::uint16_t index = 0;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Hat {
  std::string device;
  std::uint16_t index = 0;
  profiles::HatDirection direction = profiles::HatDirection::N;
  friend bool operator==(const Hat&, const Hat&) = default;
};
const codec::Record<Axis>& codec_describe(const Axis*);
const codec::Record<Button>& codec_describe(const Button*);
const codec::Record<Hat>& codec_describe(const Hat*);
}  // namespace detected

using DetectedInput = std::variant<detected::Axis, detected::Button, detected::Hat>;
namespace detected {
// {"kind": "axis" | "button" | "hat", "device", "index"}, "direction" last for a hat. Declared
// beside the variants, where the codec finds it.
const codec::Tagged<DetectedInput>& codec_describe(const DetectedInput*);
}  // namespace detected

struct LearnCandidate {
  DetectedInput input;
  bool held = false;           // a button held now; never for an axis
  std::optional<float> value;  // an axis's raw value when last seen displaced
};
// {"input", "held"}, "value" only when there is one.
const codec::Record<LearnCandidate>& codec_describe(const LearnCandidate*);

// The chosen input: plain, or a target operated while a modifier button was held.
struct LearnCommit {
  DetectedInput input;  // plain: the input; modified: the target
  std::optional<DetectedInput> modifier;
};

// The written form of a learn poll's answer, tagged by "status"; a commit is tagged by "kind".
// Learn mode's command writes its poll in this form.
namespace learn_form {
using Candidate = LearnCandidate;
struct Plain {
  DetectedInput input;
};
struct Modified {
  DetectedInput modifier;
  DetectedInput target;
};
using Commit = std::variant<Plain, Modified>;
struct Listening {
  std::vector<Candidate> candidates;
};
struct Committed {
  Commit commit;
};
struct Expired {};
using Poll = std::variant<Listening, Committed, Expired>;
const codec::Record<Plain>& codec_describe(const Plain*);
const codec::Record<Modified>& codec_describe(const Modified*);
const codec::Tagged<Commit>& codec_describe(const Commit*);
const codec::Record<Listening>& codec_describe(const Listening*);
const codec::Record<Committed>& codec_describe(const Committed*);
const codec::Tagged<Poll>& codec_describe(const Poll*);
}  // namespace learn_form

struct LearnSession {
  std::vector<LearnCandidate> candidates;  // in order of first detection, one per input
  common::MonoInstant started_at{};
  std::optional<common::MonoInstant> last_motion_at;
  live_devices::AxisMonitorMap baseline_axes;
  live_devices::ButtonMonitorMap baseline_buttons;
  live_devices::PressCountMap baseline_press_counts;
  live_devices::HatMonitorMap baseline_hats;
  std::set<live_devices::ControlKey, live_devices::ControlKeyLess> held_buttons;
  std::uint32_t window_ms = 0;
  bool button_activity = false;
  bool finished = false;
};

// The open sessions by id, and the ids of those that ended (they answer "expired"), both
// bounded: an unpolled session lives until the table needs its place.
struct LearnSessions {
  static constexpr std::size_t kMaxOpen = 32;
  static constexpr std::size_t kMaxEnded = 256;
  std::map<std::string, LearnSession> open;
  std::deque<std::string> ended;  // oldest first
};

}  // namespace engine::live_devices
