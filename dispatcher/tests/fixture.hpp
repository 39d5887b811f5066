// A dispatcher on a small runtime with a fake clock, a recording key injector behind a key
// sender that posts to a tracked window, and a small action map of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "dispatcher/dispatcher.hpp"
#include "input_keyboard/key_codes.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "testing/eventually.hpp"

namespace dispatcher_test {

using namespace dispatcher;
using input_keyboard::KeyboardButtonBehavior;
using input_keyboard::KeyChord;
using input_keyboard::KeyCode;
using input_keyboard::action_map::AxisAction;
using input_keyboard::action_map::KeyAction;

inline constexpr platform::WindowHandle kGameWindow = 0x42;

inline KeyAction key(KeyCode code, KeyboardButtonBehavior behavior) {
  return KeyAction{KeyChord{{}, code}, std::nullopt, 8.0f, behavior};
}

// The ids of the two ends are made by suffix: "power" gives "power_increase" and "power_decrease".
// test_map() also enters these as keys of their own, so an end can be dispatched directly.
inline AxisAction axis(std::string id, KeyCode up, KeyCode down, float step = 0.1f,
                       float deadzone = 0.05f, float rate = 8.0f) {
  AxisAction a{id + "_increase",
               id + "_decrease",
               key(up, KeyboardButtonBehavior::Repeat),
               key(down, KeyboardButtonBehavior::Repeat),
               step,
               deadzone};
  a.increase.repeat_rate_hz = rate;
  return a;
}

// Every id the tests route, with the behaviour the catalog gives such outputs.
inline KeyboardActionMap test_map() {
  // Horn, bell and sander cover the three button behaviours. Unrelated outputs use different keys,
  // so a recorded key tells which output was pressed; an axis shares its two keys with its split
  // entries on purpose. The prefixes, such as tsc_ and run8_, decide which output targets accept
  // an id.
  KeyboardActionMap m;
  m.emplace("horn", key(KeyCode::KeyH, KeyboardButtonBehavior::Hold));
  m.emplace("bell", key(KeyCode::KeyB, KeyboardButtonBehavior::Tap));
  m.emplace("sander", key(KeyCode::KeyX, KeyboardButtonBehavior::Repeat));
  m.emplace("power", axis("power", KeyCode::KeyA, KeyCode::KeyD));
  m.emplace("power_increase", key(KeyCode::KeyA, KeyboardButtonBehavior::Repeat));
  m.emplace("power_decrease", key(KeyCode::KeyD, KeyboardButtonBehavior::Repeat));
  m.emplace("tsc_horn", key(KeyCode::KeyT, KeyboardButtonBehavior::Tap));
  m.emplace("tsc_throttle", axis("tsc_throttle", KeyCode::KeyQ, KeyCode::KeyW));
  m.emplace("tsc_throttle_increase", key(KeyCode::KeyQ, KeyboardButtonBehavior::Repeat));
  m.emplace("tsc_throttle_decrease", key(KeyCode::KeyW, KeyboardButtonBehavior::Repeat));
  m.emplace("run8_bell", key(KeyCode::KeyR, KeyboardButtonBehavior::Tap));
  m.emplace("open_rails_horn", key(KeyCode::KeyO, KeyboardButtonBehavior::Hold));
  m.emplace("simrail_horn_low", key(KeyCode::KeyS, KeyboardButtonBehavior::Tap));
  return m;
}

inline std::uint16_t vk(KeyCode code) { return input_keyboard::virtual_key_code(code); }

// Equality covers all three fields, so a key that arrives by the wrong way, posted or sent, fails
// a comparison even when the key itself is right.
struct Press {
  std::uint16_t vk = 0;
  bool up = false;
  bool posted = false;  // a window message rather than an input record
  friend bool operator==(const Press&, const Press&) = default;
};
// Both helpers describe posted keys. A test of the input-record way has to spell out a Press with
// posted set to false.
inline Press down(KeyCode c) { return {vk(c), false, true}; }
inline Press up(KeyCode c) { return {vk(c), true, true}; }

// The other fields keep their defaults, so a test sets just those it is about. The value is JSON
// so that strings and null can be passed as well as numbers.
inline mapper::OutputAction act(std::string id, nlohmann::json value) {
  mapper::OutputAction a;
  a.action_id = std::move(id);
  a.value = std::move(value);
  return a;
}

using testing_support::eventually;

// The members are initialised in the order they are declared, and each builds on those before it:
// the dispatcher needs the runtime, clock, window and sender, and the receiver needs the
// dispatcher. Keep that order when adding members. The runtime is destroyed last.
class DispatcherTest : public ::testing::Test {
 protected:
  // Key pulses wait on `sleeper` (real time when null).
  std::shared_ptr<Dispatcher> make_dispatcher(std::shared_ptr<runtime::Sleeper> sleeper = nullptr) {
    // The window has to be known before a key is posted. Dispatchers made here share the window,
    // clock and sender, so their keys end up in the same record.
    window->exchange(kGameWindow);
    auto out = Dispatcher::create(*rt, clock, std::move(sleeper));
    out->with_key_senders(primary, std::make_shared<const KeyboardActionMap>(test_map()));
    return out;
  }

  // Every key that reached the injector, in order.
  std::vector<Press> presses() const {
    std::vector<Press> out;
    for (const auto& call : fake->calls()) {
      if (const auto* m = std::get_if<platform::fake::PostedMessage>(&call)) {
        out.push_back(
            {static_cast<std::uint16_t>(m->wparam), m->message == platform::kKeyUpMessage, true});
      } else if (const auto* s = std::get_if<platform::fake::SentInput>(&call)) {
        // One call may carry several records; they are listed one by one in their order.
        for (const auto& r : s->records) out.push_back({r.vk, r.key_up, false});
      }
    }
    return out;
  }

  // Takes what is queued now without waiting, so the next call sees just later events. Where a
  // write finishes on another thread, wrap the call in eventually().
  std::vector<DispatcherEvent> drain_events() {
    std::vector<DispatcherEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
  std::shared_ptr<platform::fake::FakeKeyInjector> fake =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<input_keyboard::sender::TrackedWindow> window =
      std::make_shared<input_keyboard::sender::TrackedWindow>();
  // This sender has a target window and therefore posts messages. Tests also compare it by pointer
  // to tell which sender was chosen.
  SharedKeySender primary = std::make_shared<const KeySender>(KeySender{fake, window});
  std::shared_ptr<Dispatcher> d = make_dispatcher();
  // Subscribed before the test body runs, because events sent earlier are not delivered.
  runtime::broadcast::Receiver<DispatcherEvent> events = d->subscribe();
};

}  // namespace dispatcher_test
