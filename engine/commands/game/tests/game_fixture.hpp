// The engine of the command modules' tests, with what the game module's tests read besides:
// the stores, the running mapper's bindings and the stock session's id.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "engine/tests/command_engine.hpp"
#include "game_sessions/store.hpp"
#include "mapper/mapper.hpp"
#include "profiles/library.hpp"

namespace game_test {

using engine::commands::Answer;
using engine_test::eventually;

// The id of the stock Train Sim World session.
inline constexpr const char* kStockTsw = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// A record read from JSON as a command argument is read.
template <class T>
T decoded(const nlohmann::json& value) {
  return engine_test::argument<T>(value);
}

class GameCommandTest : public engine_test::CommandEngineTest {
 protected:
  // The stores, read through a view made from the handle.
  profiles::library::ProfileLibrary& profile_library() {
    return *engine::PartsOf<engine::Stores>(engine()).profile_library;
  }
  game_sessions::GameSessionStore& game_session_library() {
    return *engine::PartsOf<engine::Stores>(engine()).game_session_library;
  }
  const std::filesystem::path& home() const { return dir_.path(); }

  // The number of bindings the running mapper holds, read under its lock.
  std::size_t mapper_bindings() {
    auto count =
        rt_->spawn([](engine::core::AsyncMutex<mapper::Mapper> m) -> runtime::Task<std::size_t> {
             auto guard = co_await m->mutex.lock();
             co_return m->value.bindings().size();
           }(engine::PartsOf<engine::InputRoad>(engine()).mapper))
            .wait_for(std::chrono::seconds(60));
    return count ? *count : std::size_t(-1);
  }
};

}  // namespace game_test
