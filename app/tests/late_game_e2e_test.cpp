// The README's order, as a new user meets it: the program first, then the game, which writes its
// key file only when it first runs with its interface on. The fake game here is the program a
// user runs by hand, fake_tsw_server, on the home of the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/tests/real_program_fixture.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

class LateGameTest : public app_e2e::RealProgramFixture {
 protected:
  // The connection record of the engine's status: "connected", "reconnecting", ...
  std::string connection_status() {
    auto status = program_->invoke("get_engine_status");
    if (!status || !status->is_object() || !(*status)["connection"].is_object()) return {};
    return (*status)["connection"].value("status", "");
  }
};

TEST_F(LateGameTest, AGameStartedAfterTheProgramIsReachedWithoutARestart) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  const std::string device = attach_joystick();
  ASSERT_FALSE(device.empty()) << program_->output_tail();
  const std::filesystem::path key_file =
      program_->home() / "Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  ASSERT_FALSE(std::filesystem::exists(key_file));

  // The settings of a user who has not started the game yet: its own key file, which it has not
  // written, at a port where nothing listens yet.
  const std::uint16_t port = app_e2e::free_port();
  ASSERT_NE(port, 0);
  auto settings = program_->invoke("get_settings");
  ASSERT_TRUE(settings) << settings.error();
  json changed = *settings;
  changed["tsw6"]["port"] = port;
  changed["tsw6"]["api_key_path_override"] = nullptr;
  auto updated = program_->invoke("update_settings", {{"patch", changed}});
  ASSERT_TRUE(updated) << updated.error();

  // The session runs and waits for its game; its game profile has the stick's axis drive the
  // throttle through the game's interface.
  auto window = start_tsw_session();
  ASSERT_TRUE(window);
  auto active = program_->invoke("get_active_game_session");
  ASSERT_TRUE(active && (*active)["profile"].is_object()) << (active ? active->dump() : "");
  auto bound =
      program_->invoke("update_game_profile_bindings",
                       {{"sessionId", kTswSession},
                        {"profileId", (*active)["profile"]["id"]},
                        {"bindings", json::array({{{"source", {{"device", device}, {"axis", 0}}},
                                                   {"target", "power"},
                                                   {"control", "power"},
                                                   {"mode", {{"type", "direct_absolute"}}},
                                                   {"output_mode", "direct"}}})}});
  ASSERT_TRUE(bound) << bound.error();
  ASSERT_TRUE(program_->until([&] { return connection_status() == "reconnecting"; }))
      << connection_status() << "\n"
      << program_->output_tail();

  // The game comes, and writes its key file on the way.
  std::string error;
  auto game = platform::x11::testing::ChildProcess::spawn(
      {FAKE_TSW_SERVER, "--port", std::to_string(port)},
      {"HOME=" + program_->home().string(),
       "XDG_CONFIG_HOME=" + (program_->home() / "config").string()},
      &error);
  ASSERT_TRUE(game) << error;
  std::string wrote;
  ASSERT_TRUE(program_->until([&] {
    while (auto line = game->read_line(0ms))
      if (line->starts_with("wrote the key file ")) wrote = *line;
    return !wrote.empty();
  })) << "the fake game wrote no key file";
  EXPECT_EQ(wrote, "wrote the key file " + key_file.string());

  // Without a restart, the running session reaches the game and finds its train.
  EXPECT_TRUE(program_->until([&] { return connection_status() == "connected"; }, 60s))
      << connection_status() << "\n"
      << program_->output_tail();
  EXPECT_TRUE(program_->until(
      [&] {
        auto loco = program_->invoke("get_current_loco");
        return loco && loco->is_object();
      },
      60s))
      << "no train found\n"
      << program_->output_tail();
  program_->screenshot("late-game-reached");

  // The stick's lever reaches the game's throttle, which the game takes only with its key. Until
  // the train's controls are mapped a move writes nothing, so the lever goes on moving between
  // two positions near its end.
  bool high = false;
  std::optional<double> throttle;
  EXPECT_TRUE(program_->until(
      [&] {
        auto read = program_->invoke(
            "get_endpoint_value",
            {{"endpoint", "DriverInput/Throttle.InputValue"}, {"forceLive", true}});
        throttle = read && read->is_number() ? std::optional(read->get<double>()) : std::nullopt;
        if (throttle.value_or(0) > 0.95) return true;
        high = !high;
        (void)program_->joystick(high ? "axis 0 32767" : "axis 0 31000");
        return false;
      },
      60s))
      << "the game's throttle stayed at " << throttle.value_or(-1) << "\n"
      << program_->output_tail();
}

}  // namespace
