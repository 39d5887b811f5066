// The three game file formats (golden texts, reading rules, round trips) and their content
// checks, the file-name slug and the UUID parser.
#include "profiles/game/game_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace profiles::game {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Pins the text form of game definitions, game profiles and mapping profiles, then the checks on
// their content. Three golden texts feed nearly everything: the format tests read them and compare
// the written text byte for byte, or alter one member and look at the error. The validation tests
// parse the same goldens into records, change a field or two and compare the whole message.
// Reading and validating are separate steps, so a text may read well and still fail validation. An
// edit to a golden therefore reaches many tests at once.
const char* const kDefinition = R"({
  "schema_version": 1,
  "id": "tsw6",
  "name": "Train Sim World 6",
  "description": "A game",
  "default_window_match": {
    "title_contains": "Train Sim World",
    "executable_name": "TS2.exe"
  },
  "capabilities": {
    "keyboard_output": true,
    "window_detection": true,
    "telemetry": "api",
    "endpoint_mapping": "known_catalog",
    "live_weather_sync": false,
    "target_tools": true
  },
  "dashboard_provider": "tsw_dmi",
  "output_backend": "post_message",
  "action_catalog": [
    {
      "id": "horn",
      "name": "Horn",
      "kind": "button",
      "category": "driving/horn",
      "key_hint": "Space",
      "input_identifier": "Horn",
      "increase_output": "up",
      "decrease_output": "down"
    },
    {
      "id": "throttle",
      "name": "Throttle",
      "kind": "axis"
    }
  ],
  "source": "stock",
  "stock": {
    "id": "tsw6",
    "version": "1.0.0"
  }
})";

// Leaves out `executable_name` and `stock`, so the round trip also shows that absent optionals
// stay absent. The id tests search this text for parts of its `id`, so keep that value and the
// edits there in step.
const char* const kGameProfile = R"({
  "schema_version": 1,
  "id": "44444444-4444-4444-8444-444444444444",
  "name": "TSW",
  "description": "d",
  "game_definition_id": "tsw6",
  "controller_profile_id": "11111111-1111-4111-8111-111111111111",
  "mapping_profile_id": "66666666-6666-4666-8666-666666666666",
  "window_match": {
    "title_contains": "Train Sim World"
  },
  "capabilities": {
    "keyboard_output": true,
    "window_detection": false,
    "telemetry": "none",
    "endpoint_mapping": "none",
    "live_weather_sync": false,
    "target_tools": false
  },
  "dashboard_provider": "control_monitor",
  "output_backend": "send_input",
  "source": "user"
})";

// Holds one action of each type and a category without actions, which pins how an empty list is
// written. The validation tests index into this shape: action 0 is the button `horn`, action 1 the
// pair `throttle`, and category 1 is the empty one.
const char* const kMapping = R"({
  "schema_version": 1,
  "id": "66666666-6666-4666-8666-666666666666",
  "name": "Keys",
  "game_definition_id": "tsw6",
  "keyboard_preset": "tsw6_default_de",
  "sections": [
    {
      "id": "driving",
      "name": "Driving",
      "categories": [
        {
          "id": "power",
          "name": "Power",
          "actions": [
            {
              "id": "horn",
              "name": "Horn",
              "type": "button",
              "output": {
                "kind": "keyboard",
                "key": "Space",
                "target": "horn"
              }
            },
            {
              "id": "throttle",
              "name": "Throttle",
              "type": "button_pair",
              "first": {
                "kind": "keyboard",
                "key": "A",
                "target": "up"
              },
              "second": {
                "kind": "keyboard",
                "key": "D",
                "target": "down"
              }
            }
          ]
        },
        {
          "id": "empty",
          "name": "Empty",
          "actions": []
        }
      ]
    }
  ],
  "source": "imported"
})";

// Comparing whole texts fixes key order, the two-space indent and the missing newline at the end,
// none of which a comparison of records would notice.
TEST(GameFileFormats, GoldenTextsRoundTripByteForByte) {
  auto d = read_game_definition(kDefinition);
  // The streamed message is evaluated only when the check fails, so `error()` is not called on a
  // good result.
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(game_file_text(*d), kDefinition);
  ASSERT_EQ(d->action_catalog.size(), 2u);
  EXPECT_EQ(d->action_catalog[1].kind, GameActionKind::Axis);
  // `throttle` has no `category` key, which must read as no value and not as an empty string.
  EXPECT_FALSE(d->action_catalog[1].category);

  auto g = read_game_profile(kGameProfile);
  ASSERT_TRUE(g) << g.error().to_string();
  EXPECT_EQ(game_file_text(*g), kGameProfile);

  auto m = read_mapping_profile(kMapping);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(game_file_text(*m), kMapping);
  EXPECT_EQ(m->keyboard_preset, KeyboardPreset::Tsw6DefaultDe);
  EXPECT_EQ(*read_mapping_profile(game_file_text(*m)), *m);
}

// The definition with one member replaced (or removed when `value` is empty).
std::string definition_with(const std::string& key, const std::string& value) {
  // The ordered type keeps the members in the golden's order; plain `nlohmann::json` would sort
  // them by key.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(kDefinition);
  // An empty `value` means removal, so an empty JSON string has to be passed as two quote
  // characters.
  if (value.empty()) {
    j.erase(key);
  } else {
    // `value` is parsed as JSON, so a string needs its own quotes inside the argument, and text
    // that is not JSON throws here. An existing key keeps its place in the object.
    j[key] = nlohmann::ordered_json::parse(value);
  }
  return j.dump(2);
}

TEST(GameFileFormats, DefinitionReadingRules) {
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or a part of the error text
  };
  // Version 2 reads as "ok" because the reader checks just the number's type and range; whether a
  // version is supported is left to `validate_game_definition`. Variant names are matched with
  // their case, so `Button` fails where `button` passes. The last two cases use raw text, since a
  // repeated key or trailing text cannot come out of a parsed JSON object.
  const Case cases[] = {
      {definition_with("schema_version", "2"), "ok"},
      {definition_with("schema_version", "-1"), "invalid value: integer `-1`, expected u32"},
      {definition_with("schema_version", "1.5"), "invalid type: floating point `1.5`"},
      {definition_with("capabilities", R"({"keyboard_output": true, "window_detection": true,
          "telemetry": "api", "endpoint_mapping": "none", "live_weather_sync": true})"),
       "missing field `target_tools`"},
      {definition_with("output_backend", R"("Post_message")"), "unknown variant `Post_message`"},
      {definition_with("action_catalog", R"([{"id": "a", "name": "A", "kind": "Button"}])"),
       "unknown variant `Button`, expected `axis` or `button`"},
      {definition_with("id", ""), "missing field `id`"},
      {definition_with("name", "null"), "invalid type: null, expected a string"},
      {definition_with("source", "null"), "expected value"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {std::string(kDefinition) + " {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto d = read_game_definition(c.text);
    if (c.outcome == "ok") {
      EXPECT_TRUE(d) << c.text << "\n" << d.error().to_string();
    } else {
      ASSERT_FALSE(d) << c.text;
      EXPECT_THAT(d.error().to_string(), HasSubstr(c.outcome));
      // Each rejection must also carry its position in the text, whatever the cause.
      EXPECT_THAT(d.error().to_string(), HasSubstr(" at line "));
    }
  }
}

TEST(GameFileFormats, AbsentOptionalsAreLeftOutAndUnknownKeysDropped) {
  // Null stands for absent on the optional members, here both at the top level and inside
  // `default_window_match`. The unknown `notes` holds nested values, so the reader has to skip a
  // whole subtree. `source` is missing, and the members are out of order on purpose of the
  // comparison below.
  const std::string text = R"({"stock": null, "description": null, "notes": {"a": [1]},
    "schema_version": 1, "id": "x", "name": "X",
    "default_window_match": {"title_contains": "X", "executable_name": null},
    "capabilities": {"keyboard_output": false, "window_detection": false, "telemetry": "none",
      "endpoint_mapping": "none", "live_weather_sync": false, "target_tools": false},
    "dashboard_provider": "run8_monitor", "output_backend": "run8_udp", "action_catalog": []})";
  auto d = read_game_definition(text);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->source, ProfileSource::User);
  // The written order is that of the format, not of the input. The defaulted `source` is written
  // out, while `stock`, `description` and `executable_name` vanish instead of appearing as null.
  EXPECT_EQ(game_file_text(*d), R"({
  "schema_version": 1,
  "id": "x",
  "name": "X",
  "default_window_match": {
    "title_contains": "X"
  },
  "capabilities": {
    "keyboard_output": false,
    "window_detection": false,
    "telemetry": "none",
    "endpoint_mapping": "none",
    "live_weather_sync": false,
    "target_tools": false
  },
  "dashboard_provider": "run8_monitor",
  "output_backend": "run8_udp",
  "action_catalog": [],
  "source": "user"
})");
}

TEST(GameFileFormats, GameProfileIdsAndErrors) {
  std::string upper = kGameProfile;
  // Puts a brace before the id: the 23 characters replaced are its first four groups with the
  // hyphens between them.
  upper.replace(upper.find("44444444-4444-4444-8444"), 23, "{44444444-4444-4444-8444");
  // Closes the brace. The quote in the search text ties the match to the end of the id: twelve
  // digits and the quote make the 13 characters replaced.
  upper.replace(upper.find("444444444444\""), 13, "444444444444}\"");
  auto braced = read_game_profile(upper);
  ASSERT_TRUE(braced) << braced.error().to_string();
  // The braces are accepted on reading but not kept, so the written text is again the golden.
  EXPECT_EQ(game_file_text(*braced), kGameProfile);

  // The wrong type is reported although other required members are absent too, so a bad value is
  // met before the search for missing ones.
  auto number = read_game_profile(R"({"id": 5})");
  ASSERT_FALSE(number);
  EXPECT_THAT(number.error().to_string(),
              StartsWith("invalid type: integer `5`, expected a formatted UUID string"));
  // With the version and id present, `name` is the first required member that is missing, and it
  // is the one reported.
  auto missing = read_game_profile(R"({"schema_version": 1,
      "id": "44444444-4444-4444-8444-444444444444"})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().to_string(), StartsWith("missing field `name`"));
  auto bad_uuid = read_game_profile(R"({"id": "44444444-4444"})");
  ASSERT_FALSE(bad_uuid);
  EXPECT_THAT(bad_uuid.error().to_string(), StartsWith("UUID parsing failed: "));
}

TEST(GameFileFormats, MappingProfileReadingRules) {
  struct Case {
    const char* action;
    const char* outcome;
  };
  // A button without `output` reads as "ok" here, though `validate_mapping_profile` refuses it.
  // `axis` is a kind of `GameAction` but not a type of mapping action, so it fails. Null outputs
  // count as absent.
  const Case cases[] = {
      {R"({"id": "a", "name": "A", "type": "button"})", "ok"},
      {R"({"id": "a", "name": "A", "type": "axis"})",
       "unknown variant `axis`, expected `button` or `button_pair`"},
      {R"({"id": "a", "name": "A", "type": "button",
           "output": {"kind": "mouse", "key": "A", "target": "a"}})",
       "unknown variant `mouse`, expected `keyboard`"},
      {R"({"id": "a", "name": "A", "type": "button", "output": {"kind": "keyboard", "key": "A"}})",
       "missing field `target`"},
      {R"({"id": "a", "name": "A", "type": "button", "output": null, "first": null})", "ok"},
  };
  for (const Case& c : cases) {
    // Wraps the action in an otherwise valid profile, so a failure can come only from the action.
    // The id is given as 32 digits without hyphens, and the check below expects it written in the
    // hyphenated form.
    const std::string text = std::string(R"({"schema_version": 1,
        "id": "66666666666646668666666666666666", "name": "K", "game_definition_id": "g",
        "keyboard_preset": "custom", "stock": null,
        "sections": [{"id": "s", "name": "S", "categories": [{"id": "c", "name": "C",
        "actions": [)") + c.action +
                             "]}]}]}";
    auto m = read_mapping_profile(text);
    if (std::string(c.outcome) == "ok") {
      ASSERT_TRUE(m) << c.action << "\n" << m.error().to_string();
      EXPECT_EQ(m->id.to_string(), "66666666-6666-4666-8666-666666666666");
      EXPECT_FALSE(m->stock);
      EXPECT_THAT(game_file_text(*m), Not(HasSubstr("null")));
    } else {
      ASSERT_FALSE(m) << c.action;
      EXPECT_THAT(m.error().to_string(), HasSubstr(c.outcome));
    }
  }
}

// A button uses `output` alone, yet `first` and `second` must survive too. A writer that chose the
// outputs by action type would lose them without any error.
TEST(GameFileFormats, UnusedOutputsOfAnActionAreKept) {
  MappingActionBinding action{"a",
                              "A",
                              MappingActionType::Button,
                              MappingOutput{MappingOutputKind::Keyboard, "A", "a"},
                              MappingOutput{MappingOutputKind::Keyboard, "B", "b"},
                              MappingOutput{MappingOutputKind::Keyboard, "C", "c"}};
  const std::string text = codec::to_json_text(action);
  auto back = codec::from_json_text<MappingActionBinding>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, action);
}

// These three dereference the result unchecked, so they rely on the goldens being readable. Each
// call parses again and returns a new record, which keeps one case's change from reaching the
// next.
GameDefinition valid_definition() { return *read_game_definition(kDefinition); }
MappingProfile valid_mapping() { return *read_mapping_profile(kMapping); }
GameFileProfile valid_game_profile() { return *read_game_profile(kGameProfile); }

// Folds success and failure into one string, so a case can be a single comparison.
std::string outcome(const common::Result<void, ProfileError>& r) {
  return r ? "ok" : r.error().to_string();
}

TEST(GameFileValidation, DefinitionsAndGameProfiles) {
  auto with = [](auto change) {
    GameDefinition d = valid_definition();
    change(d);
    return outcome(validate_game_definition(d));
  };
  EXPECT_EQ(with([](GameDefinition&) {}), "ok");
  // Blanks around a name are allowed; a name fails only when nothing but white space is in it.
  EXPECT_EQ(with([](GameDefinition& d) { d.name = " a "; }), "ok");
  EXPECT_EQ(with([](GameDefinition& d) { d.schema_version = 0; }),
            "Schema validation failed: unsupported game definition schema_version 0");
  EXPECT_EQ(with([](GameDefinition& d) { d.name = "\t\n"; }),
            "Schema validation failed: game definition name must not be empty");
  // The check has to know Unicode white space: these three bytes are one character, and a test for
  // ASCII blanks would let the name through.
  EXPECT_EQ(with([](GameDefinition& d) { d.name = "\xE2\x80\x83"; }),  // em space
            "Schema validation failed: game definition name must not be empty");
  // Both fields are blank, and the id is reported, so the id is checked before the name.
  EXPECT_EQ(with([](GameDefinition& d) {
              d.id = "   ";
              d.name = "";
            }),
            "Schema validation failed: game definition id must not be empty");
  EXPECT_EQ(with([](GameDefinition& d) { d.default_window_match.title_contains = ""; }),
            "Schema validation failed: window_match.title_contains must not be empty");
  EXPECT_EQ(with([](GameDefinition& d) { d.action_catalog.clear(); }),
            "Schema validation failed: game definition 'tsw6' must include at least one action");

  auto profile = [](auto change) {
    GameFileProfile p = valid_game_profile();
    change(p);
    return outcome(validate_game_profile(p));
  };
  EXPECT_EQ(profile([](GameFileProfile&) {}), "ok");
  EXPECT_EQ(profile([](GameFileProfile& p) { p.schema_version = 7; }),
            "Schema validation failed: unsupported game profile schema_version 7");
  EXPECT_EQ(profile([](GameFileProfile& p) { p.name = " "; }),
            "Schema validation failed: game profile name must not be empty");
  EXPECT_EQ(profile([](GameFileProfile& p) { p.game_definition_id = ""; }),
            "Schema validation failed: game_definition_id must not be empty");
  EXPECT_EQ(profile([](GameFileProfile& p) { p.window_match.title_contains = ""; }),
            "Schema validation failed: window_match.title_contains must not be empty");
}

TEST(GameFileValidation, MappingProfilesInWalkOrder) {
  auto with = [](auto change) {
    MappingProfile m = valid_mapping();
    change(m);
    return outcome(validate_mapping_profile(m));
  };
  // The written return type matters: without it the lambda would return a copy of the vector, and
  // the changes made through it would be lost.
  auto actions = [](MappingProfile& m) -> std::vector<MappingActionBinding>& {
    return m.sections[0].categories[0].actions;
  };
  EXPECT_EQ(with([](MappingProfile&) {}), "ok");
  EXPECT_EQ(with([](MappingProfile& m) { m.schema_version = 2; }),
            "Schema validation failed: unsupported mapping profile schema_version 2");
  EXPECT_EQ(with([](MappingProfile& m) { m.name = ""; }),
            "Schema validation failed: mapping profile name must not be empty");
  EXPECT_EQ(with([](MappingProfile& m) { m.game_definition_id = " "; }),
            "Schema validation failed: mapping profile game_definition_id must not be empty");
  EXPECT_EQ(with([](MappingProfile& m) { m.sections.clear(); }),
            "Schema validation failed: mapping profile 'Keys' must include at least one section");
  // A later section repeats an id, but the blank id of the first section is met first.
  EXPECT_EQ(with([](MappingProfile& m) {
              m.sections.push_back(m.sections[0]);
              m.sections[0].id = "";
            }),
            "Schema validation failed: mapping section id must not be empty");
  // The copy repeats the section and category ids as well, but the message names `horn`, the first
  // action met a second time.
  EXPECT_EQ(with([](MappingProfile& m) { m.sections.push_back(m.sections[0]); }),
            "Schema validation failed: duplicate mapping action id 'horn'");
  EXPECT_EQ(with([&](MappingProfile& m) {
              m.sections.push_back(m.sections[0]);
              // Ids are compared with their case, so `Horn` does not clash with `horn`. The loop
              // turns `throttle` into `Hhrottle`, which the next statement replaces by `Throttle`.
              // The repeated section and category ids still pass.
              for (auto& a : m.sections[1].categories[0].actions) a.id[0] = 'H';
              m.sections[1].categories[0].actions[1].id = "Throttle";
            }),
            "ok");
  // Category 1 has no actions, so this shows that a category's own id is checked even when there
  // is nothing inside it.
  EXPECT_EQ(with([&](MappingProfile& m) { m.sections[0].categories[1].id = "\t"; }),
            "Schema validation failed: mapping category id must not be empty");
  EXPECT_EQ(with([&](MappingProfile& m) { actions(m)[1].id = ""; }),
            "Schema validation failed: mapping action id must not be empty");
  // The action has two faults, a repeated id and a lost `first`; the repeated id is reported, so
  // ids are checked before outputs.
  EXPECT_EQ(with([&](MappingProfile& m) {
              actions(m)[1].id = "horn";
              actions(m)[1].first.reset();
            }),
            "Schema validation failed: duplicate mapping action id 'horn'");
  // A filled `output` does not make up for half a pair: `button_pair` needs both `first` and
  // `second`.
  EXPECT_EQ(with([&](MappingProfile& m) {
              actions(m)[1].output = actions(m)[1].first;
              actions(m)[1].second.reset();
            }),
            "Schema validation failed: mapping action 'throttle' is missing button-pair outputs");
  EXPECT_EQ(with([&](MappingProfile& m) {
              // The reverse case: a button with both pair outputs but no `output`. The copies come
              // before the reset, as afterwards there would be nothing to copy.
              actions(m)[0].first = actions(m)[0].output;
              actions(m)[0].second = actions(m)[0].output;
              actions(m)[0].output.reset();
            }),
            "Schema validation failed: mapping action 'horn' is missing output");
}

TEST(GameFileNames, SlugAndUuid) {
  // In the second case the letters are lowered, `é` becomes one underscore, the double hyphen
  // stays, and the blanks, underscores and exclamation marks at both ends are dropped. Hyphens at
  // the ends are kept, as in `-a-`. When nothing usable remains, the slug is `profile`, so a file
  // name is not empty.
  const std::pair<const char*, const char*> slugs[] = {
      {"Train Sim World 6", "train_sim_world_6"},
      {"  __Héllo--World!! ", "h_llo--world"},
      {"-a-", "-a-"},
      {"!!!", "profile"},
      {"", "profile"},
      {"\xC3\xA9", "profile"},
  };
  for (const auto& [text, slug] : slugs) EXPECT_EQ(slugify(text), slug) << text;

  EXPECT_EQ(parse_uuid("44444444-4444-4444-8444-444444444444")->to_string(),
            "44444444-4444-4444-8444-444444444444");
  EXPECT_EQ(parse_uuid("44444444444444448444444444444444")->to_string(),
            "44444444-4444-4444-8444-444444444444");
  auto bad = parse_uuid("nope");
  ASSERT_FALSE(bad);
  // A malformed id comes back as a schema error, the same kind that the content checks appear to
  // share in their message prefix.
  EXPECT_EQ(bad.error().kind(), ProfileErrorKind::SchemaValidation);
}

}  // namespace
}  // namespace profiles::game
