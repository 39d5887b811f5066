// What the shell hands to engine start-up.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "engine/input_backends.hpp"
#include "engine/startup/startup_tasks.hpp"
#include "platform/keyboard.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"

namespace engine::startup {

// What the shell hands to start-up besides the log store and filter: the platform's key and
// window services, and the input back ends. Tests replace them.
struct EngineEnvironment {
  std::shared_ptr<platform::KeyInjector> key_injector;
  std::shared_ptr<platform::WindowSystem> windows;
  std::vector<InputBackend> input_backends;
  runtime::Duration health_period = kHealthPeriod;

  // The real input services on their threads "sdl-input" and "raildriver-input".
  static EngineEnvironment with_platform(std::shared_ptr<platform::KeyInjector> key_injector,
                                         std::shared_ptr<platform::WindowSystem> windows);
};

}  // namespace engine::startup
