// The real program seen as a user sees it: a credential cookie that a page on another port of
// the desktop's address plants is never taken up by the companion page, and the bottom strip of
// a running Train Sim World session shows the weather summary at its left.
#include <gtest/gtest.h>

#include <string>

#include "app/tests/real_program_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::kTswSession;
using nlohmann::json;

class CookieWeatherTest : public app_e2e::RealProgramFixture {};

TEST_F(CookieWeatherTest, ACredentialCookiePlantedFromAnotherPortIsNeverUsed) {
  std::string why;
  webdriver::Session* phone = program_->phone(&why);
  if (!phone && !HasFailure()) KESTRELINK_SKIP_UNLESS_CI(why);
  ASSERT_TRUE(phone);
  auto sharing = program_->invoke("start_companion_display_session");
  ASSERT_TRUE(sharing) << sharing.error();
  auto status = program_->invoke("get_companion_display_status");
  ASSERT_TRUE(status && status->value("state", "") == "active")
      << (status ? status->dump() : status.error());
  // Another server of the same address (the fake game's) serves the page that plants it.
  const json planted = {{"deviceId", "planted-device"}, {"deviceSecret", std::string(48, 'k')}};
  ASSERT_TRUE(
      phone->navigate("http://127.0.0.1:" + std::to_string(program_->tsw().port()) + "/info"));
  auto cookie = phone->execute(
      R"JS(document.cookie = "kestrelink_companion_credential=" +
  encodeURIComponent(JSON.stringify(arguments[0])) + "; Max-Age=31536000; Path=/; SameSite=Lax";
return document.cookie;)JS",
      json::array({planted}));
  ASSERT_TRUE(cookie) << cookie.error();
  ASSERT_NE(cookie->get<std::string>().find("kestrelink_companion_credential="), std::string::npos)
      << "the cookie was not planted: " << cookie->dump();

  // The phone opens the shared address and asks to be paired under an identity of its own.
  const std::string code = ask_to_pair(*phone, *status);
  ASSERT_FALSE(code.empty());
  auto kept = phone->execute(
      "return [JSON.parse(localStorage.getItem('kestrelink.companion.credential')).deviceId, "
      "document.cookie];");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_NE((*kept)[0], "planted-device");
  EXPECT_EQ((*kept)[1].get<std::string>().find("kestrelink_companion_credential"),
            std::string::npos)
      << "the planted cookie stays: " << kept->dump();
  program_->phone_screenshot("planted-cookie-pairing");

  // The user approves the code the phone shows: the phone is paired, the planted one is not.
  auto approved = program_->invoke("approve_companion_display_pairing", {{"code", code}});
  ASSERT_TRUE(approved) << approved.error();
  ASSERT_TRUE(element_in(*phone, "[data-view='CompanionNoSession']", 30s))
      << program_->output_tail();
  auto asked = phone->execute_async(
      R"JS(const [credential, done] = [arguments[0], arguments[1]];
fetch(`/invoke?t=${encodeURIComponent(window.__KESTRELINK_TOKEN__)}`, {
  method: "POST",
  headers: {
    "Content-Type": "application/json",
    "X-Kestrelink-Device-Id": credential.deviceId,
    "X-Kestrelink-Device-Secret": credential.deviceSecret,
  },
  body: JSON.stringify({ cmd: "get_active_game_session", args: {} }),
}).then((r) => done(r.status), (e) => done(String(e)));)JS",
      json::array({planted}));
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_NE(*asked, 200) << "the planted credential works";
  auto after = program_->invoke("get_companion_display_status");
  ASSERT_TRUE(after) << after.error();
  for (const auto& client : (*after)["clients"])
    EXPECT_NE(client.value("id", ""), "planted-device");
}

TEST_F(CookieWeatherTest, TheWeatherSummaryStandsAtTheLeftOfTheBottomStrip) {
  auto game = start_tsw_session();
  ASSERT_TRUE(game);
  ASSERT_TRUE(element(".etcs-status-strip-bottom > [data-weather] > span"))
      << program_->output_tail();
  auto placed = program_->page().execute(
      R"JS(const strip = document.querySelector(".etcs-status-strip-bottom").getBoundingClientRect();
const text = document.querySelector(".etcs-status-strip-bottom > [data-weather] > span")
  .getBoundingClientRect();
return { offset: text.left - strip.left, width: strip.width, text: text.width };)JS");
  ASSERT_TRUE(placed) << placed.error();
  program_->screenshot("weather-summary-left");
  const double width = (*placed)["width"].get<double>();
  EXPECT_GT((*placed)["text"].get<double>(), 0.0) << placed->dump();
  EXPECT_LT((*placed)["offset"].get<double>(), width * 0.02) << placed->dump();
  EXPECT_TRUE(program_->invoke("stop_game_session"));
}

}  // namespace
