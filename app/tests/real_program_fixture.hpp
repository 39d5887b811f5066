// The fixture of the real program's suites: the program started for each test, and the waits
// and clicks a user's steps are made of.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/tests/real_program.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"

namespace app_e2e {

using namespace std::chrono_literals;

// The stock Train Sim World session.
inline constexpr std::string_view kTswSession = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

class RealProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    program_ = RealProgram::start(&why);
    if (!program_ && !HasFailure()) KESTRELINK_SKIP_UNLESS_CI(why);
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

  // Opens the game's window and starts the stock Train Sim World session on it: the window, kept
  // open by the caller for as long as the session is to run, or none after a failure.
  std::optional<platform::x11::testing::RecorderWindow> start_tsw_session() {
    auto game = train_sim_world_window();
    if (!game) return std::nullopt;
    auto started = program_->invoke("start_game_session", {{"sessionId", kTswSession}});
    if (!started) {
      ADD_FAILURE() << "start_game_session: " << started.error();
      return std::nullopt;
    }
    const nlohmann::json active = session_reaches("active");
    if (active.value("state", "") != "active") {
      ADD_FAILURE() << "the session did not become active: " << active.dump() << "\n"
                    << program_->output_tail();
      return std::nullopt;
    }
    return game;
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

  // Opens the address that the active companion status `sharing` gives on the phone, which then
  // asks to be paired and waits at its gate: the code it shows, or nothing after a failure. The
  // server listens on loopback at its bound port; the address's token and that port are kept.
  std::string ask_to_pair(webdriver::Session& phone, const nlohmann::json& sharing) {
    const std::string url = sharing.value("url", "");
    const std::string bound = sharing.value("bound_addr", "");
    const auto t = url.find("?t=");
    if (t == std::string::npos) {
      ADD_FAILURE() << "no token in " << url;
      return {};
    }
    companion_token_ = url.substr(t + 3, url.find('&', t) - t - 3);
    companion_port_ = bound.substr(bound.rfind(':') + 1);
    if (!phone.navigate("http://127.0.0.1:" + companion_port_ + "/?t=" + companion_token_)) {
      ADD_FAILURE() << "the phone did not open the shared address";
      return {};
    }
    auto gate = element_in(phone,
                           ".companion-pairing-screen[data-pairing-state='pending'] "
                           ".companion-pairing-screen-code",
                           30s);
    const std::string code = gate ? phone.text(*gate).value_or("") : "";
    if (code.empty())
      ADD_FAILURE() << "the phone shows no pairing code\n" << program_->output_tail();
    return code;
  }

  // Shares the companion display from its view and pairs the phone through the program's
  // companion server: the phone opens the shared address and waits at its pairing gate, and the
  // user approves the same code in the window's prompt, which the open view's status polling
  // brings up. The paired phone, or none after a failure, or when no phone browser is installed
  // (the test is then skipped, or failed in CI): the caller returns.
  webdriver::Session* pair_phone() {
    std::string why;
    webdriver::Session* phone = program_->phone(&why);
    if (!phone) {
      if (!HasFailure()) [&] { KESTRELINK_SKIP_UNLESS_CI(why); }();
      return nullptr;
    }
    if (!click("[data-softkey-action='nav.companion']") ||
        !click("[data-view='Companion'] [data-onboarding-id='companion-sharing']"))
      return nullptr;
    if (!element("[data-view='Companion'] img.companion-qr")) {
      ADD_FAILURE() << "no address to share\n" << program_->output_tail();
      return nullptr;
    }
    program_->screenshot("desktop-sharing");
    auto started = program_->invoke("get_companion_display_status");
    if (!started || started->value("state", "") != "active") {
      ADD_FAILURE() << "sharing did not start: " << (started ? started->dump() : started.error());
      return nullptr;
    }
    const std::string code = ask_to_pair(*phone, *started);
    if (code.empty()) return nullptr;
    program_->phone_screenshot("phone-pairing");
    auto shown = element(".companion-pairing-dialog .companion-pairing-code", 30s);
    if (!shown) {
      ADD_FAILURE() << "the window shows no pairing prompt\n" << program_->output_tail();
      return nullptr;
    }
    EXPECT_EQ(program_->page().text(*shown).value_or(""), code);
    program_->screenshot("desktop-pairing-dialog");
    if (!click(".companion-pairing-dialog .companion-pairing-approve")) return nullptr;

    // Approved, the phone shows the desktop's (absent) session.
    if (!element_in(*phone, "[data-view='CompanionNoSession']", 30s)) {
      ADD_FAILURE() << "the approved phone shows no view\n" << program_->output_tail();
      return nullptr;
    }
    EXPECT_FALSE(program_->page().find(".companion-pairing-dialog"));
    return phone;
  }

  // A request of the paired phone's page to the companion server, sent with the credential
  // the page keeps: the parsed answer ({"ok": value} or {"err": text} for a command).
  static Result<nlohmann::json> phone_request(webdriver::Session& phone, std::string_view path,
                                              const nlohmann::json& body) {
    return phone.execute_async(
        R"JS(const [path, body, done] = arguments;
const credential = JSON.parse(localStorage.getItem("kestrelink.companion.credential"));
fetch(`${path}?t=${encodeURIComponent(window.__KESTRELINK_TOKEN__)}`, {
  method: "POST",
  headers: {
    "Content-Type": "application/json",
    "X-Kestrelink-Device-Id": credential.deviceId,
    "X-Kestrelink-Device-Secret": credential.deviceSecret,
  },
  body: JSON.stringify(body),
}).then((r) => r.json()).then(done, (e) => done({ err: String(e) }));)JS",
        nlohmann::json::array({path, body}));
  }
  // A command of the companion path run by the paired phone.
  static Result<nlohmann::json> phone_invoke(webdriver::Session& phone, std::string_view cmd,
                                             const nlohmann::json& args) {
    return phone_request(phone, "/invoke", {{"cmd", cmd}, {"args", args}});
  }

  // Waits for the game window's next line that starts with `prefix` ("press space ").
  bool key_line(platform::x11::testing::RecorderWindow& game, std::string_view prefix) {
    return program_->until(
        [&] {
          while (auto line = game.process->read_line(std::chrono::milliseconds(0)))
            if (line->starts_with(prefix)) return true;
          return false;
        },
        std::chrono::seconds(30));
  }

  // Holds the horn down through `press` (a phone's "send_dashboard_control_action" with the
  // value given, answering {"ok": ...} or {"err": ...}). Until the session has found the game's
  // window a press goes nowhere and says so; it is let go again before the next try. The last
  // answer.
  nlohmann::json hold_horn(const std::function<nlohmann::json(double value)>& press) {
    nlohmann::json pressed;
    program_->until(
        [&] {
          pressed = press(1.0);
          if (pressed.contains("ok") && pressed["ok"].is_object() &&
              pressed["ok"].value("applied", false))
            return true;
          (void)press(0.0);
          return false;
        },
        std::chrono::seconds(40));
    return pressed;
  }

  // The home view's card of a session.
  static std::string card(std::string_view session) {
    return "[data-view='Home'] .tessaly-session-card[data-session-id='" + std::string(session) +
           "']";
  }

  std::unique_ptr<RealProgram> program_;
  // The shared address's token and port, once a phone is paired.
  std::string companion_token_;
  std::string companion_port_;
};

// The program on its home view with the phone paired.
class PairedPhoneFixture : public RealProgramFixture {
 protected:
  void SetUp() override {
    RealProgramFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    ASSERT_TRUE(element(card(kTswSession))) << program_->output_tail();
    phone_ = pair_phone();
    if (IsSkipped()) return;
    ASSERT_TRUE(phone_);
  }

  webdriver::Session* phone_ = nullptr;
};

}  // namespace app_e2e
