// Reading and writing the library index: what a stored library.json may hold and how it is
// written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "profiles/library_index_json.hpp"

namespace profiles::library {
namespace {

using ::testing::HasSubstr;

// The text has to end in its closing brace, because index_with_entry inserts in front of the last
// character. Source and group are left out so that tests can see what the reader supplies for
// them.
constexpr const char* kEntry = R"({
      "id": "67e55044-10b1-426f-9247-bb680e5fe0c8", "name": "Cab", "version": "1.0.0",
      "file_path": "user/cab.yaml", "created_at": "2024-05-01T10:00:00Z",
      "modified_at": "2024-05-01T10:00:00Z", "tags": []})";

// An index text with one entry whose members are `entry_members` spliced into kEntry.
std::string index_with_entry(const std::string& top, const std::string& entry_members) {
  // With the members "source": 3 the entry ends in "tags": [], "source": 3} and stays valid JSON.
  // A member that kEntry already holds becomes a repeated key.
  std::string entry = kEntry;
  if (!entry_members.empty()) entry.insert(entry.size() - 1, ", " + entry_members);
  return "{" + top + (top.empty() ? "" : ", ") + R"("profiles": [)" + entry + "]}";
}

// Comparing the whole text fixes the member order, the two-space indent, nulls for unset ids and
// the lack of a final newline.
TEST(LibraryIndexRead, NewIndexIsWrittenWithDefaults) {
  EXPECT_EQ(*library_index_json_text(new_library_index()), R"({
  "schema_version": 1,
  "default_profile_id": null,
  "active_profile_id": null,
  "active_hardware_layout_id": null,
  "auto_select_by_loco": true,
  "object_class_overrides": {},
  "profiles": []
})");
}

TEST(LibraryIndexRead, TopLevelMembers) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t schema_version;
    bool auto_select;
  };
  // schema_version is required and must fit an unsigned 32-bit number: 4294967295 is accepted and
  // -1 refused, while an unfamiliar value such as 7 is kept as it is. A repeated key is an error
  // even if both values agree, and so is text after the closing brace.
  const Case cases[] = {
      {R"({"schema_version": 7})", true, 7, true},
      {R"({"schema_version": 1, "auto_select_by_loco": false})", true, 1, false},
      {R"({"schema_version": 4294967295, "unknown": {"deep": [1, 2]}})", true, 4294967295u, true},
      {R"({"schema_version": -1})", false, 0, false},
      {R"({"auto_select_by_loco": true})", false, 0, false},
      {R"({"schema_version": 1, "schema_version": 1})", false, 0, false},
      {R"({"schema_version": 1} x)", false, 0, false},
  };
  for (const Case& c : cases) {
    auto index = parse_library_index(c.text);
    // An ASSERT ends the test here, so neither the error nor the value is read from a result that
    // does not hold it.
    ASSERT_EQ(index.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(index.error().kind(), ProfileErrorKind::IndexCorrupted) << c.text;
      EXPECT_THAT(index.error().to_string(),
                  HasSubstr("Library index corrupted: library.json parse error: "));
      continue;
    }
    EXPECT_EQ(index->schema_version, c.schema_version) << c.text;
    EXPECT_EQ(index->auto_select_by_loco, c.auto_select) << c.text;
    EXPECT_THAT(*library_index_json_text(*index),
                HasSubstr("\"schema_version\": " + std::to_string(c.schema_version) + ","));
    // Unknown members are tolerated on reading but not carried over, so rewriting an index drops
    // them.
    EXPECT_THAT(*library_index_json_text(*index), ::testing::Not(HasSubstr("unknown")));
  }
  // The two arrays are identical and empty, so only the repeated key can cause the failure. The
  // error has to name that key and give its position.
  auto twice = parse_library_index(R"({"schema_version": 1, "profiles": [], "profiles": []})");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().to_string(), HasSubstr("profiles"));
  EXPECT_THAT(twice.error().to_string(), HasSubstr(" at line 1 column "));
}

TEST(LibraryIndexRead, EntryMembers) {
  struct Case {
    std::string members;
    bool ok;
    ProfileEntrySource source;
  };
  // Source matching is exact and lenient: "stock", "Imported" and null all read as User, and only
  // lower-case "imported" differs. A value of the wrong type, such as 3, still fails the whole
  // index.
  const Case cases[] = {
      {"", true, ProfileEntrySource::User},
      {R"("source": "stock")", true, ProfileEntrySource::User},
      {R"("source": null)", true, ProfileEntrySource::User},
      {R"("source": "imported")", true, ProfileEntrySource::Imported},
      {R"("source": "Imported")", true, ProfileEntrySource::User},
      {R"("source": 3)", false, {}},
      {R"("group": null, "extra": 1)", true, ProfileEntrySource::User},
      {R"("id": "67E55044-10B1-426F-9247-BB680E5FE0C8")", false, {}},  // repeated key
  };
  for (const Case& c : cases) {
    auto index = parse_library_index(index_with_entry(R"("schema_version": 1)", c.members));
    ASSERT_EQ(index.has_value(), c.ok) << c.members;
    if (!c.ok) continue;
    ASSERT_EQ(index->profiles.size(), 1u);
    EXPECT_EQ(index->profiles[0].source, c.source) << c.members;
    const std::string written = *library_index_json_text(*index);
    // The source is written out even when the input left it out or held an unknown word, so such a
    // word is replaced by "user" on the next write.
    EXPECT_THAT(written,
                HasSubstr(c.source == ProfileEntrySource::User ? R"("source": "user")"
                                                               : R"("source": "imported")"));
    EXPECT_THAT(written, HasSubstr(R"("group": null)"));
    EXPECT_THAT(written, ::testing::Not(HasSubstr("extra")));
  }
}

TEST(LibraryIndexRead, RequiredEntryMembers) {
  for (const char* key :
       {"id", "name", "version", "file_path", "created_at", "modified_at", "tags"}) {
    std::string text = index_with_entry(R"("schema_version": 1)", "");
    // The quotes keep the search on whole keys: a bare version would first match inside
    // "schema_version". The renamed key counts as an unknown member, which is allowed, so the
    // missing field is the sole error.
    const std::string quoted = std::string("\"") + key + "\"";
    text.replace(text.find(quoted), quoted.size(), "\"renamed_" + std::string(key) + "\"");
    auto index = parse_library_index(text);
    ASSERT_FALSE(index) << key;
    EXPECT_THAT(index.error().to_string(), HasSubstr(std::string("missing field `") + key + "`"));
  }
}

TEST(LibraryIndexRead, TimestampsAndPathsAreNormalised) {
  std::string text = index_with_entry(R"("schema_version": 1)", "");
  // The search finds the first of two equal timestamps, created_at, and 20 is its length. 12:00 at
  // +02:00 is 10:00 UTC, the value expected below.
  text.replace(text.find("2024-05-01T10:00:00Z"), 20, "2024-05-01T12:00:00+02:00");
  // In the raw string the two backslashes are a JSON escape for one, so the stored path is
  // user\cab.yaml. It has to come back with a forward slash, both in memory and when written.
  text.replace(text.find("user/cab.yaml"), 13, R"(user\\cab.yaml)");
  auto index = parse_library_index(text);
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_EQ(index->profiles[0].file_path, std::filesystem::path("user/cab.yaml"));
  const std::string written = *library_index_json_text(*index);
  EXPECT_THAT(written, HasSubstr(R"("created_at": "2024-05-01T10:00:00Z")"));
  EXPECT_THAT(written, HasSubstr(R"("file_path": "user/cab.yaml")"));
}

}  // namespace
}  // namespace profiles::library
