/*
 * Checks the start flag parser from both sides: with no arguments each test hook and the
 * development server stay off, the five flags given together all take effect, and a bad argument
 * fails the whole parse with an exact message.
 */
#include "app/start_flags.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Arguments go in without the program name, so an empty list means a plain start.
common::Result<app::StartFlags, std::string> parse(std::vector<const char*> args) {
  return app::parse_start_flags(args);
}

TEST(StartFlags, TheTestHooksAreOffUnlessNamed) {
  auto none = parse({});
  // Stops here on a failed parse, since the lines below dereference the result.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->automation);
  EXPECT_FALSE(none->test_joystick);
  EXPECT_FALSE(none->test_companion_loopback);
  EXPECT_FALSE(none->test_update_endpoint);
  EXPECT_FALSE(none->dev_server);

  auto all = parse({"--automation", "--test-joystick=/run/user/1000/stick.sock",
                    "--test-companion-loopback",
                    "--test-update-endpoint=https://127.0.0.1:4431/latest.json", "--dev-server"});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->automation);
  EXPECT_EQ(all->test_joystick, std::filesystem::path("/run/user/1000/stick.sock"));
  EXPECT_TRUE(all->test_companion_loopback);
  EXPECT_EQ(all->test_update_endpoint, "https://127.0.0.1:4431/latest.json");
  EXPECT_TRUE(all->dev_server);
}

TEST(StartFlags, RefusesWhatItDoesNotKnow) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"--automaton"}, "unknown argument \"--automaton\""},
      {{"--automation", "extra"}, "unknown argument \"extra\""},
      {{"--test-joystick=stick.sock"},
       "--test-joystick needs an absolute socket path, not \"stick.sock\""},
      {{"--test-joystick="}, "--test-joystick needs an absolute socket path, not \"\""},
      {{"--test-companion-loopback=1"}, "unknown argument \"--test-companion-loopback=1\""},
      {{"--test-update-endpoint=http://127.0.0.1:80/latest.json"},
       "--test-update-endpoint needs an https address, not \"http://127.0.0.1:80/latest.json\""},
      {{"--test-update-endpoint="}, "--test-update-endpoint needs an https address, not \"\""},
      {{"--test-update-endpoint=https://"},
       "--test-update-endpoint needs an https address, not \"https://\""},
      {{"--test-update-endpoint"}, "unknown argument \"--test-update-endpoint\""},
      {{"--dev-server=1"}, "unknown argument \"--dev-server=1\""},
  };
  for (const auto& [args, error] : cases) {
    auto r = parse(args);
    // An accepted case has no error to read, so it ends the test, naming the expected message.
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
