// The stock profile documents with their mapping blueprints, German key hints, and the mapping
// sections of the game files.
#include "profiles/stock_documents.hpp"

#include <gtest/gtest.h>

#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"

namespace profiles::library {
namespace {

// Finds a stock row by key. An unknown key is recorded as a failure, and the first row stands in
// for it so that a valid reference can be returned; this relies on the row table not being empty.
const StockProfileRow& row(std::string_view key) {
  const StockProfileRow* r = find_stock_row(key);
  EXPECT_NE(r, nullptr) << key;
  return r != nullptr ? *r : stock_profile_rows().front();
}

// The blueprint control object with this id, or null.
nlohmann::json blueprint_control(const nlohmann::json& blueprint, std::string_view id) {
  // Searches tabs, groups and controls in document order and returns a copy of the first match.
  // With no match the failure names the id, and the null result lets a caller's lookup with []
  // yield null and fail its comparison instead of stopping the run.
  for (const auto& tab : blueprint.at("tabs")) {
    for (const auto& group : tab.at("groups")) {
      for (const auto& control : group.at("controls")) {
        if (control.at("id") == id) return control;
      }
    }
  }
  ADD_FAILURE() << id;
  return nullptr;
}

TEST(LocalizeKeyHint, GermanRewritesOneByteTokensOnly) {
  struct Case {
    const char* hint;
    const char* german;
  };
  // Tokens are separated by " / " or by a plus sign. "Ctrl+]" therefore becomes "Ctrl++", where
  // the second plus is the translated key. A slash without spaces does not separate, and longer
  // names such as "Numpad-" stay as they are. Y and Z are left alone although a German keyboard
  // swaps them.
  const Case cases[] = {
      {"' / ;", "Ä / Ö"},
      {"Ctrl+Shift+[", "Ctrl+Shift+Ü"},
      {"; / /", "Ö / -"},
      {"Ctrl+]", "Ctrl++"},
      {"] / [", "+ / Ü"},
      {"-", "ß"},
      {"=", "´"},
      {"\\ / Shift+\\", "# / Shift+#"},
      {"`", "^"},
      {"/", "-"},
      {"Y", "Y"},
      {"Z", "Z"},
      {"7", "7"},
      {"Backspace", "Backspace"},
      {"Numpad-", "Numpad-"},
      {"Numpad+", "Numpad+"},
      {"X (hold)", "X (hold)"},
      {"Ctrl+\xE2\x86\x91", "Ctrl+\xE2\x86\x91"},  // an arrow is several bytes
      {"", ""},
      {"'/;", "'/;"},  // one token of three bytes
  };
  // The English call checks the same hints for no change, so one table covers both languages.
  for (const Case& c : cases) {
    EXPECT_EQ(localize_key_hint(c.hint, KeyHintLanguage::De), c.german) << c.hint;
    EXPECT_EQ(localize_key_hint(c.hint, KeyHintLanguage::En), c.hint);
  }
}

TEST(StockProfile, EveryRowValidatesAndRoundTripsThroughYaml) {
  for (const StockProfileRow& r : stock_profile_rows()) {
    // Names the row in failure messages from this pass. An ASSERT that fails below ends the whole
    // test, so later rows are then not checked.
    SCOPED_TRACE(std::string(r.key));
    auto built = build_stock_profile(r);
    ASSERT_TRUE(built) << built.error();
    const Profile& p = *built;
    EXPECT_EQ(p.schema_version, 4u);
    EXPECT_EQ(p.name, r.display_name);
    EXPECT_EQ(p.description, std::string(r.description));
    EXPECT_EQ(p.author, "Kestrelink");
    EXPECT_EQ(p.version, "1.0.0");
    EXPECT_FALSE(p.group);
    EXPECT_FALSE(p.inherits);
    // A stock profile carries its content in the controls and the mapping blueprint; the parts a
    // user would fill in start out empty.
    EXPECT_TRUE(p.exposed_controls.empty() && p.bindings.empty() && p.aliases.empty());
    EXPECT_TRUE(p.virtual_inputs.empty() && p.input_rules.empty());
    EXPECT_EQ(p.match, LocoMatch{});
    EXPECT_FALSE(p.feature_flags.single_release_brake);
    // The controls depend on the game alone, so rows for the same game in different languages
    // share them.
    EXPECT_EQ(p.controls, build_stock_controls(r.game));

    auto valid = validate_profile(p);
    EXPECT_TRUE(valid) << valid.error();
    auto text = profile_yaml_text(p);
    ASSERT_TRUE(text) << text.error().to_string();
    auto back = parse_profile_yaml(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    // The comparison covers the whole profile, blueprint included, so the umlauts in German key
    // hints must get through the YAML text unharmed.
    EXPECT_EQ(*back, p);
  }
}

TEST(StockProfile, BlueprintMembersInKeyOrder) {
  auto p = build_stock_profile(row("tsw-en"));
  ASSERT_TRUE(p && p->mapping_blueprint);
  const nlohmann::json& bp = *p->mapping_blueprint;
  std::vector<std::string> keys;
  for (auto it = bp.begin(); it != bp.end(); ++it) keys.push_back(it.key());
  // The JSON object keeps its members sorted, and capitals sort before small letters, which puts
  // schemaVersion ahead of stockId.
  EXPECT_EQ(keys, (std::vector<std::string>{"basedOn", "id", "kind", "name", "readonly",
                                            "schemaVersion", "stockId", "stockVersion", "tabs"}));
  // Formed from "stock:" and the row key, the same key that stands alone in stockId.
  EXPECT_EQ(bp.at("basedOn"), "stock:tsw-en");
  EXPECT_EQ(bp.at("id"), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(bp.at("kind"), "user");
  EXPECT_EQ(bp.at("name"), "TSW - EN");
  EXPECT_EQ(bp.at("readonly"), false);
  EXPECT_EQ(bp.at("schemaVersion"), 1);
  EXPECT_EQ(bp.at("stockId"), "tsw-en");
  EXPECT_EQ(bp.at("stockVersion"), "1.0.0");
  ASSERT_EQ(bp.at("tabs").size(), 2u);
  EXPECT_EQ(bp.at("tabs").at(0).at("id"), "train");
  EXPECT_EQ(bp.at("tabs").at(1).at("id"), "other");
  // Written out, the members keep that order at every level.
  const std::string text = bp.at("tabs").at(0).at("groups").at(0).at("controls").at(0).dump();
  // A control with two targets becomes a button_pair with first and second; one with a single
  // output becomes a button, as the emergency brake below shows.
  EXPECT_EQ(text,
            R"({"first":{"key":"A","kind":"keyboard","target":"power_increase"},"id":"power",)"
            R"("name":"Throttle","second":{"key":"D","kind":"keyboard",)"
            R"("target":"power_decrease"},"type":"button_pair"})");
  EXPECT_EQ(blueprint_control(bp, "emergency_brake").dump(),
            R"({"id":"emergency_brake","name":"Emergency Brake","output":{"key":"Backspace",)"
            R"("kind":"keyboard","target":"emergency_brake"},"type":"button"})");
}

TEST(StockProfile, GermanRowsDifferOnlyInBlueprintKeys) {
  auto en = build_stock_profile(row("tsw-en"));
  auto de = build_stock_profile(row("tsw-de"));
  ASSERT_TRUE(en && de);
  EXPECT_EQ(en->controls, de->controls);
  const nlohmann::json& en_bp = *en->mapping_blueprint;
  const nlohmann::json& de_bp = *de->mapping_blueprint;
  // The catalog hints ' and ; stay as they are in the English row and turn into Ä and Ö in the
  // German one.
  EXPECT_EQ(blueprint_control(en_bp, "train_brake")["first"]["key"], "'");
  EXPECT_EQ(blueprint_control(en_bp, "train_brake")["second"]["key"], ";");
  EXPECT_EQ(blueprint_control(de_bp, "train_brake")["first"]["key"], "Ä");
  EXPECT_EQ(blueprint_control(de_bp, "train_brake")["second"]["key"], "Ö");
  EXPECT_EQ(blueprint_control(de_bp, "doors_left")["output"]["key"], "Y");
  EXPECT_EQ(blueprint_control(de_bp, "engine_startup")["output"]["key"], "Z");
  // These follow the hint table above: a slash turns into a minus, and ] into a plus, both alone
  // and after "Ctrl+".
  EXPECT_EQ(blueprint_control(de_bp, "move_to_lap")["output"]["key"], "-");
  EXPECT_EQ(blueprint_control(de_bp, "brake_hold_increase")["output"]["key"], "Ctrl++");
  EXPECT_EQ(blueprint_control(de_bp, "ind_brake")["first"]["key"], "+");
  // Targets are ids and never rewritten.
  EXPECT_EQ(blueprint_control(de_bp, "train_brake")["first"]["target"],
            blueprint_control(en_bp, "train_brake")["first"]["target"]);
}

// Wraps the given controls, a JSON array as text, in a catalog with a single run8 group. The
// simrail tab has no name and no groups, so a walk that looked into it would end in an error.
nlohmann::json run8_catalog(const char* controls) {
  return nlohmann::json{
      {"tabs",
       {{{"id", "simrail"}},  // another game's tab is not looked into
        {{"id", "run8"},
         {"name", "Run 8"},
         {"groups",
          {{{"id", "g"}, {"name", "G"}, {"controls", nlohmann::json::parse(controls)}}}}}}}};
}

TEST(StockBlueprint, ShapeFollowsTheNumberOfSplitTargets) {
  // With one split target the control stays a button and uses its own id and hint, so "[" gives Ü
  // and one_up is ignored. With three, the first two make a pair and the third is not read, or its
  // missing id and numeric hint would be an error. The hint K of that control does not appear in
  // the result.
  auto tabs = stock_blueprint_tabs_from(run8_catalog(R"([
      {"id": "one", "name": "One", "kind": "axis", "key_hint": "[",
       "split_targets": [{"id": "one_up", "key_hint": "]"}]},
      {"id": "three", "name": "Three", "kind": "button", "key_hint": "K",
       "split_targets": [{"id": "a", "key_hint": "'"}, {"id": "b", "key_hint": ";"},
                         {"key_hint": 5}]}
    ])"),
                                        row("run8-de"));
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->size(), 1u);
  EXPECT_EQ((*tabs)[0].dump(),
            R"({"groups":[{"controls":[)"
            R"({"id":"one","name":"One","output":{"key":"Ü","kind":"keyboard","target":"one"},)"
            R"("type":"button"},)"
            R"({"first":{"key":"Ä","kind":"keyboard","target":"a"},"id":"three","name":"Three",)"
            R"("second":{"key":"Ö","kind":"keyboard","target":"b"},"type":"button_pair"}],)"
            R"("id":"g","name":"G"}],"id":"run8","name":"Run 8"})");
}

TEST(StockBlueprint, MissingMembersEndTheWalk) {
  struct Case {
    nlohmann::json catalog;
    const char* error;
  };
  // The first case has tabs of the wrong type, an object, and is reported just like a missing
  // member. The later cases go down through tab, group and control to the split targets, each
  // lacking one member.
  const Case cases[] = {
      {nlohmann::json::parse(R"({"tabs": {}})"), "control catalog tabs missing"},
      {nlohmann::json::parse(R"({"tabs": [{"id": "run8", "name": "R"}]})"),
       "control catalog groups missing"},
      {nlohmann::json::parse(R"({"tabs": [{"id": "run8", "groups": []}]})"),
       "control catalog name missing"},
      {nlohmann::json::parse(R"({"tabs": [{"id": "run8", "name": "R", "groups": [{"id": "g",
          "name": "G"}]}]})"),
       "control catalog controls missing"},
      {run8_catalog(R"([{"name": "N", "key_hint": "K"}])"), "control catalog id missing"},
      // A pair still needs the control's own key hint.
      {run8_catalog(R"([{"id": "c", "name": "N", "split_targets": [{"id": "a",
          "key_hint": "A"}, {"id": "b", "key_hint": "B"}]}])"),
       "control catalog key_hint missing"},
      {run8_catalog(R"([{"id": "c", "name": "N", "key_hint": "K", "split_targets": [{"id": "a",
          "key_hint": "A"}, {"key_hint": "B"}]}])"),
       "control catalog id missing"},
  };
  for (const Case& c : cases) {
    auto tabs = stock_blueprint_tabs_from(c.catalog, row("run8-en"));
    ASSERT_FALSE(tabs) << c.catalog.dump();
    // The text names the missing member but not its level: a control and a split target without an
    // id give the same message.
    EXPECT_EQ(tabs.error().to_string(), std::string("Schema validation failed: ") + c.error);
  }
}

}  // namespace
}  // namespace profiles::library

namespace profiles::game {
namespace {

TEST(MappingSection, BuiltInTabKeepsCatalogHintsAndShapes) {
  // The first tab of the built-in catalog is expected to be train, and its hints are taken over
  // without translation.
  const nlohmann::json& train = control_catalog().at("tabs").at(0);
  auto section = mapping_section_from_catalog_tab(train);
  ASSERT_TRUE(section) << section.error();
  EXPECT_EQ(section->id, "train");
  EXPECT_EQ(section->name, train.at("name"));
  ASSERT_EQ(section->categories.size(), train.at("groups").size());
  std::size_t actions = 0;
  // These point into section->categories, so the section must stay unchanged while they are in
  // use.
  const MappingActionBinding* brake = nullptr;
  const MappingActionBinding* emergency = nullptr;
  for (const MappingCategory& c : section->categories) {
    actions += c.actions.size();
    for (const MappingActionBinding& a : c.actions) {
      if (a.id == "train_brake") brake = &a;
      if (a.id == "emergency_brake") emergency = &a;
    }
  }
  // Pins the number of controls in the built-in train tab; adding or removing one there means
  // updating this number.
  EXPECT_EQ(actions, 126u);
  ASSERT_TRUE(brake && emergency);
  EXPECT_EQ(brake->type, MappingActionType::ButtonPair);
  // A pair leaves output empty and fills first and second instead.
  EXPECT_FALSE(brake->output);
  EXPECT_EQ(brake->first,
            (MappingOutput{MappingOutputKind::Keyboard, "'", "train_brake_increase"}));
  EXPECT_EQ(brake->second->key, ";");
  // The codec writes type before output and kind before key, unlike the sorted members of the
  // blueprint JSON.
  EXPECT_EQ(codec::to_json_text(*emergency),
            R"({"id":"emergency_brake","name":"Emergency Brake","type":"button",)"
            R"("output":{"kind":"keyboard","key":"Backspace","target":"emergency_brake"}})");
  auto back = codec::from_json_text<MappingSection>(codec::to_json_text(*section));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *section);
}

TEST(MappingSection, MissingMembersAreErrors) {
  struct Case {
    const char* tab;
    const char* error;
  };
  // Works down from the tab to a split target. The sixth case has neither a key hint nor split
  // targets, so it falls back to the button form and fails there; in the last, the second half of
  // the pair lacks its hint.
  const Case cases[] = {
      {R"({"name": "T", "groups": []})", "control catalog id missing"},
      {R"({"id": "t", "groups": []})", "control catalog name missing"},
      {R"({"id": "t", "name": "T"})", "control catalog groups missing"},
      {R"({"id": "t", "name": "T", "groups": [{"id": "g", "name": "G"}]})",
       "control catalog controls missing"},
      {R"({"id": "t", "name": "T", "groups": [{"id": "g", "name": "G", "controls": [
          {"id": "c"}]}]})",
       "control catalog name missing"},
      {R"({"id": "t", "name": "T", "groups": [{"id": "g", "name": "G", "controls": [
          {"id": "c", "name": "C"}]}]})",
       "control catalog key_hint missing"},
      {R"({"id": "t", "name": "T", "groups": [{"id": "g", "name": "G", "controls": [
          {"id": "c", "name": "C", "split_targets": [{"id": "a", "key_hint": "A"},
          {"id": "b"}]}]}]})",
       "control catalog key_hint missing"},
  };
  for (const Case& c : cases) {
    auto section = mapping_section_from_catalog_tab(nlohmann::json::parse(c.tab));
    ASSERT_FALSE(section) << c.tab;
    EXPECT_EQ(section.error().to_string(), std::string("Schema validation failed: ") + c.error);
  }
  // A pair needs no key hint of its own here, and a single split target makes a button.
  auto section = mapping_section_from_catalog_tab(nlohmann::json::parse(
      R"({"id": "t", "name": "T", "groups": [{"id": "g", "name": "G", "controls": [
          {"id": "p", "name": "P", "split_targets": [{"id": "a", "key_hint": "["},
          {"id": "b", "key_hint": "]"}]},
          {"id": "s", "name": "S", "key_hint": "[", "split_targets": [{"id": "x",
          "key_hint": "Q"}]}]}]})"));
  ASSERT_TRUE(section) << section.error();
  const auto& actions = section->categories[0].actions;
  // The brackets come through unchanged, since this function does no German rewriting. The pair
  // itself has no key_hint, which stock_blueprint_tabs_from would reject.
  EXPECT_EQ(actions[0].first, (MappingOutput{MappingOutputKind::Keyboard, "[", "a"}));
  EXPECT_EQ(actions[0].second, (MappingOutput{MappingOutputKind::Keyboard, "]", "b"}));
  EXPECT_EQ(actions[1].type, MappingActionType::Button);
  // The button takes the control's own hint and id, "[" and s; the lone split target with Q and x
  // has no effect.
  EXPECT_EQ(actions[1].output, (MappingOutput{MappingOutputKind::Keyboard, "[", "s"}));
}

}  // namespace
}  // namespace profiles::game
