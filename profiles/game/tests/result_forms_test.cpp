// The answers of the game file commands: key orders, optional texts as null, compact stored
// forms, companion value trees and the two options records.
#include "profiles/game/result_forms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "profiles/game/tests/fixtures.hpp"

namespace profiles::game {
namespace {

using namespace testing_records;

// Pins the JSON that the game file commands answer with and the options they accept. Summaries are
// compact, in a fixed key order, and write missing values as null, while stored records leave them
// out. Summaries carry a file path, so turning them into text can fail; the stored forms give a
// plain string. The options records are read from text and compared with default-built ones.
const common::Uuid kId = common::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
// Milliseconds since the Unix epoch: 1,740,824,130 seconds is 2025-03-01 10:15:30 UTC, and the
// remaining 250 show up as `.250` in the answers.
const common::UtcTime kTime{std::chrono::milliseconds(1'740'824'130'250)};

TEST(GameAnswers, SummariesInTheirKeyOrderWithNulls) {
  GameDefinitionSummary d{"tsw6",
                          "TSW",
                          std::nullopt,
                          std::nullopt,
                          ProfileSource::User,
                          std::filesystem::path("game_definitions") / "user" / "tsw6.json",
                          kTime};
  // The two empty optionals must appear as null, so a reader of the answer finds the same keys in
  // every entry of the list.
  EXPECT_EQ(*answer_text(std::vector<GameDefinitionSummary>{d}),
            R"([{"id":"tsw6","name":"TSW","description":null,"source":"user","stock_id":null,)"
            R"("file_path":"game_definitions/user/tsw6.json",)"
            R"("modified_at":"2025-03-01T10:15:30.250Z"}])");

  MappingProfileSummary m;
  m.id = kId;
  m.name = "M";
  m.game_definition_id = "tsw6";
  m.stock_id = "tsw6";
  m.can_delete = false;
  m.source = ProfileSource::Stock;
  m.keyboard_preset = KeyboardPreset::RunningTrainDefault;
  m.file_path = "/elsewhere/m.json";
  m.modified_at = kTime;
  EXPECT_EQ(
      *answer_text(m),
      R"({"id":"44444444-4444-4444-8444-444444444444","name":"M","game_definition_id":"tsw6",)"
      R"("keyboard_preset":"running_train_default","source":"stock","stock_id":"tsw6",)"
      R"("can_delete":false,"file_path":"/elsewhere/m.json",)"
      R"("modified_at":"2025-03-01T10:15:30.250Z"})");

  // `source` and `can_reset` are not set here, yet the answer has `user` and true for them.
  // `is_stock` is set but has no key of its own in the text.
  GameProfileSummary g;
  g.id = kId;
  g.name = "G";
  g.description = "d";
  g.game_definition_id = "tsw6";
  g.controller_profile_id = kId;
  g.mapping_profile_id = kId;
  g.is_stock = true;
  g.can_delete = false;
  g.file_path = "game_profiles/g.json";
  // A time in whole seconds is written without a fraction, so the expected text ends in `30Z` and
  // not `30.000Z`.
  g.modified_at = common::UtcTime{std::chrono::seconds(1'740'824'130)};
  const std::string u = "\"44444444-4444-4444-8444-444444444444\"";
  EXPECT_EQ(*answer_text(g), R"({"id":)" + u + R"(,"name":"G","description":"d",)" +
                                 R"("game_definition_id":"tsw6","controller_profile_id":)" + u +
                                 R"(,"mapping_profile_id":)" + u +
                                 R"(,"source":"user","stock_id":null,"can_reset":true,)" +
                                 R"("can_delete":false,"file_path":"game_profiles/g.json",)" +
                                 R"("modified_at":"2025-03-01T10:15:30Z"})");

  // The byte 0xFF cannot occur in UTF-8. The whole answer has to fail, as JSON text could not
  // carry this path unchanged.
  g.file_path = "game_profiles/\xff.json";
  auto bad = answer_text(g);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(GameAnswers, StoredFormsCompactAndCompanionTreesSorted) {
  GameDefinition d = definition("tsw6", "TSW");
  // The record goes in as an optional because a lookup may find nothing; the empty one below
  // becomes the text `null`.
  const std::string text = answer_text(std::optional<GameDefinition>(d));
  EXPECT_THAT(text,
              ::testing::StartsWith(R"({"schema_version":1,"id":"tsw6","name":"TSW",)"
                                    R"("default_window_match":{"title_contains":"Window"},)"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("description")));
  EXPECT_EQ(answer_text(std::optional<GameDefinition>()), "null");
  EXPECT_EQ(answer_text(std::optional<MappingProfile>()), "null");

  // The same kind of record as a value tree: `nlohmann::json` keeps object keys sorted, unlike the
  // stored text above, which starts with `schema_version`.
  const nlohmann::json tree =
      companion_answer(std::optional<MappingProfile>(mapping("M", "g", kId)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : tree.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(tree.at("keyboard_preset"), "custom");
  // An absent `stock` is left out here as well, not set to null.
  EXPECT_FALSE(tree.contains("stock"));
  EXPECT_TRUE(companion_answer(std::optional<GameDefinition>()).is_null());

  EXPECT_EQ(answer_text(BlueprintImportResult{"sim", std::nullopt}),
            R"({"game_definition_id":"sim","mapping_profile_id":null})");
  EXPECT_EQ(answer_text(BlueprintImportResult{"sim", kId}),
            R"({"game_definition_id":"sim","mapping_profile_id":)"
            R"("44444444-4444-4444-8444-444444444444"})");
}

TEST(GameAnswers, ImportOptionsRecords) {
  EXPECT_EQ(*codec::from_json_text<GameProfileImportArgument>("{}"), GameProfileImportArgument{});
  // `targetProfileId` is an unknown key, so even its wrong type does no harm; the value comes from
  // `target_profile_id`.
  auto set = codec::from_json_text<GameProfileImportArgument>(
      R"({"import_control_profile": false, "targetProfileId": 3,
          "target_profile_id": "44444444-4444-4444-8444-444444444444",
          "clear_unsupported_endpoints": true})");
  ASSERT_TRUE(set) << set.error().to_string();
  // The second member was not in the text and keeps its default, true.
  EXPECT_EQ(*set, (GameProfileImportArgument{false, true, kId, true}));
  // A repeated key is an error even in an options record, so neither value silently wins.
  auto twice = codec::from_json_text<GameProfileImportArgument>(
      R"({"import_mapping_profile": true, "import_mapping_profile": false})");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().to_string(),
              ::testing::StartsWith("duplicate field `import_mapping_profile`"));

  // A null id means the same as no id, but a malformed one is refused below.
  EXPECT_EQ(
      *codec::from_json_text<ReadyGameProfileImportOptions>(R"({"controller_profile_id": null})"),
      ReadyGameProfileImportOptions{});
  EXPECT_FALSE(codec::from_json_text<ReadyGameProfileImportOptions>(
      R"({"controller_profile_id": "not a uuid"})"));
  auto ready_twice = codec::from_json_text<ReadyGameProfileImportOptions>(
      R"({"use_embedded_controller_profile": true, "use_embedded_controller_profile": true})");
  ASSERT_FALSE(ready_twice);
  EXPECT_THAT(ready_twice.error().to_string(),
              ::testing::StartsWith("duplicate field `use_embedded_controller_profile`"));
}

}  // namespace
}  // namespace profiles::game
