/*
 * Pins the two written forms of engine::core::Error against exact strings: text(), a sentence
 * built from the factory's arguments, and debug(), a nested form that names the error's kind.
 * Errors made from a ComponentError get both strings ready made, text first and debug form second,
 * and pass each on. Each test builds its own errors and shares nothing with the others, so their
 * order does not matter.
 */
#include "engine/core/error.hpp"

#include <gtest/gtest.h>

namespace {

using engine::core::ComponentError;
using engine::core::Error;

// One row of the table; `name` is printed when the row fails, since all rows go through the same
// loop.
struct TextCase {
  const char* name;
  Error error;
  const char* text;
};

TEST(EngineError, TextsOfEveryKind) {
  // Serves the tsw6, subscription and dispatcher rows: each must give this text back with no
  // prefix of its own, unlike bootstrap or io, which put words before the detail.
  const ComponentError status{"HTTP error: status 503", "HttpStatus(503)"};
  const TextCase cases[] = {
      {"tsw6", Error::tsw6(status), "HTTP error: status 503"},
      {"discovery", Error::discovery({"Tree walk exceeded max depth (12)", "DepthExceeded(12)"}),
       "Tree walk exceeded max depth (12)"},
      {"subscription group", Error::subscription_group_not_registered(7),
       "Subscription group 7 not registered"},
      {"subscription client", Error::subscription(status), "HTTP error: status 503"},
      {"sdl init", Error::input_sdl_init("no joystick"), "Failed to initialise SDL2: no joystick"},
      {"sdl spawn", Error::input_spawn_failed("eagain"), "Failed to spawn input thread: eagain"},
      {"raildriver", Error::raildriver_spawn_failed("eagain"),
       "failed to spawn RailDriver input thread: eagain"},
      {"calibration io", Error::calibration_io("/c/a.json", "denied"),
       "IO error reading calibration file /c/a.json: denied"},
      {"calibration parse", Error::calibration_parse("/c/a.json", "EOF"),
       "Failed to parse calibration file /c/a.json: EOF"},
      {"mapper alias", Error::mapper_unresolved_alias(12, "horn"),
       "Binding 12: alias 'horn' could not be resolved to an endpoint"},
      {"mapper parameter", Error::mapper_invalid_parameter(12, "step is zero"),
       "Binding 12: invalid parameter \u2014 step is zero"},
      {"dispatcher overflow", Error::dispatcher_queue_overflow(3),
       "Write queue overflowed \u2014 dropped 3 intents"},
      {"dispatcher client", Error::dispatcher(status), "HTTP error: status 503"},
      {"profile", Error::profile({"Profile x not found in library", "NotFound(\"x\")"}),
       "Profile x not found in library"},
      {"bootstrap", Error::bootstrap("no client"), "Engine bootstrap failed: no client"},
      {"io", Error::io(std::make_error_code(std::errc::permission_denied)),
       "IO error: Permission denied"},
      {"serialize", Error::serialize("EOF while parsing"),
       "Serialisation error: EOF while parsing"},
      {"dir", Error::dir_unavailable(), "App data directory unavailable"},
      {"window", Error::window("gone"), "Window operation failed: gone"},
      {"settings", Error::invalid_settings("TSW6 host must not be empty"),
       "Invalid settings: TSW6 host must not be empty"},
      {"no session", Error::no_active_tsw_session(), "No active TSW session"},
      {"runtime session", Error::runtime_session("busy"), "Runtime session error: busy"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text) << c.name;
}

// Looks for the dash by its UTF-8 bytes, E2 80 94, with a space on both sides; an ASCII hyphen
// anywhere in the text fails the test as well.
TEST(EngineError, DashesAreEmDashesWithSpaces) {
  auto t = Error::dispatcher_queue_overflow(3).text();
  EXPECT_NE(t.find(" \xE2\x80\x94 "), std::string::npos);
  EXPECT_EQ(t.find('-'), std::string::npos);
}

TEST(EngineError, DebugForms) {
  EXPECT_EQ(Error::dir_unavailable().debug(), "DirUnavailable");
  EXPECT_EQ(Error::no_active_tsw_session().debug(), "NoActiveTswSession");
  // A string argument is quoted in the debug form, with the quotes inside it escaped.
  EXPECT_EQ(Error::bootstrap("say \"hi\"").debug(), "Bootstrap(\"say \\\"hi\\\"\")");
  // debug(true) spreads the form over lines: four spaces of indent and a comma after the last
  // argument.
  EXPECT_EQ(Error::bootstrap("x").debug(true), "Bootstrap(\n    \"x\",\n)");
  // A component's debug string goes in as it stands, without quotes, because it is already a debug
  // form.
  EXPECT_EQ(Error::tsw6({"t", "Timeout(250)"}).debug(), "Tsw6(Timeout(250))");
  EXPECT_EQ(Error::subscription_group_not_registered(7).debug(),
            "Subscription(GroupNotRegistered(7))");
  EXPECT_EQ(Error::dispatcher_queue_overflow(3).debug(), "Dispatcher(QueueOverflow { count: 3 })");
  // The code is the system's number, 2 for a missing file, and the message the system's own
  // wording, without the "IO error: " that text() puts before it.
  EXPECT_EQ(Error::io(std::make_error_code(std::errc::no_such_file_or_directory)).debug(),
            "Io(Os { code: 2, message: \"No such file or directory\" })");
  EXPECT_EQ(engine::core::error_kind_name(engine::core::ErrorKind::RuntimeSession),
            "RuntimeSession");
}

}  // namespace
