#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatcher/tests/fixture.hpp"

namespace dispatcher_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AxisPulseTest : public DispatcherTest {
 protected:
  AxisPulseTest() {
    d->set_axis_pulse_hold_ms(10);
    d->set_output_target(OutputTarget::Tsw6PostMessage);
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

  // Runs 16 ms ticks of the fake clock for `duration`; gives the outputs pulsed, in order.
  std::vector<std::string> run_for(std::chrono::milliseconds duration) {
    std::vector<std::string> pulsed;
    for (auto t = 0ms; t < duration; t += kAxisPulsePeriod) {
      clock->advance(kAxisPulsePeriod);
      d->axis_pulse_step();
      for (auto& e : drain_events()) pulsed.push_back(e.output.str());
    }
    return pulsed;
  }

  float position(const char* id = "power") { return d->axis_state(id).value().position; }
};

TEST_F(AxisPulseTest, FirstPulseComesOneIntervalAfterTheRecordWasMade) {
  d->dispatch_output(act("power", 1.0));
  EXPECT_THAT(run_for(112ms), IsEmpty());
  clock->advance(16ms);  // 128 ms: the first tick at or after 125 ms
  d->axis_pulse_step();
  EXPECT_THAT(drain_events(), ElementsAre(DispatcherEvent{"power_increase", 1.0}));
  EXPECT_FLOAT_EQ(position(), 0.1f);
  EXPECT_EQ(d->axis_state("power")->last_step_at, clock->now_mono());
  ASSERT_TRUE(eventually([&] { return presses().size() == 2; }));
  // Then every eighth tick.
  EXPECT_THAT(run_for(112ms), IsEmpty());
  EXPECT_THAT(run_for(16ms), ElementsAre("power_increase"));
  ASSERT_TRUE(eventually([&] { return presses().size() == 4; }));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA), up(KeyCode::KeyA), down(KeyCode::KeyA),
                                     up(KeyCode::KeyA)));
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
  EXPECT_EQ(run_for(128ms).size(), 1u);
  ASSERT_TRUE(eventually([&] { return !presses().empty(); }));
  d->release_outputs();
  EXPECT_FALSE(d->axis_state("power"));
  EXPECT_THAT(run_for(1s), IsEmpty());
  ASSERT_TRUE(eventually([&] { return presses().size() == 2; }));
  EXPECT_THAT(presses(), ElementsAre(down(KeyCode::KeyA), up(KeyCode::KeyA)));
}

TEST_F(AxisPulseTest, TheAxisTaskPulsesInRealTime) {
  auto live = Dispatcher::create(*rt);
  live->with_key_senders(primary, std::make_shared<const KeyboardActionMap>(test_map()));
  live->set_axis_pulse_hold_ms(10);
  live->set_output_target(OutputTarget::Tsw6PostMessage);
  Dispatcher::spawn_axis_pulse_task(live);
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

TEST_F(AxisPulseTest, TheAxisTaskSleepsWhileNoAxisNeedsAPulse) {
  auto clock_reads = std::make_shared<CountingClock>();
  auto live = Dispatcher::create(*rt, clock_reads);
  live->with_key_senders(primary, std::make_shared<const KeyboardActionMap>(test_map()));
  live->set_axis_pulse_hold_ms(10);
  live->set_output_target(OutputTarget::Tsw6PostMessage);
  Dispatcher::spawn_axis_pulse_task(live);
  auto reads_over = [&](std::chrono::milliseconds span) {
    const int before = clock_reads->reads.load();
    std::this_thread::sleep_for(span);
    return clock_reads->reads.load() - before;
  };
  ASSERT_TRUE(eventually([&] { return reads_over(50ms) == 0; }, 2s)) << "no axis, no passes";

  // One step away: one pulse, then the axis is at rest and the task sleeps again.
  live->dispatch_output(act("power", 0.1));
  ASSERT_TRUE(eventually([&] { return presses().size() == 2; }));
  EXPECT_FLOAT_EQ(live->axis_state("power")->position, 0.1f);
  ASSERT_TRUE(eventually([&] { return reads_over(50ms) == 0; }, 2s));
  EXPECT_EQ(presses().size(), 2u);

  // A new target wakes it.
  live->dispatch_output(act("power", 0.0));
  ASSERT_TRUE(eventually([&] { return presses().size() == 4; }));
  EXPECT_FLOAT_EQ(live->axis_state("power")->position, 0.0f);
}

}  // namespace
}  // namespace dispatcher_test
