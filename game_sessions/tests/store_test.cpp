/*
 * Runs the session store against real files: most cases write a small tree below the fixture's
 * root, load it, and compare what the store lists, saves, refuses or logs with exact values. The
 * files on disk are the input, so the order is put, then load, then query or save. Saves are
 * checked both through the store and by reading the YAML again, which shows that a refused save
 * left the file alone. The stock rank table needs no files and calls the rank functions directly.
 */
#include "game_sessions/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "game_sessions/tests/store_root_fixture.hpp"
#include "testing/log_capture.hpp"

namespace game_sessions {
namespace {

using testing::plain_control;
using testing::session_names;
using testing::StoreTest;
using testing::uuid;

TEST_F(StoreTest, EmptyRootListsNothingAndWritesTheListing) {
  // No put() creates the root in this test, and without it the load fails when it writes the
  // listing.
  std::filesystem::create_directories(root());
  // A plain file directly below the root is no session folder and must not show up in the listing.
  dir_.write("game_sessions/stray.txt", "x");
  auto store = loaded();
  EXPECT_TRUE(list_sessions(*store).empty());
  // The whole text is compared, so indentation, key order and the missing newline at the end are
  // all fixed here.
  EXPECT_EQ(dir_.read("game_sessions/library.json"),
            "{\n  \"schema_version\": 1,\n  \"sessions\": [],\n  \"profiles\": []\n}");
}

TEST_F(StoreTest, SessionsAndProfilesFollowStockRankThenName) {
  put("c", session("00000000-0000-4000-8000-000000000003", "zeta"));
  put("b", session("00000000-0000-4000-8000-000000000002", "Alpha"));
  put("r", session("00000000-0000-4000-8000-000000000004", "Run 8", "run8"));
  put("o", session("00000000-0000-4000-8000-000000000005", "Other stock", "elsewhere"));
  const GameSession t =
      session("00000000-0000-4000-8000-000000000001", "Train Sim World 6", "tsw6");
  put("t", t);
  put("t", "x.yaml", profile(t, "10000000-0000-4000-8000-000000000001", "custom"));
  put("t", "y.yaml",
      profile(t, "10000000-0000-4000-8000-000000000002", "SimRail - DE", "simrail-de"));
  put("t", "z.yaml", profile(t, "10000000-0000-4000-8000-000000000003", "TSW - DE", "tsw-de"));
  put("t", "w.yaml", profile(t, "10000000-0000-4000-8000-000000000004", "TSW - EN", "tsw-en"));
  auto store = loaded();
  // The rank decides first: tsw6 has 0, run8 has 5, a stock id outside the table has 7 and no
  // stock id has 8. Alpha and zeta share 8, so their names settle the order.
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"Train Sim World 6", "Run 8",
                                                             "Other stock", "Alpha", "zeta"}));
  std::vector<std::string> profiles;
  // The lambda returns the profiles by value, so the loop does not walk the library's own vector.
  for (const auto& p :
       store->read_library([](const GameSessionLibrary& l) { return l.profiles; })) {
    profiles.push_back(p.profile.name);
  }
  // By profile rank: tsw-en 0, tsw-de 1, simrail-de 8 because it is not in the table, and 9 for
  // the profile without a stock id.
  EXPECT_EQ(profiles, (std::vector<std::string>{"TSW - EN", "TSW - DE", "SimRail - DE", "custom"}));
}

TEST_F(StoreTest, SaveProfileStampsValidatesAndReloads) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "Run 8", "run8");
  put("run8", s);
  const GameProfile p = profile(s, "10000000-0000-4000-8000-000000000001", "Stock", "run8");
  put("run8", "run8.yaml", p);
  auto store = loaded();

  GameProfile edit = *load_profile(*store, s.id, p.id);
  // The caller drops the stock id, yet the save must put the stored one back: an edit cannot turn
  // a stock profile into a custom one.
  edit.stock_id.reset();
  edit.controls.push_back(plain_control("horn", "Horn", GameProfileControlType::Button));
  edit.controls.back().endpoint = "100";
  auto saved = save_profile(*store, s.id, p.id, edit);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->profile.stock_id, std::optional<std::string>("run8"));
  EXPECT_EQ(saved->profile.created_at, p.created_at);
  EXPECT_GT(saved->profile.modified_at, p.modified_at);
  // Read from disk and not from the store, to show that the save reached the file.
  EXPECT_EQ(read_profile_file(root() / "run8" / "profiles" / "run8.yaml")->controls.size(), 1u);

  // The stored horn now holds 100, so 17 is a new value for it and has to be one the game
  // supports.
  edit.controls.back().endpoint = "17";
  auto refused = save_profile(*store, s.id, p.id, edit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "invalid data: endpoint '17' is not supported by this Game");
  // The edit still carries endpoint 17, so it has two faults. The blank name is the one reported,
  // which fixes the order of the checks.
  edit.name = " ";
  EXPECT_EQ(save_profile(*store, s.id, p.id, edit).error().to_string(),
            "invalid data: GameProfile name must not be empty");
  // Neither refused save may touch the file: it still holds the endpoint of the accepted one.
  EXPECT_EQ(read_profile_file(root() / "run8" / "profiles" / "run8.yaml")->controls[0].endpoint,
            std::optional<std::string>("100"));
}

// An endpoint the game does not support passes a save as long as the same control already holds it
// in the stored profile. Without that rule, a session whose kind changed could not save a profile
// until every old endpoint was gone.
TEST_F(StoreTest, EndpointsLeftBehindByAKindChangeCanBeClearedOneByOne) {
  const GameSession s = session("00000000-0000-4000-8000-000000000002", "Mine");
  const GameProfile p = profile(s, "10000000-0000-4000-8000-000000000002", "Cab");
  put("mine", s);
  put("mine", "cab.yaml", p);
  auto store = loaded();
  GameProfile edit = *load_profile(*store, s.id, p.id);
  edit.controls = {plain_control("horn", "Horn", GameProfileControlType::Button),
                   plain_control("bell", "Bell", GameProfileControlType::Button)};
  edit.controls[0].endpoint = "100";
  edit.controls[1].endpoint = "2";
  ASSERT_TRUE(save_profile(*store, s.id, p.id, edit));
  // The session now drives Open Rails: neither Run 8 number is one of its endpoints.
  GameSessionPatch patch;
  patch.kind = GameSessionKind::OpenRails;
  ASSERT_TRUE(update_session(*store, s.id, patch));

  struct Case {
    const char* name;
    std::optional<std::string> horn;
    std::optional<std::string> bell;
    const char* refused;  // null: saved
  };
  // The rows build on each other, since an accepted row becomes the stored profile for the next.
  // After "one cleared" the store holds no horn endpoint and bell 2. Bell may then not take 100,
  // although horn once had it, and horn may not take 17. HORN is accepted beside the old 2. Once
  // bell is cleared, its 2 counts as new and is refused.
  const Case cases[] = {
      {"a rename keeps both", "100", "2", nullptr},
      {"one cleared", std::nullopt, "2", nullptr},
      {"one taken over by another control", std::nullopt, "100",
       "invalid data: endpoint '100' is not supported by this Game"},
      {"another unsupported one", "17", "2",
       "invalid data: endpoint '17' is not supported by this Game"},
      {"a supported one beside the stale one", "HORN", "2", nullptr},
      {"the last cleared", "HORN", std::nullopt, nullptr},
      {"a cleared one cannot come back", "HORN", "2",
       "invalid data: endpoint '2' is not supported by this Game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded afresh for each row, so that a refused row leaves nothing behind in the next edit.
    GameProfile next = *load_profile(*store, s.id, p.id);
    next.name = c.name;
    next.controls[0].endpoint = c.horn;
    next.controls[1].endpoint = c.bell;
    auto saved = save_profile(*store, s.id, p.id, next);
    if (c.refused) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().to_string(), c.refused);
    } else {
      ASSERT_TRUE(saved) << saved.error().to_string();
      // The store must give back exactly the controls that were sent, including an unsupported
      // endpoint that was kept.
      EXPECT_EQ(load_profile(*store, s.id, p.id)->controls, next.controls);
    }
  }
}

TEST(StockRankTest, StockTablesFirstOtherStockIdsThenCustom) {
  struct Case {
    std::optional<std::string> stock_id;
    unsigned session_rank;
    unsigned profile_rank;
  };
  // Sessions and profiles have separate tables. tsw6 is listed for sessions alone, so as a profile
  // it gets 8, the rank of other stock ids; tsw-en and tsw-de are listed for profiles alone and
  // get 7 as sessions. TSW6 ranks as an other id too, because the match is exact in case. No stock
  // id comes last, with 8 and 9.
  const std::vector<Case> cases = {
      {"tsw6", 0, 8},
      {"tsw-en", 7, 0},
      {"tsw-de", 7, 1},
      {"running-train", 1, 2},
      {"simrail", 2, 3},
      {"derail-valley", 3, 4},
      {"train-simulator-classic", 4, 5},
      {"run8", 5, 6},
      {"open-rails", 6, 7},
      {"simrail-de", 7, 8},
      {"TSW6", 7, 8},
      {"", 7, 8},
      {std::nullopt, 8, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stock_session_rank(c.stock_id), c.session_rank) << c.stock_id.value_or("<none>");
    EXPECT_EQ(stock_profile_rank(c.stock_id), c.profile_rank) << c.stock_id.value_or("<none>");
  }
}

TEST_F(StoreTest, CandidateFilesAreReadInByteOrderOfTheirNames) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "S");
  put("s", s);
  // All four profiles share one name and have no stock id, so rank and name tie and the reading
  // order shows in the list.
  put("s", "a.yaml", profile(s, "10000000-0000-4000-8000-00000000000a", "same"));
  put("s", "B.YAML", profile(s, "10000000-0000-4000-8000-00000000000b", "same"));
  // Neither c.yml nor .yaml is a candidate: the ending must be yaml, in either case, after a name
  // that is not empty.
  put("s", "c.yml", profile(s, "10000000-0000-4000-8000-00000000000c", "same"));
  put("s", ".yaml", profile(s, "10000000-0000-4000-8000-00000000000d", "same"));
  auto store = loaded();
  const auto listed = list_profiles(*store, s.id);
  ASSERT_EQ(listed.size(), 2u);
  // In byte order 'B' (0x42) comes before 'a' (0x61); an order that ignores case would swap the
  // two.
  EXPECT_EQ(listed[0].file_path, std::filesystem::path("s") / "profiles" / "B.YAML");
  EXPECT_EQ(listed[1].file_path, std::filesystem::path("s") / "profiles" / "a.yaml");
  EXPECT_EQ(get_session(*store, s.id)->profile_count, 2u);
}

TEST_F(StoreTest, FilesThatDoNotLoadAreLeftOutAndLoggedWithPathAndReason) {
  GameSession s = session("00000000-0000-4000-8000-000000000001", "Custom");
  // Points at the profile that invalid.yaml holds below, which does not load because its name is
  // blank.
  s.preferred_profile_id = uuid("10000000-0000-4000-8000-000000000003");
  put("custom", s);
  const GameSession other = session("00000000-0000-4000-8000-000000000002", "Stock", "elsewhere");
  put("stock", other);
  put("custom", "good.yaml", profile(s, "10000000-0000-4000-8000-000000000001", "good"));
  // A profile that names the other session, put into this session's folder: the folder and the
  // session id in the file must agree.
  put("custom", "foreign.yaml", profile(other, "10000000-0000-4000-8000-000000000002", "x"));
  put("custom", "invalid.yaml", profile(s, "10000000-0000-4000-8000-000000000003", "  "));
  dir_.write("game_sessions/custom/profiles/torn.yaml", "id: [");
  // One byte more than the limit, the smallest size that is refused.
  dir_.write("game_sessions/custom/profiles/huge.yaml",
             std::string(kSessionFileReadLimit + 1, '#'));
  dir_.write("game_sessions/broken/session.yaml", "");
  // A folder without a session.yaml is passed over without a warning, so it does not count among
  // the five reasons below.
  dir_.write("game_sessions/no-session/notes.txt", "x");

  // Must exist before the load, which is where the warnings are written.
  testing_support::LogCapture log;
  auto store = loaded();
  // Stock comes first by rank, 7 against 8, although its name sorts after Custom.
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"Stock", "Custom"}));
  const auto custom = *get_session(*store, s.id);
  EXPECT_EQ(custom.profile_count, 1u);
  // The two flags are opposites here: a session without a stock id can be deleted but not reset,
  // and one with a stock id can be reset but not deleted.
  EXPECT_TRUE(custom.can_delete);
  EXPECT_FALSE(custom.can_reset);
  const auto stock = *get_session(*store, other.id);
  EXPECT_TRUE(stock.can_reset);
  EXPECT_FALSE(stock.can_delete);
  EXPECT_EQ(stock.profile_count, 0u);
  // The preferred profile did not load: cleared in the library, kept in the file.
  EXPECT_FALSE(custom.session.preferred_profile_id);
  EXPECT_TRUE(read_session_file(root() / "custom" / "session.yaml")->preferred_profile_id);
  // The foreign profile is not moved to the session it names, and the good one is not found
  // through a session that does not own it.
  EXPECT_FALSE(get_profile(*store, other.id, uuid("10000000-0000-4000-8000-000000000002")));
  EXPECT_FALSE(get_profile(*store, other.id, uuid("10000000-0000-4000-8000-000000000001")));

  // Keyed by path, so two warnings about one file would count once.
  std::map<std::string, std::string> reasons;
  for (const auto& r : log.records()) {
    if (r.level == logging::Level::Warn) reasons[r.field("path")] = r.field("reason");
  }
  const auto folder = root() / "custom" / "profiles";
  // One each for foreign, invalid, torn, huge and the broken session. Counted before the lookups
  // below, because operator[] adds an empty entry for a path that is missing.
  EXPECT_EQ(reasons.size(), 5u);
  EXPECT_NE(reasons[(folder / "foreign.yaml").string()].find(other.id.to_string()),
            std::string::npos);
  EXPECT_EQ(reasons[(folder / "invalid.yaml").string()],
            "invalid data: GameProfile name must not be empty");
  EXPECT_FALSE(reasons[(folder / "torn.yaml").string()].empty());
  EXPECT_NE(reasons[(folder / "huge.yaml").string()].find("larger than"), std::string::npos)
      << reasons[(folder / "huge.yaml").string()];
  EXPECT_NE(reasons[(root() / "broken" / "session.yaml").string()].find("EOF"), std::string::npos)
      << reasons[(root() / "broken" / "session.yaml").string()];
}

TEST_F(StoreTest, NamesThatAreNotUtf8AreSkippedWithALogLine) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "S");
  put("s", s);
  put("s", "good.yaml", profile(s, "10000000-0000-4000-8000-000000000001", "good"));
  // The bytes 0xff and 0xfe never occur in UTF-8, so neither this file name nor the folder name
  // below can be read as text.
  put("s", "bad\xff.yaml", profile(s, "10000000-0000-4000-8000-000000000002", "bad"));
  put("bad\xfe", session("00000000-0000-4000-8000-000000000002", "T"));
  testing_support::LogCapture log;
  auto store = loaded();
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"S"}));
  EXPECT_EQ(list_profiles(*store, s.id).size(), 1u);
  // One warning for the profile file and one for the session folder.
  EXPECT_EQ(log.count(logging::Level::Warn), 2u);
  EXPECT_TRUE(log.contains("not UTF-8"));
  // Later operations go on working.
  EXPECT_TRUE(create_profile(*store, s.id, "next"));
}

TEST_F(StoreTest, GermanProfilesShowGermanKeysWhileTheirFilesKeepTheStoredCodes) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "S");
  put("s", s);
  // Builds a profile with codes in each place that is rewritten: the modifier and the key of a
  // chord, both directions of an axis, and the free JSON of the blueprint.
  auto with_keys = [&](std::string_view id, std::string name, std::optional<std::string> stock) {
    GameProfile p = profile(s, id, std::move(name), std::move(stock));
    GameProfileControl horn = plain_control("horn", "Horn", GameProfileControlType::Button);
    horn.key = KeyChord{{KeyCode::Quote}, KeyCode::BracketLeft};
    GameProfileControl brake = plain_control("brake", "Brake", GameProfileControlType::Axis);
    brake.keys = AxisKeys{KeyChord{{}, KeyCode::BracketRight}, KeyChord{{}, KeyCode::Backslash},
                          "up", "down"};
    GameProfileControl sand = plain_control("sand", "Sand", GameProfileControlType::Button);
    sand.key = KeyChord{{}, KeyCode::Semicolon};
    p.controls = {horn, brake, sand};
    p.mapping_blueprint = nlohmann::json{{"output", {{"key", {{"code", "Quote"}}}}}};
    return p;
  };
  put("s", "1.yaml", with_keys("10000000-0000-4000-8000-000000000001", "TSW", "TSW-DE"));
  put("s", "2.yaml", with_keys("10000000-0000-4000-8000-000000000002", "Freight - DE", {}));
  put("s", "3.yaml", with_keys("10000000-0000-4000-8000-000000000003", "Mode-DE", {}));
  GameProfile by_blueprint = with_keys("10000000-0000-4000-8000-000000000004", "B", {});
  (*by_blueprint.mapping_blueprint)["stockId"] = "X-De";
  put("s", "4.yaml", by_blueprint);
  auto store = loaded();
  // A profile counts as German by its stock id (TSW-DE), its name (Freight - DE) or the stockId in
  // its blueprint (X-De), whatever the case of the ending. The name Mode-DE has no spaces around
  // the dash and does not count.
  for (const auto& [id, german] :
       std::vector<std::pair<std::string, bool>>{{"10000000-0000-4000-8000-000000000001", true},
                                                 {"10000000-0000-4000-8000-000000000002", true},
                                                 {"10000000-0000-4000-8000-000000000003", false},
                                                 {"10000000-0000-4000-8000-000000000004", true}}) {
    const GameProfile p = get_profile(*store, s.id, uuid(id))->profile;
    const auto& controls = p.controls;
    if (german) {
      // The chord's modifier is rewritten as well as its key: Quote becomes Ä and BracketLeft
      // becomes Ü.
      EXPECT_EQ(*controls[0].key, (KeyChord{{KeyCode::ADiaeresis}, KeyCode::UDiaeresis})) << id;
      EXPECT_EQ(controls[1].keys->increase.code, KeyCode::PlusSign) << id;
      EXPECT_EQ(controls[2].key->code, KeyCode::ODiaeresis) << id;
      EXPECT_EQ((*p.mapping_blueprint).at("output").at("key").at("code"), "\u00C4") << id;
    } else {
      EXPECT_EQ(*controls[0].key, (KeyChord{{KeyCode::Quote}, KeyCode::BracketLeft})) << id;
    }
    // Backslash is not among the rewritten codes, so it stays the same in all four profiles.
    EXPECT_EQ(controls[1].keys->decrease.code, KeyCode::Backslash) << id;
    // load_profile gives the codes as stored, where get_profile gives them as shown. An edit that
    // starts from load_profile thus does not write German codes back into the file.
    const GameProfile stored = *load_profile(*store, s.id, uuid(id));
    EXPECT_EQ(stored.controls[0].key->code, KeyCode::BracketLeft) << id;
  }
}

// A session whose profiles folder cannot be listed is left out alone; the others load.
TEST_F(StoreTest, ASessionWhoseProfilesFolderCannotBeListedIsSkippedAlone) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "S");
  put("s", s);
  put("s", "p.yaml", profile(s, "10000000-0000-4000-8000-000000000001", "P"));
  put("t", session("00000000-0000-4000-8000-000000000002", "T"));
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  };
  // Both stand where the folder should be: a regular file, and a link to itself, which the system
  // cannot resolve.
  const std::vector<Case> cases = {
      {"a file", [](const auto& p) { std::ofstream(p) << "a file, not a folder"; }},
      {"a loop of links", [](const auto& p) { std::filesystem::create_symlink(p, p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto profiles = root() / "t" / "profiles";
    // Clears what the case before left. remove_all deletes a link itself without following it, and
    // a path that does not exist is no error.
    std::filesystem::remove_all(profiles);
    c.damage(profiles);
    // A new capture for each case, so that a line logged for the first cannot satisfy the second.
    testing_support::LogCapture logs;
    auto store = loaded();
    EXPECT_EQ(session_names(*store), (std::vector<std::string>{"S"}));
    EXPECT_EQ(list_profiles(*store, s.id).size(), 1u);
    bool logged = false;
    for (const auto& r : logs.records()) {
      // The path in the record is the session's folder and not the profiles folder in it, since
      // the whole session is left out.
      logged |= r.message == "skipped a game session whose profiles folder cannot be listed" &&
                r.field("path") == (root() / "t").string() && !r.field("reason").empty();
    }
    EXPECT_TRUE(logged);
  }
}

// The listing is written whatever stood at its place: something that is no file is set aside.
TEST_F(StoreTest, AListingThatIsNoFileIsSetAsideAndWrittenAgain) {
  put("s", session("00000000-0000-4000-8000-000000000001", "S"));
  const auto listing = root() / "library.json";
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // The folder has another folder inside, so it cannot be removed as an empty one. Opening a fifo
  // to read can block until a writer comes, and the link leads to itself, so the load must find
  // out what stands there without simply opening it.
  const std::vector<Case> cases = {
      {"a folder", [&] { std::filesystem::create_directories(listing / "inner"); }},
      {"a fifo", [&] { ASSERT_EQ(::mkfifo(listing.c_str(), 0600), 0); }},
      {"a loop of links", [&] { std::filesystem::create_symlink(listing, listing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(listing);
    // A backup left by the case before would satisfy the last check of this one.
    std::filesystem::remove_all(root() / "library.json.bak");
    c.damage();
    auto store = loaded();
    EXPECT_EQ(session_names(*store), (std::vector<std::string>{"S"}));
    // symlink_status looks at the entry itself, so a link to a regular file would not pass for the
    // listing.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(listing)));
    // What was set aside may be the link to itself; a check that follows links would fail on it.
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(root() / "library.json.bak")));
  }
}

TEST_F(StoreTest, LookupsAndTheirErrors) {
  const GameSession s = session("00000000-0000-4000-8000-000000000001", "S");
  put("s", s);
  const GameProfile p = profile(s, "10000000-0000-4000-8000-000000000001", "P");
  put("s", "p.yaml", p);
  auto store = loaded();
  EXPECT_TRUE(get_profile(*store, s.id, p.id));
  // The profile exists, but it is looked up within the given session and not across the library.
  EXPECT_FALSE(get_profile(*store, uuid("00000000-0000-4000-8000-000000000009"), p.id));
  EXPECT_FALSE(get_session(*store, p.id));
  EXPECT_TRUE(list_profiles(*store, p.id).empty());
  // A session id given as a profile id: the error names the profile that was asked for.
  EXPECT_EQ(load_profile(*store, s.id, s.id).error().to_string(),
            "game profile not found: 00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(session_folder("", "session.yaml").error().to_string(),
            "invalid data: session file has no parent");
  EXPECT_EQ(*session_folder(root(), std::filesystem::path("s") / "session.yaml"), root() / "s");

  std::vector<GameProfileControl> controls = {
      plain_control("a", "A", GameProfileControlType::Button),
      plain_control("b", "B", GameProfileControlType::Button),
      plain_control("c", "C", GameProfileControlType::Button)};
  controls[0].endpoint = "HORN";
  controls[2].endpoint = "Horn";
  // Endpoints are compared exactly, so Horn is not HORN and c is reported. b has no endpoint and
  // is never reported, not even when nothing is supported, as in the next check.
  EXPECT_EQ(unsupported_control_ids(controls, {"HORN"}), (std::vector<std::string>{"c"}));
  EXPECT_EQ(unsupported_control_ids(controls, {}), (std::vector<std::string>{"a", "c"}));
}

TEST_F(StoreTest, ALoadWithoutARootListsNothingAndFailsWritingTheListing) {
  // The root is deliberately not created, and empty_store does not create it either.
  auto store = empty_store(root());
  auto r = load_library(*store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Io);
  // The error names the listing and not the root: a missing root is accepted while reading, and
  // the write is what fails.
  EXPECT_EQ(r.error().path, root() / "library.json");
}

// Nothing reads the listing: the load at opening swaps the library in even when the listing
// cannot be written (here: its folder is gone), while any other load fails as before.
TEST_F(StoreTest, AListingThatCannotBeWrittenFailsOnlyTheLoadsAfterOpening) {
  auto store = empty_store(root());
  // The same store and the same missing folder serve both calls, so the last argument alone makes
  // the difference.
  ASSERT_FALSE(detail::load_library(*store, {}, detail::ListingFailure::Fails));
  // Starts after the failed load, so the message below can only come from the second one.
  testing_support::LogCapture logs;
  ASSERT_TRUE(detail::load_library(*store, {}, detail::ListingFailure::Logged));
  EXPECT_TRUE(logs.contains("could not write the game session listing; the sessions are loaded"));
  EXPECT_TRUE(list_sessions(*store).empty());
}

}  // namespace
}  // namespace game_sessions
