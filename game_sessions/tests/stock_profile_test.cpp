/*
 * Checks that stock records turn into complete game profiles, and that seeding writes, refreshes
 * and repairs the files made from them. The first tests build profiles in memory through built()
 * and hold them against literal values or against another build. The seeding tests call seed()
 * several times on one temporary directory, because a freshly written file reaches its settled
 * form only on the second run. Between runs they read a profile, change it in memory and write it
 * back, so that the next seed() meets it as an edited file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "game_sessions/blueprint.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/stock.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::at;
using testing::uuid;

const common::Uuid kSession = uuid("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

// Uses one fixed time, so two builds of the same record compare equal, timestamps included. A
// failed build is recorded and an empty profile returned, which lets the rest of the test run. The
// id must name an existing record, as the lookup is dereferenced directly.
GameProfile built(std::string_view stock_id) {
  auto p = build_stock_profile(*find_stock_profile(stock_id), kSession, at(2026, 1, 2, 3, 4, 5));
  EXPECT_TRUE(p) << p.error().to_string();
  return p ? *p : GameProfile{};
}

// The reference points into p, so p must outlive it; a temporary profile works only within the
// same expression. A miss records a failure and returns a static empty control, which keeps the
// reference valid.
const GameProfileControl& control(const GameProfile& p, std::string_view id) {
  for (const auto& c : p.controls) {
    if (c.id == id) return c;
  }
  ADD_FAILURE() << "no control " << id;
  static const GameProfileControl none;
  return none;
}

KeyChord stock_chord(std::string_view text) { return parse_chord_text(text).value(); }

TEST(StockProfileTest, EachStockProfileTakesItsGamesControls) {
  // These sizes are pinned, so a control added to or taken from one of these stock records needs
  // its number changed here too.
  const std::vector<std::pair<std::string_view, std::size_t>> counts = {
      {"tsw-en", 168},       {"running-train", 24},           {"simrail", 27},
      {"derail-valley", 27}, {"train-simulator-classic", 36}, {"run8", 29},
      {"open-rails", 35}};
  for (const auto& [stock_id, count] : counts) {
    const GameProfile p = built(stock_id);
    EXPECT_EQ(p.controls.size(), count) << stock_id;
    EXPECT_EQ(p.stock_id, std::string(stock_id));
    EXPECT_EQ(p.session_id, kSession);
    // An empty object, not null: the two compare unequal in nlohmann::json.
    EXPECT_EQ(p.bindings, json::object());
  }
  const GameProfile tsw = built("tsw-en");
  EXPECT_EQ(tsw.controls.front().id, "power");
  const json& bp = *tsw.mapping_blueprint;
  EXPECT_EQ(bp.at("basedOn"), "stock:tsw-en");
  // The seeding tests expect this same uuid as the profile's own id, so profile and blueprint
  // share it.
  EXPECT_EQ(bp.at("id"), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(bp.at("kind"), "user");
  EXPECT_EQ(bp.at("readonly"), false);
  EXPECT_EQ(bp.at("schemaVersion"), 1);
  EXPECT_EQ(bp.at("stockId"), "tsw-en");
  EXPECT_EQ(bp.at("stockVersion"), "1.0.0");
  ASSERT_EQ(bp.at("tabs").size(), 2u);
  EXPECT_EQ(bp.at("tabs").at(0).at("id"), "train");
  EXPECT_EQ(bp.at("tabs").at(1).at("id"), "other");
}

TEST(StockProfileTest, ControlsFromTheCatalog) {
  const GameProfile en = built("tsw-en");
  const GameProfileControl& power = control(en, "power");
  EXPECT_EQ(power.control_type, GameProfileControlType::Axis);
  EXPECT_EQ(power.endpoint, "Throttle");
  // An axis is driven by a pair of keys, so the single key and the button behavior stay unset.
  EXPECT_FALSE(power.key);
  EXPECT_FALSE(power.behavior);
  ASSERT_TRUE(power.keys);
  EXPECT_EQ(power.keys->increase, stock_chord("A"));
  EXPECT_EQ(power.keys->decrease, stock_chord("D"));
  EXPECT_EQ(power.keys->increase_target, "power_increase");
  EXPECT_EQ(power.keys->decrease_target, "power_decrease");
  EXPECT_FLOAT_EQ(power.keys->step_size, 0.1f);
  EXPECT_FLOAT_EQ(power.keys->deadzone, 0.05f);

  const GameProfileControl& run = control(en, "run");
  EXPECT_EQ(run.control_type, GameProfileControlType::Button);
  EXPECT_FALSE(run.endpoint);
  // Two buttons with different behaviors show that the value is taken from the record and is not
  // one fixed default.
  EXPECT_EQ(run.behavior, KeyboardButtonBehavior::Hold);
  EXPECT_EQ(control(built("running-train"), "running_train_headlight").behavior,
            KeyboardButtonBehavior::Tap);
}

// The German profiles relabel lone punctuation keys; everything else stays as in English.
TEST(StockProfileTest, GermanProfilesRelabelPunctuationKeys) {
  const GameProfile en = built("tsw-en");
  const GameProfile de = built("tsw-de");
  // Both keys of this control are letters, so the whole control must compare equal across the
  // languages.
  EXPECT_EQ(control(de, "power"), control(en, "power"));
  const GameProfileControl& brake = control(de, "train_brake");
  ASSERT_TRUE(brake.keys);
  // The escapes are the letters Ä and Ö. Ä replaces the apostrophe that the English profile has
  // for the same direction.
  EXPECT_EQ(brake.keys->increase, stock_chord("\u00C4"));
  EXPECT_EQ(brake.keys->decrease, stock_chord("\u00D6"));
  EXPECT_EQ(control(en, "train_brake").keys->increase, stock_chord("'"));
  EXPECT_EQ(control(built("open-rails-de"), "open_rails_bailoff").key, stock_chord("#"));
  EXPECT_EQ(control(built("open-rails"), "open_rails_bailoff").key, stock_chord("\\"));
}

TEST(StockProfileTest, TwoBuildsDifferOnlyInTheirTimes) {
  // With no time passed, the build picks one itself and must use it for both created_at and
  // modified_at.
  auto a = build_stock_profile(*find_stock_profile("run8"), kSession);
  auto b = build_stock_profile(*find_stock_profile("run8"), kSession, at(2001, 1, 1, 0, 0, 0));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->created_at, a->modified_at);
  // Once the times are copied over, full equality leaves no room for another difference, such as
  // an id made anew in each build.
  b->created_at = a->created_at;
  b->modified_at = a->modified_at;
  EXPECT_EQ(*a, *b);
}

// Seeding builds a stock profile in two steps; together they make what build_stock_profile makes.
TEST(StockProfileTest, TheBlueprintAddedLaterMakesTheSameProfile) {
  for (const StockSessionRecord& session : stock_sessions()) {
    for (const StockProfileRecord& row : session.profiles) {
      SCOPED_TRACE(row.stock_id);
      // The time must be the one built() uses, or the final comparison would fail on the
      // timestamps alone.
      auto bare = build_stock_profile_without_blueprint(row, kSession, at(2026, 1, 2, 3, 4, 5));
      ASSERT_TRUE(bare) << bare.error().to_string();
      EXPECT_FALSE(bare->mapping_blueprint.has_value());
      ASSERT_TRUE(add_stock_blueprint(row, *bare));
      EXPECT_EQ(*bare, built(row.stock_id));
    }
  }
}

// ---- Seeding ---------------------------------------------------------------------------------

class SeedingTest : public testing_support::TempDirTest {
 protected:
  const StockSessionRecord& tsw = *find_stock_session("tsw6");
  fs::path file(std::string_view name) const { return dir_ / "tsw6" / "profiles" / name; }
  GameProfile read(std::string_view name) const { return read_profile_file(file(name)).value(); }
  // An ASSERT leaves only the function it stands in, so after a failed seeding the calling test
  // still goes on. It also needs a void return type, which is why these helpers return nothing.
  void seed() const {
    auto seeded = seed_stock_profiles(dir_.path(), tsw, kSession);
    ASSERT_TRUE(seeded) << seeded.error().to_string();
  }
  void write(std::string_view name, const GameProfile& p) const {
    ASSERT_TRUE(write_profile_yaml(file(name), p));
  }
};

// The first run writes a blueprint without endpoints, the second adds them, and the third must
// leave the file as it is, byte for byte.
TEST_F(SeedingTest, FreshFilesGainTheirEndpointsOnceThenStayUntouched) {
  seed();
  EXPECT_TRUE(fs::exists(file("tsw-de.yaml")));
  GameProfile first = read("tsw-en.yaml");
  EXPECT_EQ(first.controls.size(), 168u);
  GameProfile stock = built("tsw-en");
  // Seeding stamps the file with its own time, so the times are taken from the file before whole
  // profiles are compared.
  stock.created_at = first.created_at;
  stock.modified_at = first.modified_at;
  EXPECT_EQ(first, stock);
  EXPECT_FALSE((*find_blueprint_control(*first.mapping_blueprint, "power"))->contains("endpoint"));
  seed();
  GameProfile second = read("tsw-en.yaml");
  EXPECT_EQ((**find_blueprint_control(*second.mapping_blueprint, "power"))["endpoint"], "Throttle");
  const std::string text = dir_.read("tsw6/profiles/tsw-en.yaml");
  seed();
  EXPECT_EQ(dir_.read("tsw6/profiles/tsw-en.yaml"), text);
  EXPECT_FALSE(fs::exists(file("tsw-en.yaml.bak")));
}

TEST_F(SeedingTest, ValidUserEditsSurviveARefresh) {
  // Seeding twice settles the file first, so whatever the later run changes is due to the edits
  // below.
  seed();
  seed();
  GameProfile edited = read("tsw-en.yaml");
  // Two buttons: one gets another valid key, one loses its key and so becomes invalid.
  std::vector<GameProfileControl*> buttons;
  // The pointers lead into edited.controls and are valid only until the vector changes. Both
  // buttons are therefore edited, and their ids copied, before the erase further down.
  for (auto& c : edited.controls) {
    if (c.control_type == GameProfileControlType::Button) buttons.push_back(&c);
  }
  ASSERT_GE(buttons.size(), 2u);
  const std::string run_id = buttons[0]->id;
  buttons[0]->key = stock_chord("Ctrl+R");
  const std::string reset_id = buttons[1]->id;
  const auto stock_key = buttons[1]->key;
  buttons[1]->key.reset();
  // The first control of this profile is the axis "power", so dropping it does not touch the two
  // edited buttons.
  const GameProfileControl dropped = edited.controls.front();
  edited.controls.erase(edited.controls.begin());
  edited.bindings = json{{"lever", "power"}};
  write("tsw-en.yaml", edited);

  seed();
  const GameProfile after = read("tsw-en.yaml");
  EXPECT_EQ(after.bindings, edited.bindings);
  EXPECT_EQ(control(after, run_id).key, stock_chord("Ctrl+R"));
  EXPECT_EQ(control(after, reset_id).key, stock_key);
  EXPECT_EQ(after.controls.back(), dropped);  // appended after the existing ones
  // The erase left 167 controls, and the refresh put the dropped one back.
  EXPECT_EQ(after.controls.size(), 168u);
  EXPECT_FALSE(fs::exists(file("tsw-en.yaml.bak")));
  // The blueprint carries the user's key.
  GameProfile copy = after;
  EXPECT_EQ((**find_blueprint_control(*copy.mapping_blueprint, run_id))["output"]["key"],
            write_key_chord(stock_chord("Ctrl+R")));
}

// The user's sections and controls stay in the blueprint through a refresh, and an unchanged
// file is not rewritten at the next start.
TEST_F(SeedingTest, TheUsersBlueprintStaysWhereItWasEdited) {
  seed();
  seed();
  GameProfile edited = read("tsw-en.yaml");
  BlueprintControlDraft whistle;
  whistle.id = "second_whistle";
  whistle.name = "Second Whistle";
  whistle.key = stock_chord("Ctrl+W");
  ASSERT_TRUE(blueprint_edit::add_control(edited, "train", "horn_bell", whistle));
  ASSERT_TRUE(blueprint_edit::add_section(edited, {"My cab", std::string("my_cab")}));
  // A control that the blueprint does not list, as an import or an update can leave one.
  GameProfileControl unlisted =
      testing::plain_control("unlisted", "Unlisted", GameProfileControlType::Button);
  unlisted.key = stock_chord("Ctrl+U");
  // Pushed straight into the controls, past blueprint_edit, which is what leaves the blueprint
  // without it.
  edited.controls.push_back(unlisted);
  write("tsw-en.yaml", edited);

  seed();
  const GameProfile after = read("tsw-en.yaml");
  json blueprint = *after.mapping_blueprint;
  const json& horn_bell = blueprint["tabs"][0]["groups"][7];
  // The position 7 is fixed, so this stops the test with a clear message if the groups are ever
  // reordered.
  ASSERT_EQ(horn_bell.at("id"), "horn_bell");
  EXPECT_EQ(horn_bell.at("controls").back().at("id"), "second_whistle");
  EXPECT_EQ(horn_bell.at("controls").back().at("name"), "Second Whistle");
  EXPECT_EQ(blueprint["tabs"].back()["id"], "my_cab");
  EXPECT_EQ(blueprint["stockId"], "tsw-en");
  // An equal count shows that the refresh neither dropped the unlisted control nor added a second
  // copy of any.
  EXPECT_EQ(after.controls.size(), edited.controls.size());
  EXPECT_FALSE(fs::exists(file("tsw-en.yaml.bak")));

  const std::string text = dir_.read("tsw6/profiles/tsw-en.yaml");
  seed();
  EXPECT_EQ(dir_.read("tsw6/profiles/tsw-en.yaml"), text);
}

TEST_F(SeedingTest, AnOutdatedBlueprintIsReplacedAndResynced) {
  seed();
  GameProfile old = read("tsw-en.yaml");
  (*old.mapping_blueprint)["stockVersion"] = "0.9.0";
  (*old.mapping_blueprint)["tabs"] = json::array();
  // Set years back, so that the later greater-than check cannot tie with a time from the same
  // moment.
  old.modified_at = at(2020, 1, 1, 0, 0, 0);
  write("tsw-en.yaml", old);
  seed();
  GameProfile after = read("tsw-en.yaml");
  EXPECT_EQ((*after.mapping_blueprint)["stockVersion"], "1.0.0");
  // One run is enough here: unlike a fresh file, a replaced blueprint has its endpoints at once.
  EXPECT_EQ((**find_blueprint_control(*after.mapping_blueprint, "power"))["endpoint"], "Throttle");
  EXPECT_GT(after.modified_at, old.modified_at);
  EXPECT_EQ(after.created_at, old.created_at);
  // The expected blueprint is the stock one, synced with the controls that the file really holds.
  json stock = *built("tsw-en").mapping_blueprint;
  ASSERT_TRUE(sync_blueprint_with_controls(stock, after.controls));
  EXPECT_EQ(*after.mapping_blueprint, stock);
}

// A file that cannot be the stock profile is copied aside, never lost, before the stock
// profile replaces it.
TEST_F(SeedingTest, UnusableFilesAreKeptAsideAndReplaced) {
  seed();
  // All three variants are read before the first case runs, since each case overwrites the file.
  GameProfile foreign = read("tsw-en.yaml");
  foreign.id = uuid("0f1e2d3c-4b5a-4678-9abc-def012345678");
  GameProfile invalid = read("tsw-en.yaml");
  invalid.name = " ";
  GameProfile custom = read("tsw-en.yaml");
  custom.stock_id.reset();
  // The lambdas run later, one per round, and capture by reference. Their order matters, because
  // the position decides the expected backup name.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"torn", [&] { dir_.write("tsw6/profiles/tsw-en.yaml", "id: [11111111"); }},
      {"other id", [&] { write("tsw-en.yaml", foreign); }},
      {"invalid", [&] { write("tsw-en.yaml", invalid); }},
      {"no stock id", [&] { write("tsw-en.yaml", custom); }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    cases[i].second();
    const std::string before = dir_.read("tsw6/profiles/tsw-en.yaml");
    seed();
    // Earlier backups are not overwritten: round 0 expects ".bak", round 1 ".bak.1" and round 3
    // ".bak.3".
    const std::string aside = i == 0 ? "tsw-en.yaml.bak" : "tsw-en.yaml.bak." + std::to_string(i);
    ASSERT_TRUE(fs::exists(file(aside)));
    EXPECT_EQ(dir_.read("tsw6/profiles/" + aside), before);
    const GameProfile now = read("tsw-en.yaml");
    EXPECT_EQ(now.id, uuid("11111111-1111-4111-8111-111111111111"));
    EXPECT_EQ(now.stock_id, "tsw-en");
    EXPECT_EQ(now.name, "TSW - EN");
    // The replacement is in the state of a first seeding, without endpoints, so it equals a plain
    // build.
    EXPECT_EQ(now.mapping_blueprint, built("tsw-en").mapping_blueprint);
  }
  // The German file was never touched.
  EXPECT_FALSE(fs::exists(file("tsw-de.yaml.bak")));
}

}  // namespace
}  // namespace game_sessions
