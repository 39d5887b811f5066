// An engine started for each test in a temporary home, for tests that call the command modules'
// operations directly: settings that aim the Train Sim World link at a fake game, the fake
// keyboard and a scripted desktop of fake windows, and no input threads; and the operations'
// answers read as JSON.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "codec/codec.hpp"
#include "engine/commands/answer.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace engine_test {

// A value as the page sends it, read as the command table reads an argument.
template <class T>
T argument(const nlohmann::json& value) {
  auto read = codec::from_json<T>(value, codec::Options{codec::Road::JsonValue, {}, true});
  EXPECT_TRUE(read) << value.dump() << ": " << read.error().message;
  return read ? std::move(read).value() : T{};
}

class CommandEngineTest : public EngineHomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The tracker's reading is the process's: none until this engine's tracker has looked
    // (the fixture puts back what was there).
    input_keyboard::sender::detected_game() = 0;
    // The fake game answers from one thread, which a loaded machine can keep busy past the
    // default time-out; these tests are not about the time-out.
    write_tsw_settings(game_.port(), game_.api_key(), 5000);
    engine::startup::EngineEnvironment env;
    env.key_injector = keys_;
    env.windows = windows_;
    engine_ = start_engine(*rt_, std::move(env));
    ASSERT_TRUE(engine_) << "engine start";
    // A session that runs with live weather on asks a forecast service that is not there.
    const engine::PartsOf<engine::Telemetry> telemetry = *engine_;
    telemetry.weather_poller_state->options.forecast_base = "https://127.0.0.1:1";
  }
  void TearDown() override {
    windows_->clear();
    engine_.reset();
    rt_.reset();
  }

  engine::Engine& engine() const { return *engine_; }
  engine::PartsOf<engine::DeviceMonitor> monitor() const { return *engine_; }
  runtime::Runtime& rt() const { return *rt_; }
  fake_tsw::Server& game() { return game_; }
  platform::fake::FakeWindowSystem& windows() const { return *windows_; }
  BusLog bus() const {
    const engine::PartsOf<engine::EngineBasics> basics = *engine_;
    return BusLog(basics.event_tx.subscribe());
  }

  // The task's result; a minute bounds a hang only, since a loaded machine can take seconds
  // over one synced file write.
  template <class T>
  T run(runtime::Task<T> task) const {
    auto result = rt_->spawn(std::move(task)).wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(result) << "the task did not finish";
    if (!result) return T{};
    return std::move(*result);
  }
  engine::commands::Answer call(runtime::Task<engine::commands::Answer> task) const {
    auto result = rt_->spawn(std::move(task)).wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(result) << "the operation did not finish";
    return result ? std::move(*result) : engine::commands::failure("no answer");
  }
  // The answer of an operation that must succeed, its keys in the order written.
  nlohmann::ordered_json ok(runtime::Task<engine::commands::Answer> task) const {
    auto answer = call(std::move(task));
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return nlohmann::ordered_json();
    return nlohmann::ordered_json::parse(*answer);
  }
  // Runs a step on the runtime, such as a change of a table under its lock.
  template <class F>
  void on_runtime(F f) const {
    EXPECT_TRUE(run(f())) << "the runtime ran the step";
  }
  // The live device tables, written as the input tick loop writes them.
  void set_axis(const std::string& device, std::uint16_t index, float value) const {
    on_runtime([&, p = monitor()]() -> runtime::Task<bool> {
      auto guard = co_await p.monitor_axes->lock.write();
      p.monitor_axes->value.values[{device, index}] = value;
      co_return true;
    });
  }
  // A press as the tick loop records it: pressed, and one more in the count.
  void set_button(const std::string& device, std::uint16_t index, bool pressed) const {
    on_runtime([&, p = monitor()]() -> runtime::Task<bool> {
      {
        auto guard = co_await p.monitor_buttons->lock.write();
        p.monitor_buttons->value.pressed[{device, index}] = pressed;
      }
      if (pressed) {
        auto guard = co_await p.monitor_press_counts->lock.write();
        ++p.monitor_press_counts->value.counts[{device, index}];
      }
      co_return true;
    });
  }
  // The error text of an operation that must fail.
  std::string error_of(runtime::Task<engine::commands::Answer> task) const {
    auto answer = call(std::move(task));
    EXPECT_FALSE(answer) << *answer;
    return answer ? std::string() : answer.error();
  }

  fake_tsw::Server game_;
  std::shared_ptr<platform::fake::FakeKeyInjector> keys_ =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<platform::fake::FakeWindowSystem> windows_ =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  std::shared_ptr<engine::Engine> engine_;
};

}  // namespace engine_test
