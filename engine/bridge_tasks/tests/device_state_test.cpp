/*
 * Feeds input events into the device state and reads them back through the monitor snapshot, then
 * exercises the per-owner view counter on its own. In the fixture's cases record() runs each event
 * to its end before the next, so a snapshot taken afterwards shows its effect. The snapshot joins
 * the stored device state with the calibrations, and what recording and ticking publish is read
 * from the bus with published(). The counter's case needs neither runtime nor bus and calls the
 * counter directly.
 */
#include "engine/bridge_tasks/device_state.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace bridge_test {
namespace {

namespace ie = input_events;
using engine::bridge_tasks::device_monitor_snapshot;
using engine::bridge_tasks::record_input_event;

class DeviceStateTest : public BridgeTest {
 protected:
  void record(ie::InputEvent e) { run(record_input_event(devices, bus, e)); }
  engine::core::DeviceMonitorSnapshot snapshot() {
    return run(device_monitor_snapshot(devices, *calibrations));
  }
  // Gives 0 both for a listed button without presses and for a button that is not listed, so a
  // case that must tell the two apart looks at the counts map itself.
  std::uint64_t press_count(const std::string& device, std::uint16_t index) {
    for (const auto& b : snapshot().buttons)
      if (b.device == device && b.index == index) return b.press_count;
    return 0;
  }
};

TEST_F(DeviceStateTest, PressCountsCountRisingEdgesOnly) {
  record(ie::Button{kSdl, 0, true});
  // The button is already down, so this is no rising edge. The count stays at 1 until the release
  // below lets the next press raise it to 2.
  record(ie::Button{kSdl, 0, true});
  EXPECT_EQ(press_count(kSdl, 0), 1u) << "two presses without a release count once";
  record(ie::Button{kSdl, 0, false});
  record(ie::Button{kSdl, 0, true});
  EXPECT_EQ(press_count(kSdl, 0), 2u);
  EXPECT_TRUE(snapshot().buttons[0].pressed);

  // A release never seen pressed: shown released, no count entry.
  record(ie::Button{kSdl, 5, false});
  // The one entry is that of button 0. press_count() would read 0 even if the release had made an
  // entry for button 5, so the map's size is checked too.
  EXPECT_EQ(devices.press_counts->value.counts.size(), 1u);
  EXPECT_EQ(press_count(kSdl, 5), 0u);
}

TEST_F(DeviceStateTest, RemovedDeviceLeavesEveryMapAndStartsAfreshWhenBack) {
  record(ie::DeviceAdded{ie::DeviceSummary{kSdl, "Pad"}});
  record(ie::Axis{kSdl, 1, 0.4f});
  record(ie::Button{kSdl, 2, true});
  record(ie::Hat{kSdl, 0, ie::HatDirection::NE});
  // A second device shows that the removal takes the entries of the removed one and leaves the
  // rest.
  record(ie::Axis{kRailDriver, 0, 0.9f});
  record(ie::DeviceRemoved{kSdl});

  const auto s = snapshot();
  ASSERT_EQ(s.axes.size(), 1u);
  EXPECT_EQ(s.axes[0].device, kRailDriver);
  EXPECT_TRUE(s.buttons.empty());
  EXPECT_TRUE(s.hats.empty());
  EXPECT_TRUE(devices.press_counts->value.counts.empty());
  const auto added = published<engine::core::events::DeviceAdded>();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].display_name, "Pad");
  EXPECT_EQ(published<engine::core::events::DeviceRemoved>().size(), 1u);

  // Button 2 was down when the device went. Had its pressed state survived the removal, this press
  // would be no rising edge and the count would stay 0.
  record(ie::Button{kSdl, 2, true});
  EXPECT_EQ(press_count(kSdl, 2), 1u);
}

TEST_F(DeviceStateTest, MonitorShowsRawAndCurrentCalibrationAndStreamsOnlyWhenOn) {
  record(ie::Axis{kSdl, 0, 0.5f});
  record(ie::Hat{kSdl, 3, ie::HatDirection::W});
  auto s = snapshot();
  ASSERT_EQ(s.axes.size(), 1u);
  EXPECT_EQ(s.axes[0].raw, 0.5f);
  EXPECT_EQ(s.axes[0].calibrated, 0.5f) << "without calibration the raw value";
  EXPECT_FALSE(s.axes[0].in_game);
  EXPECT_EQ(s.hats[0].direction, "W");

  calibration::DeviceCalibration cal;
  cal.guid = kSdl;
  // The key is the axis index as text, so this entry applies to the axis 0 recorded above.
  cal.axes["0"] = calibration::AxisCalibration{0.0f, 1.0f, 0.25f, false, 0.0f, true, false};
  calibrations->replace_all({cal});
  s = snapshot();
  EXPECT_EQ(s.axes[0].raw, 0.5f);
  EXPECT_NE(s.axes[0].calibrated, 0.5f) << "the new calibration applies to the same raw value";
  EXPECT_EQ(s.axes[0].post_mode, s.axes[0].calibrated);

  run(engine::bridge_tasks::publish_device_monitor_tick(devices, bus, *calibrations));
  EXPECT_TRUE(published<engine::core::events::DeviceMonitorTick>().empty());
  devices.streaming->add();
  run(engine::bridge_tasks::publish_device_monitor_tick(devices, bus, *calibrations));
  EXPECT_EQ(published<engine::core::events::DeviceMonitorTick>().size(), 1u);
}

// Views counted by owner: an owner that goes gives back what it took, and no more; surplus
// removals of one owner take nothing from another.
TEST(StreamingCounter, AnOwnerThatGoesTakesItsViewsWithIt) {
  engine::live_devices::StreamingCounter count;
  int wakes = 0;
  count.on_start([&] { ++wakes; });
  count.add("desktop");
  count.add("desktop");
  count.add("companion:1");
  EXPECT_EQ(count.load(), 3u);
  EXPECT_EQ(wakes, 1) << "only leaving 0 wakes the loop";
  count.remove("companion:1");
  // This owner has no view left, so the total stays at the desktop's 2 instead of falling to 1.
  count.remove("companion:1");
  EXPECT_EQ(count.load(), 2u) << "a surplus removal keeps the desktop's views";
  count.release("companion:1");
  EXPECT_EQ(count.load(), 2u);
  count.release("desktop");
  EXPECT_EQ(count.load(), 0u);
  // The desktop's views are already gone, so neither call may take the count below 0.
  count.release("desktop");
  count.remove("desktop");
  EXPECT_EQ(count.load(), 0u);
  count.add("desktop");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(count.load(), 1u);
}

}  // namespace
}  // namespace bridge_test
