// A test hook of the program, started only by its --test-joystick flag: an SDL virtual joystick
// (one axis, one button) that a test outside the process attaches and moves over a local
// socket, since SDL's virtual joysticks exist only in the process that attaches them. One line
// per request, one line per answer:
//   attach              -> "attached sdl:<guid>"  (the id the SDL thread gives the device)
//   axis <i> <value>    -> "ok"                   (value -32768..32767)
//   button <i> <0|1>    -> "ok"
// Anything else, or a request SDL refuses, is answered "error <reason>".
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace input_sdl {

class RemoteJoystick {
 public:
  // Listens on `socket_path` (replacing a stale socket there) on the thread
  // "test-joystick", which serves one client at a time until the object goes.
  static common::Result<std::unique_ptr<RemoteJoystick>, std::string> listen(
      const std::filesystem::path& socket_path);
  ~RemoteJoystick();
  RemoteJoystick(const RemoteJoystick&) = delete;
  RemoteJoystick& operator=(const RemoteJoystick&) = delete;

  // The answer to one request line (for tests of the protocol without a socket).
  std::string answer(std::string_view request);

  struct Impl;

 private:
  explicit RemoteJoystick(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace input_sdl
