/*
 * Holds the readers that turn JSON command arguments into window rules, session patches and game
 * profiles to exact results. An argument may be an object, read by member name, or an array, read
 * by position, and the cases cover both forms. Accepted input is compared with the built values,
 * while refused input is compared with the full error text, so rewording a message breaks a case
 * here. The profile cases start from one minimal object and alter it.
 */
#include <gtest/gtest.h>

#include "game_sessions/json_forms.hpp"

namespace game_sessions {
namespace {

using nlohmann::json;

// Tail of the refusal for an unknown session kind; the case below puts the refused word in front.
// Names and their order are compared verbatim, so a change to the list of kinds must be repeated
// here.
const std::string kEight =
    "expected one of `tsw6`, `running_train`, `sim_rail`, `derail_valley`, "
    "`train_simulator_classic`, `run8`, `open_rails`, `custom`";

TEST(CommandArgumentsTest, WindowMatchRule) {
  // Null means no rule at all, while an empty object or array gives a rule with both fields unset.
  // The two results must stay distinct.
  EXPECT_EQ(read_window_match_argument(nullptr).value(), std::nullopt);
  EXPECT_EQ(read_window_match_argument(json::object()).value(), WindowMatchRule{});
  EXPECT_EQ(read_window_match_argument(json::array()).value(), WindowMatchRule{});
  EXPECT_EQ(read_window_match_argument(json{{"title_contains", nullptr}, {"executable_name", "a"}})
                .value(),
            (WindowMatchRule{std::nullopt, "a"}));
  // By position the title comes first and the executable second; a null element leaves its field
  // unset, as a null member does.
  EXPECT_EQ(read_window_match_argument(json::array({"t", nullptr})).value(),
            (WindowMatchRule{"t", std::nullopt}));
  // The rule has two fields, so a third element is refused instead of dropped, and the message
  // gives the whole array's length.
  EXPECT_EQ(read_window_match_argument(json::array({"t", "e", "x"})).error(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read_window_match_argument("Run8").error(),
            "invalid type: string \"Run8\", expected struct WindowMatchRule");
}

TEST(CommandArgumentsTest, SessionPatch) {
  auto patch = [](const json& v) { return read_session_patch_argument(v); };
  EXPECT_EQ(patch(json::object()).value(), GameSessionPatch{});
  // Unknown members are ignored, and `displayName` counts as unknown because names are matched in
  // snake case, so the patch stays empty.
  EXPECT_EQ(patch(json{{"displayName", "x"}, {"other", 1}}).value(), GameSessionPatch{});

  GameSessionPatch removes;
  // emplace() without arguments fills the outer optional with an empty inner one, which stands for
  // removal. In a default patch the outer optional itself is empty, which is what an absent member
  // gives.
  removes.window_match.emplace();
  removes.preferred_profile_id.emplace();
  // Null reads as removal for the first two members only; for the other four it gives the same
  // result as leaving the member out.
  EXPECT_EQ(patch(json{{"window_match", nullptr},
                       {"preferred_profile_id", nullptr},
                       {"display_name", nullptr},
                       {"kind", nullptr},
                       {"device_calibration", nullptr},
                       {"virtual_inputs", nullptr}})
                .value(),
            removes);

  // A kind may also be a map with its name as the single key and null as content, so this form
  // equals the plain string `run8`.
  auto set = patch(json{{"kind", {{"run8", nullptr}}},
                        {"window_match", json::object()},
                        {"device_calibration", json::array()},
                        {"input_rules", json::array({json{{"z", 1}}})},
                        {"preferred_profile_id", "0F1E2D3C-4B5A-4678-9ABC-DEF012345678"}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->kind, GameSessionKind::Run8);
  // Compared with an inner optional, so this passes only if the outer one is set and holds a rule
  // with unset fields, not a removal.
  EXPECT_EQ(set->window_match, std::optional<WindowMatchRule>(WindowMatchRule{}));
  // An empty array is a value to set, unlike null, which leaves this field out of the patch.
  EXPECT_EQ(set->device_calibration, std::vector<DeviceCalibrationEntry>{});
  EXPECT_EQ(set->input_rules->at(0).dump(), R"({"z":1})");
  // The id was given in upper case and comes back in lower case.
  EXPECT_EQ(set->preferred_profile_id->value().to_string(), "0f1e2d3c-4b5a-4678-9abc-def012345678");

  // The second element is the kind and the third the window rule; the fields after them may be
  // left off the end.
  auto positional = patch(json::array({nullptr, "sim_rail", nullptr}));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->kind, GameSessionKind::SimRail);
  // A null element removes the rule, as a null member does.
  ASSERT_TRUE(positional->window_match);
  EXPECT_FALSE(*positional->window_match);

  // Each row is a whole patch argument with its full message. Arrays fail in two ways:
  // capabilities with three elements are told that four are needed, while five get the "fewer
  // elements" text, as do eleven for the patch itself. An object that lacks a required member is
  // told that member's name instead of a length.
  const std::vector<std::pair<json, std::string>> failures = {
      {nullptr, "invalid type: null, expected struct GameSessionPatch"},
      {"x", "invalid type: string \"x\", expected struct GameSessionPatch"},
      {5, "invalid type: integer `5`, expected struct GameSessionPatch"},
      {true, "invalid type: boolean `true`, expected struct GameSessionPatch"},
      {json{{"kind", "simrail"}}, "unknown variant `simrail`, " + kEight},
      {json{{"kind", {{"run8", 1}}}}, "invalid type: integer `1`, expected unit"},
      {json{{"kind", json::object()}}, "invalid value: map, expected map with a single key"},
      {json{{"kind", 7}}, "invalid type: integer `7`, expected string or map"},
      {json{{"capabilities",
             {{"keyboard_output", true},
              {"window_detection", true},
              {"dashboard_provider", "tsw_dmi"}}}},
       "missing field `endpoint_catalog`"},
      {json{{"capabilities", json::array({true, true, "none"})}},
       "invalid length 3, expected struct GameCapabilities with 4 elements"},
      {json{{"capabilities", json::array({true, true, "none", "tsw_dmi", 1})}},
       "invalid length 5, expected fewer elements in array"},
      {json{{"display_name", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"device_calibration", json::array({json::object()})}}, "missing field `device_guid`"},
      {json{{"virtual_inputs", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {json{{"preferred_profile_id", 5}},
       "invalid type: integer `5`, expected a formatted UUID string"},
      {json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr}),
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& [value, message] : failures) {
    auto r = patch(value);
    ASSERT_FALSE(r) << value.dump();
    EXPECT_EQ(r.error(), message) << value.dump();
  }
}

// The smallest profile object the reader accepts. Its times differ in form on purpose of coverage:
// one has an offset of two hours, the other a fraction of a second and `Z`.
json profile_json() {
  return json{{"id", "0f1e2d3c-4b5a-4678-9abc-def012345678"},
              {"session_id", "5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d"},
              {"name", "Default"},
              {"created_at", "2025-03-01T09:05:09+02:00"},
              {"modified_at", "2025-03-01T07:05:09.5Z"}};
}

TEST(CommandArgumentsTest, GameProfile) {
  auto p = read_game_profile_argument(profile_json());
  ASSERT_TRUE(p) << p.error();
  // Left-out members differ in their defaults: controls become an empty list, bindings become JSON
  // null and the blueprint stays unset.
  EXPECT_TRUE(p->controls.empty());
  EXPECT_TRUE(p->bindings.is_null());
  EXPECT_FALSE(p->mapping_blueprint);
  // The offset is applied on reading: 09:05:09 at +02:00 is 07:05:09 in UTC, and that is how the
  // time is written back.
  EXPECT_EQ(codec::to_json_text(p->created_at), R"("2025-03-01T07:05:09Z")");

  json with = profile_json();
  with["mapping_blueprint"] = nullptr;
  with["bindings"] = json::array({1});
  // Object and array controls may be mixed in one list. The second has six of the seven elements,
  // so the last may be absent.
  with["controls"] = json::array({json{{"id", "a"}, {"name", "A"}, {"control_type", "button"}},
                                  json::array({"b", "B", "axis", nullptr, "Ctrl+B", "hold"})});
  auto read = read_game_profile_argument(with);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->mapping_blueprint);
  // `Ctrl` without a side is read as the left control key.
  EXPECT_EQ(read->controls.at(1).key, (KeyChord{{KeyCode::ControlLeft}, KeyCode::KeyB}));
  EXPECT_EQ(read->controls.at(1).behavior, KeyboardButtonBehavior::Hold);

  // Builds a fresh valid profile for each case, so the change passed in is the only cause of the
  // refusal. Input that is wrongly accepted yields `<ok>`, which then shows up as a text mismatch.
  auto failure = [](const std::function<void(json&)>& change) {
    json v = profile_json();
    change(v);
    auto r = read_game_profile_argument(v);
    return r ? std::string("<ok>") : r.error();
  };
  EXPECT_EQ(failure([](json& v) { v["controls"] = nullptr; }),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(failure([](json& v) {
              v["controls"] = json::array({json{{"id", "a"}, {"name", "A"}}});
            }),
            "missing field `control_type`");
  // Two elements leave out the required control type. The array form reports the length against
  // all seven fields, where the object form above names the missing one.
  EXPECT_EQ(failure([](json& v) {
              v["controls"] = json::array({json::array({"a", "A"})});
            }),
            "invalid length 2, expected struct GameProfileControl with 7 elements");
  EXPECT_EQ(failure([](json& v) {
              v["controls"] = json::array({json{{"id", "a"},
                                                {"name", "A"},
                                                {"control_type", "axis"},
                                                {"keys", json::array({"KeyA", "KeyD", "up"})}}});
            }),
            "invalid length 3, expected struct AxisKeys with 6 elements");
  // A chord has several accepted forms. An unknown key code fits none of them, so the message
  // speaks of the forms and doesn't name the bad code.
  EXPECT_EQ(failure([](json& v) {
              v["controls"] = json::array({json{{"id", "a"},
                                                {"name", "A"},
                                                {"control_type", "axis"},
                                                {"keys",
                                                 {{"increase", "KeyA"},
                                                  {"decrease", {{"code", "Nope"}}},
                                                  {"increase_target", "up"},
                                                  {"decrease_target", "down"}}}}});
            }),
            "data did not match any variant of untagged enum RawChord");
  // Control types are matched with case, so `Axis` is refused although `axis` exists.
  EXPECT_EQ(
      failure([](json& v) {
        v["controls"] = json::array({json{{"id", "a"}, {"name", "A"}, {"control_type", "Axis"}}});
      }),
      "unknown variant `Axis`, expected `button` or `axis`");
  // Two members are missing but one is reported: reading stops at `name`.
  EXPECT_EQ(failure([](json& v) {
              v.erase("name");
              v.erase("modified_at");
            }),
            "missing field `name`");
  // A date alone lacks the time, and the next case has a time but no offset. Both count as input
  // that ends too early, so an offset or `Z` is required.
  EXPECT_EQ(failure([](json& v) { v["created_at"] = "2025-03-01"; }), "premature end of input");
  EXPECT_EQ(failure([](json& v) { v["created_at"] = "2025-03-01T07:05:09"; }),
            "premature end of input");
  EXPECT_EQ(failure([](json& v) { v["name"] = true; }),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(
      read_game_profile_argument(json::array({"0f1e2d3c-4b5a-4678-9abc-def012345678"})).error(),
      "invalid length 1, expected struct GameProfile with 10 elements");
}

}  // namespace
}  // namespace game_sessions
