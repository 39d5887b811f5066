// A profile with every binding mode, resolved and compiled the way the engine refreshes the
// mapper, then swapped in again and again while another thread feeds events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "mapper/mapper.hpp"
#include "profiles/profile_yaml.hpp"

namespace {

using namespace mapper;
using mapper::profile::MapperBinding;
using mapper::profile::TargetIndex;

// Written into the profile in place of DEV and also carried by the events of event_cycle(), so
// bindings and events name the same device. If the two texts differed, no physical input would
// reach a binding.
constexpr const char* kDevice = "sdl:03000000c82d00000160000011010000";

// Fourteen bindings, of which the first alone has an id. The others are numbered by position, so
// their order matters: the test looks up compiled entries 0, 1, 8 and 12 by index and expects ids
// 2 to 13. The last binding repeats direct_absolute on a raw endpoint path, which compilation
// leaves out.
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
  control: tap_changer_control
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

profiles::Profile load_profile() {
  std::string text = kProfile;
  // The search goes on from where the last replacement was made. It ends because the inserted text
  // is lower case and contains no DEV itself.
  for (auto at = text.find("DEV"); at != std::string::npos; at = text.find("DEV", at)) {
    text.replace(at, 3, kDevice);
  }
  auto parsed = profiles::library::parse_profile_yaml(text);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  // After a failed parse the caller gets an empty profile, so its assertion on 14 bindings ends
  // the test before anything indexes into the set.
  return parsed ? std::move(*parsed) : profiles::Profile{};
}

// What the engine's binding resolution hands to compilation.
std::vector<MapperBinding> resolve(const profiles::Profile& p, bool without_throttle) {
  std::vector<MapperBinding> out;
  for (std::size_t i = 0; i < p.bindings.size(); ++i) {
    const auto& b = p.bindings[i];
    MapperBinding m;
    m.source = b.source;
    // An explicit control takes precedence over the target: the snap_positions binding has target
    // power but becomes tap_changer_control, the name kTargets knows.
    m.canonical = b.control.value_or(b.target);
    m.modified = b.modified;
    for (const auto& c : p.controls) {
      if (c.id == m.canonical && c.endpoint) m.endpoint = c.endpoint;
    }
    std::optional<mode::KeyPair> keys;
    if (b.target == "independent_brake") keys = mode::KeyPair{"brake_release", "brake_apply"};
    m.mode = mode::compile_mode(b, keys);
    // The fallback id counts positions in the profile, not in the result, and is taken before
    // throttle is skipped below. The first reverser thus keeps id 2 in both sets, which lets the
    // mapper carry its last input across swaps.
    m.id = b.id.value_or(static_cast<std::uint32_t>(i + 1));
    m.sensitivity = b.sensitivity;
    m.accumulation_rate = b.accumulation_rate;
    m.priority = b.priority;
    m.output_mode = b.output_mode;
    if (without_throttle && m.canonical == "throttle") continue;
    out.push_back(std::move(m));
  }
  return out;
}

// startup has no entry here, and the test expects its action to be the control name itself.
const TargetIndex kTargets = {{"throttle", "throttle_action"},
                              {"tap_changer_control", "tap_changer"},
                              {"horn", "horn_action"}};

// One cycle is 199 events: 21 steps over 9 axes make 189, then come 6 button, 2 hat and 2 virtual
// button events. Axis 8 belongs to the dropped binding, so the later check that id 14 is absent is
// made with its input present.
std::vector<MapperEvent> event_cycle() {
  std::vector<MapperEvent> events;
  for (int step = 0; step <= 20; ++step) {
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

TEST(HotSwapWhileRunning, EveryModeCompilesAndSwapsUnderLoad) {
  const auto profile = load_profile();
  ASSERT_EQ(profile.bindings.size(), 14u);
  const auto full = resolve(profile, false);
  auto first =
      profile::compile_bindings(full, kTargets, profile.feature_flags.single_release_brake);
  // The legacy endpoint path is dropped; the other 13 cover every mode once.
  ASSERT_EQ(first.bindings.size(), 13u);
  EXPECT_TRUE(first.single_release_brake);
  std::set<std::size_t> modes;
  // A variant's index tells which alternative it holds, so 13 different indexes among 13 bindings
  // prove that no mode occurs twice.
  for (const auto& b : first.bindings) modes.insert(b.mode.index());
  EXPECT_EQ(modes.size(), 13u);
  EXPECT_EQ(first.bindings[0].id, 20u);
  EXPECT_EQ(first.bindings[0].action, "throttle_action");
  EXPECT_EQ(first.bindings[0].endpoint, "CurrentDrivableActor/Throttle.InputValue");
  EXPECT_EQ(first.bindings[1].id, 2u);
  EXPECT_EQ(first.bindings[8].canonical, "tap_changer_control");
  EXPECT_EQ(first.bindings[8].action, "tap_changer");
  EXPECT_EQ(first.bindings[12].action, "startup");

  // Guards the mapper between the feeder's events and the swaps. seen_ids and horn_presses need no
  // lock: the feeder alone touches them until join(), and the main thread reads them afterwards.
  std::mutex lock;
  Mapper mapper(std::move(first), nullptr);
  mapper.process_event(event::Button{kDevice, 9, true});  // the horn's modifier, held throughout

  const auto cycle = event_cycle();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> processed{0};
  std::set<std::uint32_t> seen_ids;
  std::size_t horn_presses = 0;
  std::thread feeder([&] {
    std::vector<OutputAction> actions;
    // The cap ends the thread even if no stop comes, and the waits below treat it as their own end
    // because the count cannot pass it.
    for (std::size_t i = 0; i < 200'000 && !stop.load(); ++i) {
      const auto& e = cycle[i % cycle.size()];
      actions.clear();
      {
        std::lock_guard guard(lock);
        mapper.process_event(e, actions);
      }
      for (const auto& a : actions) {
        seen_ids.insert(a.binding_id);
        if (a.action_id == "horn_action" && a.value == 1.0) ++horn_presses;
      }
      ++processed;
    }
  });

  // Waits, bounded, until the feeder has processed more than `count` events.
  const auto wait_past = [&](std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processed.load() <= count && processed.load() < 200'000 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  };
  wait_past(0);
  std::size_t before = 0;
  int overlapped = 0;
  // Even swaps leave out throttle and odd ones restore it, so id 20 comes and goes while the other
  // twelve stay. Number 199 is the last, hence the full set at the end.
  for (int swap = 0; swap < 200; ++swap) {
    // Compiled before the lock is taken, as the engine's refresh does.
    auto next = profile::compile_bindings(resolve(profile, swap % 2 == 0), kTargets, true);
    {
      std::lock_guard guard(lock);
      mapper.hot_swap(std::move(next));
    }
    const auto now = processed.load();
    if (now != before) ++overlapped;
    before = now;
    wait_past(now);  // let events flow before the next swap
  }
  // Let events flow after the last swap too, then stop.
  const auto after_swaps = processed.load();
  // Waits for a further 199 events, a whole cycle, so that the final set sees each kind of input
  // unless the cap comes first.
  while (processed.load() < after_swaps + cycle.size() && processed.load() < 200'000) {
    std::this_thread::yield();
  }
  stop = true;
  feeder.join();

  EXPECT_GT(overlapped, 0);  // events did flow between swaps
  EXPECT_GT(horn_presses, 0u);
  // Every binding produced actions under its stored id or its position.
  for (std::uint32_t id : {20u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
    EXPECT_TRUE(seen_ids.count(id)) << id;
  }
  EXPECT_FALSE(seen_ids.count(14u));  // the dropped binding

  // State that survives swaps did: the held modifier, and the last input of a kept id.
  std::lock_guard guard(lock);
  EXPECT_EQ(mapper.bindings().size(), 13u);  // the last swap (odd) installed the full set
  EXPECT_EQ(mapper.mode_state_count(), 13u);
  EXPECT_TRUE(mapper.button_held(kDevice, 9));
  EXPECT_TRUE(mapper.last_input_value(2).has_value());
  auto horn = mapper.process_event(event::Button{kDevice, 2, true});
  ASSERT_EQ(horn.size(), 1u);
  EXPECT_EQ(horn[0].action_id, "horn_action");
}

}  // namespace
