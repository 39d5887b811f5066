// Export and import of the three documents on a temporary library folder: round trips with new
// ids and slugged file names, the reference checks that refuse a document, and failed imports
// that leave nothing behind.
#include "profiles/game/exchange.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "common/clock.hpp"
#include "profiles/game/stock.hpp"
#include "profiles/game/tests/fixtures.hpp"
#include "profiles/library.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace profiles::game {
namespace {

namespace fs = std::filesystem;
using namespace testing_records;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Must equal the id that install_stock_games gives its game profile: tests export this record
// straight after SetUp without writing it themselves.
const common::Uuid kStockGameProfile =
    common::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
const common::Uuid kStockMapping =
    common::Uuid::parse("66666666-6666-4666-8666-666666666666").value();

// Each test gets its own temporary folder with an opened library and the installed stock games in
// it, so counts and ids start from the same state. Export files go beside the store root, not
// below it, and so never show up in game_files().
class GameExchange : public testing_support::TempDirTest {
 protected:
  // The library is opened first, then the stock games are installed into the same root. A failed
  // ASSERT here keeps the test body from running, so the bodies may use library_ and folders_
  // unchecked.
  void SetUp() override {
    auto opened = library::open_library(root());
    ASSERT_TRUE(opened) << opened.error();
    library_ = *opened;
    auto folders = install_stock_games(root());
    ASSERT_TRUE(folders) << folders.error();
    folders_ = *folders;
  }
  fs::path root() const { return dir_ / "profiles"; }

  // Every file below the store's three game file folders, relative to the root.
  std::set<std::string> game_files() const {
    // A sorted set makes two snapshots comparable whatever order the folders are walked in. It
    // holds names only, so a file rewritten in place goes unnoticed and needs a comparison of its
    // bytes.
    std::set<std::string> out;
    for (const char* folder : {"game_definitions", "mapping_profiles", "game_profiles"}) {
      // The iterator throws on a folder that does not exist, so the three folders must be there
      // before a snapshot is taken.
      for (const auto& e : fs::recursive_directory_iterator(root() / folder)) {
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root()).generic_string());
      }
    }
    return out;
  }
  // The ordered JSON type keeps keys in file order, which the key order checks rely on. The path
  // is made relative to the temporary folder because dir_.read is given paths below it.
  nlohmann::ordered_json read_json(const fs::path& path) const {
    return nlohmann::ordered_json::parse(dir_.read(fs::relative(path, dir_.path()).string()));
  }
  // Writes to exports/, outside the store root, so an import source never counts as a file that
  // the import left behind. The same name overwrites the earlier document.
  fs::path write_json(std::string_view name, const nlohmann::ordered_json& doc) const {
    return dir_.write(std::string("exports/") + std::string(name), doc.dump(2));
  }

  std::shared_ptr<library::ProfileLibrary> library_;
  GameFolders folders_;
  // A fixed instant lets the tests compare exported_at as an exact string. It falls on a whole
  // second, so the exported text has no fraction.
  common::FakeClock clock_{1'740'824'130'000};  // 2025-03-01T10:15:30Z
};

TEST_F(GameExchange, BlueprintExportsTheFirstMappingProfileAndImportsUnderNewIds) {
  ASSERT_TRUE(write_game_definition_file(folders_.game_definitions_user / "sim.json",
                                         definition("sim", "Sim")));
  // The file order is the reverse of the name order: 1.json holds "B keys" and 2.json holds "A
  // keys". An export that took the first file would carry B, so finding A shows that the choice
  // goes by name.
  const MappingProfile b = mapping("B keys", "sim");
  const MappingProfile a = mapping("A keys", "sim");
  ASSERT_TRUE(write_mapping_profile_file(folders_.mapping_profiles / "1.json", b));
  ASSERT_TRUE(write_mapping_profile_file(folders_.mapping_profiles / "2.json", a));

  // Neither exports nor exports/new exists yet, so the export has to create the parent folders
  // itself.
  const fs::path target = dir_ / "exports" / "new" / "sim.json";
  ASSERT_TRUE(export_game_blueprint(folders_, "sim", target, clock_));
  const auto doc = read_json(target);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "export_type", "exported_at",
                                            "game_definition", "mapping_profile"}));
  EXPECT_EQ(doc.at("export_type"), "game_blueprint");
  EXPECT_EQ(doc.at("exported_at"), "2025-03-01T10:15:30Z");
  EXPECT_EQ(doc.at("mapping_profile").at("name"), "A keys");
  // Parsing hides the layout, so the raw text is checked too: two-space indentation, with
  // schema_version and export_type as the leading keys.
  EXPECT_THAT(dir_.read("exports/new/sim.json"),
              StartsWith("{\n  \"schema_version\": 1,\n  \"export_type\": \"game_blueprint\","));

  // Capturing must start before the import. The definition "sim" is still in the user folder, so
  // this import replaces its file and logs that.
  testing_support::LogCapture logs;
  auto imported = import_game_blueprint(folders_, target);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->game_definition_id, "sim");
  ASSERT_TRUE(imported->mapping_profile_id);
  // The mapping profile is stored as a new record beside the one it was exported from, while the
  // definition above keeps its id "sim" and is replaced.
  EXPECT_NE(*imported->mapping_profile_id, a.id);
  EXPECT_TRUE(logs.contains("import replaced game file"));

  auto definition_back = get_game_definition(folders_, "sim");
  ASSERT_TRUE(definition_back && *definition_back);
  EXPECT_EQ((*definition_back)->source, ProfileSource::Imported);
  // The file name is the slug of the profile name plus the first eight characters of the new id,
  // so "A keys" becomes a_keys_ followed by those characters and .json. Repeated imports of one
  // name therefore get separate files.
  const fs::path mapping_file =
      folders_.mapping_profiles /
      ("a_keys_" + imported->mapping_profile_id->to_string().substr(0, 8) + ".json");
  auto mapping_back = read_mapping_profile_file(mapping_file);
  ASSERT_TRUE(mapping_back) << mapping_back.error();
  EXPECT_EQ(mapping_back->source, ProfileSource::Imported);
  EXPECT_EQ(mapping_back->sections, a.sections);

  // A second import replaces the definition and adds one more mapping profile.
  ASSERT_TRUE(import_game_blueprint(folders_, target));
  // Two mapping profiles written by hand and two imported ones make four, and the stock install
  // supplies the other two. Of the three definitions two are stock and one is "sim", which stays
  // single because imports replace it.
  EXPECT_EQ(list_mapping_profiles(folders_)->size(), 6u);
  EXPECT_EQ(list_game_definitions(folders_)->size(), 3u);
}

TEST_F(GameExchange, BlueprintWithoutMappingProfileAndStockShadowing) {
  ASSERT_TRUE(write_game_definition_file(folders_.game_definitions_user / "solo.json",
                                         definition("solo", "Solo")));
  const fs::path target = dir_ / "solo.json";
  ASSERT_TRUE(export_game_blueprint(folders_, "solo", target, clock_));
  // With no mapping profile for the definition the key is left out instead of being written as
  // null, and the import then returns no mapping profile id.
  EXPECT_FALSE(read_json(target).contains("mapping_profile"));
  auto imported = import_game_blueprint(folders_, target);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_FALSE(imported->mapping_profile_id);

  auto missing = export_game_blueprint(folders_, "nothing", target, clock_);
  ASSERT_FALSE(missing);
  // to_string() puts the error kind in front of the message, while text(), used for the next
  // refusal, gives the message alone.
  EXPECT_EQ(missing.error().to_string(),
            "Schema validation failed: game definition 'nothing' not found");

  // The stock definition would shadow the imported one for ever: refused, nothing written.
  ASSERT_TRUE(export_game_blueprint(folders_, "tsw6", target, clock_));
  // Taken after the export, although the target lies outside the store anyway. The import must be
  // refused before it adds a definition file to the user folder.
  const auto before = game_files();
  auto shadowed = import_game_blueprint(folders_, target);
  ASSERT_FALSE(shadowed);
  EXPECT_EQ(shadowed.error().text(),
            "game definition 'tsw6' is a stock game definition and cannot be replaced by an "
            "import");
  EXPECT_EQ(game_files(), before);
}

TEST_F(GameExchange, FailedBlueprintImportTakesBackItsDefinitionFile) {
  // The time has a fraction and a +02:00 offset, a form the exporter does not write. The import
  // must accept it, or it would fail here and never reach the mapping profile.
  auto doc = nlohmann::ordered_json::parse(R"({"schema_version": 1,
      "export_type": "game_blueprint", "exported_at": "2025-03-01T12:15:30.5+02:00"})");
  doc["game_definition"] = nlohmann::ordered_json::parse(game_file_text(definition("new", "N")));
  // Both the empty name and the definition "other" are wrong. The expected message is about the
  // name, because the content check runs before the reference check.
  MappingProfile invalid = mapping("", "other");
  doc["mapping_profile"] = nlohmann::ordered_json::parse(game_file_text(invalid));
  const auto before = game_files();
  auto failed = import_game_blueprint(folders_, write_json("new.json", doc));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "mapping profile name must not be empty");
  EXPECT_EQ(game_files(), before);

  // A user file that the import replaced gets its old bytes back.
  ASSERT_TRUE(write_game_definition_file(folders_.game_definitions_user / "new.json",
                                         definition("new", "Old")));
  // The stored definition is named "Old" and the imported one "N", so a replacement left in place
  // would change the bytes. Comparing file names could not show that, since new.json exists before
  // and after.
  const std::string old_text = dir_.read("profiles/game_definitions/user/new.json");
  ASSERT_FALSE(import_game_blueprint(folders_, write_json("new.json", doc)));
  EXPECT_EQ(dir_.read("profiles/game_definitions/user/new.json"), old_text);
}

TEST_F(GameExchange, MappingProfileRoundTripGivesNewIdsEachTime) {
  const fs::path target = dir_ / "m.json";
  // Moves the clock 123 ms past the whole second, so exported_at now gets the fraction .123 before
  // the Z.
  clock_.set_wall_ms(1'740'824'130'123);
  ASSERT_TRUE(export_mapping_profile(folders_, kStockMapping, target, clock_));
  const auto doc = read_json(target);
  EXPECT_EQ(doc.at("exported_at"), "2025-03-01T10:15:30.123Z");
  // The export copies the source as stored. It is the import that turns the record into a
  // deletable, imported one without a stock id.
  EXPECT_EQ(doc.at("mapping_profile").at("source"), "stock");

  auto first = import_mapping_profile(folders_, target);
  ASSERT_TRUE(first) << first.error();
  auto second = import_mapping_profile(folders_, target);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->name, second->name);
  EXPECT_EQ(first->source, ProfileSource::Imported);
  EXPECT_FALSE(first->stock_id);
  EXPECT_TRUE(first->can_delete);
  EXPECT_EQ(first->game_definition_id, "tsw6");
  // The returned path is relative to the store root, not absolute.
  EXPECT_EQ(first->file_path,
            fs::path("mapping_profiles") /
                ("train_sim_world_6_default_" + first->id.to_string().substr(0, 8) + ".json"));

  // An unknown mapping profile is reported as not found, unlike an unknown game definition in a
  // blueprint export, which is a schema validation error.
  auto unknown = export_mapping_profile(folders_, common::Uuid::nil(), target, clock_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "Profile 00000000-0000-0000-0000-000000000000 not found in library");
}

TEST_F(GameExchange, DocumentsThatImportsRefuse) {
  const fs::path target = dir_ / "m.json";
  ASSERT_TRUE(export_mapping_profile(folders_, kStockMapping, target, clock_));
  auto doc = read_json(target);
  // The base document is already refused for its missing definition, so none of the cases can
  // write a file by accident. The cases that change another field expect that field's message,
  // which shows those checks come before the reference check.
  doc["mapping_profile"]["game_definition_id"] = "elsewhere";
  // An unknown key is tolerated: the first case still fails on the missing definition, not on
  // "extra".
  doc["extra"] = {1, 2};

  struct Case {
    nlohmann::ordered_json doc;
    std::string text;
  };
  // Works on a copy, so the cases do not affect each other. A discarded value stands for removing
  // the key, which leaves null free as an ordinary value.
  auto changed = [&](const char* key, nlohmann::ordered_json value) {
    auto d = doc;
    if (value.is_discarded()) {
      d.erase(key);
    } else {
      d[key] = value;
    }
    return d;
  };
  const Case cases[] = {
      {doc,
       "mapping profile 'Train Sim World 6 Default' references missing game definition "
       "'elsewhere'"},
      {changed("schema_version", 2), "unsupported export schema_version 2"},
      {changed("export_type", "game_blueprint"),
       "expected MappingProfile export, found GameBlueprint"},
      {changed("export_type", "blueprint"), "unknown variant `blueprint`"},
      {changed("exported_at", "yesterday"), "input contains invalid characters"},
      {changed("exported_at", nlohmann::ordered_json::value_t::discarded),
       "missing field `exported_at`"},
  };
  // One snapshot covers the whole loop: a file left by any of the refused imports would show up in
  // the comparison after it.
  const auto before = game_files();
  for (const Case& c : cases) {
    const fs::path source = write_json("bad.json", c.doc);
    auto r = import_mapping_profile(folders_, source);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ProfileErrorKind::SchemaValidation);
    EXPECT_THAT(r.error().text(), HasSubstr(c.text));
  }
  EXPECT_EQ(game_files(), before);

  const fs::path source = write_json("dup.json", doc);
  std::string text = dir_.read("exports/dup.json");
  // A JSON object cannot hold the same key twice, so the duplicate is put into the text. Position
  // 1 is just behind the opening brace, which gives a second schema_version ahead of the original
  // one.
  text.insert(1, "\"schema_version\": 1,");
  dir_.write("exports/dup.json", text);
  auto duplicate = import_mapping_profile(folders_, source);
  ASSERT_FALSE(duplicate);
  EXPECT_THAT(duplicate.error().text(), StartsWith(source.string() + ": duplicate field"));

  // The target still holds the valid mapping profile export, so only the document type is wrong
  // here.
  auto blueprint = import_game_blueprint(folders_, target);
  ASSERT_FALSE(blueprint);
  EXPECT_EQ(blueprint.error().text(), "expected GameBlueprint export, found MappingProfile");
  auto absent = import_game_blueprint(folders_, dir_ / "none.json");
  ASSERT_FALSE(absent);
  // A source that cannot be read is Io, which keeps it apart from a document that was read and
  // refused.
  EXPECT_EQ(absent.error().kind(), ProfileErrorKind::Io);
}

TEST_F(GameExchange, ExportTargets) {
  ASSERT_TRUE(fs::create_directories(dir_ / "a_folder"));
  auto folder = export_mapping_profile(folders_, kStockMapping, dir_ / "a_folder", clock_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ProfileErrorKind::Io);
  EXPECT_EQ(folder.error().path(), dir_ / "a_folder");

  // The second export goes to the same path and must replace the whole document. A leftover
  // game_definition key would mean that the two had been merged.
  const fs::path target = dir_ / "twice.json";
  ASSERT_TRUE(export_game_blueprint(folders_, "tsw6", target, clock_));
  ASSERT_TRUE(export_mapping_profile(folders_, kStockMapping, target, clock_));
  EXPECT_EQ(read_json(target)["export_type"], "mapping_profile");
  EXPECT_FALSE(read_json(target).contains("game_definition"));
}

class ReadyGameProfiles : public GameExchange {
 protected:
  // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns a path. The two variants have separate file names, so one does not overwrite the
  // other.
  fs::path exported(bool include_controller) {
    const fs::path target = dir_ / (include_controller ? "with.json" : "without.json");
    EXPECT_TRUE(export_ready_game_profile(folders_, kStockGameProfile, *library_, target,
                                          include_controller, clock_));
    return target;
  }
  // The document with a game profile that names a controller profile the library lacks.
  fs::path foreign(bool include_controller) {
    auto doc = read_json(exported(include_controller));
    // Only the reference in the game profile changes. An embedded controller profile stays as
    // exported, so the import has to decide between a local choice and the embedded one.
    doc["game_profile"]["controller_profile_id"] = common::Uuid::new_v4().to_string();
    return write_json("foreign.json", doc);
  }
};

TEST_F(ReadyGameProfiles, ExportCarriesTheControllerProfileOnlyWhenAskedAndFound) {
  auto with = read_json(exported(true));
  std::vector<std::string> keys;
  for (const auto& [k, v] : with.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "export_type", "exported_at",
                                      "game_profile", "mapping_profile", "controller_profile"}));
  EXPECT_EQ(with["game_profile"]["id"], kStockGameProfile.to_string());
  EXPECT_EQ(with["controller_profile"].begin().key(), "schema_version");
  EXPECT_FALSE(read_json(exported(false)).contains("controller_profile"));

  // Asked for, but the library does not hold it: exported without it.
  GameFileProfile orphan = game_profile("Orphan", "tsw6", common::Uuid::new_v4(), kStockMapping);
  // The write does not check references, which is how a profile with an unknown controller gets
  // into the store.
  ASSERT_TRUE(write_game_profile_file(folders_.game_profiles / "x.json", orphan));
  const fs::path target = dir_ / "orphan.json";
  ASSERT_TRUE(export_ready_game_profile(folders_, orphan.id, *library_, target, true, clock_));
  EXPECT_FALSE(read_json(target).contains("controller_profile"));
  EXPECT_EQ(read_json(target)["game_profile"]["name"], "Orphan");

  // Here the mapping profile is missing as well. That one is required, so the export fails with
  // the mapping profile's id, while a missing controller profile only leaves its key out.
  GameFileProfile unmapped =
      game_profile("Unmapped", "tsw6", orphan.controller_profile_id, common::Uuid::new_v4());
  ASSERT_TRUE(write_game_profile_file(folders_.game_profiles / "y.json", unmapped));
  auto no_mapping =
      export_ready_game_profile(folders_, unmapped.id, *library_, target, false, clock_);
  ASSERT_FALSE(no_mapping);
  EXPECT_EQ(no_mapping.error(), ProfileError::not_found(unmapped.mapping_profile_id));

  auto unknown = export_ready_game_profile(folders_, common::Uuid::nil(), *library_,
                                           dir_ / "z.json", true, clock_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ProfileErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(dir_ / "z.json"));
}

TEST_F(ReadyGameProfiles, ControllerProfileChoice) {
  const auto stock_controller = common::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  const std::size_t library_size = library_->list_profiles().size();

  // The document carries a controller profile, but the library already holds the one the game
  // profile names. That one is kept, and the library must not grow.
  auto own = import_ready_game_profile(folders_, exported(true), *library_, {});
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->controller_profile_id, stock_controller);
  EXPECT_NE(own->id, kStockGameProfile);
  EXPECT_NE(own->mapping_profile_id, kStockMapping);
  EXPECT_EQ(own->source, ProfileSource::Imported);
  EXPECT_FALSE(own->is_stock);
  EXPECT_EQ(own->file_path,
            fs::path("game_profiles") /
                ("train_sim_world_6_" + own->id.to_string().substr(0, 8) + ".json"));
  // The outer dereference opens the result and the optional inside is what gets tested, so this
  // checks that the new mapping profile can be found in the store.
  EXPECT_TRUE(*get_mapping_profile(folders_, own->mapping_profile_id));
  EXPECT_EQ(library_->list_profiles().size(), library_size);

  const auto other = library_->list_profiles().back().id;
  // An explicit choice wins over the embedded controller profile, even though embedded import is
  // allowed too.
  auto chosen = import_ready_game_profile(folders_, foreign(true), *library_,
                                          ReadyGameProfileImportOptions{other, true});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->controller_profile_id, other);

  // A chosen id that the library lacks is an error; the import does not fall back on the embedded
  // controller profile.
  auto lacking = import_ready_game_profile(
      folders_, foreign(true), *library_, ReadyGameProfileImportOptions{common::Uuid::nil(), true});
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().kind(), ProfileErrorKind::NotFound);

  auto not_allowed = import_ready_game_profile(folders_, foreign(true), *library_, {});
  ASSERT_FALSE(not_allowed);
  EXPECT_EQ(not_allowed.error().text(),
            "choose a local controller profile or enable embedded controller import");
  // Allowing the embedded import is not enough when the document was exported without a controller
  // profile, and this case has its own message.
  auto not_carried = import_ready_game_profile(folders_, foreign(false), *library_,
                                               ReadyGameProfileImportOptions{std::nullopt, true});
  ASSERT_FALSE(not_carried);
  EXPECT_EQ(not_carried.error().text(),
            "ready game profile export does not include a controller profile");

  auto embedded = import_ready_game_profile(folders_, foreign(true), *library_,
                                            ReadyGameProfileImportOptions{std::nullopt, true});
  ASSERT_TRUE(embedded) << embedded.error();
  // The size is compared with the one from the start of the test, so the single added entry also
  // shows that the earlier imports, successful or refused, added none.
  EXPECT_EQ(library_->list_profiles().size(), library_size + 1);
  EXPECT_TRUE(library_->find_profile_entry(embedded->controller_profile_id));
}

TEST_F(ReadyGameProfiles, FailedImportLeavesNeitherFilesNorLibraryEntries) {
  auto doc = read_json(foreign(true));
  // Both records name the same missing definition, and the expected message is the mapping
  // profile's, so that one is checked first.
  doc["game_profile"]["game_definition_id"] = "gone";
  doc["mapping_profile"]["game_definition_id"] = "gone";
  // A name of punctuation alone has nothing to make a slug from. It plays no part in the two
  // failures and matters only for the file name at the end.
  doc["game_profile"]["name"] = "?!";
  const auto before_files = game_files();
  const std::size_t library_size = library_->list_profiles().size();
  auto failed = import_ready_game_profile(folders_, write_json("gone.json", doc), *library_,
                                          ReadyGameProfileImportOptions{std::nullopt, true});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "mapping profile 'Train Sim World 6 Default' references missing game definition "
            "'gone'");
  EXPECT_EQ(game_files(), before_files);
  EXPECT_EQ(library_->list_profiles().size(), library_size);

  // The mapping profile is written, then the game profile's own check fails.
  doc["mapping_profile"]["game_definition_id"] = "running_train";
  auto mismatch = import_ready_game_profile(folders_, write_json("gone.json", doc), *library_,
                                            ReadyGameProfileImportOptions{std::nullopt, true});
  ASSERT_FALSE(mismatch);
  // The two records now name different definitions as well, but the missing definition is reported
  // first, ahead of the check that both are for the same one.
  EXPECT_EQ(mismatch.error().text(), "game profile '?!' references missing game definition 'gone'");
  EXPECT_EQ(game_files(), before_files);
  EXPECT_EQ(library_->list_profiles().size(), library_size);

  // Both records now name an installed definition, so the same document passes. Its empty slug is
  // replaced by "profile", followed by the eight hex digits of the new id.
  doc["game_profile"]["game_definition_id"] = "running_train";
  auto punctuation = import_ready_game_profile(folders_, write_json("ok.json", doc), *library_,
                                               ReadyGameProfileImportOptions{std::nullopt, true});
  ASSERT_TRUE(punctuation) << punctuation.error();
  EXPECT_THAT(punctuation->file_path.filename().string(),
              MatchesRegex("profile_[0-9a-f]{8}\\.json"));
}

}  // namespace
}  // namespace profiles::game
