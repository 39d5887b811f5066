// The operations over a session's game profiles and their blueprints.
#include "engine/commands/game/session_profiles.hpp"

#include <algorithm>
#include <set>

#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/sessions.hpp"
#include "game_fixture.hpp"

namespace {

namespace game = engine::commands::game;
using game_test::decoded;
using game_test::kStockTsw;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using engine::core::events::GameSessionsChanged;
using Strings = std::vector<std::string>;

// Runs the profile and blueprint commands on the fixture's engine and checks the JSON or the exact
// error text they answer. Each command is addressed by a session id and a profile id together, so
// each test first makes a session and profiles of its own; some also use a stock session and its
// stock profile. Sections have to be added before controls, as a control is placed in a group of a
// section. A control then shows up twice, in the blueprint and in the profile's flat list of
// controls, and the tests read both to see that they stay in step.
constexpr const char* kStockTswEn = "11111111-1111-4111-8111-111111111111";

// The helpers come in two kinds. Those that make or read something unwrap the answer with ok and
// hand back JSON, while the add, update and set helpers return the task itself, so that a test can
// pass it to ok or to error_of.
class GameProfileCommands : public game_test::GameCommandTest {
 protected:
  std::string new_session(const std::string& kind = "custom") {
    return ok(game::create_game_session(engine(), "Session " + kind, kind, std::nullopt))["id"];
  }
  ojson new_profile(const std::string& session, const std::string& name = "Profile") {
    return ok(game::create_game_profile(engine(), session, name));
  }
  // A profile that is not in the given session comes back here as JSON null and not as a failure,
  // so ok accepts it and the caller has to check for null.
  ojson get(const std::string& session, const std::string& profile) {
    return ok(game::get_game_profile(engine(), session, profile));
  }
  runtime::Task<engine::commands::Answer> add_section(const std::string& session,
                                                      const std::string& profile,
                                                      const json& draft) {
    return game::add_blueprint_section(engine(), session, profile,
                                       decoded<game_sessions::BlueprintSectionDraft>(draft));
  }
  runtime::Task<engine::commands::Answer> add_control(
      const std::string& session, const std::string& profile, const std::string& section,
      const json& draft, std::optional<std::string> group = std::nullopt) {
    // With no group given the control lands in the section's first group, "main"; an unknown group
    // id makes a new group, as the Controls test shows.
    return game::add_blueprint_control(engine(), session, profile, section, std::move(group),
                                       decoded<game_sessions::BlueprintControlDraft>(draft));
  }
  runtime::Task<engine::commands::Answer> update(const std::string& session,
                                                 const std::string& profile, const json& record) {
    // The ids passed beside the record pick the profile to write. The ids inside the record are
    // decoded as well but decide nothing.
    return game::update_game_profile(engine(), session, profile,
                                     decoded<game_sessions::GameProfile>(record));
  }
  runtime::Task<engine::commands::Answer> set_bindings(const std::string& session,
                                                       const std::string& profile, json bindings) {
    // Bindings travel as plain JSON without being decoded to a type first, so a test can send an
    // object, a list or null.
    return game::update_game_profile_bindings(engine(), session, profile, std::move(bindings));
  }
  runtime::Task<engine::commands::Answer> set_endpoint(const std::string& session,
                                                       const std::string& profile,
                                                       const std::string& control,
                                                       std::optional<std::string> endpoint) {
    return game::set_blueprint_control_endpoint(engine(), session, profile, control,
                                                std::move(endpoint));
  }
  runtime::Task<engine::commands::Answer> set_key(
      const std::string& session, const std::string& profile, const std::string& control,
      const json& key, std::optional<game_sessions::KeyboardButtonBehavior> behavior) {
    std::optional<game_sessions::KeyChord> chord;
    // JSON null stands for "no key" and leaves the chord empty. Anything else is decoded, either
    // an object such as {"code": "KeyJ"} or a bare string such as "KeyA".
    if (!key.is_null()) chord = decoded<game_sessions::KeyChord>(key);
    return game::set_blueprint_control_key_assignment(engine(), session, profile, control, chord,
                                                      behavior, std::nullopt);
  }
  // Bindings of a button of a test device, each pressing the control `target`.
  static json button_bindings(int count, const std::string& target) {
    // A count of 3 gives buttons 0, 1 and 2, all aimed at the same control. The entries differ in
    // their source, and a test can recognise a set of bindings by its size alone.
    json list = json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back({{"source", {{"device", "sdl:profile-test"}, {"button", i}}},
                      {"target", target},
                      {"mode", {{"type", "momentary"}}}});
    }
    return list;
  }
  // The blanks around the name are deliberate: the stored control is expected to be called "Horn".
  static json horn_draft(const std::string& id = "horn") {
    return {{"id", id},
            {"name", " Horn "},
            {"control_type", "button"},
            {"key", {{"code", "KeyH"}}},
            {"behavior", "tap"}};
  }
  static ojson section_ids(const ojson& profile) {
    ojson out = ojson::array();
    // Uses at(), which throws when the profile has no blueprint, so call it only on a profile that
    // has one.
    for (const auto& s : profile.at("mapping_blueprint").at("tabs")) out.push_back(s.at("id"));
    return out;
  }
};

TEST_F(GameProfileCommands, CreateCloneResetAndDelete) {
  const std::string session = new_session();
  // The log is opened after the session is made, because creating a session publishes the same
  // event and would spoil the count of one below.
  auto log = bus();
  EXPECT_EQ(error_of(game::create_game_profile(engine(), session, "  ")),
            "invalid data: GameProfile name must not be empty");
  auto created = new_profile(session, "  Word  ");
  EXPECT_EQ(created["name"], "Word");
  EXPECT_EQ(created["session_id"], session);
  EXPECT_EQ(created["bindings"], ojson::object());
  EXPECT_EQ(created["controls"], ojson::array());
  // Unset optional fields are left out of the answer altogether and are not written as null.
  for (const char* key : {"mapping_blueprint", "stock_id", "based_on"})
    EXPECT_FALSE(created.contains(key)) << key;
  EXPECT_TRUE(created["can_delete"].get<bool>());
  ASSERT_TRUE(game_test::eventually([&] {
    return log.published<GameSessionsChanged>().size() == 1;
  })) << "the refused name published nothing";

  EXPECT_EQ(ok(game::list_game_profiles(engine(), session)).size(), 1u);
  // Reading is lenient about ids that are well formed but do not match: an unknown session lists
  // no profiles, and a profile asked for under the wrong session is null. The delete of a missing
  // profile further down is an error instead.
  EXPECT_TRUE(ok(game::list_game_profiles(engine(), common::Uuid::new_v4().to_string())).empty());
  EXPECT_TRUE(get(kStockTsw, created["id"]).is_null()) << "a profile of another session";

  // A clone of a stock profile is a custom one. It drops stock_id and keeps "TSW - EN" in
  // based_on, and so it can be deleted but not reset.
  auto copy = ok(game::clone_game_profile(engine(), kStockTsw, kStockTswEn, "Mine"));
  EXPECT_FALSE(copy.contains("stock_id"));
  EXPECT_EQ(copy["based_on"], "TSW - EN");
  EXPECT_EQ(error_of(game::reset_game_profile(engine(), kStockTsw, copy["id"])),
            "stock item required");
  // Stock and custom profiles have opposite rights: the stock one refuses the delete and accepts
  // the reset on the next lines.
  EXPECT_EQ(error_of(game::delete_game_profile(engine(), kStockTsw, kStockTswEn)),
            "custom item required");
  EXPECT_TRUE(ok(game::reset_game_profile(engine(), kStockTsw, kStockTswEn)).is_null());
  EXPECT_TRUE(ok(game::delete_game_profile(engine(), kStockTsw, copy["id"])).is_null());
  EXPECT_EQ(error_of(game::delete_game_profile(engine(), kStockTsw, copy["id"])),
            "game profile not found: " + copy["id"].get<std::string>());
  // Text that is no UUID fails while it is parsed, before any lookup, so it gives an error where
  // an unknown but valid id would give null.
  EXPECT_EQ(error_of(game::get_game_profile(engine(), session, "abc")),
            "invalid length: expected length 32 for simple format, found 3");
}

TEST_F(GameProfileCommands, UpdateStoresTheRecordUnderTheCallsIds) {
  const std::string session = new_session();
  auto target = new_profile(session, "Target");
  auto other = new_profile(session, "Other");
  json record = json::parse(target.dump());
  // From here the record is given the id of another profile, a foreign session, a stock mark and
  // an old creation time. None of them may reach the store, or an update could move a profile or
  // pass it off as stock.
  record["id"] = other["id"];
  record["session_id"] = kStockTsw;
  record["stock_id"] = "tsw-en";
  record["created_at"] = "2020-01-01T00:00:00Z";
  record["name"] = "  Spaced  ";
  // An update replaces the record and does not merge it: the missing bindings are stored as null,
  // although the profile held an empty object before.
  record.erase("bindings");
  auto stored = ok(update(session, target["id"], record));
  EXPECT_EQ(stored["id"], target["id"]);
  EXPECT_EQ(stored["session_id"], session);
  EXPECT_FALSE(stored.contains("stock_id"));
  EXPECT_EQ(stored["created_at"], target["created_at"]);
  EXPECT_EQ(stored["name"], "  Spaced  ") << "the name is taken as sent";
  EXPECT_TRUE(stored["bindings"].is_null());
  // Had the id inside the record been followed, this profile would now carry the name "  Spaced
  // ".
  EXPECT_EQ(get(session, other["id"])["name"], "Other");

  // A listing sent back unchanged only moves modified_at.
  auto again = ok(update(session, target["id"], json::parse(stored.dump())));
  EXPECT_EQ(again["name"], stored["name"]);
  EXPECT_NE(again["modified_at"], stored["modified_at"]);
}

TEST_F(GameProfileCommands, BindingsAreStoredAsGiven) {
  const std::string session = new_session();
  const std::string profile = new_profile(session)["id"];
  EXPECT_EQ(ok(game::list_game_profile_bindings(engine(), session, profile)), ojson::object());
  // The keys are sent as b, a and z, y but come back sorted, since nlohmann::json keeps an
  // object's members in key order. The values themselves are unchanged.
  auto stored = ok(set_bindings(session, profile, {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}));
  EXPECT_EQ(stored["bindings"].dump(), R"({"a":{"y":2,"z":1},"b":1})");
  // Null is a value like any other here: it replaces the stored bindings and is read back as null,
  // not as an empty object.
  ok(set_bindings(session, profile, nullptr));
  EXPECT_TRUE(ok(game::list_game_profile_bindings(engine(), session, profile)).is_null());
  // The stock profile exists, but in the stock session. Unlike get_game_profile, the bindings call
  // reports such a mismatch as an error.
  EXPECT_EQ(error_of(game::list_game_profile_bindings(engine(), session, kStockTswEn)),
            std::string("game profile not found: ") + kStockTswEn);
}

// The running session's mapper follows the bindings of its own profile only; a refresh that
// fails still leaves the bindings stored and announced.
TEST_F(GameProfileCommands, BindingsOfTheRunningProfileReachTheMapper) {
  const std::string session = new_session();
  const std::string running = new_profile(session, "Running")["id"];
  const std::string idle = new_profile(session, "Idle")["id"];
  auto horn = ok(add_section(session, running, {{"name", "Cab"}}));
  // The draft gave no id, so the generated one has to be read from the answer before a control can
  // be added to the section.
  const std::string section = horn["mapping_blueprint"]["tabs"][0]["id"];
  ok(add_control(session, running, section, horn_draft()));
  // The session has two profiles, so the one to run is named explicitly.
  ASSERT_EQ(ok(game::start_game_session(engine(), session, running))["state"], "active");

  ok(set_bindings(session, running, button_bindings(3, "horn")));
  EXPECT_EQ(mapper_bindings(), 3u);
  // If the idle profile's bindings reached the mapper, its count would fall from 3 to 1.
  ok(set_bindings(session, idle, button_bindings(1, "horn")));
  EXPECT_EQ(mapper_bindings(), 3u);
  // Sending the whole record back unchanged must also keep the three bindings in the mapper.
  ok(update(session, running, json::parse(get(session, running).dump())));
  EXPECT_EQ(mapper_bindings(), 3u);

  // A control without its key cannot drive the keyboard: the refresh fails after the store.
  auto profile = json::parse(get(session, running).dump());
  // The control is written through a whole-record update because add_blueprint_control refuses a
  // button without a key. The update accepts it, and that is how the profile gets into a state the
  // refresh cannot use.
  profile["controls"].push_back({{"id", "bare"}, {"name", "Bare"}, {"control_type", "button"}});
  ok(update(session, running, profile));
  // Opened after the update above, so that the single event counted below can only come from the
  // refused bindings call.
  auto log = bus();
  const auto refused = error_of(set_bindings(session, running, button_bindings(2, "horn")));
  // rfind with position 0 tests for a prefix. Only the start of the message is fixed here; the
  // rest is printed if the check fails.
  EXPECT_EQ(refused.rfind("Runtime session error: ", 0), 0u) << refused;
  // Two entries are the new list; the old one had three. The error therefore does not mean that
  // the bindings were rolled back.
  EXPECT_EQ(ok(game::list_game_profile_bindings(engine(), session, running)).size(), 2u);
  EXPECT_TRUE(
      game_test::eventually([&] { return log.published<GameSessionsChanged>().size() == 1; }));
  ok(game::stop_game_session(engine()));
}

TEST_F(GameProfileCommands, Sections) {
  const std::string session = new_session();
  const std::string profile = new_profile(session, "Sections")["id"];
  auto log = bus();
  // Taken before the section is added, as the lower bound for the time in its generated id.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto saved = ok(add_section(session, profile, {{"name", "  Cab  "}}));
  // A reference into saved, so saved must not be assigned again while blueprint is in use.
  const auto& blueprint = saved["mapping_blueprint"];
  EXPECT_EQ(blueprint.at("schemaVersion"), 1);
  EXPECT_EQ(blueprint.at("id"), profile);
  EXPECT_EQ(blueprint.at("kind"), "user");
  EXPECT_EQ(blueprint.at("readonly"), false);
  ASSERT_EQ(blueprint.at("tabs").size(), 1u);
  const std::string id = blueprint.at("tabs").at(0).at("id");
  ASSERT_EQ(id.rfind("section_cab_", 0), 0u) << id;
  // The prefix "section_cab_" is 12 characters long, so substr(12) is the number after it, a time
  // in milliseconds. It may equal before when both fall into the same millisecond, hence GE and
  // not GT.
  EXPECT_GE(std::stoll(id.substr(12)), before);
  EXPECT_EQ(blueprint.at("tabs").at(0).at("groups").dump(),
            R"([{"controls":[],"id":"main","name":"Main"}])");
  ASSERT_TRUE(
      game_test::eventually([&] { return log.published<GameSessionsChanged>().size() == 1; }));

  // Giving an id does not excuse a blank name.
  EXPECT_EQ(error_of(add_section(session, profile, {{"id", "x"}, {"name", "   "}})),
            "invalid data: Blueprint section name must not be empty");
  EXPECT_EQ(error_of(add_section(session, profile, {{"id", id}, {"name", "Again"}})),
            "invalid data: blueprint section '" + id + "' already exists");
  // The draft as a list of its fields.
  for (const char* section : {"b", "c"}) {
    // Both values are the same text, so the section gets the id "b" and the name "b", then
    // likewise "c".
    ok(add_section(session, profile, json::array({section, section})));
  }
  EXPECT_EQ(error_of(game::remove_blueprint_section(engine(), session, profile, "nope")),
            "invalid data: blueprint section 'nope' not found");
  const std::string other = new_profile(session, "No blueprint")["id"];
  EXPECT_EQ(error_of(game::remove_blueprint_section(engine(), session, other, "b")),
            "invalid data: blueprint section 'b' not found");
  // A failed removal must not leave a default blueprint behind in a profile that had none.
  EXPECT_FALSE(get(session, other).contains("mapping_blueprint"));
  EXPECT_EQ(error_of(add_section(kStockTsw, profile, {{"name", "x"}})),
            "game profile not found: " + profile);
}

TEST_F(GameProfileCommands, TheReorderRule) {
  const std::string session = new_session();
  const std::string profile = new_profile(session, "Order")["id"];
  for (const char* s : {"a", "b", "c"}) ok(add_section(session, profile, {{"id", s}, {"name", s}}));
  // The cases run in turn on one profile, so each starts from the order the last success left.
  // From a, b, c the order {c, a} puts those two first and keeps b after them. In {a, a} the
  // second a is not found, as the first has already used it up. Moving a case changes what the
  // following ones must expect.
  struct Case {
    Strings order;
    std::string expect;  // the sections afterwards, or the error text
  } cases[] = {
      {{"c", "a"}, R"(["c","a","b"])"},
      {{}, R"(["c","a","b"])"},
      {{"b", "a", "c"}, R"(["b","a","c"])"},
      {{"a", "a"}, "invalid data: section 'a' not found"},
      {{"z"}, "invalid data: section 'z' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.order).dump());
    auto answer = call(game::reorder_blueprint_sections(engine(), session, profile, c.order));
    // An expectation that starts with a bracket is a list of section ids; anything else is an
    // error text.
    if (c.expect.starts_with("[")) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(section_ids(ojson::parse(*answer)).dump(), c.expect);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.expect);
    }
  }
  // Without a blueprint an empty order still saves the default one.
  const std::string plain = new_profile(session, "Plain")["id"];
  auto saved = ok(game::reorder_blueprint_sections(engine(), session, plain, {}));
  EXPECT_EQ(saved["mapping_blueprint"]["tabs"], ojson::array());
}

TEST_F(GameProfileCommands, Controls) {
  const std::string session = new_session();
  const std::string profile = new_profile(session, "Controls")["id"];
  ok(add_section(session, profile, {{"id", "cab"}, {"name", "Cab"}}));
  auto saved = ok(add_control(session, profile, "cab", horn_draft()));
  // The flat draft becomes a nested entry: the key moves into a keyboard output whose target is
  // the control's own id, and the name is trimmed. The behavior is missing here, as it is kept
  // only in the profile's own controls list.
  EXPECT_EQ(
      saved["mapping_blueprint"]["tabs"][0]["groups"][0]["controls"][0].dump(),
      R"({"endpoint":null,"id":"horn","name":"Horn","output":{"key":{"code":"KeyH"},"kind":"keyboard","target":"horn"},"type":"button"})");
  EXPECT_EQ(saved["controls"][0]["behavior"], "tap");

  json axis = {{"id", "throttle"},
               {"name", "Throttle"},
               {"control_type", "axis"},
               {"keys",
                {{"increase", {{"code", "KeyA"}}},
                 {"decrease", {{"code", "KeyD"}}},
                 {"increase_target", "throttle_increase"},
                 {"decrease_target", "throttle_decrease"}}}};
  // The section has no group "brakes" yet. It is added after "main", with its id doubling as its
  // name.
  saved = ok(add_control(session, profile, "cab", axis, "brakes"));
  // Refers into saved and is valid only until saved is assigned again further down.
  const auto& groups = saved["mapping_blueprint"]["tabs"][0]["groups"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.at(1).at("id"), "brakes");
  EXPECT_EQ(groups.at(1).at("name"), "brakes");
  // An axis driven by two keys is shown in the blueprint as a pair of buttons, where the increase
  // key comes first.
  EXPECT_EQ(groups.at(1).at("controls").at(0).at("type"), "button_pair");
  EXPECT_EQ(groups.at(1).at("controls").at(0).at("first").at("target"), "throttle_increase");
  // The draft gave neither step_size nor deadzone, so these are the defaults. They are compared as
  // floats because 0.1 and 0.01 have no exact binary form.
  EXPECT_FLOAT_EQ(saved["controls"][1]["keys"]["step_size"].get<float>(), 0.1f);
  EXPECT_FLOAT_EQ(saved["controls"][1]["keys"]["deadzone"].get<float>(), 0.01f);

  struct Refusal {
    json draft;
    std::string text;
  } refusals[] = {
      {horn_draft(), "invalid data: blueprint control 'horn' already exists"},
      {{{"id", "bare"}, {"name", "Bare"}, {"control_type", "button"}},
       "invalid data: button control 'bare' must include key"},
      {{{"id", "  "}, {"name", "Blank"}, {"control_type", "button"}, {"key", "KeyB"}},
       "invalid data: GameProfileControl id must not be empty"},
      {{{"id", "ax"},
        {"name", "Ax"},
        {"control_type", "axis"},
        {"keys",
         {{"increase", "KeyA"},
          {"decrease", "KeyD"},
          {"increase_target", "  "},
          {"decrease_target", "d"}}}},
       "invalid data: axis increase target must not be empty"},
  };
  // None of these may leave anything behind: after the axis is removed below, the profile must
  // hold exactly one control.
  for (const auto& r : refusals) {
    EXPECT_EQ(error_of(add_control(session, profile, "cab", r.draft)), r.text);
  }
  // The id "h2" is new, so the missing section is the only reason left to refuse.
  EXPECT_EQ(error_of(add_control(session, profile, "none", horn_draft("h2"))),
            "invalid data: blueprint section 'none' not found");

  // Reordering and removing.
  saved = ok(game::reorder_blueprint_controls(engine(), session, profile, "cab", "new", {}));
  // Reordering with an unknown group and an empty order still creates that group, third after
  // "main" and "brakes".
  EXPECT_EQ(saved["mapping_blueprint"]["tabs"][0]["groups"][2]["id"], "new");
  EXPECT_EQ(error_of(game::reorder_blueprint_controls(engine(), session, profile, "cab",
                                                      std::nullopt, {"x"})),
            "invalid data: control 'x' not found");
  saved = ok(game::remove_blueprint_control(engine(), session, profile, "throttle"));
  // The axis is gone from the flat list and from its group, but the emptied group "brakes" stays
  // in the section.
  EXPECT_EQ(saved["controls"].size(), 1u);
  EXPECT_TRUE(saved["mapping_blueprint"]["tabs"][0]["groups"][1]["controls"].empty());
  EXPECT_EQ(error_of(game::remove_blueprint_control(engine(), session, profile, "throttle")),
            "invalid data: blueprint control 'throttle' not found");
  saved = ok(game::remove_blueprint_section(engine(), session, profile, "cab"));
  EXPECT_TRUE(saved["controls"].empty()) << "the section's controls go with it";
}

TEST_F(GameProfileCommands, EndpointsAndKeys) {
  const std::string custom = new_session("custom");
  const std::string tsw = new_session("tsw6");
  // Both sessions get the same profile, since only the session's kind decides which endpoints
  // exist.
  for (const auto& session : {custom, tsw}) {
    const std::string profile = new_profile(session, "Keys")["id"];
    ok(add_section(session, profile, {{"id", "cab"}, {"name", "Cab"}}));
    ok(add_control(session, profile, "cab", horn_draft()));
  }
  const std::string absent = common::Uuid::new_v4().to_string();
  // The catalog is asked before the profile is looked at.
  EXPECT_EQ(error_of(set_endpoint(custom, absent, "horn", "Horn")),
            "invalid data: endpoint 'Horn' is not supported by this Game");
  // With no endpoint to check, the session is looked up first: the same absent id is used for
  // both, and the message names the session.
  EXPECT_EQ(error_of(set_endpoint(absent, absent, "horn", std::nullopt)),
            "game session not found: " + absent);

  const std::string profile = ok(game::list_game_profiles(engine(), tsw))[0]["id"];
  // Endpoint names have to match exactly: case and a leading blank count, and an empty string is a
  // name that does not exist, not a way to clear the endpoint.
  for (const char* refused : {"throttle", "", " Throttle"}) {
    EXPECT_EQ(
        error_of(set_endpoint(tsw, profile, "horn", refused)),
        std::string("invalid data: endpoint '") + refused + "' is not supported by this Game");
  }
  auto set = ok(set_endpoint(tsw, profile, "horn", "Throttle"));
  // Returns a copy of the first control, so it can be kept after the profile it came from has
  // changed.
  auto entry = [](const ojson& p) {
    return p.at("mapping_blueprint").at("tabs").at(0).at("groups").at(0).at("controls").at(0);
  };
  EXPECT_EQ(entry(set)["endpoint"], "Throttle");
  EXPECT_EQ(set["controls"][0]["endpoint"], "Throttle");
  // Clearing removes the field from the blueprint entry, whereas a newly added control carries it
  // as null. Code that reads it must accept both.
  auto cleared = ok(set_endpoint(tsw, profile, "horn", std::nullopt));
  EXPECT_FALSE(entry(cleared).contains("endpoint"));

  auto held = ok(set_key(tsw, profile, "horn", {{"code", "KeyJ"}},
                         game_sessions::KeyboardButtonBehavior::Hold));
  EXPECT_EQ(entry(held)["output"]["key"].dump(), R"({"code":"KeyJ"})");
  // The horn had KeyH with a tap. The new key replaces only the key; the output still points at
  // the same control.
  EXPECT_EQ(entry(held)["output"]["target"], "horn");
  EXPECT_FALSE(entry(held).contains("behavior"));
  EXPECT_EQ(held["controls"][0]["behavior"], "hold");
  // A button cannot be left without a key, so a null key is refused and not taken as a request to
  // clear it.
  EXPECT_EQ(error_of(set_key(tsw, profile, "horn", nullptr, std::nullopt)),
            "invalid data: button control 'horn' must include key");
  EXPECT_EQ(error_of(set_key(tsw, profile, "nope", "KeyA", std::nullopt)),
            "invalid data: blueprint control 'nope' not found");
}

}  // namespace
