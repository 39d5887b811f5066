// A phone paired to the real program through its companion server, seen from both ends: what
// only the desktop may do is refused to the phone by name while the desktop keeps what it had,
// and a key the phone holds down in the game's window is let go once the desktop removes the
// phone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/tests/real_program_fixture.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

class PairedPhoneTest : public app_e2e::PairedPhoneFixture {
 protected:
  // The paired phone's device id too.
  void SetUp() override {
    PairedPhoneFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    device_ = device_of(*phone_);
    ASSERT_FALSE(device_.empty());
  }

  // A command of the desktop that must succeed: its answer.
  json desktop(std::string_view cmd, const json& args = json::object()) {
    auto answer = program_->invoke(cmd, args);
    EXPECT_TRUE(answer) << cmd << ": " << answer.error();
    return answer ? *answer : json();
  }

  // The paired phone's device id, as its page keeps it.
  static std::string device_of(webdriver::Session& phone) {
    auto id = phone.execute(
        "return JSON.parse(localStorage.getItem('kestrelink.companion.credential')).deviceId;");
    return id && id->is_string() ? id->get<std::string>() : std::string();
  }

  std::string device_;
};

TEST_F(PairedPhoneTest, WhatOnlyTheDesktopMayDoIsRefusedToAPhoneAndNothingChanges) {
  // A second device asks to be paired, so that the phone has a code it could try to approve.
  auto asked = phone_request(*phone_, "/pair",
                             {{"device_id", "second-phone"},
                              {"device_name", "Second phone"},
                              {"device_secret", std::string(40, 'p')}});
  ASSERT_TRUE(asked) << asked.error();
  ASSERT_EQ(asked->value("status", ""), "pending") << asked->dump();
  const std::string code = (*asked)["code"];

  // What the desktop holds, read through the desktop's own path.
  const json sessions = desktop("list_game_sessions");
  const json session = desktop("get_game_session", {{"id", kTswSession}});
  ASSERT_TRUE(session.is_object()) << session.dump();
  const json profiles = desktop("list_game_profiles", {{"sessionId", kTswSession}});
  ASSERT_TRUE(profiles.is_array() && !profiles.empty()) << profiles.dump();
  const std::string profile_id = profiles.at(0).at("id");
  const json game_profile = {{"sessionId", kTswSession}, {"profileId", profile_id}};
  const json profile = desktop("get_game_profile", game_profile);
  const json bindings = desktop("list_game_profile_bindings", game_profile);
  const json settings = desktop("get_settings");
  const json sharing = desktop("get_companion_display_status");
  ASSERT_EQ(sharing.value("state", ""), "active") << sharing.dump();

  // A settings patch of one member, and values off what the desktop holds.
  const auto patch = [](const char* section, const char* member, json value) {
    return json{{"patch", {{section, {{member, std::move(value)}}}}}};
  };
  const auto moved_port = [&](const char* section, const char* member) {
    return settings.at(section).at(member).get<int>() + 1;
  };
  const std::string level = settings.at("logging").at("level") == "trace" ? "debug" : "trace";
  const std::string backend =
      session.value("output_backend", "") == "send_input" ? "open_rails_http" : "send_input";
  const auto with = [](json args, const json& more) {
    args.update(more);
    return args;
  };
  struct Case {
    std::string cmd;
    json args;
    std::string refusal;
  };
  const std::vector<Case> refused = {
      // Where keys go: a new session aimed at a window, and the rules of an existing one.
      {"create_game_session",
       {{"displayName", "Phone game"},
        {"kind", "custom"},
        {"windowMatch", {{"title_contains", "Train Sim World"}}}},
       "create_game_session is desktop-only"},
      {"update_game_session",
       {{"id", kTswSession}, {"patch", {{"window_match", {{"title_contains", "Terminal"}}}}}},
       "window_match is desktop-only"},
      {"update_game_session",
       {{"id", kTswSession}, {"patch", {{"output_backend", backend}}}},
       "output_backend is desktop-only"},
      {"update_game_profile_bindings", with(game_profile, {{"bindings", json::array()}}),
       "update_game_profile_bindings is desktop-only"},
      {"set_blueprint_control_key_assignment",
       with(game_profile, {{"controlId", "horn"}, {"key", "X"}}),
       "set_blueprint_control_key_assignment is desktop-only"},
      {"update_game_profile", with(game_profile, {{"profile", profile}}),
       "update_game_profile is desktop-only"},
      // The desktop's links and its window.
      {"update_settings", patch("tsw6", "port", moved_port("tsw6", "port")),
       "tsw6 is desktop-only"},
      {"update_settings",
       patch("companion_display", "port", moved_port("companion_display", "port")),
       "companion_display is desktop-only"},
      {"update_settings", patch("run8", "receive_port", moved_port("run8", "receive_port")),
       "run8 is desktop-only"},
      {"update_settings", patch("logging", "level", level), "logging is desktop-only"},
      {"update_settings",
       patch("ui", "always_on_top", !settings.at("ui").at("always_on_top").get<bool>()),
       "ui.always_on_top is desktop-only"},
      // The user's decisions over devices.
      {"approve_companion_display_pairing",
       {{"code", code}},
       "approve_companion_display_pairing is desktop-only"},
      {"reject_companion_display_pairing",
       {{"code", code}},
       "reject_companion_display_pairing is desktop-only"},
      {"kick_companion_display_client",
       {{"clientId", device_}},
       "kick_companion_display_client is desktop-only"},
      {"stop_companion_display_session", json::object(),
       "stop_companion_display_session is desktop-only"},
  };
  for (const Case& c : refused) {
    auto answer = phone_invoke(*phone_, c.cmd, c.args);
    ASSERT_TRUE(answer) << c.cmd << ": " << answer.error();
    EXPECT_EQ(*answer, (json{{"err", c.refusal}})) << c.cmd << " " << c.args.dump();
  }

  // The desktop reads what it had.
  EXPECT_EQ(desktop("list_game_sessions"), sessions);
  EXPECT_EQ(desktop("get_game_session", {{"id", kTswSession}}), session);
  EXPECT_EQ(desktop("get_game_profile", game_profile), profile);
  EXPECT_EQ(desktop("list_game_profile_bindings", game_profile), bindings);
  EXPECT_EQ(desktop("get_settings"), settings);
  const json after = desktop("get_companion_display_status");
  EXPECT_EQ(after.value("state", ""), "active") << after.dump();
  EXPECT_EQ(after.at("url"), sharing.at("url"));
  EXPECT_EQ(after.at("bound_addr"), sharing.at("bound_addr"));
  ASSERT_EQ(after.at("clients").size(), 1u) << after.dump();
  EXPECT_EQ(after.at("clients").at(0).value("id", ""), device_);
  ASSERT_EQ(after.at("pending_pairings").size(), 1u) << after.dump();
  EXPECT_EQ(after.at("pending_pairings").at(0).value("code", ""), code);

  // Both ends keep working: the phone reads, the desktop decides.
  auto status = phone_invoke(*phone_, "get_active_game_session", json::object());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["ok"].value("state", ""), "no_session") << status->dump();
  EXPECT_TRUE(
      desktop("reject_companion_display_pairing", {{"code", code}})["pending_pairings"].empty());
  program_->phone_screenshot("phone-after-refusals");
}

TEST_F(PairedPhoneTest, AKeyAPhoneHoldsIsLetGoWhenTheDesktopRemovesThePhone) {
  auto game = start_tsw_session();
  ASSERT_TRUE(game);

  const json pressed = hold_horn([&](double value) {
    return phone_invoke(*phone_, "send_dashboard_control_action",
                        {{"action", "horn"}, {"value", value}})
        .value_or(json());
  });
  EXPECT_EQ(pressed, (json{{"ok", {{"applied", true}, {"dispatch", "keyboard"}}}}));
  ASSERT_TRUE(key_line(*game, "press space ")) << program_->output_tail();

  // The desktop removes the phone: its stream ends, and the key goes up in the game's window.
  const json kicked = desktop("kick_companion_display_client", {{"clientId", device_}});
  EXPECT_TRUE(kicked.at("clients").empty()) << kicked.dump();
  EXPECT_TRUE(key_line(*game, "release space ")) << "the game still holds the horn\n"
                                                 << program_->output_tail();
  auto refused = phone_invoke(*phone_, "get_active_game_session", json::object());
  EXPECT_FALSE(refused && refused->contains("ok")) << refused.value_or(json()).dump();
  program_->screenshot("desktop-after-kick");
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

}  // namespace
