// The telemetry commands' tests on a started engine whose stock Train Sim World session runs
// against the fake game.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/commands/game/sessions.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "engine/tests/command_engine.hpp"

namespace engine::commands::telemetry::test {

// The id of the stock Train Sim World session.
inline constexpr const char* kStockTsw = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

class TelemetryEngineTest : public engine_test::CommandEngineTest {
 protected:
  TelemetryCommandParts parts() const { return engine(); }

  void start_tsw_session() {
    ok(game::start_game_session(engine(), kStockTsw, std::nullopt));
    windows().add({0x78, "UnrealWindow", "Train Sim World 6"});
    ASSERT_TRUE(engine_test::eventually(
        [&] { return ok(game::get_active_game_session(engine()))["state"] == "active"; },
        std::chrono::seconds(20)));
  }
  std::size_t reads_of(std::string_view target) {
    std::size_t n = 0;
    for (const auto& r : game().requests()) n += r.target == target ? 1 : 0;
    return n;
  }
};

// The same with the session started before each test and stopped after it.
class TswSessionTest : public TelemetryEngineTest {
 protected:
  void SetUp() override {
    TelemetryEngineTest::SetUp();
    if (HasFatalFailure()) return;
    start_tsw_session();
  }
  void TearDown() override {
    (void)call(game::stop_game_session(engine()));
    TelemetryEngineTest::TearDown();
  }
};

}  // namespace engine::commands::telemetry::test
