// The guided tour and the waiting game session as a user meets them in the real program: a
// paired phone's tour keeps the phone on its cards' pages while the desktop starts a session, and
// leaving it takes the phone to that session, which it keeps over a reload;
// a session tour finished with its box ticked is written to the settings the next start reads;
// and a session waiting for its game's window names the title it looks for, until the fake
// game's own stand-in window appears.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/tests/real_program_fixture.hpp"
#include "testing/fake_tsw/game_window.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

class TourTest : public app_e2e::RealProgramFixture {
 protected:
  // Changes the interface section of the settings through the desktop, as its views do.
  void set_ui(const json& ui) {
    auto answer = program_->invoke("update_settings", {{"patch", {{"ui", ui}}}});
    ASSERT_TRUE(answer) << answer.error();
  }

  // Presses an element of the phone's page once it is there.
  bool tap(webdriver::Session& phone, std::string_view css) {
    auto e = element_in(phone, css);
    if (!e) {
      ADD_FAILURE() << "no element " << css << " on the phone\n" << program_->output_tail();
      return false;
    }
    auto tapped = phone.click(*e);
    if (!tapped) ADD_FAILURE() << "tapping " << css << ": " << tapped.error();
    return tapped.has_value();
  }

  // Waits until a script on the phone's page returns true.
  bool phone_until(webdriver::Session& phone, std::string_view script,
                   std::chrono::milliseconds limit = 30s) {
    return program_->until(
        [&] {
          auto r = phone.execute(script);
          return r && r->is_boolean() && r->get<bool>();
        },
        limit);
  }

  // Ticks the tour's do-not-show-again box, goes to its last step and leaves it with Done.
  bool finish_tour(webdriver::Session& page) {
    return tap(page, ".onboarding-dot:last-of-type") &&
           tap(page, ".onboarding-suppress-label input") && tap(page, ".onboarding-nav-done");
  }

  json settings() {
    auto s = program_->invoke("get_settings");
    EXPECT_TRUE(s) << s.error();
    return s ? *s : json();
  }
};

TEST_F(TourTest, APhoneTourKeepsItsPagesThenThePhoneFollowsTheSessionAndSurvivesAReload) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  // The generic tour is due again (as after an update), so the phone's first page shows it.
  set_ui({{"onboarding_version", 4}});
  webdriver::Session* phone = pair_phone();
  if (IsSkipped()) return;
  ASSERT_TRUE(phone);
  ASSERT_TRUE(element_in(*phone, ".onboarding-card", 30s)) << program_->output_tail();

  // The desktop runs the Train Sim World session while the tour is open: the phone stays on the
  // tour's page, whose home names the session.
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  program_->tsw().set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 25.0);  // m/s
  auto started = program_->invoke("start_game_session", {{"sessionId", kTswSession}});
  ASSERT_TRUE(started) << started.error();
  const std::string session_page = "#/session/" + std::string(kTswSession);
  const std::string on_session =
      "return location.hash === '" + session_page + "' && location.pathname === '/' && " +
      "new URLSearchParams(location.search).get('t') === '" + companion_token_ +
      "' && document.querySelector('svg.dmi-screen') !== null;";
  // The phone knows of the session once its home names it, or once it has left for its page.
  const std::string knows_session =
      "return location.hash.startsWith('#/session/') || document.querySelector(\"[data-view="
      "'CompanionNoSession'][data-session='running']\") !== null;";
  ASSERT_TRUE(phone_until(*phone, knows_session, 60s)) << program_->output_tail();
  const auto route = [&] {
    return phone->execute("return location.hash.replace(/^#/, '') || '/';").value_or(json());
  };
  EXPECT_EQ(route(), "/");
  program_->phone_screenshot("phone-tour-over-its-page");

  // The tour's steps move the phone about; leaving it takes the phone to the session.
  ASSERT_TRUE(tap(*phone, ".onboarding-nav-btn[aria-label='Next step']"));
  ASSERT_TRUE(phone_until(
      *phone, "return !!document.querySelector(\"[data-onboarding-step='settings-menu']\");"));
  EXPECT_EQ(route(), "/");
  ASSERT_TRUE(finish_tour(*phone));
  EXPECT_TRUE(phone_until(*phone, on_session))
      << phone->execute("return location.hash + ' ' + document.body.innerText;")
             .value_or(json())
             .dump();
  EXPECT_FALSE(phone->find(".onboarding-card"));
  program_->phone_screenshot("phone-after-tour");
  // The phone's box is kept for every device.
  EXPECT_TRUE(program_->until([&] { return settings()["ui"].value("onboarding_version", 0) == 5; }))
      << settings().dump();

  // A reload loads the page again from the same address and shows the session once more.
  ASSERT_TRUE(phone->execute("window.__beforeReload = true; setTimeout(() => location.reload());"));
  EXPECT_TRUE(phone_until(*phone,
                          "return window.__beforeReload === undefined && " +
                              on_session.substr(std::string_view("return ").size()),
                          60s))
      << phone->execute("return location.hash + ' ' + document.body.innerText;")
             .value_or(json())
             .dump();
  auto text = phone->execute("return document.body.innerText;");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->get<std::string>().find("Invalid or expired"), std::string::npos);
  EXPECT_FALSE(phone->find(".onboarding-card"));
  program_->phone_screenshot("phone-after-reload");
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

TEST_F(TourTest, ASessionTourFinishedWithItsBoxTickedIsStoredForTheNextStart) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  set_ui({{"game_session_onboarding_version", 0}, {"tsw_onboarding_version", 0}});
  auto game = train_sim_world_window();
  ASSERT_TRUE(game);
  ASSERT_TRUE(launch(card(kTswSession))) << program_->output_tail();
  ASSERT_TRUE(element("[data-onboarding-flow='tsw'] .onboarding-card", 40s))
      << program_->output_tail();
  program_->screenshot("session-tour");
  ASSERT_TRUE(finish_tour(program_->page()));
  EXPECT_TRUE(program_->until([&] {
    const json ui = settings()["ui"];
    return ui.value("game_session_onboarding_version", 0) == 1 &&
           ui.value("tsw_onboarding_version", 0) == 2;
  })) << settings().dump();
  // What the next start reads.
  std::ifstream file(program_->home() / "config/Kestrelink/config/settings.json");
  const json stored =
      json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, false);
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.at("ui").value("game_session_onboarding_version", 0), 1) << stored.dump();
  EXPECT_EQ(stored.at("ui").value("tsw_onboarding_version", 0), 2) << stored.dump();
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

TEST_F(TourTest, ASessionWaitingForItsWindowNamesItsTitleUntilTheFakeGamesWindowOpens) {
  ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
  auto started = program_->invoke("start_game_session", {{"sessionId", kTswSession}});
  ASSERT_TRUE(started) << started.error();
  const std::string waiting = card(kTswSession) + " .tessaly-session-waiting";
  std::string said;
  EXPECT_TRUE(program_->until([&] {
    auto text = program_->page().execute(
        "return document.querySelector(arguments[0])?.textContent ?? '';", json::array({waiting}));
    said = text && text->is_string() ? text->get<std::string>() : "";
    return !said.empty();
  })) << program_->output_tail();
  EXPECT_EQ(said, "Looking for a window titled \"Train Sim World\"");
  EXPECT_EQ(session_reaches("waiting_for_window").value("state", ""), "waiting_for_window");
  program_->screenshot("waiting-for-window");
  // The session's own page says it too.
  ASSERT_TRUE(press_until(card(kTswSession) + " .tessaly-button-primary",
                          ".tessaly-workspace-header .tessaly-session-waiting"));
  program_->screenshot("session-waiting-for-window");

  // The fake game's stand-in window is the one the session waits for.
  std::string error;
  auto window = fake_tsw::GameWindow::open(program_->display().display(), &error);
  ASSERT_TRUE(window) << error;
  EXPECT_EQ(session_reaches("active").value("state", ""), "active") << program_->output_tail();
  EXPECT_TRUE(program_->until([&] {
    return !program_->page().find(".tessaly-workspace-header .tessaly-session-waiting");
  }));
  program_->screenshot("found-the-fake-window");
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

}  // namespace
