// The library index and the shared pieces of the game files: their JSON forms, the reader of
// one game file, modification times and the control catalog lookups.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "profiles/game_file_json.hpp"
#include "profiles/library_index_json.hpp"
#include "testing/temp_dir.hpp"

namespace profiles {
namespace {

using library::LibraryIndex;
using library::ProfileEntry;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Counts from the Unix epoch, so 1714566896 seconds is 2024-05-01T12:34:56Z, the time the index
// texts below expect.
common::UtcTime at(std::int64_t seconds, std::int64_t nanos) {
  return common::UtcTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

TEST(LibraryIndexJson, EmptyIndexWritesNullIdsAndEmptyCollections) {
  auto text = library::library_index_json_text(LibraryIndex{});
  ASSERT_TRUE(text);
  // The whole text is compared, which fixes the member order, the two-space indent, the empty
  // collections on one line and the absence of a final newline. The version 1 comes from the
  // defaults of LibraryIndex.
  EXPECT_EQ(*text, R"({
  "schema_version": 1,
  "default_profile_id": null,
  "active_profile_id": null,
  "active_hardware_layout_id": null,
  "auto_select_by_loco": false,
  "object_class_overrides": {},
  "profiles": []
})");
}

TEST(LibraryIndexJson, EntriesWriteAllTwelveMembersAndReadBack) {
  // Parsed from upper case on purpose: the written index below has the same id in lower case.
  const auto id = common::Uuid::parse_hyphenated("67E55044-10B1-426F-9247-BB680E5FE0C8").value();
  LibraryIndex index;
  index.active_profile_id = id;
  index.object_class_overrides = {{"BR101", id}};
  ProfileEntry e;
  e.id = id;
  e.name = "Cab";
  e.version = "1.0.0";
  e.file_path = "cab.yaml";
  // The two times cover different fraction lengths: 250'000'000 ns is written as ".250", while
  // 123'456'700 ns needs nine digits, ".123456700", with its closing zeros kept.
  e.created_at = at(1714566896, 250'000'000);
  e.modified_at = at(1714566896, 123'456'700);
  // The list takes a copy, so the changes to e that follow reach only the second entry. The first
  // keeps its defaults, the second has source, group and tags set.
  index.profiles = {e};
  e.created_at = at(1714566896, 0);
  e.source = library::ProfileEntrySource::Imported;
  e.group = "G";
  e.tags = {"x"};
  index.profiles.push_back(e);
  auto text = library::library_index_json_text(index);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("active_profile_id": "67e55044-10b1-426f-9247-bb680e5fe0c8")"));
  EXPECT_THAT(*text, HasSubstr(R"("object_class_overrides": {
    "BR101": "67e55044-10b1-426f-9247-bb680e5fe0c8"
  })"));
  // This is the first entry. Unset optional members are written as null rather than left out, and
  // the untouched source comes out as "user".
  EXPECT_THAT(*text, HasSubstr(R"({
      "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "name": "Cab",
      "group": null,
      "description": null,
      "author": null,
      "version": "1.0.0",
      "source": "user",
      "file_path": "cab.yaml",
      "created_at": "2024-05-01T12:34:56.250Z",
      "modified_at": "2024-05-01T12:34:56.123456700Z",
      "based_on": null,
      "tags": []
    })"));
  // Only the second entry can match here, since the first one's created_at has a fraction; a time
  // on the full second is written without one.
  EXPECT_THAT(*text, HasSubstr(R"("created_at": "2024-05-01T12:34:56Z")"));
  auto back = library::parse_library_index(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  // Comparing the whole index also covers what the substring checks skip, such as the second
  // entry's group, tags and imported source.
  EXPECT_EQ(*back, index);
}

TEST(LibraryIndexJson, ReadingAndWritingFailures) {
  LibraryIndex index;
  ProfileEntry e;
  // The byte 0xff never occurs in UTF-8, so this path has no JSON string form. The writer must
  // return an error instead of storing a changed path.
  e.file_path = "bad\xff.yaml";
  index.profiles = {e};
  auto bad = library::library_index_json_text(index);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "Library index corrupted: path contains invalid UTF-8 characters");

  auto broken = library::parse_library_index("{");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ProfileErrorKind::IndexCorrupted);
  // Only the prefix is compared, which leaves the JSON parser's own wording free to change.
  EXPECT_THAT(broken.error().to_string(),
              StartsWith("Library index corrupted: library.json parse error: "));

  // A repeated key is not an error: the later value replaces the earlier one, so "A" ends as the
  // id closing in 2. The text also shows that an index without "profiles" and the other members
  // still reads.
  auto later = library::parse_library_index(
      R"({"schema_version": 1, "object_class_overrides": {
        "A": "00000000-0000-0000-0000-000000000001", "A": "00000000-0000-0000-0000-000000000002"}})");
  ASSERT_TRUE(later) << later.error().to_string();
  EXPECT_EQ(later->object_class_overrides.at("A").to_string(),
            "00000000-0000-0000-0000-000000000002");

  testing_support::TempDir dir;
  ASSERT_TRUE(library::write_library_index(dir / "library.json", LibraryIndex{}));
  // The file holds exactly the text form, with nothing added by the write.
  EXPECT_EQ(dir.read("library.json"), *library::library_index_json_text(LibraryIndex{}));
  // The writer does not create the parent folder, so a missing one is an Io error.
  auto io = library::write_library_index(dir / "missing" / "library.json", LibraryIndex{});
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind(), ProfileErrorKind::Io);
}

TEST(GameFileJson, SharedRecordsWriteTheirMembersInOrder) {
  using namespace game;
  // The five empty members are left out of the text altogether, unlike the library index, which
  // writes null for them.
  EXPECT_EQ(
      codec::to_json_text(GameAction{"horn", "Horn", GameActionKind::Button, {}, {}, {}, {}, {}}),
      R"({"id":"horn","name":"Horn","kind":"button"})");
  EXPECT_EQ(codec::to_json_text(GameFileCapabilities{true, false, TelemetryMode::Api,
                                                     EndpointMapping::KnownCatalog, false, true}),
            R"({"keyboard_output":true,"window_detection":false,"telemetry":"api",)"
            R"("endpoint_mapping":"known_catalog","live_weather_sync":false,"target_tools":true})");
  EXPECT_EQ(codec::to_json_text(GameFileWindowMatchRule{"Train Sim World", std::nullopt}),
            R"({"title_contains":"Train Sim World"})");
  EXPECT_EQ(codec::to_json_text(MappingOutput{MappingOutputKind::Keyboard, "H", "horn"}),
            R"({"kind":"keyboard","key":"H","target":"horn"})");
  // An enum value is normally a bare string with its name in snake case.
  EXPECT_EQ(*codec::from_json_text<ExportType>(R"("mapping_profile")"), ExportType::MappingProfile);
  EXPECT_EQ(*codec::from_json_text<TelemetryMode>(R"("api")"), TelemetryMode::Api);
  // The second accepted spelling of an enum value is an object whose single key is the name and
  // whose value is null.
  EXPECT_EQ(*codec::from_json_text<OutputBackend>(R"({"run8_udp": null})"), OutputBackend::Run8Udp);
  // An unknown name is refused, and so is a value of another JSON type; neither falls back to a
  // default.
  EXPECT_FALSE(codec::from_json_text<MappingOutputKind>(R"("mouse")"));
  EXPECT_FALSE(codec::from_json_text<ProfileSource>("1"));
}

// Gives the suite its name; dir_ comes from the base class.
class GameFileRead : public testing_support::TempDirTest {};

TEST_F(GameFileRead, OneJsonDocumentAndNothingElse) {
  const std::string caps =
      R"({"keyboard_output": true, "window_detection": true, "telemetry": "none",
          "endpoint_mapping": "none", "live_weather_sync": false, "target_tools": false})";
  // Spaces, tabs, carriage returns and line feeds after the document are JSON whitespace and do
  // not count as further content.
  auto ok =
      game::read_game_file<game::GameFileCapabilities>(dir_.write("ok.json", caps + "\n  \t\r\n"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_TRUE(ok->keyboard_output);

  const auto two = dir_.write("two.json", caps + " {}");
  auto trailing = game::read_game_file<game::GameFileCapabilities>(two);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), ProfileErrorKind::SchemaValidation);
  // text() is the bare message, without the "Schema validation failed: " that to_string() puts in
  // front; it opens with the path so that the user can tell which file is at fault.
  EXPECT_THAT(trailing.error().text(), StartsWith(two.string() + ": "));
  EXPECT_THAT(trailing.error().text(), HasSubstr("trailing characters at line 2"));

  // A UTF-8 byte order mark is not skipped: the reader refuses the file at its very first
  // position.
  auto bom = game::read_game_file<game::GameFileCapabilities>(
      dir_.write("bom.json", "\xef\xbb\xbf" + caps));
  ASSERT_FALSE(bom);
  EXPECT_THAT(bom.error().text(), HasSubstr("line 1 column 1"));

  // An unknown key is skipped, so only the nesting limit can refuse these: the record's own
  // object is level 1, the arrays under "extra" take it to 128 and to 129.
  const auto nested = [&](const char* name, std::size_t arrays) {
    // Cuts the closing brace off caps, appends the "extra" member with its arrays opened and
    // closed again, then puts the brace back, so the text stays well formed at any depth.
    return game::read_game_file<game::GameFileCapabilities>(
        dir_.write(name, caps.substr(0, caps.size() - 1) + R"(, "extra": )" +
                             std::string(arrays, '[') + std::string(arrays, ']') + "}"));
  };
  auto at_limit = nested("limit.json", 127);
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  auto deep = nested("deep.json", 128);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind(), ProfileErrorKind::SchemaValidation);
  EXPECT_THAT(deep.error().text(), HasSubstr("recursion limit exceeded"));

  // Bytes that are not UTF-8 are reported as Io, like a file that cannot be opened, and not as
  // SchemaValidation like the faults above.
  auto not_utf8 =
      game::read_game_file<game::GameFileCapabilities>(dir_.write("bad.json", "{\"\xff\": 1}"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), ProfileErrorKind::Io);

  auto missing = game::read_game_file<game::GameFileCapabilities>(dir_ / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ProfileErrorKind::Io);
}

TEST_F(GameFileRead, ModificationTimeToTheNanosecond) {
  const auto path = dir_.write("a.json", "{}");
  // utimensat takes the access time first and the modification time second; both are set alike.
  // The exact comparison needs a file system that stores nanoseconds.
  struct timespec times[2] = {{1714566896, 123456789}, {1714566896, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(game::file_modified_at(path), at(1714566896, 123456789));
  // Read before the call, since the time returned for a missing file is expected to be no earlier
  // than this. Such a file gives a time, not an error.
  const auto before = common::now_utc();
  EXPECT_GE(game::file_modified_at(dir_ / "none.json"), before);
}

TEST(ControlCatalogLookup, SelectsTabsAndReadsControls) {
  const auto catalog = nlohmann::json::parse(
      R"({"tabs": [{"id": "driving"}, {"name": "no id"}, 7, {"id": 3},
                   {"id": "running_train"}, {"id": "doors"}]})");
  // With false, the tabs with a string id other than "running_train" are chosen, here "driving"
  // and "doors" in catalog order. The tab without an id, the number 7 and the numeric id 3 are
  // passed over without an error.
  auto tsw = game::ControlCatalog::select_tabs(catalog, false);
  ASSERT_TRUE(tsw);
  ASSERT_EQ(tsw->size(), 2u);
  EXPECT_EQ((*tsw->at(1)).at("id"), "doors");
  // With true the choice is reversed, and only "running_train" remains.
  auto rt = game::ControlCatalog::select_tabs(catalog, true);
  ASSERT_TRUE(rt);
  ASSERT_EQ(rt->size(), 1u);
  EXPECT_EQ((*rt->at(0)).at("id"), "running_train");
  // A "tabs" array in which nothing matches is a success with an empty list; only a catalog
  // without "tabs", as in the next case, is an error.
  auto none = game::ControlCatalog::select_tabs(nlohmann::json::parse(R"({"tabs": [{}]})"), true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto missing = game::ControlCatalog::select_tabs(nlohmann::json::parse(R"({"tab": []})"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Schema validation failed: control catalog tabs missing");

  auto pair = game::CatalogControl::key_hint_and_id(
      nlohmann::json::parse(R"({"id": "horn", "key_hint": "Space"})"));
  ASSERT_TRUE(pair);
  // The key hint comes first and the id second. Both are strings, so a swap would still compile
  // and only this comparison would show it.
  EXPECT_EQ(*pair, std::make_pair(std::string("Space"), std::string("horn")));
  // A key_hint of the wrong type is reported with the same "missing" message as an absent member
  // would suggest; it is not converted to text.
  auto number = game::CatalogControl::key_hint_and_id(
      nlohmann::json::parse(R"({"id": "horn", "key_hint": 5})"));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().text(), "control catalog key_hint missing");
  auto no_id = game::CatalogControl::key_hint_and_id(nlohmann::json::parse(R"({"key_hint": "H"})"));
  ASSERT_FALSE(no_id);
  // The message names the member that failed, so a valid key_hint does not hide the absent id.
  EXPECT_EQ(no_id.error().text(), "control catalog id missing");
}

}  // namespace
}  // namespace profiles
