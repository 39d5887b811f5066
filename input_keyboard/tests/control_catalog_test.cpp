/*
 * Pins down the built-in control catalog, the JSON view built from it, and the parser that turns
 * catalog text into the same tab, group and control records. The first tests walk the shared
 * catalog through one visitor that also reaches the split targets of axes, and compare totals and
 * per-record rules with fixed numbers. The later ones feed small hand-written documents to the
 * parser and look at the defaults it fills in or the exact message it refuses with. Adding,
 * removing or moving a built-in control therefore means updating several totals here together.
 */
#include "input_keyboard/control_catalog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "input_keyboard/key_hint.hpp"

namespace {

using namespace input_keyboard::action_map;
using input_keyboard::parse_key_hint;

// Calls f for every control and split target of the catalog, with its tab and whether it is a
// split target.
void each_control(const ControlCatalog& catalog,
                  const std::function<void(const CatalogTab&, const CatalogControl&, bool)>& f) {
  // Visits in document order, a control before its own split targets, so counters and lookups see
  // a parent first.
  for (const auto& tab : catalog.tabs) {
    for (const auto& group : tab.groups) {
      for (const auto& control : group.controls) {
        f(tab, control, false);
        // Goes one level deep: split targets of a split target would not be visited. That is
        // enough for the built-in catalog, because BuiltInRecordInvariants requires those inner
        // lists to be empty.
        for (const auto& target : control.split_targets) f(tab, target, true);
      }
    }
  }
}

// Looks an id up among controls and split targets alike and gives null when nothing matches. The
// walk has no early exit, so a repeated id would yield the last match; the uniqueness check in the
// first test keeps that from mattering. The pointer refers into the catalog passed in and is good
// only as long as that catalog lives.
const CatalogControl* find(const ControlCatalog& catalog, std::string_view id) {
  const CatalogControl* found = nullptr;
  each_control(catalog, [&](const CatalogTab&, const CatalogControl& c, bool) {
    if (c.id == id) found = &c;
  });
  return found;
}

// The totals cross-check each other: the per-tab numbers add up to 346 controls, which is 290
// buttons plus 56 axes, and two split targets for each axis make 112. Together that is 458
// distinct ids.
TEST(ControlCatalog, BuiltInTabsGroupsAndCounts) {
  const ControlCatalog& catalog = control_catalog();
  const std::vector<std::pair<std::string, std::size_t>> tabs = {
      {"train", 126},  {"other", 42},         {"running_train", 24},
      {"simrail", 27}, {"derail_valley", 27}, {"train_simulator_classic", 36},
      {"run8", 29},    {"open_rails", 35}};
  // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(catalog.tabs.size(), tabs.size());
  std::size_t groups = 0;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(catalog.tabs[i].id, tabs[i].first);
    std::size_t controls = 0;
    for (const auto& g : catalog.tabs[i].groups) controls += g.controls.size();
    EXPECT_EQ(controls, tabs[i].second) << tabs[i].first;
    groups += catalog.tabs[i].groups.size();
  }
  EXPECT_EQ(groups, 34u);

  std::size_t buttons = 0, axes = 0, targets = 0;
  std::set<std::string> ids, tab_ids, group_ids;
  each_control(catalog, [&](const CatalogTab&, const CatalogControl& c, bool target) {
    // One set is shared by controls and split targets of all tabs, so an id must be unique across
    // the whole catalog and not just within its tab or group.
    EXPECT_TRUE(ids.insert(c.id).second) << "repeated id " << c.id;
    // Targets are sorted out before kind is looked at: they are of kind "button" too and would
    // otherwise be added to the 290 buttons.
    if (target)
      ++targets;
    else if (c.kind == "axis")
      ++axes;
    else if (c.kind == "button")
      ++buttons;
    else
      ADD_FAILURE() << c.id << " has kind " << c.kind;
  });
  for (const auto& t : catalog.tabs) {
    EXPECT_TRUE(tab_ids.insert(t.id).second);
    for (const auto& g : t.groups) EXPECT_TRUE(group_ids.insert(g.id).second) << g.id;
  }
  EXPECT_EQ(buttons, 290u);
  EXPECT_EQ(axes, 56u);
  EXPECT_EQ(targets, 112u);
  EXPECT_EQ(ids.size(), 458u);
}

// Checks rules that tie the fields of one record together, then compares tallies collected during
// the walk. A return or a failed ASSERT inside the lambda leaves only the current record; the walk
// goes on with the next one.
TEST(ControlCatalog, BuiltInRecordInvariants) {
  const std::map<std::string, std::string> prefixes = {
      {"running_train", "running_train_"}, {"simrail", "simrail_"}, {"derail_valley", "dv_"},
      {"train_simulator_classic", "tsc_"}, {"run8", "run8_"},       {"open_rails", "open_rails_"}};
  std::map<std::string, std::pair<int, int>> identifiers;  // tab: axes, buttons
  std::map<float, int> steps, deadzones;
  int active_flags = 0;
  each_control(control_catalog(), [&](const CatalogTab& tab, const CatalogControl& c, bool target) {
    SCOPED_TRACE(c.id);
    ASSERT_FALSE(c.key_hint.empty());
    // Every chord of every hint parses.
    std::string_view hint = c.key_hint;
    // An axis hint joins two chords, such as "A / D", and parse_key_hint reads one chord at a
    // time, so the hint is cut here. Without a separator sep is npos and substr(0, npos) is the
    // whole hint. With one, sep + 3 skips the blank, slash and blank.
    const auto sep = hint.find(" / ");
    EXPECT_TRUE(parse_key_hint(hint.substr(0, sep)).has_value());
    if (sep != std::string_view::npos) {
      EXPECT_TRUE(parse_key_hint(hint.substr(sep + 3)).has_value());
    }

    // Tabs listed in prefixes must use their own prefix in each id. The other tabs, train and
    // other, must avoid all of these prefixes, so an id alone shows whether it belongs to a
    // prefixed tab.
    if (auto p = prefixes.find(tab.id); p != prefixes.end()) {
      EXPECT_TRUE(c.id.starts_with(p->second));
    } else {
      for (const auto& [_, prefix] : prefixes) EXPECT_FALSE(c.id.starts_with(prefix));
    }
    // A split target is a plain button: it has no outputs, step size, deadzone, identifier, active
    // value flag or targets of its own.
    if (target) {
      EXPECT_EQ(c.kind, "button");
      EXPECT_FALSE(c.increase_output || c.decrease_output || c.step_size || c.deadzone ||
                   c.input_identifier || c.active_value_is_max || !c.split_targets.empty());
      return;
    }
    if (c.input_identifier) {
      // The entry is created on first use, so a tab without any input identifier is absent from
      // the map, not present with {0, 0}. That is why the expected map below names four tabs only.
      auto& [a, b] = identifiers[tab.id];
      (c.kind == "axis" ? a : b) += 1;
    }
    if (c.active_value_is_max) {
      EXPECT_EQ(tab.id, "train");
      EXPECT_TRUE(c.input_identifier);
      ++active_flags;
      // The flag is true on the controls that have it, except for these two ids, where it must be
      // present and false. An absent flag is a third state and is not counted in active_flags.
      EXPECT_EQ(*c.active_value_is_max,
                c.id != "pantograph_lower" && c.id != "circuit_breaker_open");
    }
    if (c.kind == "button") {
      EXPECT_FALSE(c.increase_output || c.decrease_output || c.step_size || c.deadzone ||
                   !c.split_targets.empty());
      return;
    }
    // The size must be asserted before the entries 0 and 1 are read below; likewise the optionals
    // in the next line before they are dereferenced.
    ASSERT_EQ(c.split_targets.size(), 2u);
    ASSERT_TRUE(c.step_size && c.deadzone);
    ++steps[*c.step_size];
    ++deadzones[*c.deadzone];
    // The order of the targets carries meaning: the first is the increase side and the second the
    // decrease side. The axis hint is built from theirs in the same order, so "A" and "D" give "A
    // / D".
    EXPECT_EQ(c.increase_output, c.split_targets[0].id);
    EXPECT_EQ(c.decrease_output, c.split_targets[1].id);
    EXPECT_EQ(c.key_hint, c.split_targets[0].key_hint + " / " + c.split_targets[1].key_hint);
  });
  EXPECT_EQ(identifiers,
            (std::map<std::string, std::pair<int, int>>{{"train", {7, 12}},
                                                        {"train_simulator_classic", {9, 4}},
                                                        {"run8", {9, 9}},
                                                        {"open_rails", {7, 5}}}));
  EXPECT_EQ(active_flags, 13);
  // Float keys are compared exactly, so a step must parse to the same float as the literal here.
  // The counts add up to the 56 axes, as do those of the deadzones.
  EXPECT_EQ(steps, (std::map<float, int>{
                       {0.1f, 29}, {0.5f, 20}, {0.2f, 4}, {0.04f, 1}, {0.125f, 1}, {0.33f, 1}}));
  EXPECT_EQ(deadzones, (std::map<float, int>{{0.05f, 31}, {0.3f, 18}, {0.1f, 4}, {0.2f, 3}}));
}

TEST(ControlCatalog, SplitTargetsAndNamedRecords) {
  const ControlCatalog& catalog = control_catalog();
  const auto* power = find(catalog, "power");
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->split_targets[0].id, "power_increase");
  EXPECT_EQ(power->split_targets[0].name, "Throttle Increase");
  const auto* reverser = find(catalog, "reverser");
  ASSERT_NE(reverser, nullptr);
  EXPECT_EQ(reverser->split_targets[1].id, "reverser_reverse");
  const auto* rear = find(catalog, "dv_headlight_rear");
  ASSERT_NE(rear, nullptr);
  // The bytes C3 97 are the UTF-8 multiplication sign, not the letter x.
  EXPECT_EQ(rear->key_hint, "Num\xC3\x97 / Num9");
  const auto* handbrake = find(catalog, "handbrake");
  ASSERT_NE(handbrake, nullptr);
  // One backslash, then the separator, then Shift with the same key; the doubled backslashes are
  // C++ escapes.
  EXPECT_EQ(handbrake->key_hint, "\\ / Shift+\\");
  EXPECT_EQ(handbrake->active_value_is_max, true);
  const auto* pantograph = find(catalog, "pantograph_lower");
  ASSERT_NE(pantograph, nullptr);
  EXPECT_EQ(pantograph->input_identifier, "Pantograph");
  // The name ends in the Unicode minus sign U+2212, not an ASCII hyphen.
  EXPECT_EQ(find(catalog, "cruise_switch_decrease")->name, "Cruise Control Switch \xE2\x88\x92");
}

// Both threads must get the address of one catalog, and so must a later call from the main thread.
// Each thread writes its own array element and both are joined before the elements are read, so
// the test itself has no data race.
TEST(ControlCatalog, ConcurrentFirstCallsGetTheSameRecords) {
  const ControlCatalog* seen[2] = {};
  std::thread a([&] { seen[0] = &control_catalog(); });
  std::thread b([&] { seen[1] = &control_catalog(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &control_catalog());
}

TEST(CatalogView, BuiltInViewShapeAndKeys) {
  const auto view = catalog_view(control_catalog());
  ASSERT_TRUE(view.is_array());
  ASSERT_EQ(view.size(), 8u);
  const auto& power = view.at(0).at("groups").at(0).at("controls").at(0);
  // Comparing the dumped text also fixes the key order. An absent input_identifier is written as
  // null and an empty target list as [], so a reader finds the same keys on axes, buttons and
  // targets. The step size and deadzone that an axis must have do not show up.
  EXPECT_EQ(power.dump(),
            R"({"id":"power","name":"Throttle","kind":"axis","key_hint":"A / D",)"
            R"("input_identifier":"Throttle","split_targets":[)"
            R"({"id":"power_increase","name":"Throttle Increase","kind":"button","key_hint":"A",)"
            R"("input_identifier":null,"split_targets":[]},)"
            R"({"id":"power_decrease","name":"Throttle Decrease","kind":"button","key_hint":"D",)"
            R"("input_identifier":null,"split_targets":[]}]})");
  const auto& cruise_confirm = view.at(0).at("groups").at(0).at("controls").at(4);
  EXPECT_EQ(cruise_confirm.dump(),
            R"({"id":"cruise_control_confirm","name":"Cruise Control Confirm","kind":"button",)"
            R"("key_hint":"Ctrl+F","input_identifier":null,"split_targets":[]})");
  // Only the six view keys appear, even on records that carry more.
  EXPECT_EQ(view.at(0).at("groups").at(1).at("controls").at(4).at("id"), "handbrake");
  // The handbrake is a telling example because its record also has active_value_is_max set, which
  // must not become a seventh key.
  EXPECT_EQ(view.at(0).at("groups").at(1).at("controls").at(4).size(), 6u);
  EXPECT_TRUE(control_catalog_view_text().starts_with(
      R"([{"id":"train","name":"Train","groups":[{"id":"throttle","name":"Throttle & Reverser","default_open":true,"controls":[)"));
}

// Unknown keys are skipped at the document, tab and control level, whatever value they hold. A
// missing key_hint becomes empty text, a missing default_open false, and null counts as absent for
// input_identifier. The kind is not checked against a list, so "lever" passes, and the integer 1
// is accepted for the float step_size.
TEST(ParseControlCatalog, DefaultsNullsAndUnknownKeys) {
  const auto parsed = parse_control_catalog(R"({"schema_version": 7, "extra": [1, {"a": null}],
    "tabs": [{"id": "t", "name": "T", "icon": "x", "groups": [
      {"id": "g", "name": "G", "controls": [
        {"id": "c", "name": "C", "kind": "button", "input_identifier": null, "more": {}},
        {"id": "d", "name": "D", "kind": "lever", "key_hint": "Q", "step_size": 1,
         "deadzone": 0.25, "split_targets": [{"id": "e", "name": "E", "kind": "button",
         "split_targets": []}]}]}]}]})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  const auto& group = parsed->tabs.at(0).groups.at(0);
  EXPECT_FALSE(group.default_open);
  const auto& c = group.controls.at(0);
  EXPECT_EQ(c.key_hint, "");
  EXPECT_FALSE(c.input_identifier);
  EXPECT_TRUE(c.split_targets.empty());
  const auto& d = group.controls.at(1);
  EXPECT_EQ(d.kind, "lever");
  EXPECT_EQ(d.step_size, 1.0f);
  EXPECT_EQ(d.deadzone, 0.25f);
  EXPECT_EQ(d.split_targets.at(0).id, "e");

  const auto empty = parse_control_catalog(R"({"tabs": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tabs.empty());
  EXPECT_EQ(catalog_view(*empty).dump(), "[]");
}

// The reader's own messages: what was found, what was expected, and where in the text.
TEST(ParseControlCatalog, RefusalsNameWhatIsWrong) {
  // This prefix is 73 characters long, so the text of a case starts at column 74. For example, the
  // three characters of "x" in quotes end at column 76, the column its message gives. Changing the
  // prefix shifts the columns of the cases built on it.
  const std::string control_prefix =
      R"({"tabs":[{"id":"t","name":"T","groups":[{"id":"g","name":"G","controls":[)";
  // Closes the lists and objects the prefix opened, so that the inserted control is the only thing
  // wrong with the document.
  const std::string control_suffix = "]}]}]}";
  // The reported column is mostly that of the last character read: the closing quote of a repeated
  // key, or the closing brace when a field is missing. A map in place of the tabs list is reported
  // at column 8, just before its brace.
  const struct {
    std::string doc;
    std::string error;
  } cases[] = {
      {control_prefix + R"({"id":"a","id":"b","name":"N","kind":"button"})" + control_suffix,
       "duplicate field `id` at line 1 column 87"},
      {control_prefix + R"({"id":"a","name":"N"})" + control_suffix,
       "missing field `kind` at line 1 column 94"},
      {control_prefix + R"({"id":"a","name":"N","kind":"button","key_hint":null})" + control_suffix,
       "invalid type: null, expected a string at line 1 column 125"},
      {control_prefix + R"({"id":"a","name":"N","kind":"button","step_size":"1"})" + control_suffix,
       R"(invalid type: string "1", expected f32 at line 1 column 125)"},
      {control_prefix + R"({"id":"a","name":"N","kind":"button","split_targets":null})" +
           control_suffix,
       "invalid type: null, expected a sequence at line 1 column 130"},
      {control_prefix + R"("x")" + control_suffix,
       R"(invalid type: string "x", expected struct CatalogControl at line 1 column 76)"},
      {control_prefix + R"(["a","N"])" + control_suffix,
       "invalid length 2, expected struct CatalogControl with 11 elements at line 1 column 82"},
      {R"({"tabs":[{"id":"t","name":"T","groups":[{"id":"g","name":"G","default_open":null,"controls":[]}]}]})",
       "invalid type: null, expected a boolean at line 1 column 80"},
      {R"({"tabs":[{"id":"t","name":"T","groups":[["g"]]}]})",
       "invalid length 1, expected struct CatalogGroup with 4 elements at line 1 column 45"},
      {R"({"tabs":[5]})",
       "invalid type: integer `5`, expected struct CatalogTab at line 1 column 10"},
      {R"({"tabs":[["t","T"]]})",
       "invalid length 2, expected struct CatalogTab with 3 elements at line 1 column 18"},
      {R"({"tabs":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"tab":[]})", "missing field `tabs` at line 1 column 10"},
      {R"({"tabs":[],"tabs":[]})", "duplicate field `tabs` at line 1 column 17"},
      {R"({"schema_version":1,"schema_version":1,"tabs":[]})",
       "duplicate field `schema_version` at line 1 column 36"},
      {R"([])",
       "invalid length 0, expected struct ControlCatalog with 1 element at line 1 column 2"},
      {R"({"tabs":[]} x)", "trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_control_catalog(c.doc);
    ASSERT_FALSE(parsed) << c.doc;
    EXPECT_EQ(parsed.error().kind, input_keyboard::Error::Kind::InvalidCatalog);
    EXPECT_EQ(parsed.error().detail, c.error) << c.doc;
  }
  // A record may also be given as the list of its fields in order.
  const auto listed =
      parse_control_catalog(R"({"tabs":[["t","T",[["g","G",true,[["c","C","button"]]]]]]})");
  // Trailing fields may be left out of the list form: the control gives id, name and kind out of
  // eleven and is accepted, while the two-element list in the cases above is refused because kind
  // is required.
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->tabs.at(0).groups.at(0).default_open);
  EXPECT_EQ(listed->tabs.at(0).groups.at(0).controls.at(0).kind, "button");
}

}  // namespace
