// The real program driven end to end as a user would: its window through WebDriver, a virtual
// joystick in its SDL thread, the fake Train Sim World server and a game window of our own
// that records the keys it receives.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/tests/real_program.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using app_e2e::RealProgram;
using nlohmann::json;

// The stock Train Sim World session and its English game profile.
constexpr std::string_view kTswSession = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kTswProfile = "11111111-1111-4111-8111-111111111111";

class RealProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    program_ = RealProgram::start(&why);
    if (!program_ && !HasFailure()) GTEST_SKIP() << why;
    ASSERT_TRUE(program_);
  }

  // Waits for an element of the page; its reference.
  std::optional<webdriver::Element> element(std::string_view css,
                                            std::chrono::milliseconds limit = 20s) {
    std::optional<webdriver::Element> found;
    program_->until(
        [&] {
          auto e = program_->page().find(css);
          if (e) found = *e;
          return found.has_value();
        },
        limit);
    return found;
  }

  std::unique_ptr<RealProgram> program_;
};

TEST_F(RealProgramTest, OpensItsWindowOnTheHomeView) {
  auto home = element("[data-view='Home']");
  ASSERT_TRUE(home) << program_->output_tail();
  EXPECT_EQ(program_->page().title().value_or(""), "Kestrelink");
  // The page reaches the engine through the shell's bridge.
  auto sessions = program_->invoke("list_game_sessions");
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_TRUE(sessions->is_array());
  program_->screenshot("home");
}

// The stock Train Sim World session, launched with a joystick bound in its game profile: the
// lever's axis writes the train's throttle on the fake server, the button sends the bell's key
// to the game's window, and stopping deletes the subscription groups the session made.
TEST_F(RealProgramTest, StockTrainSimWorldSessionDrivesTheGameAndStops) {
  ASSERT_TRUE(element("[data-view='Home']")) << program_->output_tail();
  auto& tsw = program_->tsw();

  // The game's window, which the session's window rule finds by its title.
  std::string error;
  platform::x11::testing::RecorderOptions window;
  window.title = "Train Sim World 6";
  window.class_name = "UnrealWindow";
  auto game = platform::x11::testing::start_recorder(program_->display(), window, &error);
  ASSERT_TRUE(game) << error;

  // The stick plugged in; the SDL thread of the program reports it.
  std::string device;
  ASSERT_TRUE(program_->until([&] {
    auto attached = program_->joystick("attach");
    if (attached) device = attached->substr(std::string_view("attached ").size());
    return attached.has_value();
  })) << program_->output_tail();

  // Its axis drives the throttle, its button rings the bell (a key of the stock profile).
  auto bound =
      program_->invoke("update_game_profile_bindings",
                       {{"sessionId", kTswSession},
                        {"profileId", kTswProfile},
                        {"bindings", json::array({{{"source", {{"device", device}, {"axis", 0}}},
                                                   {"target", "power"},
                                                   {"control", "power"},
                                                   {"mode", {{"type", "direct_absolute"}}},
                                                   {"output_mode", "direct"}},
                                                  {{"source", {{"device", device}, {"button", 0}}},
                                                   {"target", "bell_1"},
                                                   {"mode", {{"type", "momentary"}}}}})}});
  ASSERT_TRUE(bound) << bound.error();

  auto started = program_->invoke("start_game_session",
                                  {{"sessionId", kTswSession}, {"profileId", kTswProfile}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(program_->until([&] {
    auto active = program_->invoke("get_active_game_session");
    return active && active->is_object() && active->value("state", "") == "active";
  })) << program_->output_tail();
  // The back end subscribes to the train's values once it has found the train.
  ASSERT_TRUE(program_->until([&] { return !tsw.subscriptions().empty(); }, 30s))
      << program_->output_tail();
  const auto groups = tsw.subscriptions();
  program_->screenshot("tsw-session-active");

  // The lever pushed to its end: the fake game receives the write of the throttle.
  auto throttle = [&] {
    std::optional<double> last;
    for (const auto& r : tsw.requests())
      if (r.method == "PATCH" && r.path == "/set/DriverInput/Throttle.InputValue")
        if (auto v = r.query_value("Value")) last = std::stod(*v);
    return last;
  };
  ASSERT_EQ(program_->joystick("axis 0 32767").value_or(""), "ok");
  ASSERT_TRUE(program_->until([&] { return throttle().value_or(0) > 0.99; }))
      << "no /set write of the throttle\n"
      << program_->output_tail();
  program_->screenshot("throttle-written");

  // The button: the bell's key reaches the game's window.
  ASSERT_EQ(program_->joystick("button 0 1").value_or(""), "ok");
  std::optional<std::string> key;
  ASSERT_TRUE(program_->until([&] {
    while (auto line = game->process->read_line(std::chrono::milliseconds(0)))
      if (line->starts_with("press ")) key = *line;
    return key.has_value();
  })) << "no key reached the game window\n"
      << program_->output_tail();
  EXPECT_TRUE(key->starts_with("press b ")) << *key;
  ASSERT_EQ(program_->joystick("button 0 0").value_or(""), "ok");
  program_->screenshot("key-sent");

  // Stopped: every subscription group the session made is deleted on the game's side.
  auto stopped = program_->invoke("stop_game_session");
  ASSERT_TRUE(stopped) << stopped.error();
  auto deleted = [&] {
    std::set<std::string> out;
    for (const auto& r : tsw.requests())
      if (r.method == "DELETE" && r.path == "/subscription")
        if (auto id = r.query_value("Subscription")) out.insert(*id);
    return out;
  };
  ASSERT_TRUE(program_->until([&] {
    const auto gone = deleted();
    for (const auto& [id, endpoints] : groups)
      if (!gone.contains(std::to_string(id))) return false;
    return true;
  })) << program_->output_tail();
  EXPECT_TRUE(program_->until([&] { return tsw.subscriptions().empty(); }));
  program_->screenshot("tsw-session-stopped");
}

}  // namespace
