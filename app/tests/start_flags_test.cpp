#include "app/start_flags.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

common::Result<app::StartFlags, std::string> parse(std::vector<const char*> args) {
  return app::parse_start_flags(args);
}

TEST(StartFlags, TheTestHooksAreOffUnlessNamed) {
  auto none = parse({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->automation);
  EXPECT_FALSE(none->test_joystick);

  auto both = parse({"--automation", "--test-joystick=/run/user/1000/stick.sock"});
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->automation);
  EXPECT_EQ(both->test_joystick, std::filesystem::path("/run/user/1000/stick.sock"));
}

TEST(StartFlags, RefusesWhatItDoesNotKnow) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"--automaton"}, "unknown argument \"--automaton\""},
      {{"--automation", "extra"}, "unknown argument \"extra\""},
      {{"--test-joystick=stick.sock"},
       "--test-joystick needs an absolute socket path, not \"stick.sock\""},
      {{"--test-joystick="}, "--test-joystick needs an absolute socket path, not \"\""},
  };
  for (const auto& [args, error] : cases) {
    auto r = parse(args);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
