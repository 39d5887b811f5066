// The end of a Train Sim World session's output to its game, through the started engine and the
// fake game: on every road that ends it, while a hand moves a lever bound directly to the
// throttle, the release is the last the game hears of the control; and the releases and the
// removal of the session's groups share the one bound of the clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher/direct_writer.hpp"
#include "engine/bridge_tasks/map_generations.hpp"
#include "engine/commands/game/tsw_config.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "engine/session_runtime/session_context.hpp"
#include "engine/startup/start.hpp"
#include "engine/tests/direct_throttle.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/log_capture.hpp"

namespace engine::session_runtime {
namespace {

using namespace std::chrono_literals;
using session_status::GameSessionState;

constexpr const char* kLever = "sdl:lever";
constexpr const char* kThrottle = "DriverInput/Throttle";
// Longer than any answer of the game here, so that each request waits for the game's answer.
constexpr std::uint32_t kTimeOutMs = 2000;

// A hand on a lever: the SDL back end's place is taken by a reader whose one device moves its
// axis between two positions every 40 ms while `moving`, both away from the throttle's default.
class Lever {
 public:
  engine::InputBackend backend() {
    return engine::sdl_input_backend(
        [moving = moving_]() -> common::Result<input_events::InputService, core::Error> {
          auto channel = input_events::make_input_channel();
          auto devices = std::make_shared<input_events::DeviceList>();
          auto thread = input_events::spawn_named_thread(
              "lever", [tx = std::move(channel.first), moving](std::stop_token stop) mutable {
                (void)tx.try_send(input_events::DeviceAdded{{kLever, "Lever", 0, 0, 1, 0, 0}});
                bool full = true;
                // Two minutes at most, far longer than any test here.
                for (int step = 0; step < 3000 && !stop.stop_requested(); ++step) {
                  std::this_thread::sleep_for(40ms);
                  if (!moving->load()) continue;
                  (void)tx.try_send(input_events::Axis{kLever, 0, full ? 1.0f : 0.916f});
                  full = !full;
                }
              });
          if (!thread) return common::unexpected(core::Error::input_spawn_failed(thread.error()));
          return input_events::InputService(std::move(channel.second), std::move(devices),
                                            std::move(*thread));
        });
  }
  void move() { moving_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> moving_ = std::make_shared<std::atomic<bool>>(false);
};

class OutputEnd : public engine_test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The process's game detection: trackers of engines started earlier in this process keep
    // writing it, so these tests need a process of their own (ctest gives one).
    saved_detected_ = input_keyboard::sender::detected_game().load();
    saved_target_ = input_keyboard::sender::game_detection().target_game.load();
    input_keyboard::sender::detected_game() = 0;
    write_tsw_settings(tsw_.port(), tsw_.api_key(), kTimeOutMs);
    startup::EngineEnvironment env;
    env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
    env.windows = std::make_shared<platform::fake::FakeWindowSystem>();
    env.input_backends = {
        lever_.backend(),
        engine::raildriver_input_backend(
            []() -> common::Result<input_events::InputService, core::Error> {
              return common::unexpected(core::Error::raildriver_spawn_failed("none here"));
            })};
    engine_ = engine_test::start_engine(*rt_, std::move(env));
    ASSERT_TRUE(engine_);
  }
  void TearDown() override {
    engine_.reset();
    rt_.reset();
    input_keyboard::sender::detected_game() = saved_detected_;
    input_keyboard::sender::game_detection().target_game.store(saved_target_);
  }

  template <class T>
  T run(runtime::Task<T> task) {
    auto result = rt_->spawn(std::move(task)).wait_for(20s);
    EXPECT_TRUE(result) << "task did not finish";
    return std::move(*result);
  }

  // A stored session of the kind with one profile: for Train Sim World, the lever's axis drives
  // the throttle directly.
  common::Uuid add_session(game_sessions::GameSessionKind kind) {
    auto& store = *engine_->stores.game_session_library;
    std::optional<game_sessions::WindowMatchRule> rule;
    if (kind != game_sessions::GameSessionKind::Tsw6)
      rule = game_sessions::WindowMatchRule{"RunningTrain", std::nullopt};
    auto created = game_sessions::create_session(store, "Test game", kind, rule);
    EXPECT_TRUE(created) << created.error().to_string();
    const auto id = created->session.id;
    auto profile = game_sessions::create_profile(store, id, "Default");
    EXPECT_TRUE(profile) << profile.error().to_string();
    if (kind != game_sessions::GameSessionKind::Tsw6) return id;
    auto edited = profile->profile;
    edited.controls = {engine_test::throttle_control()};
    edited.bindings = nlohmann::json::array({engine_test::direct_throttle_binding(kLever)});
    EXPECT_TRUE(game_sessions::save_profile(store, id, edited.id, edited));
    return id;
  }

  bool throttle_mapped() {
    return run([](core::AsyncLock<dispatcher::DirectInputMap> map) -> runtime::Task<bool> {
      auto guard = co_await map->lock.read();
      auto it = map->value.find("Throttle");
      co_return it != map->value.end() && !it->second.empty();
    }(engine_->tsw_link.direct_input_map));
  }

  // The Train Sim World session active, its groups subscribed and the throttle in the direct
  // input map.
  void start_tsw_session() {
    auto started =
        run(start_game_session(session_context(*engine_),
                               add_session(game_sessions::GameSessionKind::Tsw6), std::nullopt));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_EQ(started->state, GameSessionState::Active);
    ASSERT_TRUE(testing_support::eventually([&] { return tsw_.subscriptions().size() == 3; }))
        << "the session never subscribed its groups";
    ASSERT_TRUE(testing_support::eventually([&] { return throttle_mapped(); }))
        << "the throttle was never mapped";
  }

  // The writes of the throttle's endpoints that the game received, in order, as
  // "endpoint=value".
  std::vector<std::string> throttle_writes() const {
    std::vector<std::string> out;
    const std::string prefix = std::string("/set/") + kThrottle + ".";
    for (const auto& r : tsw_.requests()) {
      if (r.method == "PATCH" && r.path.starts_with(prefix))
        out.push_back(r.path.substr(5) + "=" + r.query_value("Value").value_or("?"));
    }
    return out;
  }
  nlohmann::json interacting() const {
    return tsw_.value(std::string(kThrottle) + ".Interacting").value_or(nullptr);
  }

  fake_tsw::Server tsw_;
  Lever lever_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  std::shared_ptr<Engine> engine_;
  std::uint8_t saved_detected_ = 0;
  std::uint8_t saved_target_ = 0;
};

// The roads that end the session's output to the game, each taken while the lever moves.
enum class Road { Stop, LaunchOfAnotherGame, SettingsChangeAway };
struct RoadCase {
  const char* name;
  Road road;
  std::chrono::milliseconds game_answers_in;
};
void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

class OutputEndRoads : public OutputEnd, public ::testing::WithParamInterface<RoadCase> {};

// Whatever the road, the release is the last the game hears of the throttle: a second after the
// road has answered, the control is not held, and no write came after the release.
TEST_P(OutputEndRoads, TheReleaseIsTheLastTheGameHearsOfAMovingLever) {
  const RoadCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_tsw_session());
  const auto other = add_session(game_sessions::GameSessionKind::RunningTrain);
  fake_tsw::Server moved;

  // The game answers each write of a control late; the rest of the session's requests at once,
  // so that the clean-up's bound is the writes' alone.
  tsw_.add_fault(fake_tsw::Fault::delay_by("/set/", c.game_answers_in));
  lever_.move();
  ASSERT_TRUE(testing_support::eventually([&] { return interacting() == nlohmann::json(1); }))
      << "the lever never took the throttle";
  // The game answers a write or two more while the lever moves.
  const std::size_t taken = throttle_writes().size();
  ASSERT_TRUE(testing_support::eventually([&] { return throttle_writes().size() >= taken + 2; }));

  switch (c.road) {
    case Road::Stop:
      EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
                GameSessionState::NoSession);
      break;
    case Road::LaunchOfAnotherGame: {
      auto started = run(start_game_session(session_context(*engine_), other, std::nullopt));
      ASSERT_TRUE(started) << started.error().text();
      break;
    }
    case Road::SettingsChangeAway: {
      settings::Tsw6Config tsw6 =
          run([](core::AsyncLock<settings::Settings> s) -> runtime::Task<settings::Tsw6Config> {
            auto guard = co_await s->lock.read();
            co_return s->value.tsw6;
          }(engine_->stores.settings));
      tsw6.port = moved.port();
      auto changed = run(commands::game::apply_tsw6_config(*engine_, tsw6));
      ASSERT_TRUE(changed) << changed.error().text();
      break;
    }
  }
  // The hand stays on the lever a second after the road has answered.
  std::this_thread::sleep_for(1s);

  // A write still on its way when the output ended releases the throttle once the game has
  // answered it, which a loaded machine may leave until after that second.
  EXPECT_TRUE(testing_support::eventually([&] { return interacting() == nlohmann::json(0); }))
      << "the game still holds the throttle";
  const auto writes = throttle_writes();
  const std::string release = std::string(kThrottle) + ".Interacting=0";
  const auto last = std::find(writes.rbegin(), writes.rend(), release);
  ASSERT_TRUE(last != writes.rend()) << "the throttle was never released";
  EXPECT_EQ(std::vector<std::string>(writes.rbegin(), last), std::vector<std::string>{})
      << "written after the release, the newest first";
}

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, OutputEndRoads,
    ::testing::Values(
        RoadCase{"StopOnAGameAnsweringIn40ms", Road::Stop, 40ms},
        RoadCase{"StopOnAGameAnsweringIn300ms", Road::Stop, 300ms},
        RoadCase{"LaunchOverOnAGameAnsweringIn40ms", Road::LaunchOfAnotherGame, 40ms},
        RoadCase{"LaunchOverOnAGameAnsweringIn300ms", Road::LaunchOfAnotherGame, 300ms},
        RoadCase{"SettingsChangeAwayFromAGameAnsweringIn40ms", Road::SettingsChangeAway, 40ms},
        RoadCase{"SettingsChangeAwayFromAGameAnsweringIn300ms", Road::SettingsChangeAway, 300ms}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// A game slower than the bound of the stop's clean-up, whose answers come after it: the releases
// and the group removals go out together at the start of it, so the game applies every one and
// keeps none of the session's groups, and only what had not been answered by the bound is
// logged as given up. The game's other requests are answered at once: a registration of a group
// on its way when the stop begins is seen to its end before the groups are removed, and a slow
// one would take the bound.
struct SlowGame {
  const char* name;
  bool slow_release;  // answered in 600 ms; otherwise at once
  bool slow_removals;
};
void PrintTo(const SlowGame& c, std::ostream* out) { *out << c.name; }

class OutputEndOnASlowGame : public OutputEnd, public ::testing::WithParamInterface<SlowGame> {};

TEST_P(OutputEndOnASlowGame, KeepsNoGroupAndGivesUpOnlyWhatWasNotAnswered) {
  const SlowGame& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_tsw_session());
  // The upkeep of the direct input map may let go of every control once more after the map is
  // in place (a rebuild begun while it was empty): the mark is made once every rebuild begun has
  // installed its map, and again until it holds, so that the stop is what releases it.
  auto& writer = *engine_->tsw_link.direct_input;
  auto rebuilds_done = [&] {
    return run([](core::AsyncLock<dispatcher::DirectInputMap> map,
                  std::shared_ptr<bridge_tasks::MapGenerations> tickets) -> runtime::Task<bool> {
      auto guard = co_await map->lock.read();
      co_return tickets->installed == tickets->started.load();
    }(engine_->tsw_link.direct_input_map, engine_->tsw_link.direct_input_map_generations));
  };
  ASSERT_TRUE(testing_support::eventually([&] {
    if (!rebuilds_done()) return false;
    if (!writer.is_interacting(kThrottle))
      (void)rt_->spawn(writer.begin_interaction(kThrottle)).wait_for(20s);
    return writer.is_interacting(kThrottle) && interacting() == nlohmann::json(1) &&
           rebuilds_done();
  })) << "the throttle was never held";

  testing_support::LogCapture logs;
  if (c.slow_release) tsw_.add_fault(fake_tsw::Fault::delay_by("/set/", 600ms).only("PATCH"));
  if (c.slow_removals)
    tsw_.add_fault(fake_tsw::Fault::delay_by("/subscription", 600ms).only("DELETE"));
  EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
            GameSessionState::NoSession);

  EXPECT_TRUE(testing_support::eventually([&] { return tsw_.subscriptions().empty(); }))
      << "groups stayed in the game";
  EXPECT_TRUE(testing_support::eventually([&] { return interacting() == nlohmann::json(0); }))
      << "the game still holds the throttle";
  auto given_up = [&](std::string_view message, std::string_view field) {
    for (const auto& r : logs.records())
      if (r.level == logging::Level::Warn && r.message.find(message) != std::string::npos)
        return r.field(field);
    return std::string("not logged");
  };
  EXPECT_EQ(given_up("end of control interactions", "endpoints"),
            c.slow_release ? "DriverInput/Throttle.Interacting" : "not logged");
  EXPECT_EQ(given_up("removal of subscription groups", "groups"),
            c.slow_removals ? "10, 20, 30" : "not logged");
}

INSTANTIATE_TEST_SUITE_P(AnswersIn600msAtATimeOutOf2000ms, OutputEndOnASlowGame,
                         ::testing::Values(SlowGame{"TheReleaseAndTheRemovals", true, true},
                                           SlowGame{"TheRelease", true, false},
                                           SlowGame{"TheRemovals", false, true}),
                         [](const ::testing::TestParamInfo<SlowGame>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace engine::session_runtime
