// Engine start-up for tests: the given environment, a fresh log store, info level; and the
// fixture of a test that starts engines, which leaves the process's game detection as it found
// it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/startup/start.hpp"
#include "engine/tests/home_fixture.hpp"
#include "input_keyboard/window_tracker.hpp"

namespace engine_test {

// An engine's window tracker runs until the process ends, writing the process's game detection
// (the detected game, found games, target game and custom window rule) from its window system
// at every pass: the trackers started while this lives are stopped at its end, and the detection
// is put back as it was.
class GameDetectionGuard {
 public:
  GameDetectionGuard() {
    auto& detection = input_keyboard::sender::game_detection();
    detected_ = detection.detected_game.load();
    found_ = detection.found_games.load();
    target_ = detection.target_game.load();
    custom_ = detection.custom_window_match();
  }
  ~GameDetectionGuard() {
    input_keyboard::sender::stop_window_trackers_after(trackers_);
    auto& detection = input_keyboard::sender::game_detection();
    detection.set_custom_window_matcher(custom_);
    detection.target_game.store(target_);
    detection.found_games.store(found_);
    detection.detected_game.store(detected_);
  }
  GameDetectionGuard(const GameDetectionGuard&) = delete;
  GameDetectionGuard& operator=(const GameDetectionGuard&) = delete;

 private:
  std::size_t trackers_ = input_keyboard::sender::spawned_window_trackers();
  std::uint8_t detected_ = 0;
  std::uint16_t found_ = 0;
  std::uint8_t target_ = 0;
  input_keyboard::sender::CustomWindowMatch custom_;
};

// A test in a temporary home that starts engines. The guard, a member of the base, ends after
// the test's own members: its engines and their runtime have gone by then.
class EngineHomeTest : public HomeTest {
 private:
  GameDetectionGuard detection_;
};

// The started engine, or null when start-up failed or took longer than 20 seconds.
inline std::shared_ptr<engine::Engine> start_engine(runtime::Runtime& rt,
                                                    engine::startup::EngineEnvironment env) {
  auto started =
      rt.spawn(engine::startup::engine_start(
                   rt, std::make_shared<engine::core::log_store::LogStore>(),
                   std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info)),
                   std::move(env)))
          .wait_for(std::chrono::seconds(20));
  if (!started || !*started) return nullptr;
  return std::move(**started);
}

}  // namespace engine_test
