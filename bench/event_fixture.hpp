// What the benchmarks of the input event road share: a device id of the real length, its
// calibration, and an input rule engine with one rule installed on another control.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

#include "calibration/calibration.hpp"
#include "input_events/input_event.hpp"
#include "mapper/input_rule_engine.hpp"

namespace bench_support {

// "sdl:" and a 32-digit GUID, longer than any short-string buffer, so that a copy per event
// would show as an allocation.
inline const std::string kDevice = "sdl:030000005e0400008e02000014010000";

// Axis 0 of kDevice calibrated over 0..65535.
inline std::shared_ptr<calibration::CalibrationStore> calibrations() {
  auto store = std::make_shared<calibration::CalibrationStore>("/nonexistent");
  calibration::DeviceCalibration device;
  device.guid = kDevice;
  device.axes["0"] =
      calibration::AxisCalibration{0.0f, 65535.0f, 32767.0f, false, 0.0f, true, false};
  store->replace_all({device});
  return store;
}

// One rule on button 7 of kDevice, tapping a virtual button; false when it is refused.
inline bool install_other_rule(mapper::InputRuleEngine& rules) {
  const nlohmann::json rule = {
      {"id", "r"},
      {"name", "r"},
      {"source", {{"device", kDevice}, {"button", 7}}},
      {"trigger", {{"type", "button_pressed"}}},
      {"output", {{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}}}};
  const nlohmann::json input = {{"id", "vb"}, {"name", "vb"}, {"type", "button"}};
  return static_cast<bool>(mapper::InputRuleEngine::create(rules, {input}, {rule}).status);
}

// The events of one device as its channel brings them: a button pressed and released in turn,
// or an axis sweeping its raw range by `step`, calibrated. Each event shares the device's text,
// as the input threads make it once per open device.
class EventSource {
 public:
  EventSource(std::shared_ptr<calibration::CalibrationStore> store, bool button, float step)
      : store_(std::move(store)), button_(button), step_(step) {}

  mapper::MapperEvent next() {
    if (button_) {
      pressed_ = !pressed_;
      return mapper::event::Button{device_, 0, pressed_};
    }
    raw_ = raw_ >= 65535.0f ? 0.0f : raw_ + step_;
    const float value = store_->normalise(device_, 0, raw_);
    return mapper::event::Axis{device_, 0, value};
  }

  // The same sequence as the channel holds it: the axis value raw.
  input_events::InputEvent next_input() {
    if (button_) {
      pressed_ = !pressed_;
      return input_events::Button{device_, 0, pressed_};
    }
    raw_ = raw_ >= 65535.0f ? 0.0f : raw_ + step_;
    return input_events::Axis{device_, 0, raw_};
  }

 private:
  std::shared_ptr<calibration::CalibrationStore> store_;
  bool button_;
  float step_;
  common::SharedText device_{kDevice};
  float raw_ = 0.0f;
  bool pressed_ = false;
};

}  // namespace bench_support
