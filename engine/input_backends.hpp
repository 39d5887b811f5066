// The input back ends, as one list: each reads one kind of device on a thread of its own, and
// the engine only loops over them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "input_events/input_service.hpp"

namespace engine {

using InputStarter = std::function<common::Result<input_events::InputService, core::Error>()>;

// One input back end. The rule: `start` gives the running service or says at once why not; a
// back end that does not start is left out with a warning and the engine runs on without it.
// The list's order is the order the tick loop reads the channels and the devices are listed in
// (SDL first).
struct InputBackend {
  std::string name;        // its reader thread's name: "sdl-input", "raildriver-input"
  std::string log_target;  // where its start and failure are logged
  std::string started;     // the line logged when it starts
  std::string failed;      // the warning when it does not
  InputStarter start;
};

// The two back ends with the given ways to start them (tests give their own).
InputBackend sdl_input_backend(InputStarter start);
InputBackend raildriver_input_backend(InputStarter start);

// The services of the back ends that started, in the list's order.
class InputServices {
 public:
  struct Running {
    std::string name;
    std::shared_ptr<input_events::InputService> service;
  };

  // Starts every back end in order; one without a way to start or that fails is left out.
  static InputServices start_all(const std::vector<InputBackend>& backends);

  void add(std::string name, std::shared_ptr<input_events::InputService> service);
  // The running service of the back end named `name`, or null.
  std::shared_ptr<input_events::InputService> find(std::string_view name) const;

  bool empty() const { return running_.empty(); }
  std::vector<Running>::const_iterator begin() const { return running_.begin(); }
  std::vector<Running>::const_iterator end() const { return running_.end(); }

 private:
  std::vector<Running> running_;
};

}  // namespace engine
