// The input-rule and virtual-input checks: the first failed check and its text.
#include <gtest/gtest.h>

#include "profiles/rule_checks.hpp"

namespace profiles {
namespace {

namespace sk = source_kind;
namespace tr = input_rule_trigger;
namespace out = input_rule_output;
namespace co = modifier_combo_output;
namespace def = input_rule_definition;

using VIs = std::vector<VirtualInput>;
using Rules = std::vector<InputRule>;

// The fixed name is not blank, so it passes the name check and a case fails only for the fault it
// sets up itself.
VirtualInput button(std::string id) { return {std::move(id), "Button", VirtualInputType::Button}; }
VirtualInput axis(std::string id) { return {std::move(id), "Axis", VirtualInputType::Axis}; }

// Cases pass "" or " " as the device to trip the device id check; the default "rd" gets past it.
InputRuleSource src_button(std::string device = "rd") { return {std::move(device), sk::Button{1}}; }
InputRuleSource src_axis(std::string device = "rd") { return {std::move(device), sk::Axis{0}}; }
// A rule's hat comes from input_rule_source_kind, while its button and axis come from source_kind.
InputRuleSource src_hat() { return {"rd", input_rule_source_kind::Hat{0, HatDirection::N}}; }

// The output is fixed to a tap of the virtual input `vi`, so a rule passes only if the case
// declares that id as a button. The default "vb" matches the button("vb") that many cases declare.
InputRule standard(std::string id, InputRuleSource source, InputRuleTrigger trigger,
                   std::string vi = "vb") {
  InputRule r;
  r.id = std::move(id);
  r.name = "Rule";
  r.definition = def::Standard{std::move(source), std::move(trigger),
                               out::TapVirtualButton{std::move(vi), std::nullopt}};
  return r;
}

// Both sources and the output are left to the caller, because the combo checks judge them
// together: a button target needs a virtual button output, an axis target a virtual axis.
InputRule combo(std::string id, InputRuleSource modifier, InputRuleSource target,
                ModifierComboOutput output) {
  InputRule r;
  r.id = std::move(id);
  r.name = "Combo";
  r.definition = def::ModifierCombo{ModifierComboKind::ModifierCombo, std::move(modifier),
                                    std::move(target), std::move(output)};
  return r;
}

// Source and trigger agree here, so the rule is valid once "vb" is a declared button. Cases start
// from it and spoil a single part.
InputRule pressed(std::string id, std::string vi = "vb") {
  return standard(std::move(id), src_button(), tr::ButtonPressed{}, std::move(vi));
}

// Turns the outcome into one string, so that accepted and refused cases share one table. The kind
// is tested with EXPECT, which does not stop the function: the text still comes back and is
// compared too.
std::string result(const VIs& vis, const Rules& rules) {
  auto r = library::validate_profile_rules(vis, rules);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), ProfileErrorKind::SchemaValidation);
  return r.error().text();
}

// Some rows hold several faults at once, and the expected text then pins the order of the checks.
// Ids are compared exactly, so "a", "A" and "a " are three different ids, while a name made only
// of spaces, a tab or a no-break space counts as empty.
TEST(ProfileRuleChecks, FirstFailedCheckWins) {
  // A rule that is switched off is still checked: its unknown virtual input must be reported.
  InputRule disabled = pressed("d", "missing");
  disabled.enabled = false;
  InputRule blank_name = pressed("r2");
  blank_name.name = "\t";
  // Three faults in one rule: an id already used by pressed("r1"), an empty device and an axis
  // trigger on a button. Only the duplicate id is expected, so that check must come before the
  // source checks.
  InputRule broken_dup = standard("r1", src_button(""), tr::AxisInRange{});
  // Repeats "r1" as well, yet the expected text is about the name. The name check therefore has to
  // run before the duplicate check within a rule.
  InputRule no_name_dup = pressed("r1");
  no_name_dup.name = "";
  // `message` is the whole error text, not a part of it, so rewording a message in the checks
  // means changing its rows here.
  struct Case {
    VIs vis;
    Rules rules;
    std::string message;
  } cases[] = {
      {{}, {}, "ok"},
      {{button("vb")}, {pressed("r1")}, "ok"},
      {{{" ", "n", VirtualInputType::Button}}, {}, "virtual input id must not be empty"},
      {{{"a", "   ", VirtualInputType::Button}}, {}, "virtual input name id must not be empty"},
      {{{"a", "\xc2\xa0", VirtualInputType::Button}},
       {},
       "virtual input name id must not be empty"},
      {{button("a"), axis("a")}, {}, "duplicate virtual input id 'a'"},
      {{button("a"), button("A"), button("a ")}, {}, "ok"},
      // Every virtual input is looked at before the first rule.
      {{button("a"), button("a")}, {pressed("")}, "duplicate virtual input id 'a'"},
      {{button("vb")}, {pressed("")}, "input rule id must not be empty"},
      {{button("vb")}, {blank_name}, "input rule name id must not be empty"},
      {{button("vb")}, {pressed("r1"), broken_dup}, "duplicate input rule id 'r1'"},
      {{button("vb")}, {pressed("r1"), no_name_dup}, "input rule name id must not be empty"},
      {{button("vb")}, {disabled}, "input rule 'd' references unknown virtual input 'missing'"},
      {{button("vb")},
       {standard("s", src_button(" "), tr::ButtonPressed{})},
       "input rule source device id must not be empty"},
      {{button("vb")},
       {standard("h", src_hat(), tr::ButtonPressed{})},
       "input rule 'h' uses a hat source, but hat triggers are not supported yet"},
      {{button("vb")}, {standard("h", src_hat(), tr::Sequence{})}, "ok"},
      {{button("vb")}, {standard("a", src_axis(), tr::Sequence{})}, "ok"},
      {{button("vb")},
       {standard("k", src_button(), tr::AxisInRange{})},
       "input rule 'k' source kind does not match trigger type"},
      {{button("vb")},
       {standard("k", src_axis(), tr::ButtonHeld{})},
       "input rule 'k' source kind does not match trigger type"},
      {{button("vb")}, {standard("k", src_axis(), tr::AxisCrossesBelow{})}, "ok"},
      {{axis("va")},
       {pressed("t", "va")},
       "input rule 't' output 'va' must target a virtual button"},
      {{button("vb")},
       {combo("c", src_button(""), src_button(),
              co::VirtualButton{"vb", ModifierComboMode::Hold, std::nullopt})},
       "modifier input device id must not be empty"},
      {{button("vb")},
       {combo("c", src_button(), src_button(" "),
              co::VirtualButton{"vb", ModifierComboMode::Hold, std::nullopt})},
       "target input device id must not be empty"},
      {{button("vb")},
       {combo("c", src_axis(), src_hat(),
              co::VirtualButton{"missing", ModifierComboMode::Hold, std::nullopt})},
       "input rule 'c' modifier must be a physical button"},
      {{axis("va")},
       {combo("c", src_button(), src_axis(),
              co::VirtualButton{"va", ModifierComboMode::Hold, std::nullopt})},
       "input rule 'c' axis target must output a virtual axis"},
      {{button("vb")},
       {combo("c", src_button(), src_button(), co::VirtualAxis{"vb"})},
       "input rule 'c' button target must output a virtual button"},
      {{button("vb")},
       {combo("c", src_button(), src_hat(),
              co::VirtualButton{"vb", ModifierComboMode::Hold, std::nullopt})},
       "input rule 'c' modifier target must be a button or axis"},
      {{button("vb")},
       {combo("c", src_button(), src_button(),
              co::VirtualButton{"nope", ModifierComboMode::Hold, std::nullopt})},
       "input rule 'c' references unknown virtual input 'nope'"},
      {{button("vb")},
       {combo("c", src_button(), src_axis(), co::VirtualAxis{"vb"})},
       "input rule 'c' output 'vb' must target a virtual Axis, but it targets a virtual Button"},
      {{axis("va")},
       {combo("c", src_button(), src_button(),
              co::VirtualButton{"va", ModifierComboMode::Hold, std::nullopt})},
       "input rule 'c' output 'va' must target a virtual Button, but it targets a virtual Axis"},
      {{axis("va"), button("vb")},
       {combo("c", src_button(), src_axis(), co::VirtualAxis{"va"}),
        combo("d", src_button(), src_button(),
              co::VirtualButton{"vb", ModifierComboMode::Hold, std::nullopt})},
       "ok"},
  };
  // EXPECT lets the remaining rows run after a mismatch, so one run shows every row that differs.
  for (const auto& c : cases) EXPECT_EQ(result(c.vis, c.rules), c.message);
}

// text() gives the bare message that the table above compares; to_string() puts the prefix for the
// error's kind in front of it. This pins the full string.
TEST(ProfileRuleChecks, DisplaysWithTheSchemaPrefixAndNothingAfter) {
  auto r = library::validate_profile_rules({button("x"), button("x")}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Schema validation failed: duplicate virtual input id 'x'");
}

}  // namespace
}  // namespace profiles
