// Installing a game session's virtual inputs and input rules, and delivering the releases of
// the set they replace through the mapper.
#include <gtest/gtest.h>

#include <chrono>

#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"

namespace {

using namespace mapper;
using namespace std::chrono_literals;
using nlohmann::json;
namespace sk = profiles::source_kind;

// Shared by the rules and the button events, so that both name the same device.
const std::string kSessionDev = "raildriver:05f3:00d2";

json input(const std::string& id, const std::string& type = "button") {
  return {{"id", id}, {"name", id}, {"type", type}};
}
// The rule fires on a press of the given button. The output type decides whether the virtual
// button is tapped or held, and a target other than "vb" lets a test refer to an input that isn't
// defined.
json press_rule(const std::string& id, int button, const std::string& output,
                const std::string& target = "vb") {
  return {{"id", id},
          {"name", id},
          {"source", {{"device", kSessionDev}, {"button", button}}},
          {"trigger", {{"type", "button_pressed"}}},
          {"output", {{"type", output}, {"virtual_input_id", target}}}};
}
// The steps name their own buttons, 1 and then 2; button 0 in the source isn't part of the
// sequence.
json sequence_rule(const std::string& id) {
  return {{"id", id},
          {"name", id},
          {"source", {{"device", kSessionDev}, {"button", 0}}},
          {"trigger",
           {{"type", "sequence"},
            {"steps",
             {{{"type", "button_pressed"}, {"button", 1}},
              {{"type", "button_pressed"}, {"button", 2}}}}}},
          {"output", {{"type", "hold_virtual_button"}, {"virtual_input_id", "vb"}}}};
}

MapperEvent session_btn(std::uint16_t i, bool p) { return event::Button{kSessionDev, i, p}; }
MapperEvent session_vb(const std::string& id, bool p) { return event::VirtualButton{id, p}; }
using Events = std::vector<MapperEvent>;

// The engine lives for one test and is reused by each install in it, which is what lets a test see
// what a new set does to the old one.
class SessionRules : public ::testing::Test {
 protected:
  // Takes the rules first because most tests vary those, whereas create takes the inputs first.
  // The result carries a status and also the events that release what the replaced set held.
  RuleInstallation install(std::vector<json> rules, std::vector<json> inputs = {input("vb")}) {
    return input_rules::InputRuleEngine::create(engine_, inputs, rules);
  }
  // The time is an absolute instant, not a step forward from the previous call.
  Events at(std::chrono::milliseconds t, MapperEvent e) {
    return engine_.process_event(std::move(e), common::MonoInstant(t));
  }
  InputRuleEngine engine_;
};

TEST_F(SessionRules, ReinstallReleasesWhatTheOldSetHeldThroughTheMapper) {
  ASSERT_TRUE(install({press_rule("h", 1, "hold_virtual_button")}).status);
  // Makes the rule hold "vb", so that the next install has something to release.
  at(0ms, session_btn(1, true));

  // The new set no longer defines "vb", yet its release must still be reported, or whatever it
  // drives would stay down.
  auto replaced = install({}, {});
  ASSERT_TRUE(replaced.status);
  EXPECT_TRUE(engine_.rules().empty());
  ASSERT_EQ(replaced.events, (Events{session_vb("vb", false)}));

  // The caller runs the releases through the mapper: the key the virtual button drove goes up.
  CompiledBinding horn;
  horn.id = 1;
  horn.source = {"virtual", sk::VirtualButton{"vb"}};
  horn.mode = mode::compiled::Momentary{};
  horn.action = "horn";
  horn.canonical = "horn";
  Mapper mapper(CompiledBindingSet{{horn}, false}, nullptr);
  // The press goes in first so that the momentary binding is down when the release arrives. Its
  // own actions aren't collected, so the list below holds just those of the release.
  mapper.process_event(session_vb("vb", true));
  std::vector<OutputAction> actions;
  for (const auto& e : replaced.events) mapper.process_event(e, actions);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].action_id, "horn");
  EXPECT_EQ(actions[0].value, 0.0);
  // The source is put together from the binding's device and the virtual button's id.
  EXPECT_EQ(actions[0].source_device, "virtual:vb");
}

TEST_F(SessionRules, FailuresLeaveTheEngineEmptyButStillRelease) {
  // Has an id and a name but no source, trigger or output, so it matches no form of rule.
  json no_definition = {{"id", "r"}, {"name", "r"}};
  json no_id = {{"name", "vb"}, {"type", "button"}};
  struct Case {
    const char* name;
    std::vector<json> inputs;
    std::vector<json> rules;
    MapperErrorKind kind;
    std::string message;
  };
  // The first three cases fail while a single definition is read; the last three are well formed
  // one by one and fail when the set is checked as a whole, hence the different error kind.
  const Case cases[] = {
      {"virtual input without id",
       {no_id},
       {},
       MapperErrorKind::InvalidVirtualInput,
       "invalid virtual input definition: missing field `id`"},
      {"virtual input of an unknown type",
       {input("vb", "knob")},
       {},
       MapperErrorKind::InvalidVirtualInput,
       "invalid virtual input definition: "},
      {"rule without a definition",
       {input("vb")},
       {no_definition},
       MapperErrorKind::InvalidInputRule,
       "invalid input rule: data did not match any variant of untagged enum "
       "InputRuleDefinition"},
      {"unknown virtual input",
       {input("vb")},
       {press_rule("r", 1, "tap_virtual_button", "x")},
       MapperErrorKind::RuleValidation,
       "Schema validation failed: input rule 'r' references unknown virtual input 'x'"},
      {"duplicate rule ids",
       {input("vb")},
       {press_rule("r", 1, "tap_virtual_button"), press_rule("r", 2, "tap_virtual_button")},
       MapperErrorKind::RuleValidation,
       "Schema validation failed: duplicate input rule id 'r'"},
      {"duplicate virtual input ids",
       {input("vb"), input("vb")},
       {},
       MapperErrorKind::RuleValidation,
       "Schema validation failed: duplicate virtual input id 'vb'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(install({press_rule("h", 1, "hold_virtual_button")}).status);
    // In later rounds button 1 is still down from the round before and time goes back to 0 ms. The
    // hold must begin all the same, or the release expected below would be missing.
    at(0ms, session_btn(1, true));
    auto failed = install(c.rules, c.inputs);
    ASSERT_FALSE(failed.status);
    EXPECT_EQ(failed.status.error().kind, c.kind);
    const auto text = failed.status.error().message();
    // rfind with position 0 tests for a prefix. The unknown type case gives just the start of its
    // message, so the rest of that text is left open.
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
    EXPECT_TRUE(engine_.rules().empty());
    // The hold of the replaced rule is released even though nothing was installed.
    EXPECT_EQ(failed.events, (Events{session_vb("vb", false)}));
    // The raw event comes back alone; with the old rule still active, a press of "vb" would follow
    // it.
    EXPECT_EQ(at(1ms, session_btn(1, true)), (Events{session_btn(1, true)}));  // no rule runs
  }
}

TEST_F(SessionRules, DefaultsOfARule) {
  // An explicit null must read the same as a missing cooldown, which the first rule covers.
  auto with_null = press_rule("a", 1, "tap_virtual_button");
  with_null["cooldown_ms"] = nullptr;
  auto disabled = press_rule("b", 2, "tap_virtual_button");
  disabled["enabled"] = false;
  ASSERT_TRUE(install({press_rule("p", 0, "tap_virtual_button"), with_null, disabled}).status);
  const auto& rules = engine_.rules();
  // A disabled rule is kept in the list rather than left out, so positions match the order of
  // installation.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_TRUE(rules[0].rule.enabled);
  EXPECT_FALSE(rules[0].rule.cooldown_ms);
  EXPECT_FALSE(rules[1].rule.cooldown_ms);
  EXPECT_FALSE(rules[2].rule.enabled);
  for (const auto& r : rules) EXPECT_FALSE(r.status);  // the monitor shows them idle
}

TEST_F(SessionRules, ReinstallingAnUnchangedSessionRestartsEveryRule) {
  auto cooled = press_rule("c", 5, "tap_virtual_button");
  // 1000 ms outlasts the whole 50 ms script, so a second tap can't come from the cooldown running
  // out.
  cooled["cooldown_ms"] = 1000;
  const std::vector<json> rules = {cooled, sequence_rule("s")};
  ASSERT_TRUE(install(rules).status);
  // The raw press is passed on first and the virtual press follows it.
  EXPECT_EQ(at(0ms, session_btn(5, true)), (Events{session_btn(5, true), session_vb("vb", true)}));
  // The button has to go up so that the event at 20 ms is a new press, held back by the cooldown
  // alone.
  at(10ms, session_btn(5, false));
  EXPECT_EQ(at(20ms, session_btn(5, true)), (Events{session_btn(5, true)}));  // cooling down
  at(30ms, session_btn(1, true));  // first step of the sequence

  // Installs the very same list, so any change in behaviour comes from the restart and not from a
  // changed rule. Had progress survived, button 2 at 40 ms would complete the sequence and press
  // "vb".
  ASSERT_TRUE(install(rules).status);
  // The sequence starts over: its second step alone does nothing.
  EXPECT_EQ(at(40ms, session_btn(2, true)), (Events{session_btn(2, true)}));
  // Again lifts the button, so that the press at 50 ms is a new one.
  at(45ms, session_btn(5, false));
  // The cooldown is forgotten.
  EXPECT_EQ(at(50ms, session_btn(5, true)), (Events{session_btn(5, true), session_vb("vb", true)}));
}

}  // namespace
