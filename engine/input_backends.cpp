/*
 * Builds the descriptions of the SDL and RailDriver back ends, starts a list of them in order and
 * keeps the services that came up. A failed start costs only a warning, so the services held can
 * be fewer than the back ends given, or none.
 */
#include "engine/input_backends.hpp"

#include <utility>

#include "logging/logging.hpp"

namespace engine {

InputBackend sdl_input_backend(InputStarter start) {
  return {"sdl-input", "input_sdl", "SDL input service started",
          "SDL input service failed to start; running without joystick input", std::move(start)};
}

InputBackend raildriver_input_backend(InputStarter start) {
  return {"raildriver-input", "input_raildriver", "RailDriver input service started",
          "RailDriver input service failed to start; running without RailDriver HID input",
          std::move(start)};
}

InputServices InputServices::start_all(const std::vector<InputBackend>& backends) {
  InputServices services;
  for (const auto& backend : backends) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (!backend.start) continue;
    auto service = backend.start();
    if (!service) {
      LOG_WARN(backend.log_target, backend.failed, {{"error", service.error().text()}});
      continue;
    }
    LOG_INFO(backend.log_target, backend.started);
    services.add(backend.name,
                 std::make_shared<input_events::InputService>(std::move(service).value()));
  }
  return services;
}

void InputServices::add(std::string name, std::shared_ptr<input_events::InputService> service) {
  running_.push_back({std::move(name), std::move(service)});
}

std::shared_ptr<input_events::InputService> InputServices::find(std::string_view name) const {
  // Names are not checked for duplicates when added; the first one added is found.
  for (const auto& r : running_)
    if (r.name == name) return r.service;
  return nullptr;
}

}  // namespace engine
