// What the engine asks of the desktop window it runs behind: window events to the interface
// and the main window's always-on-top state. The shell supplies it; without a window the engine
// handle holds none.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace engine {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Sends a named event with its JSON payload to every window of the interface; from any thread.
  virtual void emit(std::string_view event, std::string json_payload) = 0;
  // Keeps the main window above others, or not; the shell's error text on failure.
  virtual common::Result<void, std::string> set_always_on_top(bool on) = 0;
};

}  // namespace engine
