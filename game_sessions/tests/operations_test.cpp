/*
 * Runs the operations on sessions and profiles against a real folder tree, and checks the answer
 * together with the files on disk and what the store lists. The fixture writes a stock session
 * with one stock profile and loads the store from them; the tests then create, change and delete
 * through the operations and read the results back. A rule that returns throughout is that a
 * refused or failed operation leaves the disk as it was. Id sources and a clock are passed in
 * where a test has to force a name clash or predict a stamp. The last test lets two writers
 * overlap under the store's write lock.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/clock.hpp"
#include "game_sessions/blueprint_operations.hpp"
#include "game_sessions/exchange.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/tests/store_root_fixture.hpp"
#include "game_sessions/validation.hpp"

namespace game_sessions {
namespace {

using testing::plain_control;
using testing::session_names;
using testing::StoreTest;
using testing::uuid;

namespace fs = std::filesystem;

class OperationsTest : public StoreTest {
 protected:
  // The session and its profile have to be on disk before loaded() runs, since the store gets its
  // content from there.
  void SetUp() override {
    GameSession s = session("00000000-0000-4000-8000-000000000001", "Run 8", "run8");
    put("run8", s);
    GameProfile p = profile(s, "10000000-0000-4000-8000-000000000001", "Run 8 - EN", "run8");
    GameProfileControl horn = plain_control("horn", "Horn", GameProfileControlType::Button);
    // Saving the profile with endpoint `100` goes through for this session's game, whereas a later
    // test shows `BELL` being refused.
    horn.endpoint = "100";
    p.controls = {horn};
    p.bindings = nlohmann::json{{"a", 1}};
    p.mapping_blueprint = nlohmann::json{{"stockId", "run8"}};
    put("run8", "run8.yaml", p);
    stock_session = s;
    stock_profile = p;
    store = loaded();
  }
  // Sorted by the set, so two listings of a folder compare equal whatever order the directory
  // gives its entries in.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  // Counts the direct entries of a folder, files and folders alike. A missing folder makes the
  // iterator throw, so it cannot pass for an empty one.
  std::size_t entries(const fs::path& folder) const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // The records as SetUp wrote them. They do not follow changes made through the store, so tests
  // can compare against the starting state.
  GameSession stock_session;
  GameProfile stock_profile;
  std::shared_ptr<GameSessionStore> store;
};

TEST_F(OperationsTest, CreateSessionNamesItsFolderAndTakesTheKindsDefaults) {
  // The blanks around the name are trimmed for the display name and for the folder. The folder is
  // the name in lower case with underscores, followed by the first eight digits of the id.
  auto created = create_session(*store, "  Train Sim World 6 ", GameSessionKind::Run8, {});
  ASSERT_TRUE(created) << created.error().to_string();
  const GameSession& s = created->session;
  EXPECT_EQ(s.display_name, "Train Sim World 6");
  EXPECT_EQ(s.id.version(), 4);
  EXPECT_EQ(s.created_at, s.modified_at);
  EXPECT_FALSE(s.stock_id);
  EXPECT_TRUE(created->can_delete);
  EXPECT_EQ(s.capabilities, (GameCapabilities{true, false, EndpointCatalogKind::Run8Udp,
                                              DashboardProvider::Run8Monitor}));
  EXPECT_EQ(s.dashboard_provider, DashboardProvider::Run8Monitor);
  EXPECT_EQ(s.output_backend, OutputBackend::Run8Udp);
  const std::string folder = "train_sim_world_6_" + s.id.to_string().substr(0, 8);
  EXPECT_EQ(created->file_path, fs::path(folder) / "session.yaml");
  // Zero entries also shows that the profiles folder was made, because entries() throws for a
  // missing one.
  EXPECT_EQ(entries(root() / folder / "profiles"), 0u);
  EXPECT_EQ(*read_session_file(root() / folder / "session.yaml"), s);

  // A display name may be used twice; the id digits in the folder name keep the two sessions
  // apart.
  auto twin = create_session(*store, "Train Sim World 6", GameSessionKind::Custom,
                             WindowMatchRule{"Train", {}});
  ASSERT_TRUE(twin);
  EXPECT_NE(twin->file_path, created->file_path);
  EXPECT_EQ(twin->session.window_match, (WindowMatchRule{"Train", {}}));
  // Nothing of `!!!` can go into a folder name, so `game_session` takes the place of the slug,
  // while the display name stays as it was typed.
  auto odd = create_session(*store, "!!!", GameSessionKind::Custom, {});
  EXPECT_EQ(odd->file_path.parent_path().string(),
            "game_session_" + odd->session.id.to_string().substr(0, 8));
  EXPECT_EQ(create_session(*store, " \t", GameSessionKind::Custom, {}).error().to_string(),
            "invalid data: GameSession display_name must not be empty");
  // By name alone `!!!` would stand ahead of `Run 8`. The stock session comes first, and the
  // created ones follow in order of name and not of creation.
  EXPECT_EQ(session_names(*store),
            (std::vector<std::string>{"Run 8", "!!!", "Train Sim World 6", "Train Sim World 6"}));
}

// Every name the 256-character bound takes makes a folder, file or id that can be stored: the
// slug in it is cut, the stamp that tells two items apart is kept whole.
TEST_F(OperationsTest, EveryNameTheBoundTakesIsStored) {
  const auto sid = stock_session.id;
  const auto pid = stock_profile.id;
  // Generated blueprint ids end in the clock's milliseconds, so a clock that moves only when told
  // makes that ending predictable.
  common::FakeClock clock(1'750'000'000'123);
  // The controls added further down go into the section with the id `cab`, which therefore has to
  // exist first.
  ASSERT_TRUE(add_blueprint_section(*store, sid, pid, {"Cab", std::string("cab")}, clock));
  // Exported once and used as a template: each import case swaps only the name line, so its name
  // passes through the reader as it would from a user's file.
  const std::string exported = export_profile(*store, sid, pid, {false, true}).value();
  const std::string name_line = "profile_name: " + stock_profile.name + "\n";
  ASSERT_NE(exported.find(name_line), std::string::npos) << exported;
  const auto named_export = [&](const std::string& name) {
    // Works on a copy, because replace changes the string it is called on and the next name needs
    // the template whole.
    std::string text = exported;
    return text.replace(text.find(name_line), name_line.size(), "profile_name: " + name + "\n");
  };
  using Made = common::Result<std::string, Error>;  // the folder, file or id made from a name
  // The length is compared first: for a text shorter than the end the subtraction would wrap round
  // to a huge position, and compare would throw.
  const auto ends_with = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  // The file name of a new profile and the stamp it must end with.
  const auto profile_file = [&](const common::Result<GameProfileSummary, Error>& r) {
    // A failure is handed on and not asserted, since the ASSERT macros return void and cannot be
    // used in a function with a result. The loop below reports it together with the case and the
    // length.
    if (!r) return Made(common::unexpected(r.error()));
    const std::string stamp = "_" + r->profile.id.to_string().substr(0, 8) + ".yaml";
    EXPECT_TRUE(ends_with(r->file_path.filename().string(), stamp)) << r->file_path;
    EXPECT_TRUE(load_profile(*store, sid, r->profile.id)) << r->file_path;
    return Made(r->file_path.filename().string());
  };
  // The id the last edit generated, which must end with the clock's milliseconds.
  const auto generated_id = [&](const std::string& id) {
    // The ending is checked before the clock moves on. The step of a millisecond gives the next
    // item another stamp, which is what tells two names apart once their slugs are cut to the same
    // text.
    EXPECT_TRUE(ends_with(id, "_" + std::to_string(clock.now_ms()))) << id;
    clock.advance(std::chrono::milliseconds(1));
    return Made(id);
  };

  using Store = std::function<Made(const std::string& name)>;
  // Each row is one way in which a given name becomes a stored one. The stamp of a session folder,
  // an underscore and eight digits, takes 9 of the 255 bytes: a slug of 246 still fits whole, one
  // of 247 has to be cut. A profile file also ends in `.yaml`, 14 bytes with the stamp, which
  // leaves 241, so 242 has to be cut. The longest length, 256, is the bound on the name itself.
  const struct {
    const char* what;
    std::vector<std::size_t> lengths;  // of ASCII names at and around where the cut starts
    std::size_t most;                  // bytes of a file name, characters of an id
    Store store;
  } cases[] = {
      {"session",
       {246, 247, 256},
       255,
       [&](const std::string& name) {
         // No id source is passed, so the stamp is not known ahead and is taken from the id in the
         // answer.
         auto r = create_session(*store, name, GameSessionKind::Custom, {});
         if (!r) return Made(common::unexpected(r.error()));
         const std::string folder = r->file_path.parent_path().string();
         EXPECT_TRUE(ends_with(folder, "_" + r->session.id.to_string().substr(0, 8))) << folder;
         EXPECT_TRUE(fs::is_directory(root() / folder / "profiles")) << folder;
         EXPECT_EQ(r->session.display_name, name);
         return Made(folder);
       }},
      {"new profile",
       {228, 229, 241, 242, 256},
       255,
       [&](const std::string& name) { return profile_file(create_profile(*store, sid, name)); }},
      {"duplicated profile",
       {228, 229, 241, 242, 256},
       255,
       [&](const std::string& name) {
         return profile_file(clone_profile(*store, sid, pid, name));
       }},
      {"imported profile",
       {228, 229, 241, 242, 256},
       255,
       [&](const std::string& name) {
         return profile_file(
             import_profile(*store, sid, named_export(name), {false, true, std::nullopt, false}));
       }},
      {"blueprint control",
       {234, 235, 256},
       kMaxNameCharacters,
       [&](const std::string& name) {
         BlueprintControlDraft draft;
         draft.name = name;
         draft.key = KeyChord{{}, KeyCode::KeyH};
         auto r = add_blueprint_control(*store, sid, pid, "cab", std::nullopt, draft, clock);
         if (!r) return Made(common::unexpected(r.error()));
         // A new control is appended, so the last one is the one this call made.
         return generated_id(r->profile.controls.back().id);
       }},
      {"blueprint section",
       {234, 235, 256},
       kMaxNameCharacters,
       [&](const std::string& name) {
         auto r = add_blueprint_section(*store, sid, pid, {name, std::nullopt}, clock);
         if (!r) return Made(common::unexpected(r.error()));
         // The blueprint keeps its sections in the array `tabs`, with the new one at its end.
         return generated_id(r->profile.mapping_blueprint->at("tabs").back().at("id"));
       }},
  };

  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Longer than any of the stored names can keep of a slug, at most 246 characters for a session.
  // The two names built on it differ only in what is cut away, yet both have to be stored, each
  // under its own stamp.
  const std::string shared(250, 'p');
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const std::size_t length : c.lengths) names.emplace_back(length, 'a');
    // 256 characters each, in 384 and 640 bytes; each second character is kept by the slug.
    names.push_back(repeated("\u00f6b", 128));
    names.push_back(repeated("\U0001F682b", 128));
    names.push_back(shared + "-first");
    names.push_back(shared + "-other");
    std::set<std::string> stored;
    for (const auto& name : names) {
      const Made made = c.store(name);
      // Goes on after a failure, so that one refused name does not hide the results of the others.
      if (!made) {
        ADD_FAILURE() << c.what << " of " << name.size() << " bytes: " << made.error().to_string();
        continue;
      }
      EXPECT_LE(made->size(), c.most) << c.what << " of " << name.size() << " bytes: " << *made;
      // Two underscores in a row would appear if the slug were cut just behind a separator and the
      // stamp's own underscore were then added.
      EXPECT_EQ(made->find("__"), std::string::npos) << c.what << ": " << *made;
      stored.insert(*made);
    }
    // The set holds equal names once, so a smaller count means that two items ended up under the
    // same name or that one was not stored.
    EXPECT_EQ(stored.size(), names.size()) << c.what;
  }
}

TEST(GameKindDefaultsTest, EachKindsTable) {
  using D = DashboardProvider;
  using E = EndpointCatalogKind;
  using K = GameSessionKind;
  using O = OutputBackend;
  // The columns are the kind, window detection, endpoint catalog, dashboard and output backend.
  // Keyboard output has no column because it is expected to be true for every row. The loop does
  // not notice a kind without a row, so a new kind needs one added here.
  const std::vector<std::tuple<K, bool, E, D, O>> table = {
      {K::Tsw6, true, E::TswCatalog, D::TswDmi, O::PostMessage},
      {K::RunningTrain, false, E::None, D::ControlMonitor, O::PostMessage},
      {K::SimRail, true, E::None, D::ControlMonitor, O::PostMessage},
      {K::DerailValley, true, E::None, D::ControlMonitor, O::PostMessage},
      {K::TrainSimulatorClassic, true, E::TscRailDriver, D::TscControlMonitor, O::RailDriverDll},
      {K::Run8, false, E::Run8Udp, D::Run8Monitor, O::Run8Udp},
      {K::OpenRails, true, E::OpenRailsHttp, D::OpenRailsDmi, O::OpenRailsHttp},
      {K::Custom, false, E::None, D::ControlMonitor, O::PostMessage},
  };
  for (const auto& [kind, window, catalog, dashboard, output] : table) {
    const auto d = game_kind_defaults(kind);
    // The dashboard is held twice, in the capabilities and beside them, and the two have to agree.
    EXPECT_EQ(d.capabilities, (GameCapabilities{true, window, catalog, dashboard}))
        << name_of(kind);
    EXPECT_EQ(d.dashboard_provider, dashboard) << name_of(kind);
    EXPECT_EQ(d.output_backend, output) << name_of(kind);
  }
}

TEST_F(OperationsTest, UpdateSessionAppliesThePatchUnderTheKindRule) {
  const auto id = stock_session.id;
  // Fields left unset in a patch mean no change, except that a new kind given alone brings its own
  // endpoint catalog, dashboard and output backend with it.
  GameSessionPatch kind_only;
  kind_only.kind = GameSessionKind::OpenRails;
  auto updated = update_session(*store, id, kind_only);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->session.capabilities.endpoint_catalog, EndpointCatalogKind::OpenRailsHttp);
  EXPECT_EQ(updated->session.dashboard_provider, DashboardProvider::OpenRailsDmi);
  EXPECT_EQ(updated->session.output_backend, OutputBackend::OpenRailsHttp);
  // A stock session stays stock.
  EXPECT_EQ(updated->session.stock_id, std::optional<std::string>("run8"));
  EXPECT_EQ(updated->session.created_at, stock_session.created_at);
  EXPECT_GT(updated->session.modified_at, stock_session.modified_at);
  EXPECT_TRUE(updated->can_reset);

  // A field given beside the kind wins over the kind's default: the backend becomes SendInput and
  // not Run8Udp, while the dashboard, which is not given, follows the kind.
  GameSessionPatch kind_and_backend;
  kind_and_backend.kind = GameSessionKind::Run8;
  kind_and_backend.output_backend = OutputBackend::SendInput;
  updated = update_session(*store, id, kind_and_backend);
  EXPECT_EQ(updated->session.output_backend, OutputBackend::SendInput);
  EXPECT_EQ(updated->session.dashboard_provider, DashboardProvider::Run8Monitor);

  // Without a kind nothing falls back to defaults, so the backend is still the SendInput of the
  // previous update. The new dashboard has to reach the copy in the capabilities as well. These
  // updates build on one another, so their order matters.
  GameSessionPatch dashboard;
  dashboard.dashboard_provider = DashboardProvider::ControlMonitor;
  dashboard.display_name = "  Renamed ";
  updated = update_session(*store, id, dashboard);
  EXPECT_EQ(updated->session.capabilities.dashboard_provider, DashboardProvider::ControlMonitor);
  EXPECT_EQ(updated->session.output_backend, OutputBackend::SendInput);
  EXPECT_EQ(updated->session.display_name, "Renamed");
  EXPECT_EQ(read_session_file(root() / "run8" / "session.yaml")->display_name, "Renamed");

  GameSessionPatch preferred;
  preferred.preferred_profile_id = std::optional(stock_profile.id);
  updated = update_session(*store, id, preferred);
  EXPECT_EQ(updated->session.preferred_profile_id, std::optional(stock_profile.id));
  auto other = create_session(*store, "Other", GameSessionKind::Custom, {});
  auto theirs = create_profile(*store, other->session.id, "theirs");
  // The profile exists, but under another session, so for this one it counts as not found. The
  // comparison of the file's text shows that the refusal comes before anything is written.
  preferred.preferred_profile_id = std::optional(theirs->profile.id);
  const std::string before = dir_.read("game_sessions/run8/session.yaml");
  EXPECT_EQ(update_session(*store, id, preferred).error().to_string(),
            "game profile not found: " + theirs->profile.id.to_string());
  EXPECT_EQ(dir_.read("game_sessions/run8/session.yaml"), before);
  // An empty optional inside a set one clears the preference. Assigning std::nullopt would empty
  // the outer optional instead, which means no change.
  preferred.preferred_profile_id = std::optional<common::Uuid>();
  EXPECT_FALSE(update_session(*store, id, preferred)->session.preferred_profile_id);

  GameSessionPatch blank;
  blank.display_name = " ";
  EXPECT_EQ(update_session(*store, id, blank).error().to_string(),
            "invalid data: GameSession display_name must not be empty");
  // A profile's id names no session. The blank name in the same patch would fail too, so this also
  // shows that the session is looked up before the patch is checked.
  EXPECT_EQ(update_session(*store, stock_profile.id, blank).error().kind,
            Error::Kind::SessionNotFound);
}

TEST_F(OperationsTest, DeleteSessionRemovesOnlyItsOwnFolderAndFollowsNoLink) {
  // A stock session is refused, and its file is still there afterwards.
  EXPECT_EQ(delete_session(*store, stock_session.id).error().to_string(), "custom item required");
  EXPECT_TRUE(fs::exists(root() / "run8" / "session.yaml"));

  // Outside the root: a folder that a session links to, and one a session folder is.
  const fs::path outside = dir_ / "outside";
  dir_.write("outside/keep.txt", "keep");
  auto linking = create_session(*store, "Linking", GameSessionKind::Custom, {});
  const fs::path linking_folder = root() / linking->file_path.parent_path();
  // The link lies inside the folder that is about to be deleted. The removal must take away the
  // link itself; if it went through it, keep.txt would be lost.
  fs::create_directory_symlink(outside, linking_folder / "profiles" / "elsewhere");
  auto kept = create_session(*store, "Kept", GameSessionKind::Custom, {});
  const GameSession linked = session("00000000-0000-4000-8000-0000000000aa", "Linked");
  // Here the session's folder is itself a link under the root to a real folder outside it.
  // Deleting the session may remove the link but not the folder it leads to.
  ASSERT_TRUE(write_session_yaml(dir_ / "real" / "session.yaml", linked));
  fs::create_directory_symlink(dir_ / "real", root() / "linked");
  // The link was made without the store's operations, so the library has to be loaded again before
  // the store knows the session.
  ASSERT_TRUE(load_library(*store));
  ASSERT_TRUE(get_session(*store, linked.id));

  ASSERT_TRUE(delete_session(*store, linking->session.id));
  EXPECT_FALSE(fs::exists(linking_folder));
  EXPECT_EQ(dir_.read("outside/keep.txt"), "keep");
  ASSERT_TRUE(delete_session(*store, linked.id));
  // symlink_status looks at the link itself, whereas a plain exists would follow it to the target,
  // which is meant to stay.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked")));
  EXPECT_TRUE(fs::exists(dir_ / "real" / "session.yaml"));
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"Run 8", "Kept"}));
  EXPECT_TRUE(fs::exists(root() / kept->file_path));

  // A folder whose session.yaml no longer holds the session is not removed.
  auto moved = create_session(*store, "Moved", GameSessionKind::Custom, {});
  // The file gets another id while the store still lists the old one. The deletion has to go by
  // what the file says now, or it would remove a folder that has come to belong to a different
  // session.
  GameSession replaced = moved->session;
  replaced.id = uuid("00000000-0000-4000-8000-0000000000bb");
  ASSERT_TRUE(write_session_yaml(root() / moved->file_path, replaced));
  EXPECT_EQ(delete_session(*store, moved->session.id).error().kind, Error::Kind::SessionNotFound);
  EXPECT_TRUE(fs::exists(root() / moved->file_path));
}

TEST_F(OperationsTest, CreateAndCloneProfiles) {
  auto created = create_profile(*store, stock_session.id, " Freight ");
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->profile.name, "Freight");
  EXPECT_EQ(created->profile.bindings, nlohmann::json::object());
  EXPECT_EQ(created->file_path,
            fs::path("run8") / "profiles" /
                ("freight_" + created->profile.id.to_string().substr(0, 8) + ".yaml"));
  // Paths in summaries are relative to the store's root, while dir_ reads from one level above it,
  // hence the added folder.
  const std::string text = dir_.read(created->file_path.string().insert(0, "game_sessions/"));
  // An unset blueprint leaves no key in the file, not even one with null.
  EXPECT_EQ(text.find("mapping_blueprint"), std::string::npos) << text;
  EXPECT_EQ(get_session(*store, stock_session.id)->profile_count, 2u);

  // The copy takes over the controls, bindings and blueprint, but gets its own id and creation
  // time and loses the stock id, which makes it deletable. Its origin is kept in based_on, as the
  // name of the source and not its id.
  auto clone = clone_profile(*store, stock_session.id, stock_profile.id, "Mine");
  ASSERT_TRUE(clone) << clone.error().to_string();
  EXPECT_FALSE(clone->profile.stock_id);
  EXPECT_TRUE(clone->can_delete);
  EXPECT_EQ(clone->profile.based_on, std::optional<std::string>("Run 8 - EN"));
  EXPECT_NE(clone->profile.id, stock_profile.id);
  EXPECT_GT(clone->profile.created_at, stock_profile.created_at);
  EXPECT_EQ(clone->profile.controls, stock_profile.controls);
  EXPECT_EQ(clone->profile.bindings, stock_profile.bindings);
  EXPECT_EQ(clone->profile.mapping_blueprint, stock_profile.mapping_blueprint);

  // Counted after the create and the clone, so that the three refused calls below can be shown to
  // add no file.
  const std::size_t files = entries(root() / "run8" / "profiles");
  EXPECT_EQ(clone_profile(*store, stock_session.id, stock_profile.id, "  ").error().to_string(),
            "invalid data: GameProfile name must not be empty");
  // A session's id is passed where a profile's belongs, and the next check does the reverse; each
  // gets the failure of the item that was looked for.
  EXPECT_EQ(clone_profile(*store, stock_session.id, stock_session.id, "x").error().kind,
            Error::Kind::ProfileNotFound);
  EXPECT_EQ(create_profile(*store, stock_profile.id, "x").error().kind,
            Error::Kind::SessionNotFound);
  EXPECT_EQ(entries(root() / "run8" / "profiles"), files);
}

// The ids given in turn, the last one again and again.
std::function<common::Uuid()> ids(std::vector<std::string> texts) {
  return [texts = std::move(texts), next = std::size_t{0}]() mutable {
    return uuid(texts.at(std::min(next++, texts.size() - 1)));
  };
}

// A new folder or file whose slug and stamp repeat what stands in the store already never takes
// its place: the new item takes another id, and what stands there stays as it was.
TEST_F(OperationsTest, ANewItemWhoseNameIsTakenGetsAnotherStamp) {
  const auto text = [](const fs::path& file) { return common::read_file(file).value(); };
  const auto stamp = [](const common::Uuid& id) { return id.to_string().substr(0, 8); };

  auto first = create_session(*store, "Shared", GameSessionKind::Custom, {},
                              ids({"40000000-0000-4000-8000-000000000001"}));
  ASSERT_TRUE(first) << first.error().to_string();
  // Kept so that the later creates can be shown to have left this file alone.
  const std::string first_session = text(root() / first->file_path);
  // Whatever stands at the name: a session's folder, a file, a link to nowhere.
  dir_.write("game_sessions/shared_50000000", "a file");
  fs::create_symlink("nowhere", root() / "shared_60000000");
  // The ids are tried in turn until a name is free: 40000000 meets the first session's folder,
  // 50000000 a plain file, 60000000 the dangling link, and 70000000 is taken. A check that
  // followed links would see nothing at the third name and use it.
  auto second = create_session(
      *store, "Shared", GameSessionKind::Custom, {},
      ids({"40000000-0000-4000-8000-000000000002", "50000000-0000-4000-8000-000000000001",
           "60000000-0000-4000-8000-000000000001", "70000000-0000-4000-8000-000000000001"}));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(stamp(second->session.id), "70000000");
  EXPECT_EQ(second->file_path, fs::path("shared_70000000") / "session.yaml");
  EXPECT_EQ(text(root() / first->file_path), first_session);
  EXPECT_EQ(text(root() / "shared_50000000"), "a file");
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"Run 8", "Shared", "Shared"}));
  // A name taken at every try ends in a failure, and nothing is made or changed.
  const std::size_t in_root = entries(root());
  // The source repeats its one id, so each further try meets the same folder. What ends this call
  // is that the number of tries is limited, and the error is the one from the taken name.
  auto stuck = create_session(*store, "Shared", GameSessionKind::Custom, {},
                              ids({"40000000-0000-4000-8000-000000000003"}));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().to_string(),
            "io error at " + (root() / "shared_40000000" / "profiles").string() + ": File exists");
  EXPECT_EQ(entries(root()), in_root);
  EXPECT_EQ(text(root() / first->file_path), first_session);

  GameProfile mine = profile(stock_session, "40000000-0000-4000-8000-000000000001", "Mine");
  mine.bindings = nlohmann::json::object();
  const auto session = *get_session(*store, stock_session.id);
  ASSERT_TRUE(store_new_profile(*store, session, mine));
  const fs::path mine_file = root() / "run8" / "profiles" / "mine_40000000.yaml";
  const std::string mine_text = text(mine_file);
  GameProfile twin = mine;
  // Another id with the same first eight digits, so that name and stamp give `mine_40000000.yaml`
  // again. No id source is passed here, so the test can ask only that the new stamp differs, not
  // what it is.
  twin.id = uuid("40000000-0000-4000-8000-000000000002");
  twin.bindings = nlohmann::json{{"twin", 1}};
  auto stored = store_new_profile(*store, session, twin);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_NE(stamp(stored->profile.id), "40000000") << "another id, and with it another stamp";
  EXPECT_EQ(stored->file_path.filename(), "mine_" + stamp(stored->profile.id) + ".yaml");
  EXPECT_EQ(stored->profile.bindings, twin.bindings);
  EXPECT_EQ(text(mine_file), mine_text);
  // The stock profile, the first new one and its twin.
  EXPECT_EQ(entries(root() / "run8" / "profiles"), 3u);
}

// The reload after the session file is written fails here because the listing cannot be
// replaced, as on a file system out of inodes: a create that answers failure leaves no folder,
// so the next start, which loads the sessions whatever becomes of the listing, does not find it.
TEST_F(OperationsTest, ACreateWhoseReloadFailsLeavesNothing) {
  const fs::path listing = root() / "library.json";
  const std::string listed = common::read_file(listing).value();
  // Read-only by its mode, which stops root as well.
  fs::permissions(listing, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Counted after the file modes are set and before the create, so that anything left in the root
  // shows up as a difference.
  const std::size_t in_root = entries(root());
  const common::Uuid id = uuid("40000000-0000-4000-8000-000000000001");

  // The fixed id makes the folder name known, `lost_40000000`, so the test can look for exactly
  // that.
  auto failed = create_session(*store, "Lost", GameSessionKind::Custom, {},
                               ids({"40000000-0000-4000-8000-000000000001"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "io error at " + listing.string() + ": file is read-only");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "lost_40000000")));
  EXPECT_EQ(entries(root()), in_root);
  EXPECT_EQ(common::read_file(listing).value(), listed);
  EXPECT_FALSE(get_session(*store, id));

  // A second store on the same root plays the next start and would pick up a folder left behind.
  // The listing is still read-only, so the store also has to open without replacing it.
  auto next_start = open_store(root());
  ASSERT_TRUE(next_start) << next_start.error().to_string();
  EXPECT_FALSE(get_session(**next_start, id));
}

// As for a session: a new profile whose reload fails answers failure and is gone from the disk,
// so the next start does not list it either.
TEST_F(OperationsTest, ANewProfileWhoseReloadFailsLeavesNothing) {
  const auto sid = stock_session.id;
  const auto pid = stock_profile.id;
  // Exported before the listing is made read-only, so that the import case can fail only in its
  // own write.
  const std::string exported = export_profile(*store, sid, pid, {true, true}).value();
  const fs::path listing = root() / "library.json";
  const fs::path profiles = root() / "run8" / "profiles";
  const auto file_names = [&] { return names_in(profiles); };
  // Takes the store as an argument because it is asked about the running one and about one loaded
  // afresh from disk.
  const auto listed_ids = [&](const GameSessionStore& s) {
    std::set<std::string> out;
    for (const auto& p : list_profiles(s, sid)) out.insert(p.profile.id.to_string());
    return out;
  };
  // A file at the first name a new profile would take is not the operation's own and stays.
  dir_.write("game_sessions/run8/profiles/taken_40000000.yaml", "a file");
  // Its own file name, `taken_40000000.yaml`, is held by the plain file above, so storing it has
  // to move on to another id. The clean-up must then remove the file under that second name and
  // not the one under the first.
  GameProfile taken = profile(stock_session, "40000000-0000-4000-8000-000000000001", "Taken");
  taken.bindings = nlohmann::json::object();
  // Listed after the plain file was put there, so that file is among those that must survive each
  // case.
  const std::set<std::string> files_before = file_names();
  const std::set<std::string> ids_before = listed_ids(*store);

  using Made = common::Result<GameProfileSummary, Error>;
  // Each row is another way to a new profile. They run in turn on the same store, and each has to
  // leave the files and the list as it found them, or the next one would fail too.
  const struct {
    const char* what;
    std::function<Made()> make;
  } cases[] = {
      {"create", [&] { return create_profile(*store, sid, "Lost"); }},
      {"clone", [&] { return clone_profile(*store, sid, pid, "Lost copy"); }},
      {"import",
       [&] {
         return import_profile(*store, sid, exported, {true, true, std::nullopt, false});
       }},
      {"store over a taken name",
       [&] { return store_new_profile(*store, *get_session(*store, sid), taken); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read-only by its mode, which stops root as well.
    fs::permissions(listing,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Made failed = c.make();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "io error at " + listing.string() + ": file is read-only");
    EXPECT_EQ(file_names(), files_before);
    EXPECT_EQ(listed_ids(*store), ids_before);

    // Adds the write permission and keeps the read ones, which a plain call would replace. The
    // listing is writable again before a store is loaded from the disk, and the next case takes
    // the permission away once more.
    fs::permissions(listing, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(listed_ids(*loaded()), ids_before);
  }
}

// The reload answers, but the session's own file went bad beside the write: the library then
// lists no new profile, and the file the write made must not load at the next start once the
// session's file is mended.
TEST_F(OperationsTest, ANewProfileTheReloadDoesNotListLeavesNothing) {
  const auto sid = stock_session.id;
  // Copied before the session's file is spoiled, since store_new_profile is handed the session and
  // the store may no longer list it afterwards.
  const GameSessionSummary summary = *get_session(*store, sid);
  const fs::path profiles = root() / "run8" / "profiles";
  const fs::path session_file = root() / "run8" / "session.yaml";
  const auto file_names = [&] { return names_in(profiles); };
  const std::set<std::string> files_before = file_names();
  std::string session_text;
  {
    // Read as binary so that writing the text back later restores the same bytes.
    std::ifstream in(session_file, std::ios::binary);
    session_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The bracket is never closed, so the file cannot be read as YAML, and the session drops out at
  // the next load.
  dir_.write("game_sessions/run8/session.yaml", "display_name: [unclosed");

  GameProfile lost = profile(stock_session, "40000000-0000-4000-8000-000000000002", "Lost");
  lost.bindings = nlohmann::json::object();
  auto made = store_new_profile(*store, summary, lost);
  ASSERT_FALSE(made);
  // Not the io error of the two tests above: here the reload itself goes through, and the failure
  // is that the new profile is not in its result.
  EXPECT_EQ(made.error().kind, Error::Kind::ProfileNotFound);
  EXPECT_EQ(file_names(), files_before);

  dir_.write("game_sessions/run8/session.yaml", session_text);
  // With the session's file back in order the profiles beside it load again, so a file left by the
  // failed call would now appear as a second id.
  auto mended = loaded();
  std::set<std::string> ids;
  for (const auto& p : list_profiles(*mended, sid)) ids.insert(p.profile.id.to_string());
  EXPECT_EQ(ids, std::set<std::string>{stock_profile.id.to_string()});
}

TEST_F(OperationsTest, UpdateDeleteAndBindingsOfProfiles) {
  const auto sid = stock_session.id;
  auto mine = create_profile(*store, sid, "Mine");
  GameProfile edit = mine->profile;
  // An update keeps the trailing blank, where create_profile trimmed the name. The file also keeps
  // its path, although its name was made from the old profile name.
  edit.name = "Renamed ";
  auto updated = update_profile(*store, sid, edit.id, edit);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->profile.name, "Renamed ");
  EXPECT_EQ(updated->file_path, mine->file_path);

  // Endpoints are checked against the session's game when a profile is saved, and the message
  // names the one that was refused.
  edit.controls = {plain_control("bell", "Bell", GameProfileControlType::Button)};
  edit.controls[0].endpoint = "BELL";
  EXPECT_EQ(update_profile(*store, sid, edit.id, edit).error().to_string(),
            "invalid data: endpoint 'BELL' is not supported by this Game");

  // Replaces the bindings alone, here an object by an empty array, and leaves the controls as they
  // were.
  auto bound = update_profile_bindings(*store, sid, stock_profile.id, nlohmann::json::array());
  ASSERT_TRUE(bound) << bound.error().to_string();
  EXPECT_EQ(*list_profile_bindings(*store, sid, stock_profile.id), nlohmann::json::array());
  EXPECT_EQ(bound->profile.controls, stock_profile.controls);
  EXPECT_EQ(list_profile_bindings(*store, sid, sid).error().kind, Error::Kind::ProfileNotFound);

  EXPECT_EQ(delete_profile(*store, sid, stock_profile.id).error().to_string(),
            "custom item required");
  EXPECT_TRUE(fs::exists(root() / "run8" / "profiles" / "run8.yaml"));
  ASSERT_TRUE(delete_profile(*store, sid, mine->profile.id));
  EXPECT_FALSE(fs::exists(root() / mine->file_path));
  EXPECT_FALSE(get_profile(*store, sid, mine->profile.id));
  // The second deletion finds no such profile in the store and answers a failure instead of
  // passing quietly.
  EXPECT_EQ(delete_profile(*store, sid, mine->profile.id).error().kind,
            Error::Kind::ProfileNotFound);
}

TEST_F(OperationsTest, OverlappingEditsOfOneProfileBothSurvive) {
  const auto sid = stock_session.id;
  const auto pid = stock_profile.id;
  constexpr int kEdits = 15;
  // One writer adds controls by reading, changing and saving the profile under the write lock,
  // as the blueprint edits do; the other replaces the bindings at the same time.
  std::thread controls([&] {
    for (int i = 0; i < kEdits; ++i) {
      // Held from the read to the save. If it were taken only for the save, bindings written in
      // between would be overwritten with the older ones in this copy.
      auto lock = store->lock_writes();
      GameProfile p = *load_profile(*store, sid, pid);
      const std::string id = "c" + std::to_string(i);
      p.controls.push_back(plain_control(id, id, GameProfileControlType::Button));
      // Called with the lock already held by this thread, so save_profile has to work inside it.
      ASSERT_TRUE(save_profile(*store, sid, pid, std::move(p)));
    }
  });
  std::thread bindings([&] {
    for (int i = 0; i < kEdits; ++i) {
      // Called without taking the lock here: the operation has to keep its own read and write
      // together against the other thread.
      ASSERT_TRUE(update_profile_bindings(*store, sid, pid, nlohmann::json{{"n", i}}));
    }
  });
  // Both writers have to be finished before the stored profile is read, as the counts below are
  // those of the final state.
  controls.join();
  bindings.join();
  const GameProfile stored = *load_profile(*store, sid, pid);
  // The horn and 15 added controls make 16, and the last bindings written are `{"n": 14}`. A save
  // based on an old copy would show up as a missing control or a smaller n.
  EXPECT_EQ(stored.controls.size(), static_cast<std::size_t>(kEdits) + 1);
  EXPECT_EQ(stored.bindings, (nlohmann::json{{"n", kEdits - 1}}));
  EXPECT_EQ(get_profile(*store, sid, pid)->profile.controls.size(), stored.controls.size());
}

}  // namespace
}  // namespace game_sessions
