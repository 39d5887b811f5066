// The fixture of the real program's suites: the program started for each test, and the waits
// and clicks a user's steps are made of.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/tests/real_program.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace app_e2e {

using namespace std::chrono_literals;

// The stock Train Sim World session.
inline constexpr std::string_view kTswSession = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

class RealProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    program_ = RealProgram::start(&why);
    if (!program_ && !HasFailure()) GTEST_SKIP() << why;
    ASSERT_TRUE(program_);
  }

  // Waits for an element of the window's page (or of another session's); its reference.
  std::optional<webdriver::Element> element(std::string_view css,
                                            std::chrono::milliseconds limit = 20s) {
    return element_in(program_->page(), css, limit);
  }
  std::optional<webdriver::Element> element_in(webdriver::Session& page, std::string_view css,
                                               std::chrono::milliseconds limit = 20s) {
    std::optional<webdriver::Element> found;
    program_->until(
        [&] {
          auto e = page.find(css);
          if (e) found = *e;
          return found.has_value();
        },
        limit);
    return found;
  }

  // Scrolls the element to the middle of its page, for a click or a picture.
  void show(std::string_view css) {
    (void)program_->page().execute(
        "document.querySelector(arguments[0])?.scrollIntoView({block: 'center'});",
        nlohmann::json::array({css}));
  }

  // Clicks an element once it is there.
  bool click(std::string_view css) {
    auto e = element(css);
    if (!e) {
      ADD_FAILURE() << "no element " << css << "\n" << program_->output_tail();
      return false;
    }
    // The frame scales its pages, which WebDriver's own scrolling does not allow for.
    show(css);
    auto clicked = program_->page().click(*e);
    if (!clicked) ADD_FAILURE() << "clicking " << css << ": " << clicked.error();
    return clicked.has_value();
  }

  // Clicks `button` until `shown` is there: a press that lands while a loaded machine still lays
  // out the view can be lost.
  bool press_until(std::string_view button, std::string_view shown) {
    using namespace std::chrono_literals;
    return program_->until([&] { return click(button) && element(shown, 5s).has_value(); });
  }

  // Plugs the test joystick in; its device id once the program's SDL thread reports it.
  std::string attach_joystick() {
    std::string device;
    program_->until([&] {
      auto attached = program_->joystick("attach");
      if (attached) device = attached->substr(std::string_view("attached ").size());
      return attached.has_value();
    });
    return device;
  }

  // The game's window, which the stock session's window rule finds by its title.
  std::optional<platform::x11::testing::RecorderWindow> train_sim_world_window() {
    std::string error;
    platform::x11::testing::RecorderOptions window;
    window.title = "Train Sim World 6";
    window.class_name = "UnrealWindow";
    auto game = platform::x11::testing::start_recorder(program_->display(), window, &error);
    if (!game) ADD_FAILURE() << error;
    return game;
  }

  // Presses a session card's Launch until the session has left "no_session": a press that lands
  // while a loaded machine still lays out the home view can be lost. Once the session runs the
  // card's primary button opens it instead, so a second press never starts a second session.
  bool launch(std::string_view card_css) {
    const std::string button = std::string(card_css) + " .tessaly-button-primary";
    auto left_no_session = [&] {
      auto answered = program_->invoke("get_active_game_session");
      return answered && answered->is_object() && answered->value("state", "") != "no_session";
    };
    return program_->until(
        [&] {
          if (left_no_session()) return true;
          if (!program_->page().find(button)) return false;
          return click(button) && program_->until(left_no_session, std::chrono::seconds(10));
        },
        std::chrono::seconds(60));
  }

  // Waits until the running session's status is in `state`; the last status read.
  nlohmann::json session_reaches(std::string_view state) {
    nlohmann::json status;
    program_->until([&] {
      auto answered = program_->invoke("get_active_game_session");
      if (answered) status = *answered;
      return status.is_object() && status.value("state", "") == state;
    });
    return status;
  }

  // Waits for the game window's next key press; its "press ..." line.
  std::optional<std::string> key_pressed(platform::x11::testing::RecorderWindow& game) {
    std::optional<std::string> key;
    program_->until([&] {
      while (auto line = game.process->read_line(std::chrono::milliseconds(0)))
        if (line->starts_with("press ")) key = *line;
      return key.has_value();
    });
    return key;
  }

  // The home view's card of a session.
  static std::string card(std::string_view session) {
    return "[data-view='Home'] .tessaly-session-card[data-session-id='" + std::string(session) +
           "']";
  }

  std::unique_ptr<RealProgram> program_;
};

}  // namespace app_e2e
