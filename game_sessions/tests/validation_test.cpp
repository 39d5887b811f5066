/*
 * Calls the session and profile checks on records built in memory and compares the full error
 * text, which fixes both the wording and which fault is reported when a record has several. A
 * further test gives the checks against a stored profile a very large profile and limits the
 * processor time they use. The last one rewrites key codes in a JSON tree and compares the dump.
 */
#include "game_sessions/validation.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>

#include "game_sessions/store.hpp"
#include "game_sessions/tests/fixtures.hpp"

namespace game_sessions {
namespace {

using nlohmann::json;

// Turns success and failure into one string, so that a single comparison covers both and a
// mismatch prints the message.
std::string outcome(const common::Result<void, Error>& r) {
  return r ? "<ok>" : r.error().to_string();
}

TEST(ValidationTest, Profiles) {
  auto with = [](std::string name, std::vector<std::pair<std::string, std::string>> controls) {
    GameProfile p = testing::bare_profile();
    p.name = std::move(name);
    for (auto& [id, n] : controls) {
      p.controls.push_back(testing::plain_control(id, n, GameProfileControlType::Button));
    }
    return outcome(validate_profile(p));
  };
  EXPECT_EQ(with("   ", {}), "invalid data: GameProfile name must not be empty");
  // U+3000, the ideographic space, counts as white space too, so the trimming is not limited to
  // ASCII.
  EXPECT_EQ(with("\u3000\t", {}), "invalid data: GameProfile name must not be empty");
  EXPECT_EQ(with(" x ", {}), "<ok>");
  // Ids are compared as they stand, without trimming or folding case: "a", "a " and "A" are three
  // ids. Equal names are allowed.
  EXPECT_EQ(with("x", {{"a", "A"}, {"a ", "A"}, {"A", "A"}}), "<ok>");
  EXPECT_EQ(with("x", {{"a", "A"}, {"b", "B"}, {"a", "C"}}),
            "invalid data: duplicate GameProfileControl id 'a'");
  EXPECT_EQ(with("x", {{" ", " "}}), "invalid data: GameProfileControl id must not be empty");
  // The second control repeats the id, but the controls are checked one after the other, so the
  // blank name of the first is reported.
  EXPECT_EQ(with("x", {{"a", ""}, {"a", "A"}}),
            "invalid data: GameProfileControl name must not be empty");
}

TEST(ValidationTest, Sessions) {
  const json horn{{"id", "horn"}, {"name", "Horn"}, {"type", "button"}};
  const json rule{{"id", "r"},
                  {"name", "R"},
                  {"source", {{"device", "d"}, {"button", 1}}},
                  {"trigger", {{"type", "button_pressed"}}},
                  {"output", {{"type", "tap_virtual_button"}, {"virtual_input_id", "bell"}}}};
  auto with = [](auto change) {
    GameSession s = testing::bare_session();
    change(s);
    return outcome(validate_session(s));
  };
  EXPECT_EQ(with([](GameSession&) {}), "<ok>");
  // Two faults at once: the blank name is reported before the providers that differ.
  EXPECT_EQ(with([](GameSession& s) {
              s.display_name = " ";
              s.capabilities.dashboard_provider = DashboardProvider::TswDmi;
            }),
            "invalid data: GameSession display_name must not be empty");
  EXPECT_EQ(
      with([](GameSession& s) { s.capabilities.dashboard_provider = DashboardProvider::TswDmi; }),
      "invalid data: capabilities.dashboard_provider must match dashboard_provider");
  // The rule is broken as well, but the virtual inputs are read first.
  EXPECT_EQ(with([&](GameSession& s) {
              s.virtual_inputs = {json{{"id", "x"}}};
              s.input_rules = {"broken"};
            }),
            "invalid data: invalid virtual input definition: missing field `name`");
  EXPECT_EQ(with([&](GameSession& s) {
              json r = rule;
              r["trigger"] = {{"type", "button_held"}};
              s.input_rules = {r};
            }),
            "invalid data: invalid input rule: data did not match any variant of untagged enum "
            "InputRuleDefinition");
  // Input and rule both read well on their own. The fault appears when they are checked together:
  // the rule's output names bell, and only horn is defined.
  const std::string unknown = with([&](GameSession& s) {
    s.virtual_inputs = {horn};
    s.input_rules = {rule};
  });
  EXPECT_TRUE(unknown.starts_with("invalid data: Schema validation failed: ")) << unknown;
  EXPECT_NE(unknown.find("bell"), std::string::npos) << unknown;
  EXPECT_EQ(with([&](GameSession& s) {
              s.virtual_inputs = {horn, horn};
            }),
            "invalid data: Schema validation failed: duplicate virtual input id 'horn'");
}

// The processor time this thread has used: what a check costs, whatever else the machine runs.
std::chrono::nanoseconds thread_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A save looks each control up among the stored ones by its id, never by a walk of the whole
// list: a profile of many controls whose ids differ only at their end is checked in a moment,
// where a walk for each control takes many seconds. Its endpoints are all left behind by a
// change of game kind, so each is looked up too.
TEST(ValidationTest, ChecksAgainstTheStoredProfileTakeLinearTime) {
  constexpr int kControls = 50'000;
  GameProfile stored = testing::bare_profile();
  // 230 equal characters and seven digits make ids of 237 characters, below the limit of 256.
  // Starting at 1,000,000 keeps the number at seven digits for every i.
  const std::string alike(230, 'c');
  for (int i = 0; i < kControls; ++i) {
    stored.controls.push_back(testing::plain_control(alike + std::to_string(1'000'000 + i),
                                                     "Control", GameProfileControlType::Button));
    stored.controls.back().endpoint = "Horn" + std::to_string(i);
  }
  GameSession catalogless = testing::bare_session();
  // Without a catalog no endpoint is supported, so the stored ones pass only because the same
  // control already holds them.
  catalogless.capabilities.endpoint_catalog = EndpointCatalogKind::None;
  GameProfile edited = stored;
  // Two texts of 257 characters, one over the limit: a name at the very end and an id at the very
  // front. The id is met first and reported first.
  edited.controls.back().name = std::string(257, 'n');
  edited.controls.front().id = std::string(257, 'i');

  const auto start = thread_time();
  EXPECT_EQ(outcome(check_profile_names(stored, &stored)), "<ok>");
  EXPECT_EQ(outcome(check_profile_names(edited, &stored)),
            "invalid data: GameProfileControl id must not be longer than 256 characters");
  // With the first control restored, the check has to get through the whole list to reach the long
  // name.
  edited.controls.front() = stored.controls.front();
  EXPECT_EQ(outcome(check_profile_names(edited, &stored)),
            "invalid data: GameProfileControl name must not be longer than 256 characters");
  EXPECT_EQ(outcome(check_profile_endpoints(catalogless, stored, &stored)), "<ok>");
  // The long name is still there, but the endpoint check does not look at names.
  edited.controls.back().endpoint = "Bell";
  EXPECT_EQ(outcome(check_profile_endpoints(catalogless, edited, &stored)),
            "invalid data: endpoint 'Bell' is not supported by this Game");
  // One limit for all five checks together.
  EXPECT_LT(thread_time() - start, std::chrono::seconds(5));
}

// Only a string member called "code" with an exact match changes, at the root as well as inside
// nested arrays. The name "Quote", the number 5, the modifiers and the lower-case "quote" stay.
TEST(ValidationTest, GermanKeyCodes) {
  json v =
      json::parse(R"({"tabs":[{"output":{"key":{"code":"Quote","modifiers":["ShiftLeft"]}},)"
                  R"("first":{"key":{"code":"BracketRight"}},"second":{"key":{"code":"quote"}},)"
                  R"("other":{"name":"Quote","code":5},"deep":[[{"code":"Semicolon"}]]}],)"
                  R"("code":"BracketLeft"})");
  apply_german_key_codes(v);
  // The keys come out sorted, because nlohmann::json keeps objects in key order and not in the
  // order of the input.
  EXPECT_EQ(v.dump(),
            R"({"code":"Ü","tabs":[{"deep":[[{"code":"Ö"}]],"first":{"key":{"code":"+"}},)"
            R"("other":{"code":5,"name":"Quote"},)"
            R"("output":{"key":{"code":"Ä","modifiers":["ShiftLeft"]}},)"
            R"("second":{"key":{"code":"quote"}}}]})");
}

}  // namespace
}  // namespace game_sessions
