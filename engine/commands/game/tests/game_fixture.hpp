// An engine started for each test in a temporary home: settings that aim the Train Sim World
// link at a fake game, the fake keyboard and a scripted desktop of fake windows, and no input
// threads; and the answers of the operations it runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "codec/codec.hpp"
#include "engine/commands/answer.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/startup/start.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "mapper/mapper.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "profiles/library.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace game_test {

using engine::commands::Answer;

// The id of the stock Train Sim World session.
inline constexpr const char* kStockTsw = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// A record read from JSON as a command argument is read.
template <class T>
T decoded(const nlohmann::json& value) {
  auto v = codec::from_json<T>(value, codec::Options{codec::Road::JsonValue, {}, true});
  EXPECT_TRUE(v) << value.dump() << ": " << (v ? std::string() : v.error().message);
  return v ? std::move(*v) : T{};
}

class GameCommandTest : public engine_test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The tracker's reading is the process's own (ctest runs each test in a process of its own).
    input_keyboard::sender::detected_game() = 0;
    // The fake game answers from one thread, which a loaded machine can keep busy past the
    // default time-out; these tests are not about the time-out.
    write_tsw_settings(game_.port(), game_.api_key(), 5000);
    engine::startup::EngineEnvironment env;
    env.key_injector = keys_;
    env.windows = windows_;
    env.input_backends = {
        engine::sdl_input_backend([] {
          return common::Result<input_events::InputService, engine::core::Error>(
              common::unexpected(engine::core::Error::input_spawn_failed("no input in tests")));
        }),
        engine::raildriver_input_backend([] {
          return common::Result<input_events::InputService, engine::core::Error>(common::unexpected(
              engine::core::Error::raildriver_spawn_failed("no input in tests")));
        })};
    engine_ = engine_test::start_engine(*rt_, std::move(env));
    ASSERT_TRUE(engine_) << "engine start";
    // A session that runs with live weather on asks a forecast service that is not there.
    engine::PartsOf<engine::Telemetry>(*engine_).weather_poller_state->options.forecast_base =
        "https://127.0.0.1:1";
  }
  void TearDown() override {
    engine_.reset();
    rt_.reset();
  }

  engine::Engine& engine() { return *engine_; }
  // The stores, read through a view made from the handle.
  profiles::library::ProfileLibrary& profile_library() {
    return *engine::PartsOf<engine::Stores>(engine()).profile_library;
  }
  game_sessions::GameSessionStore& game_session_library() {
    return *engine::PartsOf<engine::Stores>(engine()).game_session_library;
  }
  const std::filesystem::path& home() const { return dir_.path(); }

  // The operation's answer; a bound for a hang only, since a loaded machine can take seconds
  // over one synced file write.
  Answer call(runtime::Task<Answer> task) {
    auto result = rt_->spawn(std::move(task)).wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(result) << "no answer";
    return result ? std::move(*result) : engine::commands::failure("no answer");
  }
  // The answer of an operation that must succeed, its keys in the order written.
  nlohmann::ordered_json ok(runtime::Task<Answer> task) {
    auto answer = call(std::move(task));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? nlohmann::ordered_json::parse(*answer) : nlohmann::ordered_json();
  }
  // The error text of an operation that must fail.
  std::string error_of(runtime::Task<Answer> task) {
    auto answer = call(std::move(task));
    EXPECT_FALSE(answer) << *answer;
    return answer ? *answer : answer.error();
  }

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

  engine_test::BusLog bus() {
    return engine_test::BusLog(
        engine::PartsOf<engine::EngineBasics>(engine()).event_tx.subscribe());
  }

  fake_tsw::Server game_;
  std::shared_ptr<platform::fake::FakeWindowSystem> windows_ =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::shared_ptr<platform::fake::FakeKeyInjector> keys_ =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  std::shared_ptr<engine::Engine> engine_;
};

using engine_test::eventually;

}  // namespace game_test
