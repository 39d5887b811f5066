// A phone that asks to be paired while the desktop shows a running session's DMI: the window's
// pairing prompt comes up over the DMI at once, without the user opening the Companion view,
// and approving it there lets the phone in.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/real_program_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

class PairingPromptTest : public app_e2e::RealProgramFixture {};

TEST_F(PairingPromptTest, APhoneAskingToPairIsPromptedOverTheSessionsDmi) {
  std::string why;
  webdriver::Session* phone = program_->phone(&why);
  if (!phone) KESTRELINK_SKIP_UNLESS_CI(why);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();

  // Sharing starts from the command, so the Companion view, which reads the status on its own,
  // is never opened.
  auto sharing = program_->invoke("start_companion_display_session");
  ASSERT_TRUE(sharing) << sharing.error();
  ASSERT_EQ(sharing->value("state", ""), "active") << sharing->dump();

  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  program_->tsw().set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 25.0);  // m/s
  ASSERT_TRUE(launch(card(kTswSession))) << program_->output_tail();
  const std::string dial = "[data-view='Dashboard'] svg.dmi-screen [data-dmi-area='B']";
  ASSERT_TRUE(element(dial + "[data-dmi-speed='90']", 40s)) << program_->output_tail();
  ASSERT_FALSE(program_->page().find(".companion-pairing-dialog"));

  // The phone opens the shared address and waits at its pairing gate.
  const std::string code = ask_to_pair(*phone, *sharing);
  ASSERT_EQ(code.size(), 6u) << code;

  // The window shows the phone's code over the session's DMI, which stays where it was.
  auto shown = element(".companion-pairing-dialog .companion-pairing-code", 15s);
  ASSERT_TRUE(shown) << "the window shows no pairing prompt\n" << program_->output_tail();
  EXPECT_EQ(program_->page().text(*shown).value_or(""), code);
  EXPECT_TRUE(program_->page().find(dial));
  EXPECT_FALSE(program_->page().find("[data-view='Companion']"));
  program_->screenshot("pairing-prompt-over-dmi");

  ASSERT_TRUE(click(".companion-pairing-dialog .companion-pairing-approve"));
  EXPECT_TRUE(element_in(*phone, "svg.dmi-screen", 60s)) << program_->output_tail();
  EXPECT_TRUE(program_->until([&] { return !program_->page().find(".companion-pairing-dialog"); }));
  program_->phone_screenshot("phone-paired-on-the-session");
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

}  // namespace
