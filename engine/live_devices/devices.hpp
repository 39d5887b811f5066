// The live state of the connected controllers that the engine handle shares: the last value of
// every axis, button and hat seen, and how often each button was pressed. The input tick loop
// writes them; the device monitor and learn mode read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher/direct_input.hpp"
#include "dispatcher/direct_writer.hpp"
#include "input_events/input_event.hpp"

namespace engine::live_devices {

// One control of one device.
struct ControlKey {
  std::string device;
  std::uint16_t index = 0;
};
struct ControlKeyView {
  std::string_view device;
  std::uint16_t index = 0;
};

// Orders by device, then index; finds entries by a view without building a key.
struct ControlKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const int c = std::string_view(a.device).compare(std::string_view(b.device));
    return c < 0 || (c == 0 && a.index < b.index);
  }
};

template <class V>
using ControlMap = std::map<ControlKey, V, ControlKeyLess>;

// Raw values, as the input threads sent them.
struct AxisMonitorMap {
  ControlMap<float> values;
};
struct ButtonMonitorMap {
  ControlMap<bool> pressed;
};
struct PressCountMap {
  ControlMap<std::uint64_t> counts;
};
struct HatMonitorMap {
  ControlMap<input_events::HatDirection> directions;
};

// The accumulators of rate-controlled bindings, behind the handle's asynchronous mutex.
struct VirtualAccumulators {
  dispatcher::VirtualAccumulatorMap entries;
};

// The connected devices by id, with the name each reported.
struct DeviceInfoMap {
  std::map<std::string, std::string> names;
};

// Texts and lists by name, kept beside the learn state.
struct InterfaceMap {
  std::map<std::string, std::vector<std::string>> entries;
};

// How many views stream the device monitor; it streams while the count is above 0. The tick
// loop does not look at it between its passes, so switching it on wakes the loop. A view may
// name its owner (the desktop page, a companion client), so that an owner that goes away gives
// back every count it took and the stream does not run on for nobody.
class StreamingCounter {
 public:
  // One more view streams.
  void add() {
    if (count_.fetch_add(1) != 0) return;
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
  }
  void add(std::string_view owner) {
    {
      std::lock_guard lock(mutex_);
      auto it = owners_.find(owner);
      if (it == owners_.end()) it = owners_.emplace(std::string(owner), 0).first;
      ++it->second;
    }
    add();
  }
  // One view fewer; the count never goes below 0.
  void remove() {
    auto n = count_.load();
    while (n > 0 && !count_.compare_exchange_weak(n, n - 1)) {
    }
  }
  // One view of the owner fewer; an owner with none left takes nothing from the others.
  void remove(std::string_view owner) {
    {
      std::lock_guard lock(mutex_);
      auto it = owners_.find(owner);
      if (it == owners_.end()) return;
      if (--it->second == 0) owners_.erase(it);
    }
    remove();
  }
  // The owner is gone with all its views.
  void release(std::string_view owner) {
    std::uint64_t held = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = owners_.find(owner);
      if (it == owners_.end()) return;
      held = it->second;
      owners_.erase(it);
    }
    for (; held > 0; --held) remove();
  }
  std::uint64_t load() const { return count_.load(); }
  // `wake` runs, on the thread that switches streaming on, each time the count leaves 0.
  void on_start(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::mutex mutex_;
  std::function<void()> wake_;
  std::map<std::string, std::uint64_t, std::less<>> owners_;
};

}  // namespace engine::live_devices
