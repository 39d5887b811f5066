// Engine start-up for tests: the given environment, a fresh log store, info level.
#pragma once

#include <chrono>
#include <memory>

#include "engine/startup/start.hpp"

namespace engine_test {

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
