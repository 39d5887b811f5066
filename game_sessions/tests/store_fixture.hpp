// A sessions root written file by file and loaded into a store: a stock Run 8 session with its
// stock profile and a custom one, a Train Sim World 6 session with one profile, and a custom
// session without profiles or endpoint catalog.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/atomic_file.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/store.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions::testing {

// Leaves stock_id unset, so the result is a custom session until the caller sets one. The
// capabilities are filled by position and depend on the order of the struct's fields.
inline GameSession session_of(std::string_view id, GameSessionKind kind, std::string name,
                              EndpointCatalogKind catalog) {
  GameSession s;
  s.id = uuid(id);
  s.kind = kind;
  s.display_name = std::move(name);
  s.capabilities = {true, false, catalog, DashboardProvider::ControlMonitor};
  s.created_at = s.modified_at = at(2025, 3, 1, 7, 5, 9);
  return s;
}

// Copies the session's id into the profile, so the session needs its final id before this is
// called.
inline GameProfile profile_of(std::string_view id, const GameSession& session, std::string name) {
  GameProfile p = bare_profile();
  p.id = uuid(id);
  p.session_id = session.id;
  p.name = std::move(name);
  return p;
}

// Gives 0 for an unknown session as well as for one without profiles; a test that must tell them
// apart has to call get_session itself.
inline std::uint64_t profile_count_of(const GameSessionStore& store, const common::Uuid& id) {
  auto s = get_session(store, id);
  return s ? s->profile_count : 0;
}

// SetUp writes the sessions as files first and only then loads them, so each test starts from a
// store that got its content from disk. The ids of the written items are kept in members for the
// tests to use.
class StoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameSession run8 = session_of("5d3c2a6e-8f41-4b7a-9c0d-1e2f3a4b5c6d", GameSessionKind::Run8,
                                  "Run 8", EndpointCatalogKind::Run8Udp);
    run8.stock_id = "run8";
    GameProfile stock = profile_of("0f1e2d3c-4b5a-4678-9abc-def012345678", run8, "Run 8 - EN");
    stock.stock_id = "run8";
    auto horn = plain_control("horn", "Horn", GameProfileControlType::Button);
    horn.endpoint = "1";
    horn.key = KeyChord{{}, KeyCode::Space};
    auto throttle = plain_control("throttle", "Throttle", GameProfileControlType::Axis);
    throttle.endpoint = "2";
    throttle.keys =
        AxisKeys{KeyChord{{}, KeyCode::KeyA}, KeyChord{{}, KeyCode::KeyD}, "", "", 0.1f, 0.01f};
    // The sander has neither endpoint nor key, next to a button with both and an axis with a pair
    // of keys.
    stock.controls = {horn, throttle,
                      plain_control("sand", "Sander", GameProfileControlType::Button)};
    // The blueprint's only control refers to endpoint "1", the one given to the horn above.
    stock.mapping_blueprint =
        nlohmann::json{{"sections", {{{"id", "main"}, {"controls", {{{"endpoint", "1"}}}}}}}};
    stock.bindings = nlohmann::json::array({{{"control", "horn"}}});
    // Without a stock_id this one is a custom profile inside a stock session, so tests can delete
    // it while its neighbour is protected. Its bindings are an object, those of the stock profile
    // an array.
    GameProfile freight = profile_of("1a2b3c4d-0000-4000-8000-000000000001", run8, "Freight");
    freight.bindings = nlohmann::json{{"freight", true}};

    GameSession tsw = session_of("2b2b2b2b-0000-4000-8000-000000000002", GameSessionKind::Tsw6,
                                 "Train Sim World 6", EndpointCatalogKind::TswCatalog);
    GameProfile tsw_profile = profile_of("3c3c3c3c-0000-4000-8000-000000000003", tsw, "Default");
    tsw_profile.controls = {plain_control("horn", "Horn", GameProfileControlType::Button)};
    GameSession custom = session_of("4d4d4d4d-0000-4000-8000-000000000004", GameSessionKind::Custom,
                                    "My game", EndpointCatalogKind::None);

    write(run8, "run8", {stock, freight});
    write(tsw, "tsw6", {tsw_profile});
    write(custom, "my_game", {});
    run8_id_ = run8.id;
    run8_stock_id_ = stock.id;
    run8_custom_id_ = freight.id;
    tsw_id_ = tsw.id;
    tsw_profile_id_ = tsw_profile.id;
    custom_id_ = custom.id;
    store_ = empty_store(dir_.path());
    // Has to come after all three write calls, since the store lists what it finds in the folders
    // at this point.
    auto loaded = load_library(*store_);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
  }

  void write(const GameSession& session, const std::string& folder,
             const std::vector<GameProfile>& profiles) {
    ASSERT_TRUE(write_session_yaml(dir_ / (folder + "/session.yaml"), session));
    // Runs even for an empty profile list, so "my_game" gets a profiles folder with nothing in it.
    std::filesystem::create_directories(dir_ / (folder + "/profiles"));
    for (const auto& p : profiles) {
      // The profile's name becomes the file name, for example "run8/profiles/Freight.yaml", so
      // names within one session have to differ or the later file replaces the earlier one.
      ASSERT_TRUE(write_profile_yaml(dir_ / (folder + "/profiles/" + p.name + ".yaml"), p));
    }
  }

  // Every file below the root with its content, library.json left out.
  std::map<std::string, std::string> files_under_root() const {
    // Keyed by full path, so two snapshots can be compared with == whatever order the directory
    // walk takes. A file that cannot be read appears with empty content.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file() || e.path().filename() == "library.json") continue;
      out[e.path().string()] = common::read_file(e.path()).value_or("");
    }
    return out;
  }

  // Declared before the store so that it is destroyed after it: the folder outlives the store that
  // works on it.
  testing_support::TempDir dir_;
  std::shared_ptr<GameSessionStore> store_;
  common::Uuid run8_id_, run8_stock_id_, run8_custom_id_, tsw_id_, tsw_profile_id_, custom_id_;
};

}  // namespace game_sessions::testing
