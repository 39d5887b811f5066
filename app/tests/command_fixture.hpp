// One engine for every command table test of this binary, started once in a temporary home:
// settings that aim the Train Sim World link at a fake game, the fake keyboard and a scripted
// desktop of fake windows, and no input threads. One engine keeps one window tracker writing the
// game it sees; it is taken down once every test has run, so that no thread outlives main.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "app/commands.hpp"
#include "app/companion_start.hpp"
#include "common/uuid.hpp"
#include "companion/state.hpp"
#include "engine/core/log_store.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine_fixture.hpp"
#include "logging/logging.hpp"
#include "mapper/mapper.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace app_test {

// The id of the stock Train Sim World session.
inline constexpr const char* kStockTsw = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// An account name that nothing but the home folder's path holds.
inline std::string unique_account() {
  std::string id = common::Uuid::new_v4().to_string();
  std::erase(id, '-');
  return "acct-" + id.substr(0, 16);
}

struct SharedEngine {
  const std::string account = unique_account();
  TempHome home{account};
  fake_tsw::Server game;
  std::shared_ptr<platform::fake::FakeWindowSystem> windows =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::shared_ptr<platform::fake::FakeKeyInjector> keys =
      std::make_shared<platform::fake::FakeKeyInjector>();
  runtime::Runtime* rt = nullptr;
  std::shared_ptr<app::commands::Context> context = std::make_shared<app::commands::Context>();
  // The process's log reaches the engine's store, as the program's does from its start.
  std::shared_ptr<engine::core::log_store::LogStore> log_store =
      std::make_shared<engine::core::log_store::LogStore>();
  std::shared_ptr<engine::core::log_store::LogLayer> log_layer =
      std::make_shared<engine::core::log_store::LogLayer>(log_store);

  std::filesystem::path config() const { return home.path() / ".config/Kestrelink/config"; }
  engine::Engine& engine() const { return *context->engine.load(); }
  companion::CompanionServerContext companion() const { return context->companion.load(); }

  SharedEngine() {
    std::filesystem::create_directories(config());
    const auto key_file = home.path() / "key.txt";
    std::ofstream(key_file) << game.api_key();
    // The fake game answers from one thread, which a loaded machine (the sanitizer build beside
    // seven other tests) can keep busy past the default 250 ms; these tests are not about the
    // time-out, and a write that timed out reaches the fake after the test has read its log.
    std::ofstream(config() / "settings.json")
        << R"({"tsw6": {"host": "127.0.0.1", "port": )" << game.port()
        << R"(, "request_timeout_ms": 5000, "api_key_path_override": ")" << key_file.string()
        << R"("}})";
    rt = runtime::Runtime::create(4).value().release();
    logging::add_layer(log_layer);
    auto env = fake_environment();
    env.key_injector = keys;
    env.windows = windows;
    auto started =
        rt->spawn(engine::startup::engine_start(*rt, log_store,
                                                std::make_shared<logging::FilterSlot>(
                                                    logging::Filter::at(logging::Level::Info)),
                                                std::move(env)))
            .wait_for(std::chrono::seconds(120));
    context->runtime = rt;
    if (started && *started) {
      // The companion display server of the tests listens on loopback only.
      auto companion = rt->spawn(app::start_companion(*rt, **started, {nullptr, true}))
                           .wait_for(std::chrono::seconds(30));
      if (companion) context->companion.store(std::move(*companion));
      // A session that runs with live weather on asks a forecast service that is not there.
      (**started)->telemetry.weather_poller_state->options.forecast_base = "https://127.0.0.1:1";
      context->register_engine(std::move(**started));
    }
  }
};

inline SharedEngine*& shared_engine_slot() {
  static SharedEngine* shared = nullptr;
  return shared;
}

// Made at the first use; it stays until every test of the binary has run.
inline SharedEngine& shared_engine() {
  auto& shared = shared_engine_slot();
  if (!shared) shared = new SharedEngine();
  return *shared;
}

// Takes the shared engine down after the last test: the engine's handle first, then the
// runtime, whose end aborts and joins every task still holding the engine, so that the engine
// and its window tracker thread go with the last of them; the fake game and the temporary home
// last.
class SharedEngineTeardown : public ::testing::Environment {
 public:
  void TearDown() override {
    SharedEngine* shared = std::exchange(shared_engine_slot(), nullptr);
    if (!shared) return;
    logging::remove_layer(shared->log_layer.get());
    shared->context->engine.store(nullptr);
    shared->context->runtime = nullptr;
    delete std::exchange(shared->rt, nullptr);
    delete shared;
  }
};
inline ::testing::Environment* const kSharedEngineTeardown =
    ::testing::AddGlobalTestEnvironment(new SharedEngineTeardown);

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shared_engine().context->engine.load()) << "engine start"; }

  static engine::Engine& engine() { return shared_engine().engine(); }
  static companion::CompanionServerContext companion_server() {
    return shared_engine().companion();
  }
  static fake_tsw::Server& game() { return shared_engine().game; }
  static platform::fake::FakeWindowSystem& windows() { return *shared_engine().windows; }
  static const std::filesystem::path& home() { return shared_engine().home.path(); }

  // Runs the command and gives (ok, JSON text); "declined" when the table does not know it.
  static std::pair<bool, std::string> call(std::string cmd, app::shell::Payload payload) {
    Answer answer;
    app::shell::Call c{std::move(cmd), std::move(payload), "main", "main", answer.reply()};
    if (!app::commands::invoke_handler(shared_engine().context, c)) return {false, "declined"};
    auto got = answer.wait();
    return got ? *got : std::make_pair(false, std::string("no answer"));
  }
  // The answer of a command that must succeed, its keys in the order written.
  static nlohmann::ordered_json ok(std::string cmd,
                                   nlohmann::json payload = nlohmann::json::object()) {
    auto [success, text] = call(cmd, std::move(payload));
    EXPECT_TRUE(success) << cmd << ": " << text;
    if (!success) return nlohmann::ordered_json();
    return nlohmann::ordered_json::parse(text);
  }
  // The error text of a command that must fail.
  static std::string error_of(std::string cmd, app::shell::Payload payload) {
    auto [success, text] = call(cmd, std::move(payload));
    EXPECT_FALSE(success) << cmd << ": " << text;
    if (success || text == "declined" || text == "no answer") return text;
    return nlohmann::json::parse(text).get<std::string>();
  }

  // The number of bindings the running mapper holds, read under its lock.
  static std::size_t mapper_bindings() {
    auto count =
        shared_engine()
            .rt
            ->spawn([](engine::core::AsyncMutex<mapper::Mapper> m) -> runtime::Task<std::size_t> {
              auto guard = co_await m->mutex.lock();
              co_return m->value.bindings().size();
            }(engine().input.mapper))
            .wait_for(std::chrono::seconds(60));
    return count ? *count : std::size_t(-1);
  }

  static engine_test::BusLog bus() {
    return engine_test::BusLog(engine().basics.event_tx.subscribe());
  }
};

using engine_test::eventually;

}  // namespace app_test
