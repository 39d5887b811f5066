#include "engine/live_devices/learn_sessions.hpp"

#include "profiles/enum_index.hpp"

namespace engine::live_devices {

namespace detected {

const codec::Record<Axis>& codec_describe(const Axis*) {
  static const auto r =
      codec::Record<Axis>("Axis").field("device", &Axis::device).field("index", &Axis::index);
  return r;
}

const codec::Record<Button>& codec_describe(const Button*) {
  static const auto r = codec::Record<Button>("Button")
                            .field("device", &Button::device)
                            .field("index", &Button::index);
  return r;
}

const codec::Record<Hat>& codec_describe(const Hat*) {
  static const auto r =
      codec::Record<Hat>("Hat")
          .field("device", &Hat::device)
          .field("index", &Hat::index)
          .field_with("direction", &Hat::direction, codec::required,
                      profiles::read_by_name_or_index<profiles::HatDirection>,
                      [](codec::Sink& s, const profiles::HatDirection& d) { codec::encode(s, d); });
  return r;
}

const codec::Tagged<DetectedInput>& codec_describe(const DetectedInput*) {
  static const auto t = codec::Tagged<DetectedInput>("DetectedInput", "kind")
                            .variant<Axis>("axis", "Axis")
                            .variant<Button>("button", "Button")
                            .variant<Hat>("hat", "Hat");
  return t;
}

}  // namespace detected

}  // namespace engine::live_devices
