/*
 * Runs the blueprint edits on small in-memory profiles and compares the JSON, the profile controls
 * and the error texts they leave. A profile keeps its controls twice, in `controls` and inside the
 * `mapping_blueprint` JSON (tabs, then groups, then controls), and the tests check that an edit
 * brings both into line. They mostly start from three_sections(), damage or extend the JSON
 * directly, apply an edit and read the result back through tabs() and ids(). horn_edits() is a
 * table shared by the two tests on malformed elements. The long sync test compares the one-pass
 * sync with a plain loop that looks up each control by itself.
 */
#include "game_sessions/blueprint.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

using nlohmann::json;
using testing::bare_profile;

KeyChord chord(std::string_view text) { return parse_chord_text(text).value(); }

// Returns a copy, so a value taken from it does not follow later edits. Code that means to change
// the blueprint goes through `*p.mapping_blueprint` instead. The profile must have a blueprint,
// and at() throws when "tabs" is missing.
json tabs(const GameProfile& p) { return (*p.mapping_blueprint).at("tabs"); }

// One entry per element, in order, so positions in the result are positions in the array.
// Non-objects and objects without an id both give "?".
std::vector<std::string> ids(const json& array) {
  std::vector<std::string> out;
  // The is_object() test has to come first: value() throws on anything that is not an object.
  for (const auto& e : array) out.push_back(e.is_object() ? e.value("id", "?") : "?");
  return out;
}

// Success gives the empty string. Comparing with "" therefore checks for success and prints the
// error text when the check fails.
std::string error_of(const common::Result<void, Error>& r) {
  return r ? std::string() : r.error().to_string();
}

// A draft that is complete as it stands; cases that need a fault take one part away
// (`key.reset()`) or pass a blank name.
BlueprintControlDraft button(std::string id, std::string name = "Horn") {
  BlueprintControlDraft d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.key = chord("H");
  return d;
}

// An axis carries its two chords and two targets in `keys` and leaves `key` unset, the reverse of
// button().
BlueprintControlDraft axis(std::string id) {
  BlueprintControlDraft d;
  d.id = std::move(id);
  d.name = "Throttle";
  d.control_type = GameProfileControlType::Axis;
  d.keys = AxisKeys{chord("A"), chord("D"), "up", "down", 0.1f, 0.01f};
  return d;
}

// A custom profile with sections a, b, c; "a" holds the button "horn" in "main".
GameProfile three_sections() {
  // EXPECT is used here and not ASSERT, because ASSERT returns without a value and so compiles
  // only in functions returning void.
  GameProfile p = bare_profile();
  for (const char* id : {"a", "b", "c"}) {
    EXPECT_TRUE(blueprint_edit::add_section(p, {std::string("Section ") + id, std::string(id)}));
  }
  // No group is named, so the button goes to "main", the group that add_section puts into each new
  // section. Its place is tabs[0], groups[0], controls[0], which the tests below index directly.
  EXPECT_TRUE(blueprint_edit::add_control(p, "a", std::nullopt, button("horn")));
  return p;
}

TEST(BlueprintTest, FirstSectionInstallsTheDefaultBlueprint) {
  GameProfile p = bare_profile();
  // The blanks around the name are trimmed, while the given id is taken as it is.
  ASSERT_TRUE(blueprint_edit::add_section(p, {"  Cab  ", std::string("cab")}));
  // The whole document is compared, so a member added to the default blueprint has to be added
  // here too.
  const json expected = {
      {"schemaVersion", 1},
      {"id", p.id.to_string()},
      {"name", "Default"},
      {"kind", "user"},
      {"readonly", false},
      {"tabs",
       json::array(
           {{{"id", "cab"},
             {"name", "Cab"},
             {"groups",
              json::array({{{"id", "main"}, {"name", "Main"}, {"controls", json::array()}}})}}})}};
  EXPECT_EQ(*p.mapping_blueprint, expected);

  // The stock id is set before the blueprint is made, since it decides the kind and the readonly
  // flag: "built_in" and true here, against "user" and false for the custom profile above.
  GameProfile stock = bare_profile();
  stock.stock_id = "tsw-en";
  ensure_mapping_blueprint(stock);
  EXPECT_EQ((*stock.mapping_blueprint)["kind"], "built_in");
  EXPECT_EQ((*stock.mapping_blueprint)["readonly"], true);
}

TEST(BlueprintTest, GeneratedIdsUseTheSlugAndTheClock) {
  // A fixed clock makes the generated ids predictable: its reading appears in full as their last
  // part.
  const common::FakeClock clock(1'750'000'000'123);
  GameProfile p = bare_profile();
  ASSERT_TRUE(blueprint_edit::add_section(p, {" Führer-Stand 2!", std::nullopt}, clock));
  // The leading blank goes, letters become lower case, "ü" and the inner blank each become one
  // underscore, the hyphen stays and the final "!" leaves nothing behind.
  EXPECT_EQ(tabs(p)[0]["id"], "section_f_hrer-stand_2_1750000000123");
  BlueprintControlDraft d = button("");
  // The id must be absent to be generated; button("") alone would have passed an empty id.
  d.id.reset();
  d.name = "Horn (low)";
  ASSERT_TRUE(blueprint_edit::add_control(p, "section_f_hrer-stand_2_1750000000123", std::nullopt,
                                          d, clock));
  // The run " (" shrinks to a single underscore and the closing ")" is dropped: "Horn (low)" gives
  // "horn_low".
  EXPECT_EQ(p.controls.back().id, "control_horn_low_1750000000123");
  // A name with nothing left after trimming underscores falls back to a fixed word, so a slug is
  // not empty.
  EXPECT_EQ(slug_name("___"), "game_session");
  EXPECT_EQ(slug_name("Train Sim World 6"), "train_sim_world_6");
}

TEST(BlueprintTest, EditFailuresCarryTheirTexts) {
  struct Case {
    std::string name;
    std::function<common::Result<void, Error>(GameProfile&)> edit;
    std::string error;
  };
  // Each edit gets its own profile from three_sections(), so a lambda may first damage the
  // blueprint. Apart from the part under test the input is valid, which keeps another check from
  // answering first.
  const std::vector<Case> cases = {
      {"blank section name",
       [](GameProfile& p) {
         return blueprint_edit::add_section(p, {"   ", std::nullopt});
       },
       "invalid data: Blueprint section name must not be empty"},
      {"section id taken",
       [](GameProfile& p) {
         return blueprint_edit::add_section(p, {"Again", std::string("b")});
       },
       "invalid data: blueprint section 'b' already exists"},
      {"blank control name",
       [](GameProfile& p) { return blueprint_edit::add_control(p, "a", {}, button("x", "  ")); },
       "invalid data: GameProfileControl name must not be empty"},
      {"control id taken",
       [](GameProfile& p) { return blueprint_edit::add_control(p, "b", {}, button("horn")); },
       "invalid data: blueprint control 'horn' already exists"},
      {"unknown section",
       [](GameProfile& p) { return blueprint_edit::add_control(p, "zz", {}, button("x")); },
       "invalid data: blueprint section 'zz' not found"},
      {"button without key",
       [](GameProfile& p) {
         auto d = button("x");
         d.key.reset();
         return blueprint_edit::add_control(p, "a", {}, d);
       },
       "invalid data: button control 'x' must include key"},
      {"axis without keys",
       [](GameProfile& p) {
         auto d = axis("x");
         d.keys.reset();
         return blueprint_edit::add_control(p, "a", {}, d);
       },
       "invalid data: axis control 'x' must include keys"},
      {"axis blank target",
       [](GameProfile& p) {
         auto d = axis("x");
         d.keys->decrease_target = " ";
         return blueprint_edit::add_control(p, "a", {}, d);
       },
       "invalid data: axis decrease target must not be empty"},
      {"reorder twice",
       [](GameProfile& p) {
         // The first "b" takes the section out of those still to be placed, so the second finds
         // none and the error reads "not found" although the section exists.
         return blueprint_edit::reorder_sections(p, {"b", "b"});
       },
       "invalid data: section 'b' not found"},
      {"reorder unknown control",
       [](GameProfile& p) { return blueprint_edit::reorder_controls(p, "a", {}, {"nope"}); },
       "invalid data: control 'nope' not found"},
      {"remove unknown control",
       [](GameProfile& p) { return blueprint_edit::remove_control(p, "nope"); },
       "invalid data: blueprint control 'nope' not found"},
      {"remove unknown section",
       [](GameProfile& p) { return blueprint_edit::remove_section(p, "zz"); },
       "invalid data: blueprint section 'zz' not found"},
      {"section without groups",
       [](GameProfile& p) {
         (*p.mapping_blueprint)["tabs"][1].erase("groups");
         // tabs[1] is section "b". Without its groups the removal is refused.
         return blueprint_edit::remove_section(p, "b");
       },
       "invalid data: control catalog groups missing"},
      {"tabs not an array",
       [](GameProfile& p) {
         (*p.mapping_blueprint)["tabs"] = "x";
         // Even an empty order, which would move nothing, has the type of "tabs" checked.
         return blueprint_edit::reorder_sections(p, {});
       },
       "invalid data: blueprint tabs must be an array"},
      {"button key cleared",
       [](GameProfile& p) {
         // Passing no key clears the one the button has, and a button may not be left without a
         // key.
         return blueprint_edit::set_key_assignment(p, "horn", std::nullopt, std::nullopt,
                                                   std::nullopt);
       },
       "invalid data: button control 'horn' must include key"},
      {"output not an object",
       [](GameProfile& p) {
         (*p.mapping_blueprint)["tabs"][0]["groups"][0]["controls"][0]["output"] = "text";
         // The new chord is valid, so the refusal comes from the blueprint side, where there is no
         // object to write the key into.
         return blueprint_edit::set_key_assignment(p, "horn", chord("J"), std::nullopt,
                                                   std::nullopt);
       },
       "invalid data: blueprint control output must be an object"},
      {"endpoint of unknown control",
       [](GameProfile& p) { return blueprint_edit::set_endpoint(p, "nope", "Horn"); },
       "invalid data: blueprint control 'nope' not found"},
  };
  for (const auto& c : cases) {
    GameProfile p = three_sections();
    EXPECT_EQ(error_of(c.edit(p)), c.error) << c.name;
  }
}

TEST(BlueprintTest, AddAndRemoveControls) {
  GameProfile p = three_sections();
  // Section "a" has no group "extra", so the edit creates it behind "main" and uses the id as its
  // name too.
  ASSERT_TRUE(blueprint_edit::add_control(p, "a", std::string("extra"), axis("power")));
  // A copy taken here, so the checks down to the button's output see the blueprint as it was
  // before "ghost" is added.
  const json groups = tabs(p)[0]["groups"];
  EXPECT_EQ(ids(groups), (std::vector<std::string>{"main", "extra"}));
  EXPECT_EQ(groups.at(1).at("name"), "extra");
  // An axis is written as a "button_pair" with one keyboard output per direction. The two numbers
  // of the draft do not appear in it, and the endpoint is present as null until a sync or an
  // endpoint edit removes it.
  EXPECT_EQ(
      groups.at(1).at("controls").at(0),
      (json{
          {"id", "power"},
          {"type", "button_pair"},
          {"name", "Throttle"},
          {"endpoint", nullptr},
          {"first", {{"kind", "keyboard"}, {"key", write_key_chord(chord("A"))}, {"target", "up"}}},
          {"second",
           {{"kind", "keyboard"}, {"key", write_key_chord(chord("D"))}, {"target", "down"}}}}));
  // A button's target is its control id "horn", not its display name "Horn".
  EXPECT_EQ(groups.at(0).at("controls").at(0).at("output"),
            (json{{"kind", "keyboard"}, {"key", write_key_chord(chord("H"))}, {"target", "horn"}}));

  // A blueprint entry without its profile control does not block the id.
  (*p.mapping_blueprint)["tabs"][1]["groups"][0]["controls"].push_back({{"id", "ghost"}});
  // Whether an id is taken is decided by the profile's controls. The stray entry is not replaced
  // either, so the group then holds two entries called "ghost".
  ASSERT_TRUE(blueprint_edit::add_control(p, "b", std::nullopt, button("ghost")));
  EXPECT_EQ(tabs(p)[1]["groups"][0]["controls"].size(), 2u);

  // One removal takes out both blueprint entries with the id, and the one profile control: of
  // horn, power and ghost, two remain.
  ASSERT_TRUE(blueprint_edit::remove_control(p, "ghost"));
  EXPECT_TRUE(tabs(p)[1]["groups"][0]["controls"].empty());
  EXPECT_EQ(p.controls.size(), 2u);
}

TEST(BlueprintTest, RemovingASectionDropsItsControlsAndKeepsBindings) {
  GameProfile p = three_sections();
  // The binding names "horn", which disappears with section "a". It must still be there
  // afterwards, so bindings can name controls that no longer exist.
  p.bindings = json{{"lever", "horn"}};
  // A control in another section shows that only the removed section's controls leave the profile.
  ASSERT_TRUE(blueprint_edit::add_control(p, "b", std::nullopt, button("bell", "Bell")));
  ASSERT_TRUE(blueprint_edit::remove_section(p, "a"));
  EXPECT_EQ(ids(tabs(p)), (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(p.controls.size(), 1u);
  EXPECT_EQ(p.controls[0].id, "bell");
  EXPECT_EQ(p.bindings, (json{{"lever", "horn"}}));
  EXPECT_EQ(error_of(blueprint_edit::remove_section(p, "a")),
            "invalid data: blueprint section 'a' not found");
}

// Listed sections come first in the order given; those not listed follow in their old order.
TEST(BlueprintTest, Reordering) {
  struct Case {
    std::vector<std::string> order;
    std::vector<std::string> result;
  };
  for (const auto& c : std::vector<Case>{
           {{"b"}, {"b", "a", "c"}}, {{"c", "a"}, {"c", "a", "b"}}, {{}, {"a", "b", "c"}}}) {
    GameProfile p = three_sections();
    (*p.mapping_blueprint)["tabs"].insert((*p.mapping_blueprint)["tabs"].begin(), "loose");
    ASSERT_TRUE(blueprint_edit::reorder_sections(p, c.order));
    std::vector<std::string> want = c.result;
    // The loose string cannot be listed, so it counts among the rest and, having stood first,
    // leads them. With the order {c, a}, the tabs loose, a, b, c become c, a, loose, b, which puts
    // "?" at index 2, the length of the order.
    want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.order.size()), "?");
    EXPECT_EQ(ids(tabs(p)), want);
  }
  // Of two sections with one id, each listing of the id takes the first one left.
  GameProfile twice = three_sections();
  (*twice.mapping_blueprint)["tabs"].push_back({{"id", "a"}, {"name", "Second a"}});
  // The tabs are a, b, c and the second a. The first "a" takes the original, the last one takes
  // "Second a", and the unlisted c ends up behind them.
  ASSERT_TRUE(blueprint_edit::reorder_sections(twice, {"a", "b", "a"}));
  EXPECT_EQ(ids(tabs(twice)), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(tabs(twice)[2]["name"], "Second a");
  // Two sections carry the id, so a third listing has nothing left to take.
  EXPECT_EQ(error_of(blueprint_edit::reorder_sections(twice, {"a", "a", "a"})),
            "invalid data: section 'a' not found");
  // A group that does not exist is created, also by an empty reorder.
  GameProfile p = three_sections();
  ASSERT_TRUE(blueprint_edit::reorder_controls(p, "c", std::string("side"), {}));
  EXPECT_EQ(tabs(p)[2]["groups"][1],
            (json{{"id", "side"}, {"name", "side"}, {"controls", json::array()}}));
}

TEST(BlueprintTest, EndpointsAndKeysReachTheBlueprintControl) {
  GameProfile p = three_sections();
  ASSERT_TRUE(blueprint_edit::add_control(p, "b", std::nullopt, axis("power")));
  ASSERT_TRUE(blueprint_edit::set_endpoint(p, "horn", "Horn"));
  json horn = tabs(p)[0]["groups"][0]["controls"][0];
  EXPECT_EQ(horn["endpoint"], "Horn");
  EXPECT_EQ(p.controls[0].endpoint, "Horn");
  // Clearing an endpoint removes the member from the JSON; it does not leave a null there.
  ASSERT_TRUE(blueprint_edit::set_endpoint(p, "horn", std::nullopt));
  EXPECT_FALSE(tabs(p)[0]["groups"][0]["controls"][0].contains("endpoint"));

  // The key must reach the blueprint's output, while the behavior is checked on the profile
  // control.
  ASSERT_TRUE(blueprint_edit::set_key_assignment(p, "horn", chord("Ctrl+J"),
                                                 KeyboardButtonBehavior::Hold, std::nullopt));
  EXPECT_EQ(tabs(p)[0]["groups"][0]["controls"][0]["output"]["key"],
            write_key_chord(chord("Ctrl+J")));
  EXPECT_EQ(p.controls[0].behavior, KeyboardButtonBehavior::Hold);
  EXPECT_EQ(p.controls[0].control_type, GameProfileControlType::Button);

  AxisKeys keys{chord("W"), chord("S"), "faster", "slower", 0.2f, 0.05f};
  // For an axis the single key and the behavior stay empty and `keys` replaces both chords and
  // both targets at once.
  ASSERT_TRUE(blueprint_edit::set_key_assignment(p, "power", std::nullopt, std::nullopt, keys));
  const json power = tabs(p)[1]["groups"][0]["controls"][0];
  EXPECT_EQ(power.at("first").at("key"), write_key_chord(chord("W")));
  EXPECT_EQ(power.at("first").at("target"), "faster");
  EXPECT_EQ(power.at("second").at("target"), "slower");

  // Without a blueprint the profile control changes alone.
  GameProfile plain = bare_profile();
  plain.controls.push_back(testing::plain_control("bell", "Bell", GameProfileControlType::Button));
  ASSERT_TRUE(blueprint_edit::set_endpoint(plain, "bell", "Bell"));
  // Setting an endpoint does not create a blueprint, unlike adding a section.
  EXPECT_FALSE(plain.mapping_blueprint);
}

// The edits that look the button "horn" of three_sections() up in the blueprint.
struct HornEdit {
  std::string name;
  std::function<common::Result<void, Error>(GameProfile&)> edit;
};
// Two tests run these edits on differently malformed blueprints, so a new edit that searches for a
// control by id belongs in this list.
std::vector<HornEdit> horn_edits() {
  return {
      {"set endpoint",
       [](GameProfile& p) { return blueprint_edit::set_endpoint(p, "horn", "Horn"); }},
      {"set key",
       [](GameProfile& p) {
         return blueprint_edit::set_key_assignment(p, "horn", chord("J"), std::nullopt,
                                                   std::nullopt);
       }},
      {"remove control", [](GameProfile& p) { return blueprint_edit::remove_control(p, "horn"); }},
      {"sync",
       [](GameProfile& p) -> common::Result<void, Error> {
         // The sync returns whether it changed something. The lambda drops that flag and passes on
         // only the error, to fit the signature shared by the edits.
         auto synced = sync_blueprint_with_controls(*p.mapping_blueprint, p.controls);
         if (!synced) return common::unexpected(std::move(synced).error());
         return {};
       }},
  };
}

TEST(BlueprintTest, ElementsThatAreNoObjectsMatchNothingAndStayAsTheyAre) {
  // One element each of four kinds that are not objects: a string, null, a number and an array.
  const json loose = json::array({"loose", nullptr, 5, json::array()});
  // Loose elements before the sections and before the groups of "a".
  const auto with_loose_elements = [&] {
    GameProfile p = three_sections();
    json& t = (*p.mapping_blueprint)["tabs"];
    t.insert(t.begin(), loose.begin(), loose.end());
    // This reference is taken only after the insert into the tabs, because inserting may move the
    // array's elements and leave earlier references to them dangling. Section "a" now stands at
    // index 4, behind the four loose elements.
    json& groups = t[loose.size()]["groups"];
    groups.insert(groups.begin(), loose.begin(), loose.end());
    return p;
  };
  std::vector<HornEdit> cases = horn_edits();
  cases.push_back({"add control", [](GameProfile& p) {
                     return blueprint_edit::add_control(p, "a", {}, button("x"));
                   }});
  for (const auto& c : cases) {
    GameProfile p = with_loose_elements();
    EXPECT_EQ(error_of(c.edit(p)), "") << c.name;
    const json t = tabs(p);
    // The first four elements are put back into a JSON array so that one comparison covers their
    // values and their order.
    EXPECT_EQ(json(std::vector<json>(t.begin(), t.begin() + 4)), loose) << c.name;
    const json groups = t.at(4).at("groups");
    EXPECT_EQ(json(std::vector<json>(groups.begin(), groups.begin() + 4)), loose) << c.name;
  }
  GameProfile p = with_loose_elements();
  ASSERT_TRUE(blueprint_edit::set_endpoint(p, "horn", "Horn"));
  EXPECT_EQ(tabs(p)[4]["groups"][4]["controls"][0]["endpoint"], "Horn");
}

TEST(BlueprintTest, EndpointCatalogCheck) {
  using E = EndpointCatalogKind;
  // This catalog does not hold even the empty string. No endpoint at all is a different case and
  // passes, as the last check shows.
  EXPECT_EQ(error_of(check_endpoint_supported(E::None, std::string(""))),
            "invalid data: endpoint '' is not supported by this Game");
  // The comparison heeds case: "Throttle" is refused where "THROTTLE" is accepted.
  EXPECT_EQ(error_of(check_endpoint_supported(E::OpenRailsHttp, std::string("Throttle"))),
            "invalid data: endpoint 'Throttle' is not supported by this Game");
  EXPECT_TRUE(check_endpoint_supported(E::OpenRailsHttp, std::string("THROTTLE")));
  EXPECT_TRUE(check_endpoint_supported(E::None, std::nullopt));
}

TEST(BlueprintTest, SyncReportsWhatItChanged) {
  GameProfile p = three_sections();
  json& bp = *p.mapping_blueprint;
  // With no profile controls there is nothing to write. The blueprint's "horn" stays, as the sync
  // does not remove entries that lack a profile control.
  EXPECT_EQ(sync_blueprint_with_controls(bp, {}).value(), false);
  // A new control's null "endpoint" goes, since the profile control has none.
  EXPECT_EQ(sync_blueprint_with_controls(bp, p.controls).value(), true);
  EXPECT_EQ(sync_blueprint_with_controls(bp, p.controls).value(), false);
  // The endpoint is set on the profile control directly, not through set_endpoint, so the
  // blueprint lags behind until the next sync.
  p.controls[0].endpoint = "Horn";
  EXPECT_EQ(sync_blueprint_with_controls(bp, p.controls).value(), true);
  EXPECT_EQ(sync_blueprint_with_controls(bp, p.controls).value(), false);
  p.controls.push_back(testing::plain_control("lost", "Lost", GameProfileControlType::Button));
  // A profile control with no counterpart in the blueprint is reported as a change, although there
  // is no place to write it.
  EXPECT_EQ(sync_blueprint_with_controls(bp, p.controls).value(), true);
}

// The sync writes each profile control into the first blueprint control of its id, as the
// lookup finds it one control at a time: on a blueprint whose every level is in place as well
// as on one missing arrays (which the lookup adds on its way) or holding one of another kind.
TEST(BlueprintTest, SyncWritesWhereTheLookupOfEachControlFindsIt) {
  // The yardstick: a separate lookup from the top for each control. An error returns at once and
  // leaves what was written before it in place, so the sync has to stop at the same point.
  auto one_by_one =
      [](json& bp, const std::vector<GameProfileControl>& controls) -> common::Result<bool, Error> {
    bool changed = false;
    for (const auto& c : controls) {
      auto found = find_blueprint_control(bp, c.id);
      if (!found) return common::unexpected(std::move(found).error());
      if (!*found) {
        changed = true;
        continue;
      }
      // A copy from before the writes, since the writers themselves do not tell this loop whether
      // they changed the control.
      const json before = **found;
      write_blueprint_control_endpoint(**found, c.endpoint);
      if (auto w = write_blueprint_control_keys(**found, c); !w) {
        return common::unexpected(std::move(w).error());
      }
      changed = changed || **found != before;
    }
    return changed;
  };
  auto control = [](const char* id, const char* name) {
    return json{{"id", id}, {"name", name}, {"type", "button"}, {"output", {{"key", nullptr}}}};
  };
  // "horn" stands in both groups, so the test can tell a write to the first match from one to a
  // later match. The 5 is a loose element that the search must pass.
  const json group_a = {{"id", "main"},
                        {"controls", {control("horn", "First"), 5, control("bell", "Bell")}}};
  const json group_b = {{"id", "more"},
                        {"controls", {control("horn", "Second"), control("wiper", "Wiper")}}};
  const json complete = {{"tabs",
                          {{{"id", "a"}, {"groups", {group_a}}},
                           "loose",
                           {{"id", "b"}, {"groups", {nullptr, group_b}}}}}};
  // "c" lacks its groups and stands before "b"; "d" lacks them at the very end. A search that ends
  // in "a", one that goes on to "b" and one that finds nothing pass different gaps, so the arrays
  // added on the way can differ.
  json no_groups = complete;
  no_groups["tabs"][1] = {{"id", "c"}};
  no_groups["tabs"].push_back({{"id", "d"}});
  json no_controls = complete;
  no_controls["tabs"][2]["groups"].push_back({{"id", "empty"}});
  // The controls of the second group are text here, so "wiper" and the second "horn" cannot be
  // found.
  json other_kind = complete;
  other_kind["tabs"][2]["groups"][1]["controls"] = "none";
  // "wiper" is found but its output is text, so writing its key fails. It comes first in the full
  // list, while the list with "bell" alone never touches it.
  json output_text = complete;
  output_text["tabs"][2]["groups"][1]["controls"][1]["output"] = "x";
  const json blueprints[] = {complete,    no_groups,     no_controls,    other_kind,
                             output_text, json(nullptr), json::object(), json{{"tabs", 3}}};

  std::vector<GameProfileControl> controls;
  // The order differs from the blueprint's, "lost" is in none of the blueprints, and "horn" comes
  // twice, so that the later entry must win over the earlier.
  for (const char* id : {"wiper", "horn", "lost", "bell", "horn"}) {
    GameProfileControl c = testing::plain_control(id, id, GameProfileControlType::Button);
    c.key = chord("H");
    c.endpoint = std::string(id) + ".Value";
    controls.push_back(std::move(c));
  }
  // The second "horn" has no endpoint: the first writes "horn.Value" and this one must remove it
  // again.
  controls[4].endpoint.reset();
  for (const json& start : blueprints) {
    SCOPED_TRACE(start.dump());
    // The full list, "bell" alone, which is found in the first section, and an empty list, for
    // which no lookup runs.
    for (const auto& list : {controls, std::vector<GameProfileControl>{controls[3]},
                             std::vector<GameProfileControl>{}}) {
      json synced = start, expected = start;
      auto got = sync_blueprint_with_controls(synced, list);
      auto want = one_by_one(expected, list);
      // Both must succeed or both fail before the value or the error of either is read.
      ASSERT_EQ(got.has_value(), want.has_value());
      if (got) {
        EXPECT_EQ(*got, *want);
      } else {
        EXPECT_EQ(got.error().to_string(), want.error().to_string());
      }
      // Compared after failures as well, so partial writes and added arrays have to match too.
      EXPECT_EQ(synced, expected);
    }
  }
  // The comparison above shows only that both ways agree; these checks pin down the actual result
  // on the complete blueprint.
  json bp = complete;
  ASSERT_TRUE(sync_blueprint_with_controls(bp, controls));
  EXPECT_EQ(bp["tabs"][0]["groups"][0]["controls"][0]["output"]["key"],
            write_key_chord(chord("H")));
  EXPECT_FALSE(bp["tabs"][0]["groups"][0]["controls"][0].contains("endpoint"));
  // The second "horn" must be exactly as it began, null key included.
  EXPECT_EQ(bp["tabs"][2]["groups"][1]["controls"][0], group_b.at("controls").at(0));
  EXPECT_EQ(bp["tabs"][2]["groups"][1]["controls"][1]["endpoint"], "wiper.Value");
}

// A section whose "groups" is no array holds no control: the edits of the other sections' controls
// pass it by and leave it as it is.
TEST(BlueprintTest, ASectionWithoutAGroupsArrayStopsNoEdit) {
  const json broken = {{"id", "broken"}, {"name", "Broken"}, {"groups", "not a list"}};
  for (const auto& c : horn_edits()) {
    GameProfile p = three_sections();
    json& t = (*p.mapping_blueprint)["tabs"];
    // Put in front, so that a search for "horn" meets the broken section before it reaches "a".
    t.insert(t.begin(), broken);
    EXPECT_EQ(error_of(c.edit(p)), "") << c.name;
    EXPECT_EQ(tabs(p)[0], broken) << c.name;
  }
  GameProfile p = three_sections();
  (*p.mapping_blueprint)["tabs"].insert((*p.mapping_blueprint)["tabs"].begin(), broken);
  ASSERT_TRUE(blueprint_edit::set_endpoint(p, "horn", "Horn"));
  // Section "a" has moved to index 1 behind the broken one.
  EXPECT_EQ(tabs(p)[1]["groups"][0]["controls"][0]["endpoint"], "Horn");
}

}  // namespace
}  // namespace game_sessions
