/*
 * Reads the arguments in order into one StartFlags and stops at the first bad one, returning an
 * error text instead of the flags gathered so far. A repeated flag is accepted, and the last value
 * given stands.
 */
#include "app/start_flags.hpp"

#include <string_view>

namespace app {

common::Result<StartFlags, std::string> parse_start_flags(std::span<const char* const> args) {
  constexpr std::string_view kJoystick = "--test-joystick=";
  constexpr std::string_view kUpdateEndpoint = "--test-update-endpoint=";
  StartFlags flags;
  for (const char* raw : args) {
    // A null entry becomes an empty view, which matches no flag and ends as an unknown argument.
    const std::string_view arg = raw == nullptr ? std::string_view() : std::string_view(raw);
    if (arg == "--automation") {
      flags.automation = true;
    } else if (arg == "--dev-server") {
      flags.dev_server = true;
    } else if (arg == "--test-companion-loopback") {
      flags.test_companion_loopback = true;
    } else if (arg.starts_with(kJoystick)) {
      std::filesystem::path path(arg.substr(kJoystick.size()));
      // An empty path is not absolute either, so "--test-joystick=" with nothing after it fails
      // here.
      if (!path.is_absolute())
        return common::unexpected("--test-joystick needs an absolute socket path, not \"" +
                                  path.string() + "\"");
      flags.test_joystick = std::move(path);
    } else if (arg.starts_with(kUpdateEndpoint)) {
      const std::string_view url = arg.substr(kUpdateEndpoint.size());
      // The prefix alone, 8 characters long, is refused too: something must follow it.
      if (!url.starts_with("https://") || url.size() == std::string_view("https://").size())
        return common::unexpected("--test-update-endpoint needs an https address, not \"" +
                                  std::string(url) + "\"");
      flags.test_update_endpoint = std::string(url);
    } else {
      return common::unexpected("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  return flags;
}

}  // namespace app
