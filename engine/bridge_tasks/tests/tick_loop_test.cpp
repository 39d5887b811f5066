#include "engine/bridge_tasks/tick_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "engine/bridge_tasks/event_bridges.hpp"
#include "fixture.hpp"
#include "testing/allocation_count.hpp"

namespace bridge_test {
namespace {

using engine::bridge_tasks::RateWriteRequest;
using engine::core::events::BindingTriggered;
namespace ie = input_events;

mapper::OutputAction action_of(profiles::BindingOutputMode mode, nlohmann::json value,
                               std::optional<std::string> target = std::nullopt,
                               std::uint32_t id = 7) {
  mapper::OutputAction a;
  a.action_id = "throttle";
  a.source_device = kSdl;
  a.canonical_control = "throttle";
  a.direct_control = std::move(target);
  a.value = std::move(value);
  a.binding_id = id;
  a.accumulation_rate = 0.5f;
  a.output_mode = mode;
  return a;
}

class TickLoopTest : public BridgeTest {
 protected:
  std::unique_ptr<TickLoop> make_loop(std::vector<ie::InputReceiver> receivers = {}) {
    return std::make_unique<TickLoop>(*rt, handles(std::move(receivers)));
  }
  // f of the rule engine, under its lock.
  template <class F>
  auto locked_rules(F&& f) {
    return run([](engine::core::AsyncMutex<mapper::InputRuleEngine> rules,
                  F f) -> runtime::Task<decltype(f(rules->value))> {
      auto guard = co_await rules->mutex.lock();
      co_return f(rules->value);
    }(rules, std::forward<F>(f)));
  }
  // The buttons the device state shows pressed, read under its lock.
  std::size_t pressed_buttons() {
    return run([](engine::bridge_tasks::DeviceState d) -> runtime::Task<std::size_t> {
      auto guard = co_await d.buttons->lock.read();
      co_return d.buttons->value.pressed.size();
    }(devices));
  }
};

TEST_F(TickLoopTest, DrainTakesEverySdlEventBeforeAnyRailDriverEvent) {
  bind({button_binding(1, kSdl, 0, "horn"), button_binding(2, kRailDriver, 3, "horn")});
  auto [sdl_tx, sdl_rx] = ie::make_input_channel();
  auto [rd_tx, rd_rx] = ie::make_input_channel();
  // Queued interleaved; drained channel by channel.
  rd_tx.try_send(ie::Button{kRailDriver, 3, true});
  sdl_tx.try_send(ie::Button{kSdl, 0, true});
  rd_tx.try_send(ie::Button{kRailDriver, 3, false});
  sdl_tx.try_send(ie::Button{kSdl, 0, false});
  auto loop = make_loop({std::move(sdl_rx), std::move(rd_rx)});
  run(loop->drain());

  std::vector<std::pair<std::string, double>> order;
  for (const auto& t : published<BindingTriggered>())
    order.emplace_back(t.source_device, t.value.get<double>());
  EXPECT_EQ(order, (std::vector<std::pair<std::string, double>>{
                       {kSdl, 1.0}, {kSdl, 0.0}, {kRailDriver, 1.0}, {kRailDriver, 0.0}}));
}

TEST_F(TickLoopTest, BurstOf500EventsIsDrainedInOneTickInArrivalOrder) {
  bind({button_binding(1, kSdl, 0, "horn")});
  auto [tx, rx_in] = ie::make_input_channel();
  for (int i = 0; i < 500; ++i) tx.try_send(ie::Button{kSdl, 0, i % 2 == 0});
  // One ended channel in the list is passed over.
  auto [gone_tx, gone_rx] = ie::make_input_channel();
  { auto drop = std::move(gone_tx); }
  std::vector<ie::InputReceiver> receivers;
  receivers.push_back(std::move(gone_rx));
  receivers.push_back(std::move(rx_in));
  auto loop = make_loop(std::move(receivers));
  run(loop->drain());

  // More than the bus holds, so the keys tell: a key down for every press, up for every release.
  const auto posts = key_posts();
  ASSERT_EQ(posts.size(), 500u);
  for (std::size_t i = 0; i < posts.size(); ++i)
    ASSERT_EQ(posts[i].message, i % 2 == 0 ? 0x100u : 0x101u) << i;
  EXPECT_EQ(devices.press_counts->value.counts.begin()->second, 250u);
}

TEST_F(TickLoopTest, KeyboardActionIsAnnouncedThenDispatched) {
  bind({button_binding(9, kSdl, 0, "horn")});
  auto loop = make_loop();
  run(loop->process(ie::Button{kSdl, 0, true}));

  const auto triggered = published<BindingTriggered>();
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0].profile_id, common::Uuid::nil());
  EXPECT_EQ(triggered[0].binding_id, 9u);
  EXPECT_EQ(triggered[0].canonical_control, "horn");
  EXPECT_EQ(triggered[0].action, "horn");
  EXPECT_EQ(triggered[0].priority, "interactive");
  ASSERT_EQ(key_posts().size(), 1u);
  EXPECT_EQ(key_posts()[0].wparam, input_keyboard::virtual_key_code(input_keyboard::KeyCode::KeyH));
}

TEST_F(TickLoopTest, HeldButtonRuleFiresFromTheTimerPassWithoutInput) {
  const nlohmann::json input = {{"id", "vb"}, {"name", "vb"}, {"type", "button"}};
  const nlohmann::json rule = {
      {"id", "h"},
      {"name", "h"},
      {"source", {{"device", kSdl}, {"button", 1}}},
      {"trigger", {{"type", "button_held"}, {"min_ms", 300}}},
      {"output", {{"type", "hold_virtual_button"}, {"virtual_input_id", "vb"}}}};
  ASSERT_TRUE(mapper::InputRuleEngine::create(rules->value, {input}, {rule}).status);
  bind({virtual_button_binding(4, "vb", "horn")});

  // The real loop, its 16 ms pass reading the fake clock.
  auto [tx, rx_in] = ie::make_input_channel();
  std::vector<ie::InputReceiver> receivers;
  receivers.push_back(std::move(rx_in));
  auto task = engine::bridge_tasks::spawn_tick_loop(*rt, handles(std::move(receivers)));
  tx.try_send(ie::DeviceAdded{ie::DeviceSummary{kSdl, "Pad"}});
  tx.try_send(ie::Button{kSdl, 1, true});
  // The device state shows the press before the rules see it; the clock moves only once the
  // rule holds it, or the hold would start at the later time and never be long enough.
  ASSERT_TRUE(eventually([&] {
    return locked_rules(
        [](const mapper::InputRuleEngine& e) { return e.rules()[0].held_since.has_value(); });
  }));
  EXPECT_EQ(pressed_buttons(), 1u);
  EXPECT_TRUE(published<BindingTriggered>().empty());
  ASSERT_EQ(published<engine::core::events::DeviceAdded>().size(), 1u);

  clock->advance(300ms);
  ASSERT_TRUE(eventually([&] { return !published<BindingTriggered>().empty(); }));
  EXPECT_EQ(published<BindingTriggered>()[0].source_device, "virtual:vb");
  task.abort();
}

TEST_F(TickLoopTest, TheLoopWaitsForAnEventWhileNothingIsOpenOrMoving) {
  bind({button_binding(1, kSdl, 0, "horn")});
  auto [tx, rx_in] = ie::make_input_channel();
  std::vector<ie::InputReceiver> receivers;
  receivers.push_back(std::move(rx_in));
  auto loop = std::make_shared<TickLoop>(*rt, handles(std::move(receivers)));
  auto task = rt->spawn(
      [](std::shared_ptr<TickLoop> l) -> runtime::Task<void> { co_await l->run(); }(loop));
  auto drains_over = [&](std::chrono::milliseconds span) {
    const auto before = loop->drain_count();
    std::this_thread::sleep_for(span);
    return loop->drain_count() - before;
  };
  // An event arrives at once with nothing open, and then the loop sits still.
  tx.try_send(ie::Button{kSdl, 0, true});
  ASSERT_TRUE(eventually([&] { return key_posts().size() == 1; }));
  EXPECT_EQ(drains_over(60ms), 0u) << "no 2 ms polling with nothing open";

  // A device being added starts the 2 ms cadence.
  tx.try_send(ie::DeviceAdded{ie::DeviceSummary{kSdl, "Pad"}});
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::DeviceAdded>().size() == 1; }));
  const auto start = loop->drain_count();
  ASSERT_TRUE(eventually([&] { return loop->drain_count() - start >= 10; }));
  tx.try_send(ie::Button{kSdl, 0, false});
  ASSERT_TRUE(eventually([&] { return key_posts().size() == 2; }));

  // The device held still: the loop waits for its next event, which it takes at once and after
  // which the cadence resumes (waking only per event would make one drain).
  ASSERT_TRUE(eventually([&] { return drains_over(40ms) == 0; })) << "still device, no polling";
  const auto woken = loop->drain_count();
  tx.try_send(ie::Button{kSdl, 0, true});
  ASSERT_TRUE(eventually([&] { return key_posts().size() == 3; }));
  EXPECT_TRUE(eventually([&] { return loop->drain_count() - woken >= 5; }));

  tx.try_send(ie::DeviceRemoved{kSdl});
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::DeviceRemoved>().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return drains_over(40ms) == 0; }))
      << "the last device gone, the loop waits again";
  task.abort();
}

// The real loop on one input channel, with no device open.
class IdleTickLoopTest : public TickLoopTest {
 protected:
  IdleTickLoopTest() {
    auto [tx, rx_in] = ie::make_input_channel();
    input = std::move(tx);
    receivers.push_back(std::move(rx_in));
  }
  ~IdleTickLoopTest() override {
    if (task) task->abort();
  }
  void start() {
    loop = std::make_shared<TickLoop>(*rt, handles(std::move(receivers)));
    task = rt->spawn(
        [](std::shared_ptr<TickLoop> l) -> runtime::Task<void> { co_await l->run(); }(loop));
  }
  // True once the loop has not woken for `span`; false when it keeps waking. The loop's passes
  // run on the steady clock, so being still is seen in real time.
  bool settles(std::chrono::milliseconds span = 60ms) {
    return eventually([&] {
      const auto before = loop->wake_count();
      std::this_thread::sleep_for(span);
      return loop->wake_count() == before;
    });
  }
  bool keeps_waking() {
    const auto before = loop->wake_count();
    return eventually([&] { return loop->wake_count() >= before + 3; });
  }
  void install_rules(std::vector<nlohmann::json> input_rules) {
    const nlohmann::json vb = {{"id", "vb"}, {"name", "vb"}, {"type", "button"}};
    run([](engine::core::AsyncMutex<mapper::InputRuleEngine> rules, nlohmann::json input,
           std::vector<nlohmann::json> list) -> runtime::Task<void> {
      auto guard = co_await rules->mutex.lock();
      EXPECT_TRUE(mapper::InputRuleEngine::create(rules->value, {input}, list).status);
    }(rules, vb, std::move(input_rules)));
  }

  ie::InputSender input;
  std::vector<ie::InputReceiver> receivers;
  std::shared_ptr<TickLoop> loop;
  std::optional<runtime::JoinHandle<void>> task;
};

TEST_F(IdleTickLoopTest, NothingOpenTimedOrWatchedMeansNoWakeUp) {
  install_rules({});
  start();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(loop->wake_count(), 0u);
}

TEST_F(IdleTickLoopTest, RuleTimersRunWithoutInputUntilTheyHaveFired) {
  struct Case {
    const char* name;
    nlohmann::json trigger, output;
    std::vector<double> at_press, after;  // horn values announced
  };
  const Case cases[] = {
      {"held button",
       {{"type", "button_held"}, {"min_ms", 300}},
       {{"type", "hold_virtual_button"}, {"virtual_input_id", "vb"}},
       {},
       {1.0}},
      {"tap release",
       {{"type", "button_pressed"}},
       {{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", 300}},
       {1.0},
       {1.0, 0.0}},
  };
  std::uint16_t button = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A button of its own each time, so that nothing of the case before is still under way.
    ++button;
    install_rules({{{"id", "r"},
                    {"name", "r"},
                    {"source", {{"device", kSdl}, {"button", button}}},
                    {"trigger", c.trigger},
                    {"output", c.output}}});
    bind({virtual_button_binding(4, "vb", "horn")});
    if (!loop) start();
    seen.clear();
    auto horn = [&] {
      std::vector<double> values;
      for (const auto& t : published<BindingTriggered>()) values.push_back(t.value.get<double>());
      return values;
    };
    input.try_send(ie::Button{kSdl, button, true});
    ASSERT_TRUE(eventually([&] { return horn() == c.at_press; }));
    EXPECT_TRUE(keeps_waking()) << "the 16 ms pass runs while the timer does";
    clock->advance(300ms);
    ASSERT_TRUE(eventually([&] { return horn() == c.after; }));
    EXPECT_TRUE(settles()) << "nothing left to time, the pass stops";
  }
}

TEST_F(IdleTickLoopTest, RulesInstalledWhileItSleepsAreLookedAt) {
  start();
  ASSERT_TRUE(settles());
  install_rules({{{"id", "off"},
                  {"name", "off"},
                  {"enabled", false},
                  {"source", {{"device", kSdl}, {"button", 1}}},
                  {"trigger", {{"type", "button_pressed"}}},
                  {"output", {{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}}}}});
  ASSERT_TRUE(eventually([&] {
    return locked_rules([](const mapper::InputRuleEngine& e) {
      return e.rules()[0].status == mapper::InputRuleStatus::Blocked;
    });
  })) << "shown blocked without any input";
  EXPECT_TRUE(settles());
}

TEST_F(IdleTickLoopTest, MonitorIsPublishedOnlyWhileSomebodyStreams) {
  start();
  ASSERT_TRUE(settles());
  EXPECT_TRUE(published<engine::core::events::DeviceMonitorTick>().empty());
  devices.streaming->add();
  devices.streaming->add();
  ASSERT_TRUE(
      eventually([&] { return published<engine::core::events::DeviceMonitorTick>().size() >= 3; }));
  devices.streaming->remove();
  EXPECT_TRUE(keeps_waking()) << "one view still streams";
  devices.streaming->remove();
  devices.streaming->remove();
  EXPECT_EQ(devices.streaming->load(), 0u) << "never below 0";
  ASSERT_TRUE(settles());
  const auto ticks = published<engine::core::events::DeviceMonitorTick>().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(published<engine::core::events::DeviceMonitorTick>().size(), ticks);
}

TEST_F(IdleTickLoopTest, HeldVirtualBindingKeepsStepping) {
  auto b = button_binding(5, kSdl, 0, "throttle");
  b.output_mode = profiles::BindingOutputMode::Virtual;
  bind({b});
  start();
  auto value = [&] {
    return run([](engine::bridge_tasks::VirtualAccumulatorLock a) -> runtime::Task<float> {
      auto guard = co_await a->mutex.lock();
      auto it = a->value.entries.find(5);
      co_return it == a->value.entries.end() ? -1.0f : it->second.value;
    }(accumulators));
  };
  input.try_send(ie::Button{kSdl, 0, true});
  ASSERT_TRUE(eventually([&] { return value() >= 0.0f; }));
  // Each step moves it by the fake time since the one before; only the re-arming steps can.
  for (int i = 0; i < 3; ++i) {
    const float before = value();
    clock->advance(50ms);
    ASSERT_TRUE(eventually([&] { return value() > before; })) << i;
  }
  input.try_send(ie::Button{kSdl, 0, false});
  EXPECT_TRUE(settles()) << "back at zero, no more steps";
}

TEST(DirectOutputValue, ScalesSensitivityAndClampsIntoTheControlRange) {
  struct Case {
    float value, sensitivity, min, max, out;
  };
  const Case cases[] = {
      {0.25f, 1.0f, -1.0f, 1.0f, -0.5f},  // plain position
      {0.75f, 2.0f, 0.0f, 10.0f, 10.0f},  // scaled about 0.5 to 1
      {0.6f, 0.5f, 0.0f, 1.0f, 0.55f},    // reduced sensitivity
      {1.7f, 1.0f, 0.0f, 4.0f, 4.0f},     // clamped to the maximum
      {-3.0f, 1.0f, 2.0f, 4.0f, 2.0f},    // clamped to the minimum
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(engine::bridge_tasks::direct_output_value(c.value, c.sensitivity,
                                                          node_at("x", c.min, c.max)),
                c.out, 1e-6f)
        << c.value << " " << c.sensitivity;
  }
  EXPECT_EQ(engine::bridge_tasks::numeric_value("text"), 0.0f);
  EXPECT_EQ(engine::bridge_tasks::numeric_value(3), 3.0f);
}

TEST_F(TickLoopTest, DirectWriteScalesToEachTargetsOwnRange) {
  server.add_endpoint("DriverInput/Throttle", {"InputValue", 0.0, std::nullopt, true, {}});
  server.add_endpoint("DriverInput/Throttle", {"Interacting", 0, std::nullopt, true, {}});
  server.add_endpoint("DriverInput/Dynamic", {"InputValue", 0.0, std::nullopt, true, {}});
  server.add_endpoint("DriverInput/Dynamic", {"Interacting", 0, std::nullopt, true, {}});
  direct_map->value["Throttle"] = {node_at("DriverInput/Throttle", 0.0f, 1.0f),
                                   node_at("DriverInput/Dynamic", -1.0f, 1.0f)};
  auto loop = make_loop();
  run(loop->route_output_action(action_of(profiles::BindingOutputMode::Direct, 0.25, "Throttle")));

  ASSERT_TRUE(eventually([&] {
    return !set_values("DriverInput/Throttle.InputValue").empty() &&
           !set_values("DriverInput/Dynamic.InputValue").empty();
  }));
  EXPECT_DOUBLE_EQ(set_values("DriverInput/Throttle.InputValue").back(), 0.25);
  EXPECT_DOUBLE_EQ(set_values("DriverInput/Dynamic.InputValue").back(), -0.5);
  EXPECT_EQ(published<BindingTriggered>().size(), 1u);
}

TEST_F(TickLoopTest, DirectActionWithoutMapEntryGoesToTheDispatcher) {
  direct_map->value["Empty"] = {};
  auto loop = make_loop();
  for (auto target : {std::optional<std::string>{}, std::optional<std::string>{"Missing"},
                      std::optional<std::string>{"Empty"}}) {
    auto a = action_of(profiles::BindingOutputMode::Direct, 1.0, target);
    a.action_id = "horn";
    injector->clear();
    run(loop->route_output_action(a));
    EXPECT_EQ(key_posts().size(), 1u) << target.value_or("none");
    a.value = 0.0;
    run(loop->route_output_action(a));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TickLoopTest, VirtualModeKeepsOneStepPerBindingAndStopsAtZero) {
  auto loop = make_loop();
  using profiles::BindingOutputMode;
  run(loop->route_output_action(action_of(BindingOutputMode::Virtual, 0.5)));
  EXPECT_EQ(loop->pending_rate_writes().size(), 1u);
  EXPECT_TRUE(loop->rate_writes_in_flight().contains(7));

  // While that step runs a new value only replaces the pending request.
  run(loop->route_output_action(action_of(BindingOutputMode::Virtual, 0.8)));
  EXPECT_FLOAT_EQ(loop->pending_rate_writes().at(7).value, 0.8f);
  // Values within 0.00001 of zero end the rate writes of the binding.
  run(loop->route_output_action(action_of(BindingOutputMode::Virtual, 0.000005)));
  EXPECT_TRUE(loop->pending_rate_writes().empty());

  ASSERT_TRUE(eventually([&] {
    loop->take_completions();
    return loop->rate_writes_in_flight().empty();
  }));
  loop->rearm_rate_writes();
  EXPECT_TRUE(loop->rate_writes_in_flight().empty()) << "nothing pending, nothing started";
  EXPECT_EQ(published<BindingTriggered>().size(), 3u);
}

class RateWriteStepTest : public BridgeTest {
 protected:
  // One step of binding 7, waited for.
  float step(float input, std::optional<std::string> target = std::nullopt) {
    RateWriteRequest request{"throttle", kSdl, std::move(target), "throttle", input, 0.5f, {}};
    auto [tx, done] = runtime::mpsc::channel<std::uint32_t>(8);
    run(engine::bridge_tasks::rate_write_step(7, request, direct_map, accumulators, writer,
                                              dispatcher, clock, tx));
    EXPECT_EQ(done.try_recv().value_or(0), 7u) << "every step reports its end";
    return accumulators->value.entries.at(7).value;
  }
};

TEST_F(RateWriteStepTest, AccumulatorMovesByRateAndElapsedTimeWithinTheRange) {
  EXPECT_FLOAT_EQ(step(1.0f), 0.0f) << "first step: the start value, no time elapsed";
  clock->advance(16ms);
  EXPECT_NEAR(step(1.0f), 0.008f, 1e-6f);
  clock->advance(16ms);
  EXPECT_NEAR(step(1.0f), 0.016f, 1e-6f);
  // A long pause moves it by at most 0.1 s of travel.
  clock->advance(2s);
  EXPECT_NEAR(step(1.0f), 0.066f, 1e-6f);
  for (int i = 0; i < 30; ++i) {
    clock->advance(100ms);
    step(1.0f);
  }
  EXPECT_FLOAT_EQ(step(1.0f), 1.0f) << "stops at the maximum";
  clock->advance(100ms);
  accumulators->value.entries.at(7).value = 0.0f;
  EXPECT_FLOAT_EQ(step(-1.0f), 0.0f) << "stays at the minimum";
  // Train Sim World and no target: nothing is written, nothing dispatched.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(key_posts().empty());
}

class RecordingRun8 final : public dispatcher::SimulatorLink {
 public:
  common::Result<void, std::string> write_control(std::string_view name, double value) override {
    sent.emplace_back(std::string(name), value);
    return {};
  }
  std::vector<std::pair<std::string, double>> sent;
};

TEST_F(RateWriteStepTest, NativeLinkGetsTheAccumulatorValue) {
  auto run8 = std::make_shared<RecordingRun8>();
  dispatcher->set_run8_sender(run8);
  dispatcher->set_output_target(dispatcher::OutputTarget::Run8Udp);
  step(1.0f, "NotInMap");
  clock->advance(50ms);
  step(1.0f, "NotInMap");
  ASSERT_EQ(run8->sent.size(), 2u);
  EXPECT_DOUBLE_EQ(run8->sent[0].second, 0.0);
  EXPECT_NEAR(run8->sent[1].second, 0.025, 1e-6);
}

TEST_F(RateWriteStepTest, StepWritesToTheMappedControlsInTheirRange) {
  server.add_endpoint("DriverInput/Brake", {"InputValue", 0.0, std::nullopt, true, {}});
  server.add_endpoint("DriverInput/Brake", {"Interacting", 0, std::nullopt, true, {}});
  direct_map->value["Brake"] = {node_at("DriverInput/Brake", 0.0f, 2.0f, 1.0f)};
  EXPECT_FLOAT_EQ(step(1.0f, "Brake"), 1.0f) << "starts at the control's default";
  clock->advance(100ms);
  EXPECT_NEAR(step(1.0f, "Brake"), 1.05f, 1e-6f);
  EXPECT_TRUE(eventually([&] { return !set_values("DriverInput/Brake.InputValue").empty(); }));
  EXPECT_NEAR(set_values("DriverInput/Brake.InputValue").back(), 1.05, 1e-6);
}

// On one worker, so that every step of the road is counted on the thread that runs it.
class TickLoopRoadTest : public BridgeTest {
 protected:
  // The bus holds every event of a test's runs: with the engine's room for 256, the key
  // actions that the bridge reports after the last press can push every binding announcement
  // out before the test reads them.
  TickLoopRoadTest() : BridgeTest(1) {
    bus = engine::core::EventBus::create(4096);
    rx = bus.subscribe();
  }

  // The allocations made from each event's push to the end of the drain that routes it; the
  // events are built before, as the input threads build them.
  static runtime::Task<std::size_t> counted_drains(TickLoop& loop, ie::InputSender& tx,
                                                   std::vector<ie::InputEvent> events) {
    std::size_t total = 0;
    for (auto& e : events) {
      const std::size_t before = testing_support::allocations();
      tx.try_send(std::move(e));
      co_await loop.drain();
      total += testing_support::allocations() - before;
    }
    co_return total;
  }
};

TEST_F(TickLoopRoadTest, LongIdsCostNoAllocationWhileAnnouncedRoutedAndReported) {
  const std::string horn = "CurrentDrivableActor/Horn.InputValue";
  auto keys = std::make_shared<input_keyboard::action_map::KeyboardActionMap>(
      *dispatcher->keyboard_output_map());
  keys->emplace(horn, keys->at("horn"));
  dispatcher->set_keyboard_output_map(std::move(keys));
  bind({button_binding(1, kSdl, 0, horn)});
  // The dispatcher's reports become key_action_sent on the same worker.
  auto bridge = engine::bridge_tasks::spawn_dispatcher_bridge(*rt, *dispatcher, bus);
  auto [tx, rx_in] = ie::make_input_channel();
  std::vector<ie::InputReceiver> receivers;
  receivers.push_back(std::move(rx_in));
  TickLoop loop(*rt, handles(std::move(receivers)));
  auto presses = [&](int n) {
    std::vector<ie::InputEvent> events;
    for (int i = 0; i < n; ++i) events.emplace_back(ie::Button{kSdl, 0, i % 2 == 0});
    return events;
  };
  // Buffers, map entries and coroutine frames reach their steady size first; the injector's
  // recording is emptied (keeping its room), as it would otherwise grow with every key.
  run(counted_drains(loop, tx, presses(512)));
  injector->clear();
  EXPECT_EQ(run(counted_drains(loop, tx, presses(256))), 0u);

  const auto triggered = published<BindingTriggered>();
  ASSERT_FALSE(triggered.empty());
  EXPECT_EQ(triggered.back().action, horn);
  EXPECT_EQ(triggered.back().source_device, kSdl);
  EXPECT_EQ(key_posts().size(), 256u);  // a key down or up for each
  ASSERT_TRUE(
      eventually([&] { return !published<engine::core::events::KeyActionSent>().empty(); }));
  EXPECT_EQ(published<engine::core::events::KeyActionSent>().back().action, horn);
  bridge.abort();
}

// An axis driving a direct target, through the whole road and the target's writer: once
// steady, neither the drain nor the write that follows each value allocates.
TEST_F(TickLoopRoadTest, DirectAxisCostsNoAllocationOnceSteadyWritesIncluded) {
  const std::string node = "CurrentDrivableActor/Throttle(Lever)";
  server.add_endpoint(node, {"InputValue", 0.0, std::nullopt, true, {}});
  server.add_endpoint(node, {"Interacting", 0, std::nullopt, true, {}});
  direct_map->value["CurrentDrivableActor/Throttle(Lever).Direct"] = {node_at(node)};
  mapper::CompiledBinding b;
  b.id = 2;
  b.source = profiles::BindingSource{kSdl, profiles::source_kind::Axis{0}};
  b.mode = mapper::mode::compiled::DirectAbsolute{nullptr, 0.0f, false};
  b.action = "throttle";
  b.canonical = "throttle";
  b.endpoint = "CurrentDrivableActor/Throttle(Lever).Direct";
  b.output_mode = profiles::BindingOutputMode::Direct;
  bind({b});
  auto channel = ie::make_input_channel();
  ie::InputSender& tx = channel.first;
  std::vector<ie::InputReceiver> receivers;
  receivers.push_back(std::move(channel.second));
  TickLoop loop(*rt, handles(std::move(receivers)));
  // Each value's drain, then its write, counted on the one worker that runs both.
  auto counted = [&](int n) {
    return run([](TickLoop& loop, ie::InputSender& tx, const dispatcher::DirectInputWriter& w,
                  const std::string& node, int n) -> runtime::Task<std::size_t> {
      std::size_t total = 0;
      for (int i = 0; i < n; ++i) {
        ie::InputEvent event = ie::Axis{kSdl, 0, i % 2 ? 0.8f : 0.2f};
        const auto before = w.last_written(node);
        const std::size_t start = testing_support::allocations();
        tx.try_send(std::move(event));
        co_await loop.drain();
        for (int k = 0; k < 1'000'000 && w.last_written(node) == before; ++k) {
          co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                     boost::asio::use_awaitable);
        }
        total += testing_support::allocations() - start;
      }
      co_return total;
    }(loop, tx, *writer, node, n));
  };
  (void)counted(256);
  server.clear_requests();
  EXPECT_EQ(counted(256), 0u);
  EXPECT_EQ(set_values(node + ".InputValue").size(), 256u);
  EXPECT_NEAR(*writer->last_written(node), 0.9f, 1e-6f);
}

}  // namespace
}  // namespace bridge_test
