// A temporary sessions root with sessions and profiles written into it, for the store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_sessions/files.hpp"
#include "game_sessions/store.hpp"
#include "game_sessions/tests/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace game_sessions::testing {

// Writes session and profile records as YAML below a root in the test's temporary directory and
// opens a store over that root. session() and profile() build records in memory, the put()
// overloads write them, and loaded() reads what is on disk when it is called. A test therefore
// puts, or damages, its files before it calls loaded().
class StoreTest : public testing_support::TempDirTest {
 protected:
  std::filesystem::path root() const { return dir_ / "game_sessions"; }

  GameSession session(std::string_view id, std::string name,
                      std::optional<std::string> stock = std::nullopt) {
    GameSession s = bare_session();
    s.id = uuid(id);
    s.display_name = std::move(name);
    s.stock_id = std::move(stock);
    return s;
  }
  GameProfile profile(const GameSession& s, std::string_view id, std::string name,
                      std::optional<std::string> stock = std::nullopt) {
    GameProfile p = bare_profile();
    p.id = uuid(id);
    // Taken from s and not from the folder, so a profile put into another session's folder still
    // names its own session.
    p.session_id = s.id;
    p.name = std::move(name);
    p.stock_id = std::move(stock);
    return p;
  }
  void put(std::string_view folder, const GameSession& s) {
    ASSERT_TRUE(write_session_yaml(root() / folder / "session.yaml", s));
  }
  void put(std::string_view folder, std::string_view file, const GameProfile& p) {
    ASSERT_TRUE(write_profile_yaml(root() / folder / "profiles" / file, p));
  }
  std::shared_ptr<GameSessionStore> loaded() {
    auto store = empty_store(root());
    auto r = load_library(*store);
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(r) << r.error().to_string();
    return store;
  }
};

inline std::vector<std::string> session_names(const GameSessionStore& store) {
  std::vector<std::string> out;
  for (const auto& s : list_sessions(store)) out.push_back(s.session.display_name);
  return out;
}

}  // namespace game_sessions::testing
