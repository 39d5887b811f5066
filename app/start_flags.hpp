// The program's command-line flags. Both exist for driving the real program from outside in
// tests and are off unless given:
//   --automation              WebDriver automation of the window (WebKit's automation sessions)
//   --test-joystick=PATH      an SDL virtual joystick moved over the local socket PATH
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace app {

struct StartFlags {
  bool automation = false;
  std::optional<std::filesystem::path> test_joystick;
};

// The flags after the program's name; an unknown argument or a relative socket path is an
// error naming it.
common::Result<StartFlags, std::string> parse_start_flags(std::span<const char* const> args);

}  // namespace app
