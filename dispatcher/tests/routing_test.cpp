/*
 * Checks how the dispatcher routes an output: which key sender a target allows, when a native link
 * is used first, and how each button behaviour turns a value into key presses. Tests set a target,
 * dispatch actions and compare the recorded keys, the events and the held or scheduled state. Hold
 * keys and momentary taps act inside the call, while pulses run on the runtime and have to be
 * waited for. State carries over from one dispatch to the next, so the steps in a test depend on
 * their order. Changing the target or the map releases what is held.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "dispatcher/tests/fixture.hpp"
#include "testing/log_capture.hpp"

namespace dispatcher_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A native link that records its writes and fails for the names it is told.
class FakeLink final : public TscConnector {
 public:
  common::Result<void, std::string> write_control(std::string_view name, double value) override {
    return record(name, value);
  }
  common::Result<std::vector<tsc_client::TscController>, std::string> controller_list() override {
    // Listing has a switch of its own, so that it can fail while writes still succeed.
    if (fail_list) return common::unexpected(std::string("plug-in library not loaded"));
    return std::vector<tsc_client::TscController>{{0, "Regulator", 0.0f, 1.0f, 0.25f},
                                                  {1, "TrainBrakeControl", 0.0f, 1.0f, 0.0f}};
  }

  std::vector<std::pair<std::string, double>> writes;
  bool fail = false;
  bool fail_list = false;

 private:
  common::Result<void, std::string> record(std::string_view name, double value) {
    // The attempt is recorded before the failure is decided, so a refused write can still be seen
    // in the list.
    writes.emplace_back(std::string(name), value);
    if (fail) return common::unexpected(std::string("no such control"));
    return {};
  }
};

TEST_F(DispatcherTest, SelectKeySenderFollowsTheOutputTargetTable) {
  // The input-record sender is made by the dispatcher, so the test fetches it once to have
  // something to compare with. It shares the injector but has no target window, which is what
  // makes it send records instead of posting messages.
  const SharedKeySender send_input = [&] {
    d->set_output_target(OutputTarget::Tsw6SendInput);
    return d->select_key_sender("horn");
  }();
  ASSERT_TRUE(send_input);
  EXPECT_NE(send_input, primary);
  EXPECT_EQ(send_input->injector, fake);
  EXPECT_FALSE(send_input->target);

  struct Case {
    OutputTarget target;
    const char* id;
    SharedKeySender expected;
  };
  // A target with a prefix takes just ids that begin with it, underscore included and in lower
  // case: "run8", "dv" and "Simrail_horn" are refused. The two Tsw6 targets refuse ids that carry
  // another simulator's prefix. The map is not consulted, since "dv_horn" gets a sender without
  // being in it.
  const std::vector<Case> cases = {
      {OutputTarget::None, "horn", nullptr},
      {OutputTarget::None, "tsc_horn", nullptr},
      {OutputTarget::Tsw6PostMessage, "horn", primary},
      {OutputTarget::Tsw6PostMessage, "simrail_horn_low", nullptr},
      {OutputTarget::Tsw6PostMessage, "dv_horn", nullptr},
      {OutputTarget::Tsw6PostMessage, "running_train_horn", nullptr},
      {OutputTarget::Tsw6SendInput, "horn", send_input},
      {OutputTarget::Tsw6SendInput, "simrail_horn_low", nullptr},
      {OutputTarget::RunningTrain, "running_train_horn", primary},
      {OutputTarget::RunningTrain, "horn", nullptr},
      {OutputTarget::SimRail, "simrail_horn_low", primary},
      {OutputTarget::SimRail, "Simrail_horn", nullptr},
      {OutputTarget::DerailValley, "dv_horn", primary},
      {OutputTarget::DerailValley, "dv", nullptr},
      {OutputTarget::TscRailDriverDll, "tsc_sander_hold", primary},
      {OutputTarget::TscRailDriverDll, "horn", nullptr},
      {OutputTarget::Run8Udp, "run8_bell", primary},
      {OutputTarget::Run8Udp, "run8", nullptr},
      {OutputTarget::OpenRailsHttp, "open_rails_horn", primary},
      {OutputTarget::OpenRailsHttp, "horn", nullptr},
      {OutputTarget::CustomSendInput, "anything", primary},
  };
  for (const auto& c : cases) {
    d->set_output_target(c.target);
    // Pointers are compared, so this also shows that the input-record sender is the same object
    // each time and not a new one after every change of target.
    EXPECT_EQ(d->select_key_sender(c.id), c.expected)
        << output_target_name(c.target) << " " << c.id;
  }
}

TEST_F(DispatcherTest, OutputValueOfSplitOutputsIsTheAxisEnd) {
  auto increase = act("power_increase", 0.3);
  increase.canonical_control = "power";
  auto decrease = act("power_decrease", 0.7);
  decrease.canonical_control = "power";
  // The id ends in _increase, but "horn" is not the axis it belongs to, so the value passes
  // through unchanged.
  auto other_control = act("power_increase", 0.3);
  other_control.canonical_control = "horn";

  EXPECT_EQ(d->output_value(increase), 1.0);
  EXPECT_EQ(d->output_value(decrease), 0.0);
  EXPECT_EQ(d->output_value(other_control), 0.3);
  EXPECT_EQ(d->output_value(act("bell", 0.75)), 0.75);
  // Numbers are not limited to 0..1 here; any limit is applied later by whoever uses the value.
  // Text and null give 0, even text that looks like a number.
  EXPECT_EQ(d->output_value(act("bell", 2)), 2.0);
  EXPECT_EQ(d->output_value(act("bell", -1)), -1.0);
  EXPECT_EQ(d->output_value(act("bell", "1.0")), 0.0);
  EXPECT_EQ(d->output_value(act("bell", nullptr)), 0.0);
}

TEST_F(DispatcherTest, DispatchOutputTellsTheRoadItTookOrWhyItDropped) {
  struct Case {
    OutputTarget target;
    const char* id;
    DispatchRoute route;
  };
  // The last two cases fail for opposite reasons: "no_such_action" gets a sender but is missing
  // from the map, while "simrail_horn_low" is in the map but has no sender under this target.
  const Case cases[] = {
      {OutputTarget::None, "horn", DispatchRoute::NoKeySender},
      {OutputTarget::Tsw6PostMessage, "horn", DispatchRoute::Keyboard},
      {OutputTarget::Tsw6PostMessage, "no_such_action", DispatchRoute::NotInKeyboardMap},
      {OutputTarget::Tsw6PostMessage, "simrail_horn_low", DispatchRoute::NoKeySender},
  };
  for (const Case& c : cases) {
    d->set_output_target(c.target);
    EXPECT_EQ(d->dispatch_output(act(c.id, 1.0)), c.route) << c.id;
    EXPECT_EQ(dispatch_applied(c.route), c.route == DispatchRoute::Keyboard);
    // Lets the key go again, so that no case starts with a key left down by the one before.
    d->dispatch_output(act(c.id, 0.0));
  }
  EXPECT_EQ(dispatch_route_name(DispatchRoute::NotInKeyboardMap), "not_in_keyboard_map");
}

TEST_F(DispatcherTest, HoldKeyGoesDownOnFullAndUpOnZero) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  // The first 1.0 presses and the second finds the key already held. 0.5 neither presses nor
  // releases, the first 0.0 releases, and the last finds nothing to release. Only the press is
  // reported as an event.
  for (double v : {1.0, 1.0, 0.5, 0.0, 0.0}) d->dispatch_output(act("horn", v));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyH), up(KeyCode::KeyH)));
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"horn", 1.0}));

  fake->clear();
  // The press limit is 0.999 itself: 0.9989 stays below it, 0.999 reaches it.
  d->dispatch_output(act("horn", 0.9989));
  EXPECT_THAT(presses(), IsEmpty());
  d->dispatch_output(act("horn", 0.999));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyH)));
  EXPECT_TRUE(d->is_held("horn"));
  // A value that is no number counts as 0: it releases, and never presses.
  d->dispatch_output(act("horn", "on"));
  d->dispatch_output(act("horn", nullptr));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyH), up(KeyCode::KeyH)));
  EXPECT_FALSE(d->is_held("horn"));
}

TEST_F(DispatcherTest, MomentaryTapHoldsOnFullTapsInBetweenAndReleasesOnZero) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  auto momentary = [](double v) {
    auto a = act("bell", v);
    a.momentary = true;
    return a;
  };
  struct Step {
    double value;
    std::vector<Press> keys;
    bool event;
    bool held_after;
  };
  // A row starts from the state the row before left behind. 0.7 comes first while the key is held
  // and later while it is not: both times it taps, and it leaves the held flag as it was. That is
  // why the 0.0 after the first tap still sends a key up, although the tap has just sent one.
  const std::vector<Step> steps = {
      {1.0, {down(KeyCode::KeyB)}, true, true},
      {0.7, {down(KeyCode::KeyB), up(KeyCode::KeyB)}, true, true},
      {0.0, {up(KeyCode::KeyB)}, false, false},
      {0.0, {}, false, false},
      {0.3, {}, false, false},
      {0.7, {down(KeyCode::KeyB), up(KeyCode::KeyB)}, true, false},
  };
  for (const auto& step : steps) {
    // Clearing the record for each step keeps the expected keys to those of the step alone.
    fake->clear();
    d->dispatch_output(momentary(step.value));
    EXPECT_EQ(presses(), step.keys) << step.value;
    EXPECT_EQ(drain_events().size(), step.event ? 1u : 0u) << step.value;
    EXPECT_EQ(d->is_held("bell"), step.held_after) << step.value;
  }
}

TEST_F(DispatcherTest, PlainTapPulsesAboveHalfForTheConfiguredHold) {
  d->set_axis_pulse_hold_ms(10);
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  // The limit is exclusive: 0.5 does nothing, and the other three values each start a pulse, six
  // key messages in all.
  d->dispatch_output(act("bell", 0.5));
  d->dispatch_output(act("bell", 0.6));
  d->dispatch_output(act("bell", 1.0));
  d->dispatch_output(act("bell", 1.0));
  // Events are sent on dispatch, so they can be counted before the pulses have ended.
  EXPECT_EQ(drain_events().size(), 3u);
  ASSERT_TRUE(eventually([&] { return presses().size() == 6; }));
  // The pulses may overlap, which leaves the order of downs and ups open; just their number is
  // certain.
  std::size_t downs = 0;
  for (const auto& p : presses()) downs += p.up ? 0 : 1;
  EXPECT_EQ(downs, 3u);
  EXPECT_FALSE(d->is_held("bell"));
  // Plain taps are not entered in the schedule; an action with its own hold time is, as the next
  // test shows.
  EXPECT_FALSE(d->pulse_busy_until("bell"));
}

TEST_F(DispatcherTest, TimedPulsesOfOneOutputAreQueuedThirtyMillisecondsApart) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  auto pulse = [](std::uint32_t ms) {
    auto a = act("bell", 1.0);
    a.hold_ms = ms;
    return a;
  };
  // The fake clock stands still during the loop, so the three pulses line up behind one another:
  // 200 ms held plus a 30 ms gap gives 230, 460 and 690 ms.
  const MonoInstant t0 = clock->now_mono();
  for (int i = 0; i < 3; ++i) {
    d->dispatch_output(pulse(200));
    EXPECT_EQ(d->pulse_busy_until("bell"), t0 + std::chrono::milliseconds(230 * (i + 1)));
  }
  EXPECT_EQ(drain_events().size(), 3u);
  // Once the schedule lies in the past, the next pulse starts at once.
  clock->advance(std::chrono::seconds(5));
  d->dispatch_output(pulse(200));
  EXPECT_EQ(d->pulse_busy_until("bell"), clock->now_mono() + std::chrono::milliseconds(230));
  // Releasing drops the schedule too, so a later pulse does not wait for ones that were given up.
  d->release_outputs();
  EXPECT_FALSE(d->pulse_busy_until("bell"));
}

// Records when each key arrived, for the pulse schedule measured in real time.
class TimedInjector final : public platform::KeyInjector {
 public:
  bool post_key_message(platform::WindowHandle, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t) override {
    // Keys arrive from the runtime's threads while the test reads them, so the list is guarded.
    // The time is taken under the same lock, which keeps the entries in order of time.
    std::lock_guard lock(mutex);
    keys.push_back({std::chrono::steady_clock::now(), static_cast<std::uint16_t>(wparam),
                    message == platform::kKeyUpMessage});
    return true;
  }
  std::size_t send_input(std::span<const platform::KeyInput> records) override {
    // Claims that all records were sent but keeps none, as the test uses a sender that posts.
    return records.size();
  }
  std::uint32_t map_virtual_key_to_scan(std::uint16_t) override { return 0; }
  platform::KeyboardBackendInfo info() const override { return {"test", "test", "test"}; }

  struct Key {
    std::chrono::steady_clock::time_point at;
    std::uint16_t vk;
    bool up;
  };
  std::vector<Key> snapshot() const {
    std::lock_guard lock(mutex);
    return keys;
  }

 private:
  mutable std::mutex mutex;
  std::vector<Key> keys;
};

TEST_F(DispatcherTest, TimedPulsesRunOnTheirScheduleInRealTime) {
  auto timed = std::make_shared<TimedInjector>();
  // Created without a clock, unlike the fixture's dispatcher, because the fake one would not move
  // while the pulses wait.
  auto live = Dispatcher::create(*rt);
  live->with_key_senders(std::make_shared<const KeySender>(KeySender{timed, window}),
                         std::make_shared<const KeyboardActionMap>(test_map()));
  live->set_output_target(OutputTarget::Tsw6PostMessage);
  auto a = act("bell", 1.0);
  a.hold_ms = 20;
  // Taken before the first dispatch, so that it is not later than the moment from which the
  // schedule counts.
  const auto dispatched = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) live->dispatch_output(a);

  ASSERT_TRUE(eventually([&] { return timed->snapshot().size() == 6; }));
  // A loaded machine may start a pulse late, so only lower bounds hold, and they are taken
  // against the moment of dispatch, not against a key that may itself have come late. The
  // k-th press and the k-th release are compared: that holds whichever pulse ran late.
  std::vector<std::chrono::steady_clock::time_point> downs;
  std::vector<std::chrono::steady_clock::time_point> ups;
  for (const auto& key : timed->snapshot()) (key.up ? ups : downs).push_back(key.at);
  ASSERT_EQ(downs.size(), 3u);
  ASSERT_EQ(ups.size(), 3u);
  std::sort(downs.begin(), downs.end());
  std::sort(ups.begin(), ups.end());
  // Leaves a little room for timers that end early by a fraction of their step.
  const auto slack = std::chrono::milliseconds(3);
  for (std::size_t i = 0; i < 3; ++i) {
    // Held for the pulse's time, and each next one 30 ms after the release at the earliest.
    EXPECT_GE(ups[i] - downs[i], std::chrono::milliseconds(20) - slack);
    // One pulse takes 20 ms held and 30 ms gap, so the three presses are due no earlier than 0, 50
    // and 100 ms after the dispatch.
    EXPECT_GE(downs[i] - dispatched, std::chrono::milliseconds(50 * i) - slack);
  }
}

// An action with a hold time pulses a repeat key above 0.5 and leaves no held state. Without one,
// the same key goes down at 1 and up at 0 like a hold key, inside the call.
TEST_F(DispatcherTest, RepeatKeyPulsesWhenAskedAndIsHeldOtherwise) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  auto pulsed = [](double v) {
    auto a = act("sander", v);
    a.hold_ms = 10;
    return a;
  };
  d->dispatch_output(pulsed(0.5));
  d->dispatch_output(pulsed(0.0));
  EXPECT_THAT(drain_events(), IsEmpty());
  d->dispatch_output(pulsed(0.6));
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"sander", 0.6}));
  ASSERT_TRUE(eventually([&] { return presses().size() == 2; }));
  EXPECT_FALSE(d->is_held("sander"));

  fake->clear();
  d->dispatch_output(act("sander", 1.0));
  d->dispatch_output(act("sander", 0.0));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyX), up(KeyCode::KeyX)));
}

TEST_F(DispatcherTest, UnknownOutputIsDroppedWithOneWarningPerAction) {
  testing_support::LogCapture logs;
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  d->dispatch_output(act("no_such_control", 1.0));
  d->dispatch_output(act("no_such_control", 1.0));
  std::size_t warnings = 0;
  // Records are picked by message because setting the target writes a log entry of its own.
  for (const auto& r : logs.records()) {
    if (r.message == "keyboard action not found in map — dropped") {
      ++warnings;
      EXPECT_EQ(r.target, "dispatcher");
      EXPECT_EQ(r.field("action"), "no_such_control");
    }
  }
  // Repeats are not suppressed: two dispatches give two warnings.
  EXPECT_EQ(warnings, 2u);
  EXPECT_THAT(presses(), IsEmpty());
  EXPECT_THAT(drain_events(), IsEmpty());
}

TEST_F(DispatcherTest, AxisActionSetsAClampedTargetAndSendsNothing) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  d->dispatch_output(act("power", 0.3));
  auto state = d->axis_state("power");
  ASSERT_TRUE(state);
  // Dispatching just stores where the lever should go. The position stays at 0 and neither key nor
  // event is sent; the time stamp gives later stepping its starting point.
  EXPECT_FLOAT_EQ(state->target, 0.3f);
  EXPECT_EQ(state->position, 0.0f);
  EXPECT_EQ(state->last_step_at, clock->now_mono());

  // Out of range targets are held at the ends, so the pulses always come to rest.
  for (auto [in, out] : std::vector<std::pair<nlohmann::json, float>>{
           {1.2, 1.0f}, {-0.5, 0.0f}, {1e300, 1.0f}, {nullptr, 0.0f}, {0.75, 0.75f}}) {
    d->dispatch_output(act("power", in));
    EXPECT_EQ(d->axis_state("power")->target, out) << in;
  }
  EXPECT_THAT(presses(), IsEmpty());
  EXPECT_THAT(drain_events(), IsEmpty());
}

TEST_F(DispatcherTest, TscRoutingWritesNativelyOrFallsBackToKeys) {
  testing_support::LogCapture logs;
  auto link = std::make_shared<FakeLink>();
  d->set_tsc_connector(link);
  d->set_output_target(OutputTarget::TscRailDriverDll);

  // Keyboard output mode never writes natively.
  d->dispatch_output(act("tsc_horn", 1.0));
  EXPECT_TRUE(link->writes.empty());
  ASSERT_TRUE(eventually([&] { return presses().size() == 2; }));

  // A held split button of an axis steps the lever by keys.
  fake->clear();
  // Under Direct mode, momentary decides for a split button: the axis key is held down and the
  // link is not used.
  auto split = act("tsc_throttle_increase", 1.0);
  split.canonical_control = "tsc_throttle";
  split.output_mode = mapper::BindingOutputMode::Direct;
  split.momentary = true;
  d->dispatch_output(split);
  EXPECT_TRUE(link->writes.empty());
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyQ)));
  EXPECT_TRUE(d->is_held("tsc_throttle_increase"));
  // Drops the event of the key press, so the next check sees the native write alone.
  drain_events();

  // Without momentary the end value is written under the control's name.
  split.momentary = false;
  d->dispatch_output(split);
  // The written value is the end of the axis and the name is that of the axis, not of the button
  // that was pressed.
  EXPECT_THAT(link->writes, ElementsAre(std::pair<std::string, double>{"tsc_throttle", 1.0}));
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"tsc_throttle", 1.0}));

  // A failed write warns once, then the keyboard finds no sender for a non-tsc id.
  link->fail = true;
  fake->clear();
  // No canonical control is set, so the link is asked for "power_increase". After the failure the
  // keys are tried, but the id lacks the tsc_ prefix and gets no sender, so the output is dropped
  // without an event.
  auto power = act("power_increase", 1.0);
  power.output_mode = mapper::BindingOutputMode::Direct;
  d->dispatch_output(power);
  EXPECT_EQ(logs.count(logging::Level::Warn), 1u);
  EXPECT_TRUE(logs.contains("TSC native write failed; keyboard fallback"));
  EXPECT_THAT(presses(), IsEmpty());
  EXPECT_THAT(drain_events(), IsEmpty());

  // Without a connector there is nothing to log.
  d->set_tsc_connector(nullptr);
  d->dispatch_output(act("horn", 1.0));
  EXPECT_EQ(logs.count(logging::Level::Warn), 1u);
  EXPECT_THAT(presses(), IsEmpty());
}

TEST_F(DispatcherTest, Run8WritesEvenKeyboardActionsAndFallsBackToTheKey) {
  testing_support::LogCapture logs;
  auto link = std::make_shared<FakeLink>();
  d->set_run8_sender(link);
  d->set_output_target(OutputTarget::Run8Udp);

  // The output mode is left at its default. That would keep a TSC output on the keys, but here the
  // link is still used.
  auto bell = act("run8_bell", 1.0);
  bell.direct_control = "Bell";
  d->dispatch_output(bell);
  EXPECT_THAT(link->writes, ElementsAre(std::pair<std::string, double>{"Bell", 1.0}));
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"Bell", 1.0}));
  EXPECT_THAT(presses(), IsEmpty());

  link->fail = true;
  d->dispatch_output(bell);
  ASSERT_EQ(logs.records().size(), 2u);  // the target change, then the warning
  const auto warning = logs.records().back();
  EXPECT_EQ(warning.message, "Run 8 native write failed; keyboard fallback");
  EXPECT_EQ(warning.field("error"), "no such control");
  EXPECT_EQ(warning.field("action"), "run8_bell");
  // After the fallback the event carries the action's id. A native write reports the native name,
  // "Bell", instead.
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"run8_bell", 1.0}));

  // A blank native target names nothing: straight to the keys.
  link->writes.clear();
  bell.direct_control = "   ";
  d->dispatch_output(bell);
  // The link is not asked at all and still set to fail, so an attempt would have shown up in its
  // record.
  EXPECT_TRUE(link->writes.empty());
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"run8_bell", 1.0}));
}

TEST_F(DispatcherTest, ChangingTheTargetReleasesEverythingThroughTheOldSenders) {
  d->set_output_target(OutputTarget::Tsw6SendInput);
  d->dispatch_output(act("horn", 1.0));
  d->dispatch_output(act("power", 0.5));
  // Together the three outputs leave one of each kind of state behind: a held key, an axis target
  // and a scheduled pulse.
  auto timed = act("bell", 1.0);
  timed.hold_ms = 10;
  d->dispatch_output(timed);
  ASSERT_TRUE(d->pulse_busy_until("bell"));

  fake->clear();
  // The same target again still releases.
  d->set_output_target(OutputTarget::Tsw6SendInput);
  const auto released = presses();
  ASSERT_FALSE(released.empty());
  // Only the first key is compared, because the timed pulse runs on another thread and may add
  // keys of its own. The false at the end shows an input record, so the release went through the
  // sender that had pressed the key.
  EXPECT_EQ(released.front(), (Press{vk(KeyCode::KeyH), true, false}));
  EXPECT_FALSE(d->is_held("horn"));
  EXPECT_FALSE(d->axis_state("power"));
  EXPECT_FALSE(d->pulse_busy_until("bell"));
}

TEST_F(DispatcherTest, ANewMapReleasesHeldKeysAgainstTheOldOne) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  d->dispatch_output(act("horn", 1.0));
  KeyboardActionMap without_horn = test_map();
  without_horn.erase("horn");
  // The release has to come before the swap: the new map has no horn, so the key to let go could
  // not be found in it.
  d->set_keyboard_output_map(std::make_shared<const KeyboardActionMap>(without_horn));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyH), up(KeyCode::KeyH)));
  EXPECT_FALSE(d->is_held("horn"));
}

TEST_F(DispatcherTest, ReleasingSkipsHeldIdsThatTheMapNoLongerHas) {
  d->set_output_target(OutputTarget::Tsw6PostMessage);
  d->dispatch_output(act("horn", 1.0));
  KeyboardActionMap without_horn = test_map();
  without_horn.erase("horn");
  // Set-up replaces the map without releasing, which leaves the flag behind.
  d->with_key_senders(primary, std::make_shared<const KeyboardActionMap>(without_horn));
  fake->clear();
  // Without a map entry there is no key to send, but the held flag is cleared all the same, so it
  // does not linger.
  d->release_outputs();
  EXPECT_THAT(presses(), IsEmpty());
  EXPECT_FALSE(d->is_held("horn"));
}

// Records like the fake and calls a hook after each posted key, outside its own lock.
class HookedInjector final : public platform::KeyInjector {
 public:
  bool post_key_message(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) override {
    const bool ok = fake.post_key_message(window, message, wparam, lparam);
    // Called after the fake has returned, so the hook may start another thread that posts through
    // the same injector without blocking on the fake.
    if (hook) hook(static_cast<std::uint16_t>(wparam), message == platform::kKeyUpMessage);
    return ok;
  }
  std::size_t send_input(std::span<const platform::KeyInput> records) override {
    return fake.send_input(records);
  }
  std::uint32_t map_virtual_key_to_scan(std::uint16_t vk) override {
    return fake.map_virtual_key_to_scan(vk);
  }
  platform::KeyboardBackendInfo info() const override { return fake.info(); }

  platform::fake::FakeKeyInjector fake;
  std::function<void(std::uint16_t, bool)> hook;
};

// Guards against losing a key that is pressed in the middle of a release pass. If the pass wiped
// the whole map at its end, the new key would stay down with no flag left to release it by.
TEST_F(DispatcherTest, AKeyPressedWhileHeldKeysAreReleasedStaysKnownAsHeld) {
  // Many held keys, so the release pass goes through several shards of the held-key map.
  KeyboardActionMap map;
  const KeyCode codes[] = {KeyCode::KeyA, KeyCode::KeyB, KeyCode::KeyC, KeyCode::KeyD,
                           KeyCode::KeyE, KeyCode::KeyF, KeyCode::KeyG, KeyCode::KeyH,
                           KeyCode::KeyI, KeyCode::KeyJ, KeyCode::KeyK, KeyCode::KeyL,
                           KeyCode::KeyM, KeyCode::KeyN, KeyCode::KeyO, KeyCode::KeyP};
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    map.emplace("k" + std::to_string(i), key(codes[i], KeyboardButtonBehavior::Hold));
  }
  map.emplace("late", key(KeyCode::KeyZ, KeyboardButtonBehavior::Hold));
  auto injector = std::make_shared<HookedInjector>();
  auto live = Dispatcher::create(*rt, clock);
  live->with_key_senders(std::make_shared<const KeySender>(KeySender{injector, window}),
                         std::make_shared<const KeyboardActionMap>(map));
  live->set_output_target(OutputTarget::Tsw6PostMessage);
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    live->dispatch_output(act("k" + std::to_string(i), 1.0));
  }

  // At the last key up of the pass another thread presses "late". Waiting for it is bounded:
  // when it shares the shard that is being released, it can only go on once the pass has.
  std::size_t ups = 0;
  std::thread presser;
  injector->hook = [&](std::uint16_t, bool key_up) {
    // Key downs return before the counter is touched, so the press made by the other thread
    // neither changes it nor starts a second thread.
    if (!key_up || ++ups != std::size(codes)) return;
    // Shared with the thread, because the bounded wait may give up before the thread has set it.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    presser = std::thread([&live, done] {
      live->dispatch_output(act("late", 1.0));
      done->set_value();
    });
    (void)finished.wait_for(std::chrono::milliseconds(200));
  };
  live->release_held_keys();
  // Joined before the hook is removed, as the thread may still be calling it.
  presser.join();
  injector->hook = nullptr;

  // Whichever came first, letting "late" go leaves its key up.
  live->dispatch_output(act("late", 0.0));
  std::vector<bool> late_ups;
  for (const auto& m : injector->fake.posted()) {
    if (m.wparam == vk(KeyCode::KeyZ)) late_ups.push_back(m.message == platform::kKeyUpMessage);
  }
  // There must be one down and one up. If the flag had been lost, the 0.0 above would send nothing
  // and the list would hold the down alone.
  EXPECT_EQ(late_ups, (std::vector<bool>{false, true}));
  EXPECT_FALSE(live->is_held("late"));
}

// Without a connector the dispatcher gives an error of its own; with one, the connector's error
// text comes through unchanged.
TEST_F(DispatcherTest, TscControlsNeedAConnector) {
  auto list = d->tsc_controls();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "TSC RailDriver connector is not active");

  auto link = std::make_shared<FakeLink>();
  d->set_tsc_connector(link);
  auto listed = d->tsc_controls();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].name, "TrainBrakeControl");
  EXPECT_EQ((*listed)[0].current, 0.25f);
  link->fail_list = true;
  EXPECT_EQ(d->tsc_controls().error().message(), "plug-in library not loaded");
}

TEST_F(DispatcherTest, EventsBeforeSubscribingAreLost) {
  auto fresh = make_dispatcher();
  fresh->set_output_target(OutputTarget::Tsw6PostMessage);
  fresh->dispatch_output(act("horn", 1.0));
  auto receiver = fresh->subscribe();
  fresh->dispatch_output(act("horn", 0.0));
  // The release in between sends no event, so this second press is the single one the receiver
  // gets. The first press was reported before the receiver existed and is not delivered late.
  fresh->dispatch_output(act("horn", 1.0));
  ASSERT_TRUE(receiver.try_recv());
  EXPECT_FALSE(receiver.try_recv());
}

// A new dispatcher starts at 75 ms. Values outside the range are moved to the nearer end and not
// refused, so 0 gives 10 and 1000 gives 250.
TEST_F(DispatcherTest, AxisPulseHoldIsClampedToTenToTwoHundredFifty) {
  EXPECT_EQ(Dispatcher::create(*rt)->axis_pulse_hold_ms(), 75u);
  const std::map<std::uint32_t, std::uint32_t> cases = {
      {0, 10}, {10, 10}, {11, 11}, {250, 250}, {1000, 250}};
  for (auto [in, out] : cases) {
    d->set_axis_pulse_hold_ms(in);
    EXPECT_EQ(d->axis_pulse_hold_ms(), out) << in;
  }
}

}  // namespace
}  // namespace dispatcher_test
