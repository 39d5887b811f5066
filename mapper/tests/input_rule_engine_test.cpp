/*
 * Drives an InputRuleEngine with hand-made button, axis and virtual events at chosen times and
 * compares the events it returns. Rules and virtual inputs are written as JSON by small helpers,
 * installed into the fixture's engine by InputRuleEngine::create, and exercised through
 * process_event() and tick(). The expected lists are ordered: releases that have fallen due, then
 * the input itself unless it is virtual or consumed by a combo, then what the rules emit. Time is
 * an argument, so no test sleeps. The last test leaves the engine out and checks how monitor rows
 * are written as JSON.
 */
#include "mapper/input_rule_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace mapper;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kRuleDev = "sdl:pad";

MapperEvent rule_btn(std::uint16_t i, bool p) { return event::Button{kRuleDev, i, p}; }
MapperEvent rule_axis(std::uint16_t i, float v) { return event::Axis{kRuleDev, i, v}; }
MapperEvent rule_vb(const std::string& id, bool p) { return event::VirtualButton{id, p}; }
MapperEvent rule_va(const std::string& id, float v) { return event::VirtualAxis{id, v}; }

json button_source(int i) { return {{"device", kRuleDev}, {"button", i}}; }
json axis_source(int i) { return {{"device", kRuleDev}, {"axis", i}}; }

json rule(const std::string& id, json source, json trigger, json output) {
  return {{"id", id}, {"name", id}, {"source", source}, {"trigger", trigger}, {"output", output}};
}
json out(const std::string& type, const std::string& id = "vb") {
  return {{"type", type}, {"virtual_input_id", id}};
}

class RuleEngine : public ::testing::Test {
 protected:
  // Replaces the engine's rules in place. The events create() returns, such as releases for the
  // former rules, are not looked at here. An ASSERT in a helper leaves the helper only, so a test
  // carries on after a failed installation, with the failure recorded.
  void install(std::vector<json> rules,
               std::vector<json> inputs = {{{"id", "vb"}, {"name", "vb"}, {"type", "button"}},
                                           {{"id", "va"}, {"name", "va"}, {"type", "axis"}}}) {
    auto r = InputRuleEngine::create(engine_, inputs, rules);
    ASSERT_TRUE(r.status) << r.status.error().message();
  }
  std::vector<MapperEvent> at(std::chrono::milliseconds t, MapperEvent e) {
    return engine_.process_event(std::move(e), common::MonoInstant(t));
  }
  std::vector<MapperEvent> tick(std::chrono::milliseconds t) {
    return engine_.tick(common::MonoInstant(t));
  }
  InputRuleStatus status(std::size_t i = 0) { return *engine_.rules()[i].status; }
  InputRuleEngine engine_;
};

using Events = std::vector<MapperEvent>;

TEST_F(RuleEngine, UnmatchedEventPassesAfterDueTaps) {
  install({rule("tap", button_source(1), {{"type", "button_pressed"}},
                {{"type", "tap_virtual_button"}, {"virtual_input_id", "vb"}, {"hold_ms", 0}})});
  EXPECT_EQ(at(0ms, rule_btn(1, true)), (Events{rule_btn(1, true), rule_vb("vb", true)}));
  // Released at the next call, not within the one that pressed it.
  EXPECT_EQ(at(0ms, rule_btn(2, true)), (Events{rule_vb("vb", false), rule_btn(2, true)}));
  EXPECT_EQ(at(0ms, rule_vb("other", true)), Events{});  // virtual events are not passed on
}

TEST_F(RuleEngine, ButtonTriggersByEdge) {
  // The three rules share one button and one virtual button, yet each keeps its own output state.
  // The press turns p's toggle on and starts c's hold, giving two equal events. The release turns
  // r's own toggle on, so it too sends true.
  install({rule("p", button_source(1), {{"type", "button_pressed"}}, out("toggle_virtual_button")),
           rule("r", button_source(1), {{"type", "button_released"}}, out("toggle_virtual_button")),
           rule("c", button_source(1), {{"type", "button_changed"}}, out("hold_virtual_button"))});
  // A release before any press fires nothing.
  EXPECT_EQ(at(0ms, rule_btn(1, false)), (Events{rule_btn(1, false)}));
  EXPECT_EQ(status(0), InputRuleStatus::Idle);
  EXPECT_EQ(status(1), InputRuleStatus::Idle);
  EXPECT_EQ(at(1ms, rule_btn(1, true)),
            (Events{rule_btn(1, true), rule_vb("vb", true), rule_vb("vb", true)}));
  EXPECT_EQ(status(1), InputRuleStatus::Armed);
  // Released fires its own toggle on; changed fires its hold again without letting go.
  EXPECT_EQ(at(2ms, rule_btn(1, false)), (Events{rule_btn(1, false), rule_vb("vb", true)}));
  EXPECT_EQ(status(2), InputRuleStatus::Active);
}

// The press at 0 fires at 500 and starts a cooldown until 1500. The second press, at 700, has been
// held long enough at 1200 but has to wait; being still held, it fires at 1500 instead of being
// lost.
TEST_F(RuleEngine, ButtonHeldFiresOnTickAfterMinAndCooldown) {
  auto r = rule("h", button_source(1), {{"type", "button_held"}, {"min_ms", 500}},
                out("tap_virtual_button"));
  r["cooldown_ms"] = 1000;
  install({r});
  at(0ms, rule_btn(1, true));
  EXPECT_EQ(tick(499ms), Events{});
  EXPECT_EQ(tick(500ms), (Events{rule_vb("vb", true)}));
  EXPECT_EQ(tick(501ms), Events{});  // once per press
  // The rule gives no hold_ms, so the default of 75 ms applies: 500 + 75 = 575.
  EXPECT_EQ(tick(575ms), (Events{rule_vb("vb", false)}));
  at(600ms, rule_btn(1, false));
  at(700ms, rule_btn(1, true));
  EXPECT_EQ(tick(1200ms), Events{});  // cooldown runs until 1500
  EXPECT_EQ(status(), InputRuleStatus::CoolingDown);
  EXPECT_EQ(tick(1500ms), (Events{rule_vb("vb", true)}));
}

// needs_tick() tells the owner whether its timer can rest. An answer of false while work is
// pending would leave a held trigger or a tap's release waiting for the next event.
TEST_F(RuleEngine, NeedsTickOnlyWhileATickCanStillDoSomething) {
  auto held = rule("h", button_source(1), {{"type", "button_held"}, {"min_ms", 500}},
                   out("tap_virtual_button"));
  held["cooldown_ms"] = 1000;
  install({held,
           rule("p", button_source(2), {{"type", "button_pressed"}}, out("hold_virtual_button"))});
  EXPECT_FALSE(engine_.needs_tick());
  at(0ms, rule_btn(2, true));
  EXPECT_FALSE(engine_.needs_tick()) << "a hold output has no timer";
  at(0ms, rule_btn(1, true));
  EXPECT_TRUE(engine_.needs_tick()) << "held, not yet fired";
  tick(500ms);
  EXPECT_TRUE(engine_.needs_tick()) << "the tap's release is due at 575";
  tick(575ms);
  // The cooldown runs until 1500 here as well, but by itself it asks for no ticks. It does at
  // 1200, when a new press is waiting behind it.
  EXPECT_FALSE(engine_.needs_tick()) << "fired once for this press";
  at(600ms, rule_btn(1, false));
  at(700ms, rule_btn(1, true));
  tick(1200ms);
  EXPECT_TRUE(engine_.needs_tick()) << "cooling down while still held";
  at(1300ms, rule_btn(1, false));
  EXPECT_FALSE(engine_.needs_tick()) << "released before the cooldown ended";
}

TEST_F(RuleEngine, InstallationWakesTheOwnerOnlyWhenATickHasWork) {
  int wakes = 0;
  // The hook belongs to the engine, not to an installation, so it is set once. An enabled rule
  // with nothing pressed has no timed work; a disabled one needs a single tick to have its status
  // turned to Blocked.
  engine_.wake_on_install([&] { ++wakes; });
  auto pressed =
      rule("p", button_source(1), {{"type", "button_pressed"}}, out("tap_virtual_button"));
  install({pressed});
  EXPECT_EQ(wakes, 0);
  pressed["enabled"] = false;
  install({pressed});
  EXPECT_EQ(wakes, 1) << "the hook outlives the installation before";
  EXPECT_TRUE(engine_.needs_tick()) << "the disabled rule is not shown blocked yet";
  tick(0ms);
  EXPECT_EQ(status(), InputRuleStatus::Blocked);
  EXPECT_FALSE(engine_.needs_tick());
}

TEST_F(RuleEngine, AxisCrossingsLatchAndRearm) {
  // Rule b has no release point and re-arms at 0.45, below its own threshold, while a waits for
  // 0.3. Between firing and re-arming a rule is latched, so 0.55 gives the input alone. The gap
  // between threshold and release point keeps a jittering axis from firing a again and again.
  install({rule("a", axis_source(0),
                {{"type", "axis_crosses_above"}, {"threshold", 0.5}, {"release_point", 0.3}},
                out("hold_virtual_button")),
           rule("b", axis_source(0), {{"type", "axis_crosses_above"}, {"threshold", 0.5}},
                out("toggle_virtual_button", "vb")),
           rule("r", axis_source(1), {{"type", "axis_in_range"}, {"min", 0.4}, {"max", 0.6}},
                out("toggle_virtual_button"))});
  // With a release point: fires at 0.6 and 0.51, re-arms (releasing the hold) at 0.3.
  const float values[] = {0.4f, 0.6f, 0.55f, 0.45f, 0.3f, 0.51f};
  std::vector<Events> results;
  for (float v : values) results.push_back(at(0ms, rule_axis(0, v)));
  EXPECT_EQ(results[1], (Events{rule_axis(0, 0.6f), rule_vb("vb", true), rule_vb("vb", true)}));
  EXPECT_EQ(results[2], (Events{rule_axis(0, 0.55f)}));
  EXPECT_EQ(results[3], (Events{rule_axis(0, 0.45f)}));  // b re-armed here, a not yet
  EXPECT_EQ(results[4], (Events{rule_axis(0, 0.3f), rule_vb("vb", false)}));
  EXPECT_EQ(results[5], (Events{rule_axis(0, 0.51f), rule_vb("vb", true), rule_vb("vb", false)}));

  // In range: fires at 0.5, stays at 0.6, re-arms at 0.61, fires again at 0.6.
  std::vector<std::size_t> sizes;
  for (float v : {0.5f, 0.6f, 0.61f, 0.6f}) sizes.push_back(at(0ms, rule_axis(1, v)).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 1, 2}));
}

TEST_F(RuleEngine, FirstAxisEventAboveThresholdFires) {
  install({rule("a", axis_source(0), {{"type", "axis_crosses_above"}, {"threshold", 0.5}},
                out("tap_virtual_button"))});
  // No earlier value is needed for a crossing: an axis first heard of at 0.9 counts as having come
  // from below.
  EXPECT_EQ(at(0ms, rule_axis(0, 0.9f)), (Events{rule_axis(0, 0.9f), rule_vb("vb", true)}));
}

json seq(std::vector<json> steps, std::optional<int> timeout = {}) {
  json t = {{"type", "sequence"}, {"steps", steps}};
  if (timeout) t["timeout_ms"] = *timeout;
  return t;
}

TEST_F(RuleEngine, SequenceTimeoutAndUnrelatedEvents) {
  install({rule("s", button_source(0),
                seq({{{"type", "button_pressed"}, {"button", 1}},
                     {{"type", "button_pressed"}, {"button", 2}}},
                    1000),
                out("toggle_virtual_button"))});
  at(0ms, rule_btn(1, true));
  at(10ms, rule_btn(3, true));  // unrelated: progress kept
  EXPECT_EQ(status(), InputRuleStatus::Armed);
  // The limit is inclusive: 1000 ms after the press at 0 still completes the sequence, while the
  // second attempt at 3001 comes 1001 ms after its start and fails.
  EXPECT_EQ(at(1000ms, rule_btn(2, true)), (Events{rule_btn(2, true), rule_vb("vb", true)}));
  at(2000ms, rule_btn(1, true));
  // Past the deadline the progress is discarded and the event tested against the first step.
  EXPECT_EQ(at(3001ms, rule_btn(2, true)), (Events{rule_btn(2, true)}));
  EXPECT_EQ(status(), InputRuleStatus::Idle);
}

TEST_F(RuleEngine, SequenceAxisStepNeedsHoldTime) {
  install({rule("s", axis_source(0),
                seq({{{"type", "axis_above"}, {"axis", 2}, {"threshold", 0.8}, {"min_ms", 200}}}),
                out("tap_virtual_button")),
           rule("empty", axis_source(0), seq({}), out("tap_virtual_button"))});
  // A size of 1 is the input passed on with no rule output. The hold starts at 0, is broken by
  // axis 1 at 150 and starts again at 250, so 449 makes 199 ms and 450 the required 200.
  EXPECT_EQ(at(0ms, rule_axis(2, 0.9f)).size(), 1u);
  EXPECT_EQ(at(150ms, rule_axis(1, 0.0f)).size(), 1u);  // another rule_axis restarts the hold
  EXPECT_EQ(at(250ms, rule_axis(2, 0.9f)).size(), 1u);
  EXPECT_EQ(at(449ms, rule_axis(2, 0.9f)).size(), 1u);
  EXPECT_EQ(at(450ms, rule_axis(2, 0.9f)), (Events{rule_axis(2, 0.9f), rule_vb("vb", true)}));
  // A sequence without steps can never complete, so the rule is shown as blocked rather than idle.
  EXPECT_EQ(status(1), InputRuleStatus::Blocked);
}

json combo(json target, json output) {
  return {{"id", "combo"},
          {"name", "combo"},
          {"kind", "modifier_combo"},
          {"modifier", button_source(4)},
          {"target", target},
          {"output", output}};
}

TEST_F(RuleEngine, ComboHoldConsumesModifierAndReleasesWithIt) {
  // No mode is given, and the button then stays down until the modifier goes up, whatever the
  // target does. The modifier's press and release are both swallowed; the target's are passed on.
  install({combo(button_source(5), {{"type", "virtual_button"}, {"virtual_input_id", "vb"}})});
  EXPECT_EQ(at(0ms, rule_btn(4, true)), Events{});  // consumed
  EXPECT_EQ(at(1ms, rule_btn(5, true)), (Events{rule_btn(5, true), rule_vb("vb", true)}));
  EXPECT_EQ(at(2ms, rule_btn(5, false)),
            (Events{rule_btn(5, false)}));  // target release keeps it down
  EXPECT_EQ(at(3ms, rule_btn(4, false)), (Events{rule_vb("vb", false)}));
  EXPECT_EQ(status(), InputRuleStatus::Idle);
}

TEST_F(RuleEngine, ComboToggleAndAxis) {
  install({combo(button_source(5),
                 {{"type", "virtual_button"}, {"virtual_input_id", "vb"}, {"mode", "toggle"}}),
           [] {
             auto r = combo(
                 axis_source(0),
                 {{"type", "virtual_axis"}, {"virtual_input_id", "va"}, {"rest_value", -1.0}});
             r["id"] = "axis";
             return r;
           }()});
  at(0ms, rule_btn(4, true));
  EXPECT_EQ(at(1ms, rule_btn(5, true)), (Events{rule_btn(5, true), rule_vb("vb", true)}));
  EXPECT_EQ(at(2ms, rule_axis(0, 0.25f)), (Events{rule_axis(0, 0.25f), rule_va("va", 0.25f)}));
  // Letting go of the modifier takes both outputs back, in rule order: the toggled button is
  // released although button 5 was not pressed again, and the axis goes to its rest_value of -1.
  // After that, axis 0 is passed on without being mirrored.
  EXPECT_EQ(at(3ms, rule_btn(4, false)), (Events{rule_vb("vb", false), rule_va("va", -1.0f)}));
  EXPECT_EQ(at(4ms, rule_axis(0, 0.5f)), (Events{rule_axis(0, 0.5f)}));
}

TEST_F(RuleEngine, DisabledComboIsBlockedAndPassesModifier) {
  auto r = combo(button_source(5), {{"type", "virtual_button"}, {"virtual_input_id", "vb"}});
  r["enabled"] = false;
  install({r});
  EXPECT_EQ(at(0ms, rule_btn(4, true)), (Events{rule_btn(4, true)}));
  EXPECT_EQ(status(), InputRuleStatus::Blocked);
}

TEST_F(RuleEngine, ResetReleasesHoldsTogglesAndPendingTaps) {
  install(
      {rule("h", button_source(1), {{"type", "button_pressed"}}, out("hold_virtual_button")),
       rule("t", button_source(2), {{"type", "button_pressed"}}, out("tap_virtual_button", "tap"))},
      {{{"id", "vb"}, {"name", "vb"}, {"type", "button"}},
       {{"id", "tap"}, {"name", "tap"}, {"type", "button"}}});
  at(0ms, rule_btn(1, true));
  at(0ms, rule_btn(2, true));
  // The releases are returned, not sent, so the caller has to pass them on or both buttons stay
  // down for whoever receives the events. The tap is released at once instead of at its due time.
  EXPECT_EQ(engine_.reset(), (Events{rule_vb("vb", false), rule_vb("tap", false)}));
  EXPECT_TRUE(engine_.rules().empty());
  EXPECT_TRUE(engine_.reset().empty());
}

TEST_F(RuleEngine, FailedInstallationStillReleasesWhatItCleared) {
  install({rule("h", button_source(1), {{"type", "button_pressed"}}, out("hold_virtual_button"))});
  at(0ms, rule_btn(1, true));
  const std::vector<json> inputs = {{{"id", "vb"}, {"name", "vb"}, {"type", "button"}}};
  struct Case {
    std::vector<json> rules;
    const char* message;
  };
  // The first entry lacks most of the keys a rule has; the second is well formed but names an
  // input that is not declared. Messages are compared as prefixes, since rfind from position 0
  // matches only at the start.
  const Case cases[] = {
      {{json{{"id", "x"}}}, "invalid input rule: "},
      {{rule("bad", button_source(1), {{"type", "button_pressed"}},
             out("hold_virtual_button", "nope"))},
       "Schema validation failed: input rule 'bad' references unknown virtual input 'nope'"},
  };
  for (const auto& c : cases) {
    auto result = InputRuleEngine::create(engine_, inputs, c.rules);
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().message().rfind(c.message, 0), 0u)
        << result.status.error().message();
    EXPECT_TRUE(engine_.rules().empty());
  }
  // The first failure delivered the release of the button the old rule held.
  install({rule("h", button_source(1), {{"type", "button_pressed"}}, out("hold_virtual_button"))});
  at(0ms, rule_btn(1, true));
  // Now the virtual input list is at fault. The old rules are cleared even so, and the result
  // carries the release alongside the error, so a caller has to deliver the events of a failed
  // installation too.
  auto failed = InputRuleEngine::create(engine_, {json{{"id", 1}}}, {});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().kind, MapperErrorKind::InvalidVirtualInput);
  EXPECT_EQ(failed.events, (Events{rule_vb("vb", false)}));
}

TEST_F(RuleEngine, MonitorShowsUnevaluatedRulesIdle) {
  install({rule("p", button_source(1), {{"type", "button_pressed"}}, out("tap_virtual_button"))});
  EXPECT_EQ(engine_.monitor_entries(),
            (std::vector<InputRuleMonitorEntry>{{"p", "p", InputRuleStatus::Idle}}));
  EXPECT_EQ(input_rule_status_name(InputRuleStatus::CoolingDown), "cooling_down");
}

// The monitor's rows are answered in their described form, each state by its own name.
TEST(RuleMonitorRows, AreWrittenWithTheStateNames) {
  std::vector<InputRuleMonitorEntry> rows;
  std::string expected = "[";
  for (auto s : {InputRuleStatus::Idle, InputRuleStatus::Armed, InputRuleStatus::Active,
                 InputRuleStatus::Fired, InputRuleStatus::CoolingDown, InputRuleStatus::Blocked}) {
    rows.push_back({"r\"1", "Horn", s});
    if (expected.size() > 1) expected += ",";
    expected += R"({"rule_id":"r\"1","name":"Horn","state":")" +
                std::string(input_rule_status_name(s)) + "\"}";
  }
  const std::string text = codec::to_json_text(rows);
  EXPECT_EQ(text, expected + "]");
  EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<std::vector<InputRuleMonitorEntry>>,
                                  nlohmann::json::parse(text)),
            std::nullopt);
}

}  // namespace
