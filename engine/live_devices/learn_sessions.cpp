/*
 * Tells the codec how learn mode's records look in written form: the field names, the tag that
 * tells variants apart, and which fields may be missing. The descriptions nest, from the poll
 * through its candidates or commit down to a single axis, button or hat. Each function uses its
 * pointer parameter just to select the overload, and hands out a function-local static that is
 * built once, on the first call, and lives until the program ends.
 */
#include "engine/live_devices/learn_sessions.hpp"

#include "profiles/enum_index.hpp"

namespace engine::live_devices {

namespace detected {

const codec::Record<Axis>& codec_describe(const Axis*) {
  static const auto r = codec::Record<Axis>("Axis")
                            .declared_as("DetectedAxis")
                            .field("device", &Axis::device)
                            .field("index", &Axis::index);
  return r;
}

const codec::Record<Button>& codec_describe(const Button*) {
  static const auto r = codec::Record<Button>("Button")
                            .declared_as("DetectedButton")
                            .field("device", &Button::device)
                            .field("index", &Button::index);
  return r;
}

const codec::Record<Hat>& codec_describe(const Hat*) {
  // The direction has a reader of its own that takes a name or an index, while writing goes
  // through the ordinary encoder. The field is required, so a hat without a direction is refused.
  static const auto r =
      codec::Record<Hat>("Hat")
          .declared_as("DetectedHat")
          .field("device", &Hat::device)
          .field("index", &Hat::index)
          .field_with("direction", &Hat::direction, codec::required,
                      profiles::read_by_name_or_index<profiles::HatDirection>,
                      [](codec::Sink& s, const profiles::HatDirection& d) { codec::encode(s, d); });
  return r;
}

const codec::Tagged<DetectedInput>& codec_describe(const DetectedInput*) {
  // The tag sits beside the fields of the variant: an axis is {"kind": "axis", "device":
  // "sdl:desk", "index": 2}.
  static const auto t = codec::Tagged<DetectedInput>("DetectedInput", "kind")
                            .variant<Axis>("axis", "Axis")
                            .variant<Button>("button", "Button")
                            .variant<Hat>("hat", "Hat");
  return t;
}

}  // namespace detected

const codec::Record<LearnCandidate>& codec_describe(const LearnCandidate*) {
  using T = LearnCandidate;
  // Only the value may be missing. held is a plain field, so an axis carries it too, as false.
  static const auto r = codec::Record<T>("LearnCandidate")
                            .field("input", &T::input)
                            .field("held", &T::held)
                            .field("value", &T::value, codec::optional);
  return r;
}

namespace learn_form {

const codec::Record<Plain>& codec_describe(const Plain*) {
  static const auto r = codec::Record<Plain>("LearnPlainCommit").field("input", &Plain::input);
  return r;
}
const codec::Record<Modified>& codec_describe(const Modified*) {
  static const auto r = codec::Record<Modified>("LearnModifiedCommit")
                            .field("modifier", &Modified::modifier)
                            .field("target", &Modified::target);
  return r;
}
const codec::Tagged<Commit>& codec_describe(const Commit*) {
  // This "kind" is separate from the one inside each input: a modified commit has "kind":
  // "modified", and its modifier and target each bring their own.
  static const auto t = codec::Tagged<Commit>("LearnCommit", "kind")
                            .variant<Plain>("plain", "Plain")
                            .variant<Modified>("modified", "Modified");
  return t;
}
const codec::Record<Listening>& codec_describe(const Listening*) {
  static const auto r =
      codec::Record<Listening>("LearnListening").field("candidates", &Listening::candidates);
  return r;
}
const codec::Record<Committed>& codec_describe(const Committed*) {
  static const auto r =
      codec::Record<Committed>("LearnCommitted").field("commit", &Committed::commit);
  return r;
}
const codec::Tagged<Poll>& codec_describe(const Poll*) {
  // A finished session reads {"status": "committed", "commit": {"kind": "plain", "input": {...}}}.
  // Expired has no fields, so its status is the whole answer.
  static const auto t = codec::Tagged<Poll>("LearnPoll", "status")
                            .variant<Listening>("listening", "Listening")
                            .variant<Committed>("committed", "Committed")
                            .variant<Expired>("expired", "Expired");
  return t;
}

}  // namespace learn_form

}  // namespace engine::live_devices
