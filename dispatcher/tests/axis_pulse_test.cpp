#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatcher/tests/fixture.hpp"

namespace dispatcher_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Axis pulses on the fake clock: each tick moves the clock and the key pulses' sleeps together,
// so every key down and key up lands at a known instant.
class AxisPulseTest : public DispatcherTest {
 protected:
  AxisPulseTest() {
    d = make_dispatcher(sleeper);
    events = d->subscribe();
    d->set_axis_pulse_hold_ms(10);
    d->set_output_target(OutputTarget::Tsw6PostMessage);
  }
  ~AxisPulseTest() override {
    // Pulses still holding their key end before the runtime goes.
    sleeper->advance(1s);
    EXPECT_TRUE(eventually([&] { return settled(); }));
  }

  void use_axis(AxisAction a, bool with_keys = true) {
    KeyboardActionMap m = test_map();
    if (with_keys) {
      m.insert_or_assign(a.increase_output, a.increase);
      m.insert_or_assign(a.decrease_output, a.decrease);
    } else {
      m.erase(a.increase_output);
      m.erase(a.decrease_output);
    }
    m.insert_or_assign("lever", std::move(a));
    d->set_keyboard_output_map(std::make_shared<const KeyboardActionMap>(std::move(m)));
  }

  // Every pulse reported so far has pressed its key, and each whose key is still down waits
  // out its hold on the sleeper: the clock may move on.
  bool settled() const {
    const auto p = presses();
    const auto downs = static_cast<std::size_t>(
        std::count_if(p.begin(), p.end(), [](const Press& k) { return !k.up; }));
    return downs == pulses && sleeper->pending().size() == downs - (p.size() - downs);
  }

  // One 16 ms tick of the fake clock and one pass of the axis task; gives what was pulsed.
  std::vector<DispatcherEvent> tick() {
    sleeper->advance(kAxisPulsePeriod);
    d->axis_pulse_step();
    auto out = drain_events();
    pulses += out.size();
    EXPECT_TRUE(eventually([&] { return settled(); })) << "pulses " << pulses;
    return out;
  }

  // Ticks for `duration`; gives the outputs pulsed, in order.
  std::vector<std::string> run_for(std::chrono::milliseconds duration) {
    std::vector<std::string> pulsed;
    for (auto t = 0ms; t < duration; t += kAxisPulsePeriod) {
      for (auto& e : tick()) pulsed.push_back(e.output.str());
    }
    return pulsed;
  }

  float position(const char* id = "power") { return d->axis_state(id).value().position; }

  std::shared_ptr<runtime::ManualSleeper> sleeper = std::make_shared<runtime::ManualSleeper>(clock);
  std::size_t pulses = 0;
};

TEST_F(AxisPulseTest, FirstPulseComesOneIntervalAfterTheRecordWasMade) {
  d->dispatch_output(act("power", 1.0));
  EXPECT_THAT(run_for(112ms), IsEmpty());
  // 128 ms: the first tick at or after 125 ms.
  EXPECT_THAT(tick(), ElementsAre(DispatcherEvent{"power_increase", 1.0}));
  EXPECT_FLOAT_EQ(position(), 0.1f);
  EXPECT_EQ(d->axis_state("power")->last_step_at, clock->now_mono());
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA)));
  // Held for 10 ms, so released by the next tick; then a pulse every eighth tick.
  EXPECT_THAT(tick(), IsEmpty());
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA), up(KeyCode::KeyA)));
  EXPECT_THAT(run_for(96ms), IsEmpty());
  EXPECT_THAT(run_for(16ms), ElementsAre("power_increase"));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA), up(KeyCode::KeyA), down(KeyCode::KeyA)));
}

TEST_F(AxisPulseTest, TheKeyIsHeldForTheConfiguredTime) {
  d->set_axis_pulse_hold_ms(40);
  d->dispatch_output(act("power", 1.0));
  EXPECT_THAT(run_for(128ms), ElementsAre("power_increase"));
  EXPECT_THAT(run_for(32ms), IsEmpty());  // 32 ms after the key down: still held
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA)));
  EXPECT_THAT(tick(), IsEmpty());  // 48 ms
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA), up(KeyCode::KeyA)));
}

TEST_F(AxisPulseTest, ADifferenceOfExactlyTheDeadZoneIsLeftAlone) {
  d->dispatch_output(act("power", 0.05));
  EXPECT_THAT(run_for(1s), IsEmpty());
  d->dispatch_output(act("power", 0.0501));
  EXPECT_THAT(run_for(1s), ElementsAre("power_increase"));
}

TEST_F(AxisPulseTest, FullTravelTakesTenPulsesAndComesToRest) {
  d->dispatch_output(act("power", 1.0));
  EXPECT_EQ(run_for(3s), std::vector<std::string>(10, "power_increase"));
  EXPECT_EQ(position(), 1.0f);
  EXPECT_THAT(run_for(2s), IsEmpty());
  std::vector<Press> keys;
  for (int i = 0; i < 10; ++i) keys.insert(keys.end(), {down(KeyCode::KeyA), up(KeyCode::KeyA)});
  EXPECT_EQ(presses(), keys);
}

TEST_F(AxisPulseTest, AnOutOfRangeTargetStopsPressingAtTheEnd) {
  d->dispatch_output(act("power", 1.5));
  EXPECT_EQ(run_for(3s).size(), 10u);
  EXPECT_THAT(run_for(3s), IsEmpty());
  d->dispatch_output(act("power", -2.0));
  EXPECT_EQ(run_for(3s), std::vector<std::string>(10, "power_decrease"));
  EXPECT_THAT(run_for(3s), IsEmpty());
}

TEST_F(AxisPulseTest, ATargetThatCrossesThePositionReversesAtTheNextPulse) {
  d->dispatch_output(act("power", 1.0));
  EXPECT_EQ(run_for(400ms).size(), 3u);
  d->dispatch_output(act("power", 0.0));
  const auto pulsed = run_for(1s);
  ASSERT_FALSE(pulsed.empty());
  for (const auto& p : pulsed) EXPECT_EQ(p, "power_decrease");
}

TEST_F(AxisPulseTest, AStepLargerThanTheDifferenceOvershootsAndComesBack) {
  use_axis(axis("lever", KeyCode::KeyJ, KeyCode::KeyK, 0.3f, 0.05f));
  d->dispatch_output(act("lever", 0.5));
  const auto pulsed = run_for(400ms);
  EXPECT_THAT(pulsed, ElementsAre("lever_increase", "lever_increase", "lever_decrease"));
  EXPECT_FLOAT_EQ(position("lever"), 0.3f);
}

TEST_F(AxisPulseTest, ARateOfZeroPulsesEveryTenSeconds) {
  use_axis(axis("lever", KeyCode::KeyJ, KeyCode::KeyK, 0.1f, 0.05f, 0.0f));
  d->dispatch_output(act("lever", 1.0));
  EXPECT_THAT(run_for(9984ms), IsEmpty());
  EXPECT_THAT(run_for(16ms), ElementsAre("lever_increase"));
  EXPECT_THAT(run_for(9984ms), IsEmpty());
}

TEST_F(AxisPulseTest, AnIncreaseOutputWithoutKeyStillMovesTheEstimate) {
  use_axis(axis("lever", KeyCode::KeyJ, KeyCode::KeyK), false);
  d->dispatch_output(act("lever", 0.3));
  EXPECT_THAT(run_for(1s), IsEmpty());
  EXPECT_FLOAT_EQ(position("lever"), 0.3f);
  EXPECT_THAT(presses(), IsEmpty());
}

TEST_F(AxisPulseTest, WithoutASenderForTheKeyTheEstimateStays) {
  // Under a Train Sim World target the SimRail key has no sender.
  KeyboardActionMap m = test_map();
  std::get<AxisAction>(m.at("power")).increase_output = "simrail_horn_low";
  d->set_keyboard_output_map(std::make_shared<const KeyboardActionMap>(std::move(m)));
  d->dispatch_output(act("power", 1.0));
  EXPECT_THAT(run_for(1s), IsEmpty());
  EXPECT_EQ(position(), 0.0f);
  EXPECT_THAT(presses(), IsEmpty());
}

TEST_F(AxisPulseTest, ReleasingDuringAPulseLetsItFinishAndStopsTheAxis) {
  d->set_axis_pulse_hold_ms(100);
  d->dispatch_output(act("power", 1.0));
  EXPECT_THAT(run_for(128ms), ElementsAre("power_increase"));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA)));
  d->release_outputs();
  EXPECT_FALSE(d->axis_state("power"));
  EXPECT_THAT(run_for(96ms), IsEmpty());
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA)));
  EXPECT_THAT(run_for(1s), IsEmpty());
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA), up(KeyCode::KeyA)));
}

// The axis pulse task itself, on the runtime's timers in real time.
class AxisTaskTest : public DispatcherTest {
 protected:
  std::shared_ptr<Dispatcher> live_dispatcher(std::shared_ptr<const common::Clock> on = nullptr) {
    auto live = Dispatcher::create(*rt, std::move(on));
    live->with_key_senders(primary, std::make_shared<const KeyboardActionMap>(test_map()));
    live->set_axis_pulse_hold_ms(10);
    live->set_output_target(OutputTarget::Tsw6PostMessage);
    Dispatcher::spawn_axis_pulse_task(live);
    return live;
  }

  std::size_t presses_of(KeyCode code) const {
    const auto p = presses();
    return static_cast<std::size_t>(
        std::count_if(p.begin(), p.end(), [&](const Press& k) { return k.vk == vk(code); }));
  }
};

TEST_F(AxisTaskTest, TheAxisTaskPulsesInRealTime) {
  auto live = live_dispatcher();
  live->dispatch_output(act("power", 1.0));
  ASSERT_TRUE(eventually([&] { return presses().size() >= 4; }));
  for (const auto& p : presses()) EXPECT_EQ(p.vk, vk(KeyCode::KeyA));
  EXPECT_GT(live->axis_state("power")->position, 0.0f);
}

// The system's clock, counting how often it is read: each pass of the axis task reads it.
class CountingClock final : public common::Clock {
 public:
  std::int64_t now_ms() const override { return common::SystemClock::instance().now_ms(); }
  MonoInstant now_mono() const override {
    ++reads;
    return std::chrono::steady_clock::now();
  }
  mutable std::atomic<int> reads{0};
};

TEST_F(AxisTaskTest, TheAxisTaskSleepsWhileNoAxisNeedsAPulse) {
  auto clock_reads = std::make_shared<CountingClock>();
  auto live = live_dispatcher(clock_reads);
  // Parked until a new target; a bell tapped meanwhile (which reads no clock) goes by without
  // a single pass of the task.
  auto parks = [&] {
    if (!eventually([&] { return live->axis_pulse_task_asleep(); })) return false;
    const int reads = clock_reads->reads.load();
    const std::size_t bells = presses_of(KeyCode::KeyB);
    live->dispatch_output(act("bell", 1.0));
    if (!eventually([&] { return presses_of(KeyCode::KeyB) == bells + 2; })) return false;
    return clock_reads->reads.load() == reads && live->axis_pulse_task_asleep();
  };
  ASSERT_TRUE(parks()) << "no axis, no passes";

  // One step away: one pulse, then the axis is at rest and the task sleeps again.
  live->dispatch_output(act("power", 0.1));
  ASSERT_TRUE(eventually([&] { return presses_of(KeyCode::KeyA) == 2; }));
  EXPECT_FLOAT_EQ(live->axis_state("power")->position, 0.1f);
  ASSERT_TRUE(parks());
  EXPECT_EQ(presses_of(KeyCode::KeyA), 2u);

  // A new target wakes it.
  live->dispatch_output(act("power", 0.0));
  ASSERT_TRUE(eventually([&] { return presses_of(KeyCode::KeyD) == 2; }));
  EXPECT_FLOAT_EQ(live->axis_state("power")->position, 0.0f);
}

}  // namespace
}  // namespace dispatcher_test
