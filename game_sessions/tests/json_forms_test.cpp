/*
 * Checks the JSON made from session and profile summaries: compact text with a fixed field order,
 * a tree with sorted keys, and the indented listing of a whole library. Records from the shared
 * fixtures are wrapped in summaries, written, and compared with literal text or with the described
 * shapes. Further tests cover import issues, the names of enumeration values and the spellings
 * accepted for a game kind. In all three forms, a path that is not UTF-8 fails the whole write.
 */
#include "game_sessions/json_forms.hpp"

#include <gtest/gtest.h>

#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

using nlohmann::json;
using testing::bare_profile;
using testing::bare_session;

// Sets the flags from the stock id: with one the session can be reset but not deleted, without one
// the reverse. The id is looked at before the session is moved into the summary, because its state
// cannot be relied on afterwards. The path and the count of 2 are fixed so that expected texts can
// contain them.
GameSessionSummary summary(GameSession s) {
  const bool stock = s.stock_id.has_value();
  return GameSessionSummary{std::move(s), std::filesystem::path("run8") / "session.yaml", 2, stock,
                            !stock};
}

TEST(JsonFormsTest, SessionTextAndTreeForms) {
  GameSession s = bare_session();
  s.display_name = "Run \"8\"\t\x1f/é";
  auto text = to_json_text(summary(s));
  ASSERT_TRUE(text) << text.error();
  // Optionals the fixture leaves unset, such as window_match and stock_id, have no key at all,
  // while empty lists are written as `[]`. A time on a whole second has no fraction; 250'000'000
  // nanoseconds give `.250`.
  EXPECT_EQ(*text,
            R"({"id":"5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d","kind":"run8",)"
            R"("display_name":"Run \"8\"\t\u001f/é",)"
            R"("capabilities":{"keyboard_output":true,"window_detection":false,)"
            R"("endpoint_catalog":"run8_udp","dashboard_provider":"run8_monitor"},)"
            R"("dashboard_provider":"run8_monitor","output_backend":"run8_udp",)"
            R"("device_calibration":[],"virtual_inputs":[],"input_rules":[],)"
            R"("created_at":"2025-03-01T07:05:09Z","modified_at":"2025-03-01T07:05:09.250Z",)"
            R"("file_path":"run8/session.yaml","profile_count":2,"can_reset":false,)"
            R"("can_delete":true})");

  // A rule with no field set is still a rule and is written as `{}`; only an unset one loses its
  // key.
  s.window_match = WindowMatchRule{};
  s.stock_id = "run8";
  s.device_calibration = {{"g", {{1, -1.0f, 1.0f, 0.1f, 0.0f, 0.05f, true, false, true}}}};
  auto with_rule = to_json_text(summary(s));
  ASSERT_TRUE(with_rule);
  EXPECT_NE(with_rule->find(R"("display_name":"Run \"8\"\t\u001f/é","window_match":{},)"
                            R"("capabilities")"),
            std::string::npos);
  // The text form writes a float at its own precision, so 0.1f appears as `0.1`. The tree holds
  // doubles, and the same value dumps there as 0.10000000149011612.
  EXPECT_NE(with_rule->find(R"("device_calibration":[{"device_guid":"g","axes":[{"index":1,)"
                            R"("min":-1.0,"max":1.0,"center":0.1,"noise_floor":0.0,)"
                            R"("deadzone":0.05,"sprung":true,"inverted":false,)"
                            R"("user_reviewed":true}]}])"),
            std::string::npos)
      << *with_rule;
  EXPECT_NE(with_rule->find(R"("stock_id":"run8","created_at")"), std::string::npos);
  EXPECT_NE(with_rule->find(R"("can_reset":true,"can_delete":false})"), std::string::npos);

  auto tree = to_json_tree(summary(s));
  ASSERT_TRUE(tree);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted by default, so the first and last key here are
  // alphabetical and say nothing about the field order of the text.
  for (const auto& [k, v] : tree->items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "can_delete");
  EXPECT_EQ(keys.back(), "window_match");
  EXPECT_EQ((*tree)["device_calibration"][0]["axes"][0]["center"].dump(), "0.10000000149011612");
  EXPECT_EQ((*tree)["window_match"], json::object());

  auto list = to_json_text(std::vector<GameSessionSummary>{summary(bare_session()), summary(s)});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->front(), '[');
  EXPECT_EQ(to_json_text(std::vector<GameSessionSummary>{}).value(), "[]");
}

TEST(JsonFormsTest, ProfileForms) {
  GameProfile p = bare_profile();
  // Null bindings are written as `null` in both forms, unlike the unset mapping_blueprint, whose
  // key is missing from both.
  p.bindings = nullptr;
  p.stock_id = "tsw-en";
  // The first control has only its required fields, the second is filled in down to its axis keys.
  // A chord without modifiers is written without that key, so the increase key is just
  // `{"code":"KeyA"}` while the chord with ShiftLeft carries its list.
  p.controls = {
      testing::plain_control("horn", "Horn", GameProfileControlType::Button),
      GameProfileControl{"power", "Power", GameProfileControlType::Axis, "Throttle",
                         KeyChord{{KeyCode::ShiftLeft}, KeyCode::KeyP}, KeyboardButtonBehavior::Tap,
                         AxisKeys{KeyChord{{}, KeyCode::KeyA}, KeyChord{{}, KeyCode::KeyD}, "up",
                                  "down", 0.1f, 0.01f}}};
  const GameProfileSummary s{p, "run8/profiles/default_0f1e2d3c.yaml", true, false};
  auto text = to_json_text(s);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            R"({"id":"0f1e2d3c-4b5a-4678-9abc-def012345678",)"
            R"("session_id":"5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d","name":"Default",)"
            R"("controls":[{"id":"horn","name":"Horn","control_type":"button"},)"
            R"({"id":"power","name":"Power","control_type":"axis","endpoint":"Throttle",)"
            R"("key":{"modifiers":["ShiftLeft"],"code":"KeyP"},"behavior":"tap",)"
            R"("keys":{"increase":{"code":"KeyA"},"decrease":{"code":"KeyD"},)"
            R"("increase_target":"up","decrease_target":"down","step_size":0.1,"deadzone":0.01}}],)"
            R"("bindings":null,"stock_id":"tsw-en",)"
            R"("created_at":"2025-03-01T07:05:09Z","modified_at":"2025-03-01T07:05:09Z",)"
            R"("file_path":"run8/profiles/default_0f1e2d3c.yaml","can_reset":true,)"
            R"("can_delete":false})");
  auto tree = to_json_tree(s);
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["controls"][1]["keys"]["step_size"].dump(), "0.10000000149011612");
  EXPECT_EQ((*tree)["controls"][1]["key"].dump(), R"({"code":"KeyP","modifiers":["ShiftLeft"]})");
  EXPECT_FALSE(tree->contains("mapping_blueprint"));
  EXPECT_TRUE((*tree)["bindings"].is_null());
}

// The declarations the page reads are made from these descriptions: what the writers write
// must have the described form, down to the file paths and the key chords.
TEST(JsonFormsTest, WrittenSummariesHaveTheDescribedForm) {
  GameSession s = bare_session();
  // One field of the rule is set and the other is not, and the axis control below leaves out its
  // endpoint and behaviour, so the shapes are tried with optionals both written and omitted.
  s.window_match = WindowMatchRule{"Run 8", std::nullopt};
  s.preferred_profile_id = bare_profile().id;
  GameProfile p = bare_profile();
  p.controls = {testing::plain_control("horn", "Horn", GameProfileControlType::Button),
                GameProfileControl{"power", "Power", GameProfileControlType::Axis, std::nullopt,
                                   KeyChord{{KeyCode::ShiftLeft}, KeyCode::KeyP}, std::nullopt,
                                   AxisKeys{KeyChord{{}, KeyCode::KeyA},
                                            KeyChord{{KeyCode::ControlLeft}, KeyCode::KeyD}, "up",
                                            "down", 0.1f, 0.01f}}};
  // Parsed from the written text, because the description has to fit what a reader of that text
  // gets.
  const json session = json::parse(to_json_text(summary(s)).value());
  const json profile =
      json::parse(to_json_text(GameProfileSummary{p, "run8/profiles/p.yaml", false, true}).value());
  EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<GameSessionSummary>, session), std::nullopt);
  EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<GameProfileSummary>, profile), std::nullopt);

  // A check that accepted everything would pass the two lines above, so from here on one value at
  // a time is spoiled and must be noticed.
  json bad_path = session;
  bad_path["file_path"] = 7;
  EXPECT_NE(codec::shape_mismatch(&codec::shape_of<GameSessionSummary>, bad_path), std::nullopt);
  // Each key misses the chord form in its own way: a text in place of the record, a code that
  // names no key, and modifiers as a single string in place of a list. The described form is the
  // written one, so a text is a mismatch here even though read_key_chord_json takes chords as
  // text.
  for (const json& key : {json("Shift+P"), json{{"code", "NoSuchKey"}},
                          json{{"code", "KeyP"}, {"modifiers", "ShiftLeft"}}}) {
    // A fresh copy for each key, so that a mismatch can only come from this one. The axis control
    // at index 1 is the one that has a key.
    json bad_key = profile;
    bad_key["controls"][1]["key"] = key;
    EXPECT_NE(codec::shape_mismatch(&codec::shape_of<GameProfileSummary>, bad_key), std::nullopt)
        << key.dump();
  }
}

TEST(JsonFormsTest, PathsThatAreNotUtf8FailTheWholeWrite) {
  GameSessionSummary s = summary(bare_session());
  // The byte 0xff occurs nowhere in UTF-8, yet a file name on a POSIX system may contain it.
  s.file_path = std::string("bad\xff/session.yaml");
  EXPECT_EQ(to_json_text(s).error(), "path contains invalid UTF-8 characters");
  // The bad entry comes after one that can be written: the answer is the failure alone, not a list
  // cut short.
  EXPECT_EQ(to_json_tree(std::vector<GameSessionSummary>{summary(bare_session()), s}).error(),
            "path contains invalid UTF-8 characters");
}

TEST(JsonFormsTest, ImportIssues) {
  // An issue becomes an object with one key, the issue's name, around an object with its fields.
  // The kind found in the file comes first, the session's second.
  EXPECT_EQ(import_issue_json_text(
                import_issue::GameKindMismatch{GameSessionKind::Tsw6, GameSessionKind::Run8}),
            R"({"game_kind_mismatch":{"file_kind":"tsw6","session_kind":"run8"}})");
  EXPECT_EQ(import_issue_json_text(import_issue::UnsupportedEndpoints{{"horn", "bell"}}),
            R"({"unsupported_endpoints":{"controls":["horn","bell"]}})");
  EXPECT_EQ(import_issue_json_text(import_issue::Invalid{"unsupported game profile export"}),
            R"({"invalid":{"message":"unsupported game profile export"}})");
}

TEST(JsonFormsTest, EveryEnumerationValueRoundTrips) {
  // Walks the enumeration by number, which relies on its values running from 0 without gaps. A
  // value added to it is not covered until the bound of 8 grows with it.
  for (std::size_t i = 0; i < 8; ++i) {
    const auto kind = static_cast<GameSessionKind>(i);
    EXPECT_EQ(codec::from_json<GameSessionKind>(codec::to_json_value(kind)).value(), kind);
  }
  // One index serves three enumerations because each is walked over five values. If one of them
  // grows, it needs a loop of its own, since the cast would give the others a number that has no
  // name.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto d = static_cast<DashboardProvider>(i);
    const auto o = static_cast<OutputBackend>(i);
    const auto e = static_cast<EndpointCatalogKind>(i);
    EXPECT_EQ(codec::from_json<DashboardProvider>(codec::to_json_value(d)).value(), d);
    EXPECT_EQ(codec::from_json<OutputBackend>(codec::to_json_value(o)).value(), o);
    EXPECT_EQ(codec::from_json<EndpointCatalogKind>(codec::to_json_value(e)).value(), e);
  }
}

TEST(JsonFormsTest, GameKindOfTheCreateCommand) {
  // The spellings follow no single pattern: `running-train` has a hyphen, `run_8` an underscore
  // and `simrail` neither, so they cannot be worked out from the enumerator names.
  const std::vector<std::pair<std::string, GameSessionKind>> accepted = {
      {"tsw6", GameSessionKind::Tsw6},
      {"running-train", GameSessionKind::RunningTrain},
      {"simrail", GameSessionKind::SimRail},
      {"derail-valley", GameSessionKind::DerailValley},
      {"tsc", GameSessionKind::TrainSimulatorClassic},
      {"run_8", GameSessionKind::Run8},
      {"open-rails", GameSessionKind::OpenRails},
      {"custom", GameSessionKind::Custom}};
  for (const auto& [text, kind] : accepted) EXPECT_EQ(parse_game_kind(text).value(), kind) << text;
  // The match is exact: capitals, a leading space or another separator are refused, and the
  // message quotes the text as it was given, even an empty one.
  for (const char* refused : {"SimRail", "Tsw6", " tsw6", "sim-rail", "sim_rail", ""}) {
    EXPECT_EQ(parse_game_kind(refused).error(),
              "unknown GameSessionKind '" + std::string(refused) + "'");
  }
}

}  // namespace
}  // namespace game_sessions

namespace game_sessions {
namespace {

TEST(LibraryJsonTest, PrettyPrintedListing) {
  // Both lists are present in an empty library, each as `[]` on its own line.
  EXPECT_EQ(library_json_text(GameSessionLibrary{}).value(),
            "{\n  \"schema_version\": 1,\n  \"sessions\": [],\n  \"profiles\": []\n}");
  GameSession s = testing::bare_session();
  // Half a second is written as `.500`: the trailing zeros of the milliseconds stay.
  s.modified_at = testing::at(2025, 3, 1, 7, 5, 9, 500'000'000);
  // JSON has no NaN, so this center is written as null and does not fail the listing.
  s.device_calibration = {{"g", {{1, 0.0f, 1.0f, std::nanf(""), 0.0f, 0.0f, true, false, false}}}};
  // A rule is free-form JSON and comes out with its keys sorted, `a` before `z`, while the records
  // around it keep their own field order.
  s.input_rules = {nlohmann::json{{"z", 1}, {"a", 2}}};
  GameProfile p = testing::bare_profile();
  p.controls = {testing::plain_control("horn", "Horn", GameProfileControlType::Button)};
  p.controls[0].key = KeyChord{{}, KeyCode::KeyH};
  GameSessionLibrary lib{1,
                         {GameSessionSummary{s, "run8/session.yaml", 1, false, true}},
                         {GameProfileSummary{p, "run8/profiles/default.yaml", false, true}}};
  auto text = library_json_text(lib);
  ASSERT_TRUE(text) << text.error();
  // Only fragments are compared, but the line breaks and indents in them fix the nesting: a
  // session's fields, for example, stand six spaces in.
  for (const char* part :
       {"\n  \"sessions\": [\n    {\n      \"id\": \"5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d\",\n",
        "\"center\": null,",
        "\"input_rules\": [\n        {\n          \"a\": 2,\n          \"z\": 1\n",
        "\"modified_at\": \"2025-03-01T07:05:09.500Z\",",
        "\"key\": {\n            \"code\": \"KeyH\"\n          }",
        "\"profile_count\": 1,\n      \"can_reset\": false,\n      \"can_delete\": true\n    }\n  "
        "],"}) {
    EXPECT_NE(text->find(part), std::string::npos) << part << "\n" << *text;
  }
  EXPECT_EQ(text->back(), '}');
  // This time the bad path belongs to a profile, and the sessions that could be written are not
  // returned either.
  lib.profiles[0].file_path = std::string("\xff.yaml");
  EXPECT_EQ(library_json_text(lib).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace game_sessions
