// A profile with every binding mode, swapped into the mapper again and again by the engine's
// refresh of the active layout while another thread feeds events under the engine's lock, as
// the tick loop does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "mapper/mapper.hpp"
#include "profiles/library.hpp"
#include "runtime/runtime.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace mapper;

// Checks that a mapper keeps resolving bindings and keeps its state while it is refreshed again
// and again under a stream of events. A YAML layout goes into a temporary library, is made the
// active one and is compiled into an empty mapper by a first refresh. A feeder thread then sends
// batches through the mapper's async mutex while the test thread runs 100 refreshes, both as tasks
// on one runtime with two workers. The counters read while both run are atomic; the sets and the
// press count belong to the feeder until it is joined.
constexpr const char* kDevice = "sdl:03000000c82d00000160000011010000";

// A binding without an id gets its place in the list, counted from one: the snap_positions binding
// on power is 9 and the legacy path at the end is 14, while the first keeps its stored 20. The
// checks below use these numbers, so adding or moving a binding changes them.
const char* const kProfile = R"(schema_version: 4
name: Every mode
controls:
- {id: throttle, name: Throttle, type: axis, endpoint: CurrentDrivableActor/Throttle.InputValue}
feature_flags:
  single_release_brake: true
bindings:
- id: 20
  source: {device: DEV, axis: 0}
  target: throttle
  mode: {type: direct_absolute}
  curve: {k: 2.0}
- source: {device: DEV, axis: 1}
  target: reverser
  mode: {type: direct_bipolar}
- source: {device: DEV, axis: 2}
  target: dynamic_brake
  mode: {type: unipolar_from_bipolar, fold: absolute_value}
- source: {device: DEV, axis: 3}
  target: reverser
  mode: {type: rate_control, max_rate: 2.0}
- source: {device: DEV, axis: 4}
  target: train_brake
  mode: {type: spring_detent, activation_threshold: 0.2, step_on_commit: 0.1}
- source: {device: DEV, axis: 5}
  target: independent_brake
  mode: {type: spring_mode, activation_threshold: 0.05}
- source: {device: DEV, button: 0}
  target: cruise
  mode: {type: incremental, step: 0.1, direction: increase}
- source: {device: DEV, button: 1}
  target: wipers
  mode: {type: relative, step: 0.25}
- source: {device: DEV, axis: 6}
  target: power
  mode: {type: snap_positions, positions: [0, 0.5, 1]}
- source: {device: DEV, axis: 7}
  target: notches
  mode: {type: notch_keyboard, notches: [0.25, {pos: 0.75, hold_ms: 60}], up_key: notch_up,
         down_key: notch_down, hold_ms: 40}
- source: {device: DEV, button: 2}
  modified: {modifier: {device: DEV, button: 9}, target: {device: DEV, button: 2}}
  target: horn
  mode: {type: momentary}
- source: {device: DEV, hat: 0, direction: N}
  target: lights
  mode: {type: toggle}
- source: {device: virtual, virtual_button: vb_start}
  target: startup
  mode: {type: macro, name: startup}
- source: {device: DEV, axis: 8}
  target: CurrentDrivableActor/Legacy.InputValue
  mode: {type: direct_absolute}
)";

std::string layout_text() {
  std::string text = kProfile;
  // The search resumes at the text just put in, not behind it. It still ends, because kDevice does
  // not contain DEV.
  for (auto at = text.find("DEV"); at != std::string::npos; at = text.find("DEV", at)) {
    text.replace(at, 3, kDevice);
  }
  return text;
}

// The object class that turns the power handle into the tap changer.
constexpr const char* kTapChangerLoco = "RVM_MITT_OBB_1020";

// One cycle holds 199 events: 21 steps over nine axes make 189, then come six button events, two
// hat values and two events of the virtual button. Button 9 is not among them, so nothing here
// releases the horn's modifier.
std::vector<MapperEvent> event_cycle() {
  std::vector<MapperEvent> events;
  for (int step = 0; step <= 20; ++step) {
    // Runs from -1 at step 0 through about 0 at step 10 to about 1 at step 20, passing the
    // profile's thresholds, notches and positions on the way.
    const float v = -1.0f + 0.1f * static_cast<float>(step);
    for (std::uint16_t a = 0; a <= 8; ++a) events.emplace_back(event::Axis{kDevice, a, v});
  }
  for (std::uint16_t b = 0; b <= 2; ++b) {
    events.emplace_back(event::Button{kDevice, b, true});
    events.emplace_back(event::Button{kDevice, b, false});
  }
  events.emplace_back(event::Hat{kDevice, 0, 0});
  events.emplace_back(event::Hat{kDevice, 0, 8});
  events.emplace_back(event::VirtualButton{"vb_start", true});
  events.emplace_back(event::VirtualButton{"vb_start", false});
  return events;
}

class HotSwapWhileRunning : public testing_support::TempDirTest {};

TEST_F(HotSwapWhileRunning, EveryModeCompilesAndSwapsUnderLoad) {
  auto runtime = runtime::Runtime::create(2).value();
  dir_.write("user/layout.yaml", layout_text());
  auto opened = profiles::library::open_library(dir_.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto library = *opened;
  std::optional<common::Uuid> layout;
  for (const auto& entry : library->list_profiles()) {
    if (entry.file_path == std::filesystem::path("user/layout.yaml")) layout = entry.id;
  }
  ASSERT_TRUE(layout);
  ASSERT_TRUE(library->set_active_hardware_layout(*layout));

  auto mapper = engine::core::make_async_mutex<Mapper>(profile::CompiledBindingSet{}, nullptr);
  const auto refresh = [&](std::optional<std::string> object_class) {
    auto done = runtime
                    ->spawn(engine::bridge_tasks::refresh_mapper_for_active_layout(
                        std::move(object_class), std::nullopt, library, mapper, nullptr))
                    .wait_for(std::chrono::seconds(10));
    // True needs both: the task finished in time and the refresh itself reported success.
    return done && *done;
  };
  // Events go through the engine's lock, a batch per hold as the tick loop takes it.
  const auto feed = [&](std::vector<MapperEvent> batch) {
    std::vector<OutputAction> actions;
    // The coroutine lambda captures nothing and gets the mapper and the batch as parameters.
    // Parameters live in the coroutine's frame, whereas captures would die with the temporary
    // lambda before the task runs.
    auto done = runtime
                    ->spawn([](engine::core::AsyncMutex<Mapper> m, std::vector<MapperEvent> events,
                               std::vector<OutputAction>& out) -> runtime::Task<void> {
                      auto guard = co_await m->mutex.lock();
                      for (const auto& e : events) m->value.process_event(e, out);
                    }(mapper, std::move(batch), actions))
                    .wait_for(std::chrono::seconds(10));
    EXPECT_TRUE(done);
    return actions;
  };

  ASSERT_TRUE(refresh(std::nullopt));
  {
    const auto& first = mapper->value.bindings();
    std::set<std::size_t> modes;
    for (const auto& b : first) modes.insert(b.mode.index());
    // The legacy binding repeats direct_absolute, so if it had resolved there would be 14 bindings
    // for 13 modes.
    EXPECT_EQ(modes.size(), first.size()) << "one binding per mode";
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].id, 20u);
    EXPECT_EQ(first[0].endpoint, "CurrentDrivableActor/Throttle.InputValue");
    EXPECT_TRUE(mapper->value.single_release_brake());
  }
  const std::size_t resolved = mapper->value.bindings().size();
  feed({event::Button{kDevice, 9, true}});  // the horn's modifier, held throughout

  const auto cycle = event_cycle();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> processed{0};
  std::set<std::uint32_t> seen_ids;
  std::set<std::string> power_actions;
  std::size_t horn_presses = 0;
  std::thread feeder([&] {
    for (std::size_t i = 0; i < 20'000 && !stop.load(); ++i) {
      // The start moves on by 8 and wraps: 0, 8 and so on to 192, then 200 % 199 = 1, so later
      // rounds split the cycle at other places. A batch that reaches the end is cut short, as the
      // one from 192 with its 7 events.
      const std::size_t at = (i * 8) % cycle.size();
      std::vector<MapperEvent> batch(
          cycle.begin() + static_cast<std::ptrdiff_t>(at),
          cycle.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8, cycle.size())));
      for (const auto& a : feed(std::move(batch))) {
        seen_ids.insert(a.binding_id);
        if (a.binding_id == 9u) power_actions.insert(a.action_id.str());
        if (a.action_id == "horn" && a.value == 1.0) ++horn_presses;
      }
      ++processed;
    }
  });

  // Waits, bounded, until the feeder has fed more than `count` batches.
  const auto wait_past = [&](std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The second condition ends the wait once the feeder has used up its rounds, since the count
    // then stops rising.
    while (processed.load() <= count && processed.load() < 20'000 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  };
  wait_past(0);
  std::size_t before = 0;
  int overlapped = 0;
  for (int swap = 0; swap < 100; ++swap) {
    // Even swaps name the tap changer class and odd ones none, so binding 9 alternates between
    // tap_changer and power. The last swap, 99, leaves power.
    ASSERT_TRUE(
        refresh(swap % 2 == 0 ? std::optional<std::string>(kTapChangerLoco) : std::nullopt));
    const auto now = processed.load();
    if (now != before) ++overlapped;
    before = now;
    // 199 / 8 is 24 and the count must exceed now + 24, so at least 25 more batches go in unless
    // the wait runs out.
    wait_past(now + cycle.size() / 8);  // a whole cycle of events before the next swap
  }
  stop = true;
  feeder.join();

  EXPECT_GT(overlapped, 0);  // events did flow between swaps
  EXPECT_GT(horn_presses, 0u);
  for (const auto& b : mapper->value.bindings()) EXPECT_TRUE(seen_ids.count(b.id)) << b.id;
  EXPECT_FALSE(seen_ids.count(14u));  // the legacy endpoint path never resolves
  EXPECT_TRUE(power_actions.count("tap_changer"));
  EXPECT_TRUE(power_actions.count("power"));

  // State that survives swaps did: the held modifier, and the last input of a kept id.
  EXPECT_EQ(mapper->value.bindings().size(), resolved);
  // One state for each binding: the swaps have neither piled up old states nor lost one.
  EXPECT_EQ(mapper->value.mode_state_count(), resolved);
  EXPECT_TRUE(mapper->value.button_held(kDevice, 9));
  EXPECT_TRUE(mapper->value.last_input_value(2).has_value());
  // The modifier was pressed once, before the first of the 100 swaps, so the horn answers here
  // only if the mapper still counts it as held.
  const auto horn = feed({event::Button{kDevice, 2, true}});
  ASSERT_EQ(horn.size(), 1u);
  EXPECT_EQ(horn[0].action_id, "horn");
}

}  // namespace
