// What the shell hands to engine start-up.
#pragma once

#include <functional>
#include <memory>

#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "engine/startup/startup_tasks.hpp"
#include "input_events/input_service.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"

namespace engine {

// What the shell hands to start-up besides the log store and filter: the platform's key and
// window services, and the starters of the two input services. Tests replace them.
struct EngineEnvironment {
  std::shared_ptr<platform::KeyInjector> key_injector;
  std::shared_ptr<platform::WindowSystem> windows;
  std::function<common::Result<input_events::InputService, Error>()> start_sdl_input;
  std::function<common::Result<input_events::InputService, Error>()> start_raildriver_input;
  runtime::Duration health_period = kHealthPeriod;

  // The real input services on their threads "sdl-input" and "raildriver-input".
  static EngineEnvironment with_platform(std::shared_ptr<platform::KeyInjector> key_injector,
                                         std::shared_ptr<platform::WindowSystem> windows);
};

}  // namespace engine
