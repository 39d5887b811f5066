#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "game_sessions/tests/store_root_fixture.hpp"

namespace game_sessions {
namespace {

using testing::plain_control;
using testing::session_names;
using testing::StoreTest;
using testing::uuid;

namespace fs = std::filesystem;

class OperationsTest : public StoreTest {
 protected:
  void SetUp() override {
    GameSession s = session("00000000-0000-4000-8000-000000000001", "Run 8", "run8");
    put("run8", s);
    GameProfile p = profile(s, "10000000-0000-4000-8000-000000000001", "Run 8 - EN", "run8");
    GameProfileControl horn = plain_control("horn", "Horn", GameProfileControlType::Button);
    horn.endpoint = "100";
    p.controls = {horn};
    p.bindings = nlohmann::json{{"a", 1}};
    p.mapping_blueprint = nlohmann::json{{"stockId", "run8"}};
    put("run8", "run8.yaml", p);
    stock_session = s;
    stock_profile = p;
    store = loaded();
  }
  std::size_t entries(const fs::path& folder) const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  GameSession stock_session;
  GameProfile stock_profile;
  std::shared_ptr<GameSessionStore> store;
};

TEST_F(OperationsTest, CreateSessionNamesItsFolderAndTakesTheKindsDefaults) {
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
  EXPECT_EQ(entries(root() / folder / "profiles"), 0u);
  EXPECT_EQ(*read_session_file(root() / folder / "session.yaml"), s);

  auto twin = create_session(*store, "Train Sim World 6", GameSessionKind::Custom,
                             WindowMatchRule{"Train", {}});
  ASSERT_TRUE(twin);
  EXPECT_NE(twin->file_path, created->file_path);
  EXPECT_EQ(twin->session.window_match, (WindowMatchRule{"Train", {}}));
  auto odd = create_session(*store, "!!!", GameSessionKind::Custom, {});
  EXPECT_EQ(odd->file_path.parent_path().string(),
            "game_session_" + odd->session.id.to_string().substr(0, 8));
  EXPECT_EQ(create_session(*store, " \t", GameSessionKind::Custom, {}).error().to_string(),
            "invalid data: GameSession display_name must not be empty");
  EXPECT_EQ(session_names(*store),
            (std::vector<std::string>{"Run 8", "!!!", "Train Sim World 6", "Train Sim World 6"}));
}

TEST(GameKindDefaultsTest, EachKindsTable) {
  using D = DashboardProvider;
  using E = EndpointCatalogKind;
  using K = GameSessionKind;
  using O = OutputBackend;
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
    EXPECT_EQ(d.capabilities, (GameCapabilities{true, window, catalog, dashboard}))
        << name_of(kind);
    EXPECT_EQ(d.dashboard_provider, dashboard) << name_of(kind);
    EXPECT_EQ(d.output_backend, output) << name_of(kind);
  }
}

TEST_F(OperationsTest, UpdateSessionAppliesThePatchUnderTheKindRule) {
  const auto id = stock_session.id;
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

  GameSessionPatch kind_and_backend;
  kind_and_backend.kind = GameSessionKind::Run8;
  kind_and_backend.output_backend = OutputBackend::SendInput;
  updated = update_session(*store, id, kind_and_backend);
  EXPECT_EQ(updated->session.output_backend, OutputBackend::SendInput);
  EXPECT_EQ(updated->session.dashboard_provider, DashboardProvider::Run8Monitor);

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
  preferred.preferred_profile_id = std::optional(theirs->profile.id);
  const std::string before = dir_.read("game_sessions/run8/session.yaml");
  EXPECT_EQ(update_session(*store, id, preferred).error().to_string(),
            "game profile not found: " + theirs->profile.id.to_string());
  EXPECT_EQ(dir_.read("game_sessions/run8/session.yaml"), before);
  preferred.preferred_profile_id = std::optional<common::Uuid>();
  EXPECT_FALSE(update_session(*store, id, preferred)->session.preferred_profile_id);

  GameSessionPatch blank;
  blank.display_name = " ";
  EXPECT_EQ(update_session(*store, id, blank).error().to_string(),
            "invalid data: GameSession display_name must not be empty");
  EXPECT_EQ(update_session(*store, stock_profile.id, blank).error().kind,
            Error::Kind::SessionNotFound);
}

TEST_F(OperationsTest, DeleteSessionRemovesOnlyItsOwnFolderAndFollowsNoLink) {
  EXPECT_EQ(delete_session(*store, stock_session.id).error().to_string(), "custom item required");
  EXPECT_TRUE(fs::exists(root() / "run8" / "session.yaml"));

  // Outside the root: a folder that a session links to, and one a session folder is.
  const fs::path outside = dir_ / "outside";
  dir_.write("outside/keep.txt", "keep");
  auto linking = create_session(*store, "Linking", GameSessionKind::Custom, {});
  const fs::path linking_folder = root() / linking->file_path.parent_path();
  fs::create_directory_symlink(outside, linking_folder / "profiles" / "elsewhere");
  auto kept = create_session(*store, "Kept", GameSessionKind::Custom, {});
  const GameSession linked = session("00000000-0000-4000-8000-0000000000aa", "Linked");
  ASSERT_TRUE(write_session_yaml(dir_ / "real" / "session.yaml", linked));
  fs::create_directory_symlink(dir_ / "real", root() / "linked");
  ASSERT_TRUE(load_library(*store));
  ASSERT_TRUE(get_session(*store, linked.id));

  ASSERT_TRUE(delete_session(*store, linking->session.id));
  EXPECT_FALSE(fs::exists(linking_folder));
  EXPECT_EQ(dir_.read("outside/keep.txt"), "keep");
  ASSERT_TRUE(delete_session(*store, linked.id));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "linked")));
  EXPECT_TRUE(fs::exists(dir_ / "real" / "session.yaml"));
  EXPECT_EQ(session_names(*store), (std::vector<std::string>{"Run 8", "Kept"}));
  EXPECT_TRUE(fs::exists(root() / kept->file_path));

  // A folder whose session.yaml no longer holds the session is not removed.
  auto moved = create_session(*store, "Moved", GameSessionKind::Custom, {});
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
  const std::string text = dir_.read(created->file_path.string().insert(0, "game_sessions/"));
  EXPECT_EQ(text.find("mapping_blueprint"), std::string::npos) << text;
  EXPECT_EQ(get_session(*store, stock_session.id)->profile_count, 2u);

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

  const std::size_t files = entries(root() / "run8" / "profiles");
  EXPECT_EQ(clone_profile(*store, stock_session.id, stock_profile.id, "  ").error().to_string(),
            "invalid data: GameProfile name must not be empty");
  EXPECT_EQ(clone_profile(*store, stock_session.id, stock_session.id, "x").error().kind,
            Error::Kind::ProfileNotFound);
  EXPECT_EQ(create_profile(*store, stock_profile.id, "x").error().kind,
            Error::Kind::SessionNotFound);
  EXPECT_EQ(entries(root() / "run8" / "profiles"), files);
}

TEST_F(OperationsTest, UpdateDeleteAndBindingsOfProfiles) {
  const auto sid = stock_session.id;
  auto mine = create_profile(*store, sid, "Mine");
  GameProfile edit = mine->profile;
  edit.name = "Renamed ";
  auto updated = update_profile(*store, sid, edit.id, edit);
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->profile.name, "Renamed ");
  EXPECT_EQ(updated->file_path, mine->file_path);

  edit.controls = {plain_control("bell", "Bell", GameProfileControlType::Button)};
  edit.controls[0].endpoint = "BELL";
  EXPECT_EQ(update_profile(*store, sid, edit.id, edit).error().to_string(),
            "invalid data: endpoint 'BELL' is not supported by this Game");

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
      auto lock = store->lock_writes();
      GameProfile p = *load_profile(*store, sid, pid);
      const std::string id = "c" + std::to_string(i);
      p.controls.push_back(plain_control(id, id, GameProfileControlType::Button));
      ASSERT_TRUE(save_profile(*store, sid, pid, std::move(p)));
    }
  });
  std::thread bindings([&] {
    for (int i = 0; i < kEdits; ++i) {
      ASSERT_TRUE(update_profile_bindings(*store, sid, pid, nlohmann::json{{"n", i}}));
    }
  });
  controls.join();
  bindings.join();
  const GameProfile stored = *load_profile(*store, sid, pid);
  EXPECT_EQ(stored.controls.size(), static_cast<std::size_t>(kEdits) + 1);
  EXPECT_EQ(stored.bindings, (nlohmann::json{{"n", kEdits - 1}}));
  EXPECT_EQ(get_profile(*store, sid, pid)->profile.controls.size(), stored.controls.size());
}

}  // namespace
}  // namespace game_sessions
