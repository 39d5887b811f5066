// The program's command-line flags. All exist for driving the real program from outside in
// tests and are off unless given:
//   --automation              WebDriver automation of the window (WebKit's automation sessions)
//   --test-joystick=PATH      an SDL virtual joystick moved over the local socket PATH
//   --test-companion-loopback the companion display server listens on 127.0.0.1 at a port of
//                             the system's choice instead of every address at its set port
//   --test-update-endpoint=URL the update check asks URL (a release source on loopback)
//                             instead of the release build's update source
//   --dev-server              the window loads the page from the interface's development
//                             server on port 1420 (development builds only)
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
  bool test_companion_loopback = false;
  std::optional<std::string> test_update_endpoint;
  bool dev_server = false;
};

// The flags after the program's name; an unknown argument, a relative socket path or an update
// endpoint that is no https address is an error naming it.
common::Result<StartFlags, std::string> parse_start_flags(std::span<const char* const> args);

}  // namespace app
