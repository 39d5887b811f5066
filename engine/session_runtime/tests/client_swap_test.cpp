// A key file that the game writes, or writes anew, after the program started: a Train Sim World
// session reads it again and reaches the game without a restart; a key that reads as before
// changes nothing. While the game cannot be reached, the connection says why.
#include "engine/session_runtime/client_swap.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "dispatcher/direct_writer.hpp"
#include "engine/commands/game/tsw_config.hpp"
#include "engine/session_runtime/backends.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/fake_open_rails/fake_open_rails.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/log_capture.hpp"

namespace engine::session_runtime {
namespace {

using namespace std::chrono_literals;
using engine_test::eventually;

class KeyFileReadAgain : public engine_test::EngineHomeTest {
 protected:
  void TearDown() override {
    engine_.reset();
    rt_.reset();
  }

  // The program started with the game's key file as given (none: not written yet), its
  // settings naming only the fake game's port, or the given members of the tsw6 section.
  void start(std::optional<std::string> key_file, std::string tsw6 = "") {
    if (tsw6.empty()) tsw6 = R"("host": "127.0.0.1", "port": )" + std::to_string(tsw_.port());
    std::filesystem::create_directories(config());
    std::ofstream(config() / "settings.json") << R"({"tsw6": {)" << tsw6 << "}}";
    if (key_file) write_key(*key_file);
    windows_->add({0x77, "UnrealWindow", "Train Sim World 6"});
    startup::EngineEnvironment env;
    env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
    env.windows = windows_;
    engine_ = engine_test::start_engine(*rt_, std::move(env));
    ASSERT_TRUE(engine_);
    bus_.emplace(engine_->basics.event_tx.subscribe());
  }
  // The game writes its key where it keeps it.
  void write_key(const std::string& key) {
    const auto folder = documents() / "My Games/TrainSimWorld6/Saved/Config";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "CommAPIKey.txt") << key << "\n";
  }

  template <class T>
  T run(runtime::Task<T> task) {
    auto result = rt_->spawn(std::move(task)).wait_for(15s);
    EXPECT_TRUE(result) << "task did not finish";
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  void activate() {
    game_sessions::GameSession s;
    s.id = common::Uuid::parse("6f1c2b9e-4a57-4d8e-9b1a-3c2d4e5f6a7b").value();
    s.kind = game_sessions::GameSessionKind::Tsw6;
    s.display_name = "Test game";
    game_sessions::GameProfile p;
    p.id = common::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
    p.session_id = s.id;
    ASSERT_TRUE(
        run(start_output_backend(std::move(s), std::move(p), BackendContext::from(*engine_), {})));
  }

  std::shared_ptr<tsw_client::TswClient> client() {
    return run([](core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> slot)
                   -> runtime::Task<std::shared_ptr<tsw_client::TswClient>> {
      auto guard = co_await slot->lock.read();
      co_return slot->value;
    }(engine_->tsw_link.tsw_client));
  }

  bool published(core::ConnectionStatus status) {
    for (const auto& e : bus_->published<core::events::Connection>())
      if (e.info.status == status) return true;
    return false;
  }
  // The game turned down a probe that carried `key`.
  bool probed_with(const std::string& key) const {
    for (const auto& r : tsw_.requests())
      if (r.path == "/info" && r.key == key) return true;
    return false;
  }

  // Started before the game wrote its key (or with a stale one), a running session is turned
  // down; once the file holds the game's key, a reconnect attempt reads it and the session
  // reaches the game.
  void reaches_the_game_once_the_key_file_holds_its_key(std::optional<std::string> key_file) {
    start(key_file);
    activate();
    ASSERT_TRUE(eventually([&] {
      return probed_with(key_file.value_or("")) && published(core::ConnectionStatus::Reconnecting);
    }));
    EXPECT_FALSE(published(core::ConnectionStatus::Connected));

    write_key(tsw_.api_key());
    ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Connected); }, 30s))
        << "the session never reached the game";
    const auto now = client()->config();
    EXPECT_EQ(now.api_key, tsw_.api_key());
    EXPECT_FALSE(now.api_key_error);
    // Written once the restarted tasks run, which may be after their first probe got through.
    EXPECT_TRUE(eventually([&] { return logs_.contains("API key file read again"); }));
    for (const auto& r : logs_.records())
      for (const auto& f : r.fields)
        EXPECT_EQ(r.field(f.name).find(tsw_.api_key()), std::string::npos) << "the key was logged";
  }

  // While the game turns the session down the file is read again, but a key (or a missing
  // file) that reads as the client has it leaves the client, and the session's tasks, as they
  // are.
  void changes_nothing_while_it_reads_as_before(std::optional<std::string> key_file) {
    start(key_file);
    activate();
    ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Reconnecting); }));
    const auto before = client();
    EXPECT_EQ(before->config().api_key, key_file.value_or(""));
    EXPECT_EQ(before->config().api_key_error.has_value(), !key_file);
    EXPECT_EQ(run(refresh_api_key(BackendContext::from(*engine_))), ClientSwap::Unchanged);
    EXPECT_EQ(client(), before);
    EXPECT_FALSE(logs_.contains("API key file read again"));
  }

  testing_support::LogCapture logs_;
  fake_tsw::Server tsw_;
  std::shared_ptr<platform::fake::FakeWindowSystem> windows_ =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  std::shared_ptr<Engine> engine_;
  std::optional<engine_test::BusLog> bus_;
};

TEST_F(KeyFileReadAgain, AKeyFileWrittenAfterTheStartIsReadAtAReconnectAttempt) {
  reaches_the_game_once_the_key_file_holds_its_key(std::nullopt);
}

TEST_F(KeyFileReadAgain, ARefusedKeyIsReadAgainAtAReconnectAttempt) {
  reaches_the_game_once_the_key_file_holds_its_key("stale-key");
}

// Written before the session starts, the key is that of the session's very first probe.
TEST_F(KeyFileReadAgain, AKeyFileWrittenBeforeTheSessionStartsIsReadAtTheStart) {
  start(std::nullopt);
  write_key(tsw_.api_key());
  activate();
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Connected); }));
  for (const auto& r : tsw_.requests()) EXPECT_EQ(r.key, tsw_.api_key()) << r.target;
}

TEST_F(KeyFileReadAgain, ARefusedKeyThatReadsAsBeforeChangesNothing) {
  changes_nothing_while_it_reads_as_before("stale-key");
}

TEST_F(KeyFileReadAgain, AKeyFileStillMissingChangesNothing) {
  changes_nothing_while_it_reads_as_before(std::nullopt);
}

// While the key file is missing, then unreadable, then holds a key the game refuses, each
// reconnect attempt's connection record says why the game turns the session down, of what kind
// and about which file, and the log says it once per state of the file, however many attempts
// meet it; once the file holds the game's key the error goes.
TEST_F(KeyFileReadAgain, WhyTheGameRefusesIsSaidWhileItLastsAndLoggedOncePerStateOfTheFile) {
  const auto file = documents() / "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  const std::string missing = tsw_client::TswError::api_key_missing(file).message();
  const std::string unreadable =
      tsw_client::TswError::api_key_unreadable("stream did not contain valid UTF-8").message();
  const std::string refused = tsw_client::TswError::unauthorised().message();
  const auto reconnecting_with = [&](const std::string& error) {
    for (const auto& e : bus_->published<core::events::Connection>())
      if (e.info.status == core::ConnectionStatus::Reconnecting && e.info.error == error)
        return true;
    return false;
  };
  const auto expect_about_the_file = [&](const std::string& error, core::ConnectionErrorKind kind) {
    for (const auto& e : bus_->published<core::events::Connection>()) {
      if (e.info.error != error) continue;
      EXPECT_EQ(e.info.error_kind, kind) << error;
      EXPECT_EQ(e.info.key_file, file.string()) << error;
    }
  };
  const auto cleanups = [&] {
    std::size_t n = 0;
    for (const auto& r : tsw_.requests()) n += r.path == "/listsubscriptions";
    return n;
  };
  // Each record that mentions `text` (by target and message), mentioning it once.
  const auto expect_logged_once_each = [&](const std::string& text) {
    std::map<std::string, std::size_t> seen;
    for (const auto& r : logs_.records())
      for (const auto& f : r.fields)
        if (r.field(f.name).find(text) != std::string::npos) ++seen[r.target + ": " + r.message];
    ASSERT_FALSE(seen.empty()) << text;
    auto once = seen;
    for (auto& [record, count] : once) count = 1;
    EXPECT_EQ(seen, once) << text;
  };

  start(std::nullopt);
  activate();
  ASSERT_TRUE(eventually([&] { return reconnecting_with(missing) && cleanups() >= 6; }));
  expect_logged_once_each(missing);
  expect_about_the_file(missing, core::ConnectionErrorKind::KeyFileMissing);

  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "\xff\xfe";
  ASSERT_TRUE(eventually([&] { return reconnecting_with(unreadable); }, 30s));
  const std::size_t before = cleanups();
  ASSERT_TRUE(eventually([&] { return cleanups() >= before + 6; }));
  expect_logged_once_each(unreadable);
  expect_logged_once_each(missing);
  expect_about_the_file(unreadable, core::ConnectionErrorKind::KeyFileUnreadable);

  write_key("stale-key");
  ASSERT_TRUE(eventually([&] { return reconnecting_with(refused); }, 30s));
  expect_about_the_file(refused, core::ConnectionErrorKind::KeyRefused);

  write_key(tsw_.api_key());
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Connected); }, 30s));
  const auto events = bus_->published<core::events::Connection>();
  EXPECT_EQ(events.back().info.status, core::ConnectionStatus::Connected);
  EXPECT_FALSE(events.back().info.error);
  EXPECT_FALSE(events.back().info.error_kind);
  EXPECT_FALSE(events.back().info.key_file);
}

// The key is read by the settings in force when the client is swapped: a change of them that
// lands while the read waits for the swap's lock (an update puts its settings in force before it
// swaps the client) is not undone by settings read before the wait.
TEST_F(KeyFileReadAgain, AKeyReadAgainFollowsTheSettingsInForceWhenItSwaps) {
  start(tsw_.api_key());
  activate();
  const auto moved = dir_ / "moved-key.txt";
  std::ofstream(moved) << "moved-key\n";

  auto held = engine_->tsw_link.reconnects->try_lock();
  ASSERT_TRUE(held);
  auto refresh = rt_->spawn(refresh_api_key(BackendContext::from(*engine_)));
  ASSERT_TRUE(eventually([&] { return engine_->tsw_link.reconnects->queued() == 1; }));
  run([](core::AsyncLock<settings::Settings> live, std::string path) -> runtime::Task<void> {
    auto guard = co_await live->lock.write();
    live->value.tsw6.api_key_path_override = std::move(path);
  }(engine_->stores.settings, moved.string()));
  held.reset();

  const auto swapped = refresh.wait_for(15s);
  ASSERT_TRUE(swapped) << "the read did not finish";
  EXPECT_EQ(*swapped, ClientSwap::Restarted);
  EXPECT_EQ(client()->config().api_key, "moved-key");
  EXPECT_EQ(client()->config().api_key_file, moved) << "a refusal would name the old file";
}

// With no key file the game's refusal says where the key was looked for.
TEST_F(KeyFileReadAgain, WithoutAKeyFileTheGamesRefusalNamesTheFile) {
  start(std::nullopt);
  const auto listed =
      run([](std::shared_ptr<tsw_client::TswClient> c)
              -> runtime::Task<common::Result<tsw_client::ListNode, tsw_client::TswError>> {
        co_return co_await c->list("Root");
      }(client()));
  ASSERT_FALSE(listed);
  const auto file = documents() / "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  EXPECT_EQ(listed.error().message(), "API key file not found at " + file.string() +
                                          " \u2014 launch TSW6 once with -HTTPAPI to generate it");
}

// A key that no request header can carry is an unreadable key file: the session reads the file
// again at its reconnect attempts, as it does a missing one, and reaches the game once it is
// mended.
TEST_F(KeyFileReadAgain, AKeyWithAControlCharacterIsReadAgainAsAnUnreadableFile) {
  start(std::string("fake-comm\0-api-key", 18));
  const auto first = client()->config();
  EXPECT_EQ(first.api_key, "");
  const auto error = first.api_key_error.value_or(tsw_client::TswError::network("no failure"));
  EXPECT_EQ(error.kind(), tsw_client::TswErrorKind::ApiKeyUnreadable);
  const auto file = documents() / "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  EXPECT_NE(error.message().find(file.string()), std::string::npos) << error.message();

  activate();
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Reconnecting); }));
  write_key(tsw_.api_key());
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Connected); }, 30s))
      << "the mended key file was never read again";
  EXPECT_TRUE(probed_with("")) << "the game was asked with the key the file held";
  EXPECT_EQ(client()->config().api_key, tsw_.api_key());
}

// The holders of the client for the engine's whole life follow it when it is replaced: the
// direct writer of the game's controls writes, and lets go, through the client in place.
class ClientFollowers : public KeyFileReadAgain {
 protected:
  // The nodes of the session's direct input map for `identifier`, once it has them.
  std::vector<dispatcher::DirectInputNode> mapped(const std::string& identifier) {
    std::vector<dispatcher::DirectInputNode> nodes;
    eventually([&] {
      nodes = run([](core::AsyncLock<dispatcher::DirectInputMap> map,
                     std::string id) -> runtime::Task<std::vector<dispatcher::DirectInputNode>> {
        auto guard = co_await map->lock.read();
        auto it = map->value.find(id);
        co_return it == map->value.end() ? std::vector<dispatcher::DirectInputNode>{} : it->second;
      }(engine_->tsw_link.direct_input_map, identifier));
      return !nodes.empty();
    });
    return nodes;
  }

  // The writer moves the throttle until `game` holds the value: a write that timed out on a
  // loaded machine is tried again.
  bool throttle_written(const fake_tsw::Server& game, float value) {
    const auto nodes = mapped("Throttle");
    if (nodes.empty()) return false;
    return eventually([&] {
      run(engine_->tsw_link.direct_input->apply_value(nodes, value));
      return game.value("DriverInput/Throttle.InputValue") == nlohmann::json(value);
    });
  }

  // The key of every control write that `game` received.
  static std::set<std::optional<std::string>> write_keys(const fake_tsw::Server& game) {
    std::set<std::optional<std::string>> keys;
    for (const auto& r : game.requests())
      if (r.method == "PATCH") keys.insert(r.key);
    return keys;
  }
};

TEST_F(ClientFollowers, ControlWritesAfterTheKeyIsReadAgainCarryTheNewKey) {
  start(std::nullopt);
  activate();
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Reconnecting); }));
  write_key(tsw_.api_key());
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Connected); }, 30s));

  ASSERT_TRUE(throttle_written(tsw_, 0.5f)) << "the game refused the throttle";
  EXPECT_EQ(tsw_.value("DriverInput/Throttle.Interacting"), nlohmann::json(1));
  run(engine_->tsw_link.direct_input->release_all_interacting());
  EXPECT_EQ(tsw_.value("DriverInput/Throttle.Interacting"), nlohmann::json(0));
  EXPECT_EQ(write_keys(tsw_), std::set<std::optional<std::string>>{tsw_.api_key()});
}

TEST_F(ClientFollowers, ControlWritesAfterAChangeOfPortReachTheGameOnItsNewPort) {
  start(tsw_.api_key());
  activate();
  ASSERT_TRUE(eventually([&] { return published(core::ConnectionStatus::Connected); }));
  ASSERT_FALSE(mapped("Throttle").empty());

  fake_tsw::Server moved;
  auto tsw6 =
      run([](core::AsyncLock<settings::Settings> slot) -> runtime::Task<settings::Tsw6Config> {
        auto guard = co_await slot->lock.read();
        co_return slot->value.tsw6;
      }(engine_->stores.settings));
  tsw6.port = moved.port();
  const auto applied = run(commands::game::apply_tsw6_config(*engine_, tsw6));
  ASSERT_TRUE(applied) << applied.error().text();
  tsw_.clear_requests();

  ASSERT_TRUE(throttle_written(moved, 0.5f)) << "no write reached the game on its new port";
  EXPECT_EQ(write_keys(moved), std::set<std::optional<std::string>>{moved.api_key()});
  EXPECT_TRUE(write_keys(tsw_).empty()) << "a write went to the old port";
}

// A port that nothing listens on, held so that no other program can take it while the test
// runs: every connection to it is refused.
TEST_F(KeyFileReadAgain, AGameThatCannotBeReachedIsSaidWhileTheAttemptsLast) {
  const fake_open_rails::SilentPort held;
  const std::uint16_t closed = held.port();
  const std::string refused =
      tsw_client::TswError::connection_refused("127.0.0.1", closed).message();
  write_key(tsw_.api_key());
  // A time-out far longer than a refusal takes, on a loaded machine too.
  start(std::nullopt,
        R"("host": "127.0.0.1", "request_timeout_ms": 10000, "port": )" + std::to_string(closed));
  activate();
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : bus_->published<core::events::Connection>())
      if (e.info.status == core::ConnectionStatus::Reconnecting && e.info.error == refused)
        return true;
    return false;
  })) << "no reconnect attempt said why";
  // The refusal is the game's, not the key's: its kind names no key file.
  for (const auto& e : bus_->published<core::events::Connection>()) {
    if (e.info.error != refused) {
      EXPECT_FALSE(e.info.error_kind) << e.info.error.value_or("-");
      continue;
    }
    EXPECT_EQ(e.info.error_kind, core::ConnectionErrorKind::ConnectionRefused);
    EXPECT_FALSE(e.info.key_file);
  }
  EXPECT_TRUE(tsw_.requests().empty());
}

}  // namespace
}  // namespace engine::session_runtime
