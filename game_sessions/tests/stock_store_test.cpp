/*
 * Exercises a game session store on a temporary directory: what opening writes and lists, how
 * damaged or changed files are treated, and how edits and resets reach the disk. Most tests open
 * the store, act on a session and profile by id, and then compare the returned result, the files
 * and often a store opened anew. Files changed directly are taken in by opening a store or by
 * load_library before the store is asked about them. Refusals are compared by their full text
 * through error_text(), in which an empty string stands for success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "game_sessions/blueprint_operations.hpp"
#include "game_sessions/exchange.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/json_forms.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::uuid;

// These must equal the ids in the stock records, since the tests look stock items up by them. Some
// tests swap a session id and a profile id on purpose, to get a well-formed id that names nothing.
const common::Uuid kTsw = uuid("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const common::Uuid kTswEn = uuid("11111111-1111-4111-8111-111111111111");
const common::Uuid kRunningTrain = uuid("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const common::Uuid kRunningTrainProfile = uuid("33333333-3333-4333-8333-333333333333");

// Success gives an empty string, so accepted and refused calls can stand in the same table of
// expected texts. It takes any result type that converts to bool and has an error().
std::string error_text(const auto& result) {
  return result ? std::string() : result.error().to_string();
}

class StockStoreTest : public testing_support::TempDirTest {
 protected:
  // Each call opens another store on the same directory, which is how the tests play a restart. It
  // returns null after a recorded failure, so callers check the pointer before they use it.
  std::shared_ptr<GameSessionStore> open() const {
    auto store = open_store(dir_.path());
    EXPECT_TRUE(store) << store.error().to_string();
    return store ? *store : nullptr;
  }
  // Lists every entry in the folder, so comparing with an exact list also proves that no backup or
  // other extra file is there. The names are sorted because directory iteration has no fixed
  // order.
  std::vector<std::string> profile_files(std::string_view session) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / session / "profiles")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StockStoreTest, OpeningAnEmptyRootWritesTheStockSessionsAndProfiles) {
  auto store = open();
  ASSERT_TRUE(store);
  const auto sessions = list_sessions(*store);
  ASSERT_EQ(sessions.size(), 7u);
  EXPECT_EQ(sessions[0].session.display_name, "Train Sim World 6");
  EXPECT_EQ(sessions[6].session.display_name, "Open Rails");
  // The profiles are counted in two ways, as the sum over the sessions and as the size of the
  // library's own list, and both must give 13.
  std::size_t profiles = 0;
  for (const auto& s : sessions) profiles += s.profile_count;
  EXPECT_EQ(profiles, 13u);
  EXPECT_EQ(store->read_library([](const GameSessionLibrary& l) { return l.profiles.size(); }),
            13u);
  EXPECT_EQ(profile_files("tsw6"), (std::vector<std::string>{"tsw-de.yaml", "tsw-en.yaml"}));
  EXPECT_EQ(profile_files("running-train"), (std::vector<std::string>{"running-train.yaml"}));
  EXPECT_TRUE(fs::exists(dir_ / "library.json"));

  auto de = get_profile(*store, kTsw, uuid("22222222-2222-4222-8222-222222222222"));
  ASSERT_TRUE(de);
  EXPECT_EQ(de->profile.name, "TSW - DE");

  // Reopening lists the same sessions.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(list_sessions(*again).size(), 7u);
}

TEST_F(StockStoreTest, StockFoldersTheUserChangedAreLeftAlone) {
  // Only the session file exists before the store opens, and its stock id is not the one that
  // belongs to this folder.
  GameSession foreign = stock_session_from_record(*find_stock_session("run8")).value();
  foreign.stock_id = "something-else";
  ASSERT_TRUE(write_session_yaml(dir_ / "run8" / "session.yaml", foreign));
  auto store = open();
  ASSERT_TRUE(store);
  // Seeding skips the whole session, so not even the profiles folder is made.
  EXPECT_FALSE(fs::exists(dir_ / "run8" / "profiles"));
  EXPECT_EQ(read_session_file(dir_ / "run8" / "session.yaml")->stock_id, "something-else");
}

// A stock session file that does not load is kept aside and the stock session written again,
// with its stock profiles.
TEST_F(StockStoreTest, ADamagedStockSessionFileIsKeptAsideAndWrittenAgain) {
  // A blank name can still be written out as YAML, which gives a file that parses but fails its
  // checks when loaded.
  GameSession blank = stock_session_from_record(*find_stock_session("simrail")).value();
  blank.display_name = " ";
  const std::string invalid = session_yaml_text(blank).value();
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::optional<std::string> kept;  // the backup's text, none for a folder
  };
  // The last case makes a directory called session.yaml, so the path exists but cannot be read as
  // a file.
  const std::vector<Case> cases = {
      {"not yaml", [](const fs::path& f) { std::ofstream(f) << "id: [broken"; }, "id: [broken"},
      {"fails its checks", [&](const fs::path& f) { std::ofstream(f) << invalid; }, invalid},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inner"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round gets its own root and so a first start; in a shared one the earlier rounds would
    // leave backups and seeded files behind.
    testing_support::TempDir dir;
    const fs::path file = dir / "simrail" / "session.yaml";
    // Only the parent folder is made here, because the damage itself decides whether session.yaml
    // becomes a file or a folder.
    fs::create_directories(file.parent_path());
    c.damage(file);
    // The capture has to exist before the store opens, as the message is logged during opening.
    testing_support::LogCapture logs;
    auto store = open_store(dir.path());
    ASSERT_TRUE(store);
    EXPECT_TRUE(logs.contains("stock session file does not load; writing the stock session"));
    if (c.kept) {
      EXPECT_EQ(dir.read("simrail/session.yaml.bak"), *c.kept);
    } else {
      // A folder has no text to compare, so the nested folder shows that it was moved aside with
      // its contents.
      EXPECT_TRUE(fs::is_directory(dir / "simrail/session.yaml.bak/inner"));
    }
    EXPECT_EQ(read_session_file(file)->display_name, "SimRail");
    std::vector<std::string> names;
    for (const auto& s : list_sessions(**store)) names.push_back(s.session.display_name);
    EXPECT_EQ(names.size(), 7u);
    // Searches by name and so does not depend on where the rewritten session comes in the list.
    EXPECT_NE(std::find(names.begin(), names.end(), "SimRail"), names.end());
    EXPECT_TRUE(fs::exists(dir / "simrail/profiles/simrail.yaml"));
  }
}

TEST_F(StockStoreTest, AStockSessionThatCannotBeSeededCostsOnlyItself) {
  ASSERT_TRUE(open());
  // The folder has to go first, since a file cannot be written under a name that a folder still
  // holds.
  fs::remove_all(dir_ / "simrail" / "profiles");
  dir_.write("simrail/profiles", "a file where the folder belongs");
  testing_support::LogCapture logs;
  auto store = open();
  ASSERT_TRUE(store);
  // The broken folder is reported twice, once when seeding fails to write into it and once when
  // the listing skips the session.
  EXPECT_TRUE(logs.contains("stock game session could not be written or refreshed"));
  EXPECT_TRUE(logs.contains("skipped a game session whose profiles folder cannot be listed"));
  // Of the 7 stock sessions only the broken one is missing, and the opening as a whole still
  // succeeds.
  EXPECT_EQ(list_sessions(*store).size(), 6u);
}

// What the opening lists is what a load of the same files lists, at a first start and at a
// later one, where the records the seeding read stand in for the files.
TEST_F(StockStoreTest, OpeningListsWhatALoadOfTheSameFilesLists) {
  // The three starts meet different states: an empty root, freshly written profiles that get their
  // one rewrite, and files that no longer change.
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    auto opened = open();
    ASSERT_TRUE(opened);
    // This store starts empty and is filled by load_library alone, so its listing comes from the
    // files and not from records kept by the seeding.
    auto fresh = empty_store(dir_.path());
    ASSERT_TRUE(load_library(*fresh));
    const auto text = [](const GameSessionStore& s) {
      return s.read_library([](const GameSessionLibrary& l) { return library_json_text(l); });
    };
    // Comparing the serialized text covers sessions, profiles and their order in one step.
    EXPECT_EQ(text(*opened).value(), text(*fresh).value());
    EXPECT_EQ(text(*opened).value(), dir_.read("library.json"));
  }
}

// An unchanged listing is not written again (the file keeps its inode); one that changes is.
TEST_F(StockStoreTest, TheListingIsWrittenOnlyWhenItChanges) {
  // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void function.
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ / "library.json").c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_TRUE(open());
  ASSERT_TRUE(open());  // the one rewrite of freshly written stock profiles
  // Taken only after the second opening, because the rewrite there may change the listing and with
  // it the inode.
  const auto before = inode();
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(inode(), before);
  GameSessionPatch rename;
  rename.display_name = "Mine";
  ASSERT_TRUE(update_session(*store, kRunningTrain, rename));
  EXPECT_NE(inode(), before);
  // The quotes are part of the search, so only a complete JSON string matches and not a longer
  // name containing the word.
  EXPECT_NE(dir_.read("library.json").find("\"Mine\""), std::string::npos);
}

TEST_F(StockStoreTest, BlueprintEditsGoThroughTheProfileFile) {
  auto store = open();
  ASSERT_TRUE(store);
  auto added = add_blueprint_section(*store, kTsw, kTswEn, {"Cab", std::string("cab")});
  ASSERT_TRUE(added) << added.error().to_string();
  // A section added through the store becomes a new tab at the end of the blueprint.
  EXPECT_EQ((*added->profile.mapping_blueprint)["tabs"].back()["id"], "cab");
  // The edit must not cut the profile off from its stock record, which refreshes and resets find
  // by this id.
  EXPECT_EQ(added->profile.stock_id, "tsw-en");

  BlueprintControlDraft horn;
  horn.id = "my_horn";
  horn.name = "My Horn";
  horn.key = parse_chord_text("H").value();
  // The refusal must leave nothing behind: the same draft, with the same id, is added right
  // afterwards with a valid endpoint.
  horn.endpoint = "NotAnEndpoint";
  EXPECT_EQ(error_text(add_blueprint_control(*store, kTsw, kTswEn, "cab", std::nullopt, horn)),
            "invalid data: endpoint 'NotAnEndpoint' is not supported by this Game");
  horn.endpoint = "Throttle";
  ASSERT_TRUE(add_blueprint_control(*store, kTsw, kTswEn, "cab", std::nullopt, horn));
  // Endpoint names are case-sensitive: "Throttle" was accepted just above, while "throttle" is
  // refused.
  EXPECT_EQ(error_text(set_blueprint_control_endpoint(*store, kTsw, kTswEn, "my_horn",
                                                      std::string("throttle"))),
            "invalid data: endpoint 'throttle' is not supported by this Game");
  // Running Train has no endpoint catalog: clearing passes, every endpoint fails.
  EXPECT_EQ(error_text(set_blueprint_control_endpoint(*store, kRunningTrain, kRunningTrainProfile,
                                                      "running_train_headlight", std::string(""))),
            "invalid data: endpoint '' is not supported by this Game");
  EXPECT_TRUE(set_blueprint_control_endpoint(*store, kRunningTrain, kRunningTrainProfile,
                                             "running_train_headlight", std::nullopt));
  // A profile id stands where a session id belongs. The session is looked up first, so the unknown
  // control "x" is never reported.
  EXPECT_EQ(error_text(set_blueprint_control_endpoint(*store, kTswEn, kTswEn, "x", std::nullopt)),
            "game session not found: " + kTswEn.to_string());
  EXPECT_EQ(error_text(remove_blueprint_control(*store, kTsw, kTsw, "my_horn")),
            "game profile not found: " + kTsw.to_string());

  // What the file holds now is what a reopened store lists.
  auto file = load_profile(*store, kTsw, kTswEn);
  ASSERT_TRUE(file);
  bool found = false;
  for (const auto& c : file->controls) found = found || c.id == "my_horn";
  EXPECT_TRUE(found);
  auto reopened = open();
  ASSERT_TRUE(reopened);
  auto listed = get_profile(*reopened, kTsw, kTswEn);
  ASSERT_TRUE(listed);
  // The stock profile has 168 controls, and "my_horn" makes 169.
  EXPECT_EQ(listed->profile.controls.size(), 169u);
}

// A name or an id is bounded where it is given, and no edit writes a profile larger than the
// store reads back: the file and the listed profile stay as they were.
TEST_F(StockStoreTest, EditsThatWouldOutgrowTheStoreAreRefused) {
  auto store = open();
  ASSERT_TRUE(store);
  // One character over the bound of 256, so these cases test the limit itself.
  const std::string long_text(257, 'n');
  std::string wide_name;
  // The bound counts characters, not bytes: a limit on bytes would refuse this name at twice the
  // allowed length.
  for (int i = 0; i < 256; ++i) wide_name += "\u00e9";  // 256 characters in 512 bytes
  const std::string bound = " must not be longer than 256 characters";
  BlueprintControlDraft named_control;
  named_control.name = long_text;
  named_control.key = parse_chord_text("H").value();
  // Copied from the draft with the long name and then given a short one, so that only the id can
  // be the reason for the refusal.
  BlueprintControlDraft control_id = named_control;
  control_id.name = "Horn";
  control_id.id = long_text;
  // The calls run while the array is being initialized, in the order written. The accepted case
  // must therefore stay ahead of the control cases, which need the section "wide" that it creates.
  const struct {
    const char* name;
    std::string error;
    std::string expected;
  } cases[] = {
      {"section name",
       error_text(add_blueprint_section(*store, kRunningTrain, kRunningTrainProfile,
                                        {long_text, std::nullopt})),
       "invalid data: Blueprint section name" + bound},
      {"section id",
       error_text(
           add_blueprint_section(*store, kRunningTrain, kRunningTrainProfile, {"Cab", long_text})),
       "invalid data: Blueprint section id" + bound},
      {"section name of 256 characters",
       error_text(add_blueprint_section(*store, kRunningTrain, kRunningTrainProfile,
                                        {wide_name, std::string("wide")})),
       ""},
      {"control name",
       error_text(add_blueprint_control(*store, kRunningTrain, kRunningTrainProfile, "wide",
                                        std::nullopt, named_control)),
       "invalid data: Blueprint control name" + bound},
      {"control id",
       error_text(add_blueprint_control(*store, kRunningTrain, kRunningTrainProfile, "wide",
                                        std::nullopt, control_id)),
       "invalid data: Blueprint control id" + bound},
      {"profile name", error_text(create_profile(*store, kRunningTrain, long_text)),
       "invalid data: GameProfile name" + bound},
      {"session name",
       error_text(create_session(*store, long_text, GameSessionKind::Custom, std::nullopt)),
       "invalid data: GameSession display_name" + bound},
  };
  // By now every call has been made; the loop only compares the collected texts.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;

  auto before = get_profile(*store, kRunningTrain, kRunningTrainProfile);
  ASSERT_TRUE(before);
  const fs::path file = dir_.path() / before->file_path;
  const std::string text_before = dir_.read(before->file_path.string());
  // Starts from the stored profile and adds a note as long as the read limit, so the rest of the
  // content is sure to push the file over it.
  GameProfile grown = before->profile;
  (*grown.mapping_blueprint)["notes"] = std::string(kSessionFileReadLimit, 'x');
  const std::string refused =
      error_text(save_profile(*store, kRunningTrain, kRunningTrainProfile, grown));
  // The exact size depends on how the whole profile is written out, so only the text before and
  // after that number is checked.
  EXPECT_TRUE(refused.starts_with("invalid data: " + file.filename().string() + " would be "))
      << refused;
  EXPECT_TRUE(refused.ends_with("bytes, more than the 4194304 that are read back")) << refused;
  EXPECT_EQ(dir_.read(before->file_path.string()), text_before);
  auto reopened = open();
  ASSERT_TRUE(reopened);
  auto listed = get_profile(*reopened, kRunningTrain, kRunningTrainProfile);
  ASSERT_TRUE(listed);
  // A reopened store still lists the old blueprint, so the oversized note reached neither the file
  // nor the listing.
  EXPECT_EQ(listed->profile.mapping_blueprint, before->profile.mapping_blueprint);
}

// Names are bounded where the user gives them, never where a file is read: a session and a
// profile stored with longer names load as they are, a stock session renamed so keeps its file,
// and edits that keep those names pass, while a new name over the bound is still refused.
TEST_F(StockStoreTest, StoredNamesOverTheBoundLoadAndOnlyNewOnesAreRefused) {
  // The first opening only writes the stock files, one of which is then renamed below.
  ASSERT_TRUE(open());
  const std::string stock_name(300, 'r');
  GameSession renamed = read_session_file(dir_ / "running-train" / "session.yaml").value();
  renamed.display_name = stock_name;
  // Written directly to the file, because update_session would refuse a new name of 300
  // characters.
  ASSERT_TRUE(write_session_yaml(dir_ / "running-train" / "session.yaml", renamed));
  const std::string renamed_text = dir_.read("running-train/session.yaml");

  const common::Uuid custom_id = uuid("c0ffee00-0000-4000-8000-000000000001");
  const common::Uuid profile_id = uuid("c0ffee00-0000-4000-8000-000000000002");
  const GameKindDefaults defaults = game_kind_defaults(GameSessionKind::Custom);
  GameSession custom;
  custom.id = custom_id;
  custom.kind = GameSessionKind::Custom;
  custom.display_name = std::string(300, 's');
  custom.capabilities = defaults.capabilities;
  custom.dashboard_provider = defaults.dashboard_provider;
  custom.output_backend = defaults.output_backend;
  // Both times are fixed and equal, so the hand-made session does not depend on the clock.
  custom.created_at = custom.modified_at = testing::at(2025, 3, 1, 7, 5, 9);
  GameProfile long_profile = testing::bare_profile();
  long_profile.id = profile_id;
  long_profile.session_id = custom_id;
  long_profile.name = std::string(300, 'p');
  // The control's id and name are over the bound too, so loading is tested for them as well as for
  // the profile name.
  long_profile.controls = {testing::plain_control(std::string(300, 'i'), std::string(300, 'c'),
                                                  GameProfileControlType::Button)};
  // This folder belongs to no stock session; opening the store has to find it from its files.
  ASSERT_TRUE(write_session_yaml(dir_ / "hand_edited" / "session.yaml", custom));
  ASSERT_TRUE(write_profile_yaml(dir_ / "hand_edited" / "profiles" / "long.yaml", long_profile));

  auto store = open();
  ASSERT_TRUE(store);
  // The same text and no backup mean that seeding accepted the renamed file and did not write it
  // again.
  EXPECT_EQ(dir_.read("running-train/session.yaml"), renamed_text);
  EXPECT_FALSE(fs::exists(dir_ / "running-train" / "session.yaml.bak"));
  auto stock = get_session(*store, kRunningTrain);
  ASSERT_TRUE(stock);
  EXPECT_EQ(stock->session.display_name, stock_name);
  EXPECT_EQ(list_profiles(*store, kRunningTrain).size(), 1u);
  EXPECT_TRUE(load_profile(*store, kRunningTrain, kRunningTrainProfile));

  auto listed = get_session(*store, custom_id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->session.display_name, custom.display_name);
  EXPECT_EQ(listed->profile_count, 1u);
  auto opened = load_profile(*store, custom_id, profile_id);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->name, long_profile.name);
  EXPECT_EQ(opened->controls, long_profile.controls);

  // Edits that give no new name leave the stored ones as they are.
  GameSessionPatch same_name;
  // The patch does carry a name over the bound, but it is the stored one. The bound applies only
  // where the name would change.
  same_name.display_name = custom.display_name;
  same_name.kind = GameSessionKind::Custom;
  EXPECT_EQ(error_text(update_session(*store, custom_id, same_name)), "");
  // Here the patch has no name at all, so the long name of the stock session must not be checked
  // again.
  GameSessionPatch no_name;
  no_name.virtual_inputs = std::vector<json>{};
  EXPECT_EQ(error_text(update_session(*store, kRunningTrain, no_name)), "");
  EXPECT_EQ(error_text(update_profile_bindings(*store, custom_id, profile_id, json{{"a", 1}})), "");
  // The whole profile is passed back with its long names unchanged, and only the short control
  // "bell" is new.
  GameProfile grown = load_profile(*store, custom_id, profile_id).value();
  grown.controls.push_back(testing::plain_control("bell", "Bell", GameProfileControlType::Button));
  EXPECT_EQ(error_text(update_profile(*store, custom_id, profile_id, grown)), "");

  const std::string long_text(257, 'n');
  const std::string bound = " must not be longer than 256 characters";
  // The export carries the stored name of 300 characters. Importing it as a new profile gives that
  // name anew, so the import is refused although the original loads.
  const std::string exported = export_profile(*store, custom_id, profile_id, {true, true}).value();
  // Both texts are read after the accepted edits and before the refused ones, so any later
  // difference would come from a refusal that still wrote something.
  const std::string session_text = dir_.read("hand_edited/session.yaml");
  const std::string profile_text = dir_.read("hand_edited/profiles/long.yaml");
  GameSessionPatch renaming;
  renaming.display_name = long_text;
  // Each variant differs from the saved profile in a single place, so each error can be traced to
  // that one name or id.
  GameProfile profile_renamed = grown;
  profile_renamed.name = long_text;
  GameProfile control_renamed = grown;
  control_renamed.controls.front().name = long_text;
  GameProfile control_added = grown;
  control_added.controls.push_back(
      testing::plain_control(long_text, "Horn", GameProfileControlType::Button));
  // As in the test above, the calls happen while this table is built, and the files are compared
  // only afterwards.
  const struct {
    const char* name;
    std::string error;
    std::string expected;
  } cases[] = {
      {"session rename", error_text(update_session(*store, custom_id, renaming)),
       "invalid data: GameSession display_name" + bound},
      {"stock session rename", error_text(update_session(*store, kRunningTrain, renaming)),
       "invalid data: GameSession display_name" + bound},
      {"profile rename", error_text(update_profile(*store, custom_id, profile_id, profile_renamed)),
       "invalid data: GameProfile name" + bound},
      {"control rename", error_text(update_profile(*store, custom_id, profile_id, control_renamed)),
       "invalid data: GameProfileControl name" + bound},
      {"new control id", error_text(update_profile(*store, custom_id, profile_id, control_added)),
       "invalid data: GameProfileControl id" + bound},
      {"duplicate", error_text(clone_profile(*store, custom_id, profile_id, long_text)),
       "invalid data: GameProfile name" + bound},
      {"import as a new profile",
       error_text(import_profile(*store, custom_id, exported, {true, true, std::nullopt, false})),
       "invalid data: GameProfile name" + bound},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
  EXPECT_EQ(dir_.read("hand_edited/session.yaml"), session_text);
  EXPECT_EQ(dir_.read("hand_edited/profiles/long.yaml"), profile_text);
  // Neither the refused duplicate nor the refused import left a second profile behind.
  EXPECT_EQ(list_profiles(*store, custom_id).size(), 1u);
}

// Edits from two threads at once all land: each reads the file only once the other's save
// and reload are done.
TEST_F(StockStoreTest, OverlappingEditsKeepEachOther) {
  auto store = open();
  ASSERT_TRUE(store);
  // The ids are the prefix and a number, a0 to a5 and b0 to b5, so no edit can be refused as a
  // duplicate of another.
  auto edit = [&](std::string prefix) {
    for (int i = 0; i < 6; ++i) {
      auto r = add_blueprint_section(*store, kRunningTrain, kRunningTrainProfile,
                                     {prefix, prefix + std::to_string(i)});
      EXPECT_TRUE(r) << error_text(r);
    }
  };
  std::thread a(edit, "a");
  std::thread b(edit, "b");
  // Both threads use the store through a reference, so they must end before the result is read and
  // before the store goes away.
  a.join();
  b.join();
  auto file = load_profile(*store, kRunningTrain, kRunningTrainProfile);
  ASSERT_TRUE(file);
  // The profile starts with 1 tab and each thread adds 6. An edit that overwrote the other
  // thread's save would leave fewer than 13.
  EXPECT_EQ((*file->mapping_blueprint)["tabs"].size(), 1u + 12u);
}

TEST_F(StockStoreTest, Resets) {
  auto store = open();
  ASSERT_TRUE(store);
  // A profile reset drops the bindings and keeps created_at.
  GameProfile edited = load_profile(*store, kTsw, kTswEn).value();
  edited.bindings = json{{"lever", "power"}};
  ASSERT_TRUE(save_profile(*store, kTsw, kTswEn, edited));
  // Read before the reset, as this is the value that the reset has to keep.
  const auto created = get_profile(*store, kTsw, kTswEn)->profile.created_at;
  ASSERT_TRUE(reset_stock_profile(*store, kTsw, kTswEn));
  auto reset = get_profile(*store, kTsw, kTswEn);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->profile.bindings, json::object());
  EXPECT_EQ(reset->profile.created_at, created);

  // A session reset drops input rules, keeps the preferred profile and the profiles' bindings.
  ASSERT_TRUE(save_profile(*store, kTsw, kTswEn, edited));
  GameSession session = get_session(*store, kTsw)->session;
  session.preferred_profile_id = kTswEn;
  // A rule that differs from the stock one, so the reset has something visible to undo.
  session.window_match = WindowMatchRule{std::string("Other"), std::nullopt};
  ASSERT_TRUE(write_session_yaml(dir_ / "tsw6" / "session.yaml", session));
  // The session file was written past the store, which learns of the preferred profile and the
  // changed rule only by loading again.
  ASSERT_TRUE(load_library(*store));
  ASSERT_TRUE(reset_stock_session(*store, kTsw));
  const GameSession after = get_session(*store, kTsw)->session;
  EXPECT_EQ(after.preferred_profile_id, kTswEn);
  EXPECT_EQ(after.window_match->title_contains, "Train Sim World");
  EXPECT_EQ(get_profile(*store, kTsw, kTswEn)->profile.bindings, edited.bindings);

  // Unknown stock ids and missing items.
  GameProfile renamed = load_profile(*store, kTsw, kTswEn).value();
  // No stock profile has this id. The file still loads with it, and only the reset, which needs
  // the record, fails.
  renamed.stock_id = "tsw-fr";
  ASSERT_TRUE(write_profile_yaml(dir_ / "tsw6" / "profiles" / "tsw-en.yaml", renamed));
  ASSERT_TRUE(load_library(*store));
  EXPECT_EQ(error_text(reset_stock_profile(*store, kTsw, kTswEn)),
            "invalid data: unknown stock profile 'tsw-fr'");
  // Swapped ids again: a profile id given as the session, then a session id given as the profile,
  // each with its own message.
  EXPECT_EQ(error_text(reset_stock_session(*store, kTswEn)),
            "game session not found: " + kTswEn.to_string());
  EXPECT_EQ(error_text(reset_stock_profile(*store, kTsw, kTsw)),
            "game profile not found: " + kTsw.to_string());
}

}  // namespace
}  // namespace game_sessions
