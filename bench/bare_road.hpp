// The floor of the event road benchmarks: the same steps as the engine's road, each done in the
// plainest way in one synchronous call. Plain hash maps find the binding of an input and the
// rules that listen to it, a std::mutex stands wherever the engine takes a lock, and the same
// calibration store, curve table, keyboard action map, direct input map and key sender do the
// work itself. What a benchmark reports beside it, as a ratio, is what the engine's machinery
// (tasks, asynchronous locks, routing) costs on top of that work.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "calibration/calibration.hpp"
#include "common/shared_text.hpp"
#include "dispatcher/direct_input.hpp"
#include "engine/live_devices/devices.hpp"
#include "input_events/input_event.hpp"
#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "mapper/curve.hpp"

namespace bench_support {

// One binding as the floor keeps it: a momentary button, or an axis with a direct_absolute
// curve, for a key or lever of the action map or for a direct target.
struct BareBinding {
  std::uint32_t id = 1;
  common::SharedText action;
  std::shared_ptr<const mapper::CurveTable> table;  // axis bindings only
  std::optional<std::string> direct_target;         // direct output when set
};

class BareRoad {
 public:
  // Which steps of the road the floor takes besides the look-ups from event to output.
  struct Steps {
    bool channel = false;       // the event taken from a queue
    bool device_state = false;  // the monitor maps updated
    bool announce = false;      // the action copied into a ring of announcements
    bool rules = false;         // the rules of the input looked up, and the rule timers ticked
    bool report = false;        // each key down copied into a ring of reports
  };

  BareRoad(Steps steps, std::shared_ptr<calibration::CalibrationStore> calibrations,
           std::shared_ptr<const input_keyboard::action_map::KeyboardActionMap> keys,
           input_keyboard::sender::KeySender sender)
      : steps_(steps),
        calibrations_(std::move(calibrations)),
        keys_(std::move(keys)),
        sender_(std::move(sender)) {}

  void bind(const std::string& device, std::uint16_t index, BareBinding binding) {
    bindings_[device][index] = std::move(binding);
  }
  void set_direct_targets(dispatcher::DirectInputMap map) { direct_ = std::move(map); }
  void add_rule(const std::string& device, std::uint16_t button) {
    rules_[device].push_back(button);
  }

  void push(input_events::InputEvent event) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(event));
  }
  // Takes every queued event through the road.
  void drain() {
    for (;;) {
      input_events::InputEvent event;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) return;
        event = std::move(queue_.front());
        queue_.pop_front();
      }
      process(event);
    }
  }
  // The road of one event.
  void process(const input_events::InputEvent& event) {
    if (steps_.device_state) record(event);
    if (const auto* button = std::get_if<input_events::Button>(&event)) {
      if (steps_.rules) rule_look_up(button->device, button->index);
      const BareBinding* b = find(button->device, button->index);
      if (b) output(*b, button->device, button->pressed ? 1.0 : 0.0);
    } else if (const auto* axis = std::get_if<input_events::Axis>(&event)) {
      const float v = calibrations_->normalise(axis->device, axis->index, axis->value);
      if (steps_.rules) rule_look_up(axis->device, axis->index);
      const BareBinding* b = find(axis->device, axis->index);
      if (!b) return;
      // direct_absolute: a direct output takes -1..1 to 0..1 first; then the curve table.
      float x = v;
      if (b->direct_target) x = (std::fmin(1.0f, std::fmax(-1.0f, x)) + 1.0f) * 0.5f;
      x = std::fmin(1.0f, std::fmax(0.0f, x));
      const float y = b->table ? mapper::curve_lookup(*b->table, x) : x;
      // The duplicate filter of the mapper.
      if (last_sent_ && std::fabs(*last_sent_ - y) < 0.01f) return;
      last_sent_ = y;
      output(*b, axis->device, y);
    }
  }

  std::size_t keys_down() const { return keys_down_; }
  std::optional<float> direct_value() const {
    std::lock_guard lock(direct_mutex_);
    return direct_value_;
  }

 private:
  struct Announcement {
    std::uint32_t binding_id = 0;
    common::SharedText source;
    common::SharedText action;
    double value = 0.0;
  };

  const BareBinding* find(std::string_view device, std::uint16_t index) const {
    auto d = bindings_.find(device);
    if (d == bindings_.end()) return nullptr;
    auto b = d->second.find(index);
    return b == d->second.end() ? nullptr : &b->second;
  }

  // The rules of the input, and a tick of the rule timers; each reads the clock, as the
  // engine's calls of the rule engine do.
  void rule_look_up(std::string_view device, std::uint16_t index) {
    std::lock_guard lock(rules_mutex_);
    if (std::chrono::steady_clock::now() < rule_due_) ++rule_hits_;
    if (auto it = rules_.find(device); it != rules_.end()) {
      for (std::uint16_t button : it->second) rule_hits_ += button == index ? 1 : 0;
    }
    if (std::chrono::steady_clock::now() < rule_due_) ++rule_hits_;
  }

  void record(const input_events::InputEvent& event) {
    std::lock_guard lock(state_mutex_);
    if (const auto* button = std::get_if<input_events::Button>(&event)) {
      bool& pressed = entry(buttons_.pressed, button->device, button->index);
      if (button->pressed && !pressed) ++entry(counts_.counts, button->device, button->index);
      pressed = button->pressed;
    } else if (const auto* axis = std::get_if<input_events::Axis>(&event)) {
      entry(axes_.values, axis->device, axis->index) = axis->value;
    }
  }

  template <class V>
  static V& entry(engine::live_devices::ControlMap<V>& map, std::string_view device,
                  std::uint16_t index) {
    auto it = map.find(engine::live_devices::ControlKeyView{device, index});
    if (it == map.end())
      it = map.emplace(engine::live_devices::ControlKey{std::string(device), index}, V{}).first;
    return it->second;
  }

  void output(const BareBinding& b, const common::SharedText& source, double value) {
    if (steps_.announce) {
      std::lock_guard lock(announce_mutex_);
      Announcement& a = announcements_[next_announcement_++ % announcements_.size()];
      a.binding_id = b.id;
      a.source = source;
      a.action = b.action;
      a.value = value;
    }
    if (b.direct_target) {
      auto it = direct_.find(*b.direct_target);
      if (it == direct_.end() || it->second.empty()) return;
      const auto& node = it->second.front();
      const float v = std::fmin(1.0f, std::fmax(0.0f, static_cast<float>(value)));
      std::lock_guard lock(direct_mutex_);
      direct_value_ =
          node.minimum_input_value + v * (node.maximum_input_value - node.minimum_input_value);
      return;
    }
    auto entry = keys_->find(b.action.view());
    if (entry == keys_->end()) return;
    if (std::holds_alternative<input_keyboard::action_map::AxisAction>(entry->second)) {
      std::lock_guard lock(axis_mutex_);
      auto it = axis_targets_.find(b.action.view());
      if (it == axis_targets_.end()) it = axis_targets_.emplace(b.action.str(), 0.0f).first;
      it->second = static_cast<float>(std::fmin(1.0, std::fmax(0.0, value)));
      return;
    }
    const auto& chord = std::get<input_keyboard::action_map::KeyAction>(entry->second).chord;
    std::lock_guard lock(held_mutex_);
    auto held = held_.find(b.action.view());
    if (held == held_.end()) held = held_.emplace(b.action.str(), false).first;
    if (value >= 0.999 && !held->second) {
      input_keyboard::sender::send_input_key_down(sender_, chord);
      held->second = true;
      ++keys_down_;
      if (steps_.report) {
        std::lock_guard report_lock(report_mutex_);
        auto& r = reports_[next_report_++ % reports_.size()];
        r.first = b.action;
        r.second = value;
      }
    } else if (value <= 0.0 && held->second) {
      input_keyboard::sender::send_input_key_up(sender_, chord);
      held->second = false;
    }
  }

  using TextMapHash = common::TextHash;
  Steps steps_;
  std::shared_ptr<calibration::CalibrationStore> calibrations_;
  std::shared_ptr<const input_keyboard::action_map::KeyboardActionMap> keys_;
  input_keyboard::sender::KeySender sender_;
  std::unordered_map<std::string, std::unordered_map<std::uint16_t, BareBinding>, TextMapHash,
                     std::equal_to<>>
      bindings_;
  dispatcher::DirectInputMap direct_;
  std::optional<float> last_sent_;

  std::mutex queue_mutex_;
  std::deque<input_events::InputEvent> queue_;
  std::mutex state_mutex_;
  engine::live_devices::AxisMonitorMap axes_;
  engine::live_devices::ButtonMonitorMap buttons_;
  engine::live_devices::PressCountMap counts_;
  std::mutex rules_mutex_;
  std::unordered_map<std::string, std::vector<std::uint16_t>, TextMapHash, std::equal_to<>> rules_;
  std::size_t rule_hits_ = 0;
  std::chrono::steady_clock::time_point rule_due_{};
  std::mutex announce_mutex_;
  std::array<Announcement, 256> announcements_;
  std::size_t next_announcement_ = 0;
  std::mutex held_mutex_;
  std::unordered_map<std::string, bool, TextMapHash, std::equal_to<>> held_;
  std::mutex axis_mutex_;
  std::unordered_map<std::string, float, TextMapHash, std::equal_to<>> axis_targets_;
  std::mutex report_mutex_;
  std::array<std::pair<common::SharedText, double>, 256> reports_;
  std::size_t next_report_ = 0;
  mutable std::mutex direct_mutex_;
  std::optional<float> direct_value_;
  std::size_t keys_down_ = 0;
};

}  // namespace bench_support
