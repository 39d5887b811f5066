/*
 * Tests the path from the control catalog to the blueprint sections of a game, the key hint
 * readers used on that path, and the tables of stock sessions and profiles. Some tests run over
 * the embedded catalog, where every tab has to end up with exactly one stock game; others build
 * tiny catalogs by hand to reach single shapes and failures. The table tests turn each stock row
 * into a session and compare fields that have to agree with each other. The tests share no state,
 * so their order does not matter.
 */
#include "game_sessions/stock.hpp"

#include <gtest/gtest.h>

#include <map>

#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

using nlohmann::json;

// A failed conversion is reported here and yields a null json. Looping over null runs zero times,
// while at() on it throws, so a caller cannot go on with half a result.
json sections(GameSessionKind kind, bool german) {
  auto s = stock::blueprint_sections_from_catalog(control_catalog().at("tabs"), kind, german);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(s) << s.error().to_string();
  return s ? *s : json();
}

// The lists are compared in order as well as by content. A custom session has no tabs of its own
// and gets the same two as Tsw6.
TEST(StockBlueprintTest, EachGameTakesItsOwnTabs) {
  const std::vector<std::pair<GameSessionKind, std::vector<std::string>>> games = {
      {GameSessionKind::Tsw6, {"train", "other"}},
      {GameSessionKind::RunningTrain, {"running_train"}},
      {GameSessionKind::SimRail, {"simrail"}},
      {GameSessionKind::DerailValley, {"derail_valley"}},
      {GameSessionKind::TrainSimulatorClassic, {"train_simulator_classic"}},
      {GameSessionKind::Run8, {"run8"}},
      {GameSessionKind::OpenRails, {"open_rails"}},
      {GameSessionKind::Custom, {"train", "other"}},
  };
  for (const auto& [kind, ids] : games) {
    std::vector<std::string> got;
    for (const auto& s : sections(kind, false)) got.push_back(s.at("id"));
    EXPECT_EQ(got, ids) << name_of(kind);
  }
  // An empty id counts as a Tsw6 tab, which is why a tab without an id reaches that game. Ids are
  // matched by case: the tab is "run8", so "Run8" is refused.
  EXPECT_TRUE(stock::tab_belongs_to_game(GameSessionKind::Tsw6, ""));
  EXPECT_FALSE(stock::tab_belongs_to_game(GameSessionKind::Run8, "Run8"));
}

TEST(StockBlueprintTest, GoldenExcerptInEnglishAndGerman) {
  const json train = sections(GameSessionKind::Tsw6, false).at(0);
  EXPECT_EQ(train.at("id"), "train");
  EXPECT_EQ(train.at("name"), "Train");
  const json& power = train.at("groups").at(0).at("controls").at(0);
  // dump() writes object keys in alphabetical order without spaces, so the expected text is
  // independent of the order in which the converter sets them. A chord without modifiers has no
  // "modifiers" entry at all.
  EXPECT_EQ(power.dump(),
            R"({"first":{"key":{"code":"KeyA"},"kind":"keyboard","target":"power_increase"},)"
            R"("id":"power","name":"Throttle",)"
            R"("second":{"key":{"code":"KeyD"},"kind":"keyboard","target":"power_decrease"},)"
            R"("type":"button_pair"})");
  const json& tap = train.at("groups").at(0).at("controls").at(1);
  // The second control uses the same KeyA as the first; only the modifier list tells the two
  // chords apart.
  EXPECT_EQ(tap.at("first").at("key").dump(), R"({"code":"KeyA","modifiers":["ControlLeft"]})");

  // A German profile gets other keys where a hint is an apostrophe, a semicolon or a bracket
  // alone; elsewhere the same.
  std::size_t differing = 0;
  const json en = sections(GameSessionKind::Tsw6, false);
  const json de = sections(GameSessionKind::Tsw6, true);
  // Both results are walked with the same indexes, so a different number of tabs has to stop the
  // test before at() throws.
  ASSERT_EQ(en.size(), de.size());
  for (std::size_t t = 0; t < en.size(); ++t) {
    for (std::size_t g = 0; g < en.at(t).at("groups").size(); ++g) {
      const json& ec = en.at(t).at("groups").at(g).at("controls");
      const json& dc = de.at(t).at("groups").at(g).at("controls");
      // The comparison gives a bool, which adds 1 for each control that differs between the
      // layouts. The test asks only that the sum is above zero, so a catalog edit does not disturb
      // it.
      for (std::size_t c = 0; c < ec.size(); ++c) differing += ec.at(c) != dc.at(c);
    }
  }
  EXPECT_GT(differing, 0u);
}

// Every control of the embedded catalog becomes one blueprint control, and every hint, the
// split targets' included, reads under both layouts.
TEST(StockBlueprintTest, WholeCatalogInvariants) {
  const json& tabs = control_catalog().at("tabs");
  for (bool german : {false, true}) {
    // The counters and the map start anew for each layout, so each pass has to reach the full
    // totals by itself.
    std::size_t catalog_controls = 0;
    // Maps the id of an axis control to its increase and decrease outputs. It is filled from the
    // raw catalog first and read when the blueprint controls are checked, so the catalog loop has
    // to finish before that.
    std::map<std::string, std::pair<std::string, std::string>> outputs;
    std::size_t blueprint_controls = 0;
    for (const auto& tab : tabs) {
      for (const auto& group : tab.at("groups")) {
        for (const auto& control : group.at("controls")) {
          ++catalog_controls;
          EXPECT_TRUE(key_chord_from_hint(
              localize_key_hint(control.at("key_hint").get<std::string>(), german)))
              << control.at("key_hint");
          // The default covers controls without a "kind"; at() would throw on them. Only an axis
          // needs two split targets, one per direction.
          if (control.value("kind", "") == "axis") {
            ASSERT_EQ(control.at("split_targets").size(), 2u) << control.at("id");
            outputs[control.at("id")] = {control.at("increase_output"),
                                         control.at("decrease_output")};
          }
        }
      }
      // Custom is left out on purpose: it takes the same tabs as Tsw6, so "train" and "other"
      // would count two owners and their controls would be converted twice.
      const GameSessionKind kinds[] = {GameSessionKind::Tsw6,
                                       GameSessionKind::RunningTrain,
                                       GameSessionKind::SimRail,
                                       GameSessionKind::DerailValley,
                                       GameSessionKind::TrainSimulatorClassic,
                                       GameSessionKind::Run8,
                                       GameSessionKind::OpenRails};
      std::size_t owners = 0;
      for (GameSessionKind k : kinds)
        owners += stock::tab_belongs_to_game(k, tab.at("id").get<std::string>());
      // No owner would mean a tab that none of these games shows; two would make the blueprint
      // total exceed the catalog total below.
      EXPECT_EQ(owners, 1u) << tab.at("id");
    }
    for (GameSessionKind kind :
         {GameSessionKind::Tsw6, GameSessionKind::RunningTrain, GameSessionKind::SimRail,
          GameSessionKind::DerailValley, GameSessionKind::TrainSimulatorClassic,
          GameSessionKind::Run8, GameSessionKind::OpenRails}) {
      for (const auto& section : sections(kind, german)) {
        for (const auto& group : section.at("groups")) {
          for (const auto& control : group.at("controls")) {
            ++blueprint_controls;
            // A single button sends its own id as target. A pair sends the two outputs of the axis
            // it came from, and at() throws if a pair comes from a control that was not an axis.
            if (control.at("type") == "button") {
              EXPECT_EQ(control.at("output").at("target"), control.at("id"));
            } else {
              EXPECT_EQ(control.at("type"), "button_pair");
              const auto& [up, down] = outputs.at(control.at("id"));
              EXPECT_EQ(control.at("first").at("target"), up);
              EXPECT_EQ(control.at("second").at("target"), down);
            }
          }
        }
      }
    }
    EXPECT_EQ(blueprint_controls, catalog_controls);
    // The fixed total catches controls lost from the catalog itself, which the comparison above
    // cannot see because both sides would shrink together. It has to change whenever controls are
    // added or removed.
    EXPECT_EQ(catalog_controls, 346u);
  }
}

// A label is replaced only if it is one key on its own: " ' " is trimmed and becomes "Ä", but
// "Shift+\" stays. Labels with no German counterpart, and those already German, pass through
// unchanged.
TEST(StockBlueprintTest, GermanKeyLabels) {
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"'", "Ä"},  {"-", "ß"}, {";", "Ö"}, {"=", "´"},   {"[", "Ü"},
      {"\\", "#"}, {"]", "+"}, {"`", "^"}, {" ' ", "Ä"}, {"Shift+\\", "Shift+\\"},
      {"ß", "ß"},  {"/", "/"}, {"A", "A"}};
  for (const auto& [us, de] : labels) EXPECT_EQ(german_key_label(us), de) << us;
  // Each alternative around " / " is translated by itself. In "; / /" the last slash is a key and
  // not a separator, so the result is "Ö / /".
  EXPECT_EQ(localize_key_hint("' / ;", true), "Ä / Ö");
  EXPECT_EQ(localize_key_hint("] / [", true), "+ / Ü");
  EXPECT_EQ(localize_key_hint("; / /", true), "Ö / /");
  EXPECT_EQ(localize_key_hint("' / ;", false), "' / ;");

  // Only the first alternative decides the chord. "] / [" in German becomes "+ / Ü" and reads as
  // PlusSign, so a lone plus is a key and not a joiner; "= / -" becomes "´ / ß" and still gives
  // Equal.
  const std::vector<std::tuple<std::string, bool, KeyCode>> chords = {
      {"' / ;", true, KeyCode::ADiaeresis}, {"' / ;", false, KeyCode::Quote},
      {"] / [", true, KeyCode::PlusSign},   {"] / [", false, KeyCode::BracketRight},
      {"= / -", true, KeyCode::Equal},      {"\\ / Shift+\\", true, KeyCode::Backslash},
      {"  Q   / W", false, KeyCode::KeyQ},  {"`", true, KeyCode::Backquote},
  };
  for (const auto& [hint, german, code] : chords) {
    auto chord = key_chord_from_hint(localize_key_hint(hint, german));
    ASSERT_TRUE(chord) << hint;
    EXPECT_EQ(chord->code, code) << hint;
  }
  // A bad first alternative fails the whole hint; the valid "X" after it is no fallback. The
  // message quotes the chord and then the part that was not understood.
  EXPECT_EQ(key_chord_from_hint("Ctrl+Foo / X").error().to_string(),
            "invalid data: invalid keyboard chord 'Ctrl+Foo': unknown keyboard key 'Foo'");
}

// Builds a minimal catalog control. A null split leaves "split_targets" out entirely, while any
// other value, even one of the wrong type, is put in as it is.
json control(std::string hint, json split = nullptr) {
  json c{{"id", "c"}, {"name", "C"}, {"key_hint", std::move(hint)}};
  if (!split.is_null()) c["split_targets"] = std::move(split);
  return c;
}

// Wraps the controls in one group of one tab. Passing null as tab_id leaves the id out, which is
// how the missing id cases are made.
json tab_with(json controls, json tab_id = "train") {
  json tab{{"name", "T"},
           {"groups", json::array({json{{"id", "g"}, {"name", "G"}, {"controls", controls}}})}};
  if (!tab_id.is_null()) tab["id"] = tab_id;
  return json::array({tab});
}

TEST(StockBlueprintTest, ControlShapesAndFailures) {
  const json a{{"id", "up"}, {"key_hint", "A"}};
  const json d{{"id", "down"}, {"key_hint", "D"}};
  struct Case {
    json tabs;
    std::string result;  // the first control's "type", or the failure text
  };
  // Two or more split targets give a pair, and a third is ignored; one target, or a value that is
  // not an array, gives a plain button. The control's own hint has to be readable even when both
  // targets are valid. The bare numbers show which field is asked for first: "id" for a control,
  // "key_hint" for a split target.
  const std::vector<Case> cases = {
      {tab_with(json::array({control("A / D", json::array({a, d}))})), "button_pair"},
      {tab_with(json::array({control("A", json::array({a}))})), "button"},
      {tab_with(json::array({control("A", "x")})), "button"},
      {tab_with(json::array({control("A", json::array({a, d, a}))})), "button_pair"},
      {tab_with(json::array({control("Foo", json::array({a, d}))})),
       "invalid data: invalid keyboard chord 'Foo': unknown keyboard key 'Foo'"},
      {tab_with(json::array({control("A", json::array({5, d}))})),
       "invalid data: control catalog key_hint missing"},
      {tab_with(json::array({control("A", json::array({a, json{{"key_hint", "D"}}}))})),
       "invalid data: control catalog id missing"},
      {tab_with(json::array({json{{"id", "c"}, {"name", "C"}}})),
       "invalid data: control catalog key_hint missing"},
      {tab_with(json::array({json{{"id", "c"}, {"key_hint", "A"}}})),
       "invalid data: control catalog name missing"},
      {tab_with(json::array({7})), "invalid data: control catalog id missing"},
      {tab_with(json::array({control("A")}), nullptr), "invalid data: control catalog id missing"},
      {json::array({json{{"id", "train"}, {"name", "T"}}}),
       "invalid data: control catalog groups missing"},
      {json::array({json{{"id", "train"},
                         {"name", "T"},
                         {"groups", json::array({json{{"id", "g"}, {"name", "G"}}})}}}),
       "invalid data: control catalog controls missing"},
  };
  for (const auto& c : cases) {
    auto r = stock::blueprint_sections_from_catalog(c.tabs, GameSessionKind::Tsw6, false);
    // One field serves both outcomes, so a case that succeeds where a failure was expected
    // compares its type with the error text and fails too.
    if (r) {
      EXPECT_EQ((*r)[0]["groups"][0]["controls"][0]["type"], c.result) << c.tabs.dump();
    } else {
      EXPECT_EQ(r.error().to_string(), c.result) << c.tabs.dump();
    }
  }
  // A tab without an id is only walked by tsw6; an empty list is no failure.
  auto skipped = stock::blueprint_sections_from_catalog(tab_with(json::array({7}), nullptr),
                                                        GameSessionKind::Run8, false);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, json::array());
  auto empty =
      stock::blueprint_sections_from_catalog(tab_with(json::array()), GameSessionKind::Tsw6, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)[0]["groups"][0]["controls"], json::array());
  // Without split targets the control has a single "output" whose target is its own id, and "Ctrl"
  // is read as the left control key.
  auto plain = stock::blueprint_sections_from_catalog(tab_with(json::array({control("Ctrl+H")})),
                                                      GameSessionKind::Tsw6, false);
  EXPECT_EQ((*plain)[0]["groups"][0]["controls"][0].dump(),
            R"({"id":"c","name":"C","output":{"key":{"code":"KeyH","modifiers":["ControlLeft"]},)"
            R"("kind":"keyboard","target":"c"},"type":"button"})");
}

}  // namespace
}  // namespace game_sessions

namespace game_sessions {
namespace {

TEST(StockTablesTest, SessionsAndProfiles) {
  ASSERT_EQ(stock_sessions().size(), 7u);
  std::size_t profiles = 0;
  for (const auto& row : stock_sessions()) {
    EXPECT_EQ(row.folder, row.stock_id);
    EXPECT_EQ(row.capabilities.dashboard_provider, row.dashboard_provider) << row.stock_id;
    for (const auto& p : row.profiles) {
      ++profiles;
      EXPECT_EQ(p.game, row.kind) << p.stock_id;
      EXPECT_EQ(p.file_name, std::string(p.stock_id) + ".yaml");
      // Ties language and id both ways: a German profile has to end in "-de", and no other profile
      // may.
      EXPECT_EQ(p.language == KeyHintLanguage::German,
                std::string_view(p.stock_id).ends_with("-de"));
      EXPECT_TRUE(parse_uuid(p.id)) << p.stock_id;
    }
    // Passing a fixed time lets both timestamps be compared exactly.
    const auto now = testing::at(2025, 3, 1, 7, 5, 9);
    auto s = stock_session_from_record(row, now);
    ASSERT_TRUE(s) << row.stock_id;
    EXPECT_EQ(s->stock_id, row.stock_id);
    EXPECT_TRUE(s->device_calibration.empty() && s->virtual_inputs.empty() &&
                s->input_rules.empty());
    EXPECT_FALSE(s->preferred_profile_id);
    EXPECT_EQ(s->created_at, now);
    EXPECT_EQ(s->modified_at, now);
  }
  // Counts the profiles over all seven sessions, so adding or dropping a stock profile means
  // changing this number.
  EXPECT_EQ(profiles, 13u);

  auto tsw = stock_session_from_record(*find_stock_session("tsw6")).value();
  EXPECT_EQ(tsw.window_match, (WindowMatchRule{"Train Sim World", std::nullopt}));
  EXPECT_EQ(tsw.id.to_string(), "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
  auto running = stock_session_from_record(*find_stock_session("running-train")).value();
  EXPECT_FALSE(running.window_match);
  EXPECT_FALSE(running.capabilities.window_detection);
  EXPECT_EQ(running.capabilities.endpoint_catalog, EndpointCatalogKind::None);

  // Sessions and profiles are looked up separately: "simrail" is an id in both tables with a
  // different display name in each, while "tsw6" is a session but not a profile. An unknown id
  // gives a null pointer.
  EXPECT_EQ(find_stock_session("simrail")->display_name, "SimRail");
  EXPECT_EQ(find_stock_profile("simrail")->display_name, "SimRail - EN");
  EXPECT_EQ(find_stock_profile("open-rails-de")->id, "f5f5f5f5-f5f5-4f5f-8f5f-f5f5f5f5f5f5");
  EXPECT_EQ(find_stock_session("tsw-en"), nullptr);
  EXPECT_EQ(find_stock_profile("tsw6"), nullptr);
  EXPECT_EQ(parse_uuid("x").error().kind, Error::Kind::InvalidData);
}

}  // namespace
}  // namespace game_sessions
