// The real kestrelink program, driven as a user would through WebDriver: a private Xvfb, a
// scratch home whose settings point the program at the fake Train Sim World server of this
// process, the program started with --automation, its test joystick, its companion display
// server on loopback and its update check aimed at a release source on loopback, and
// WebKitWebDriver attached to the program's window. A phone-sized headless Chromium under
// ChromeDriver can stand for a companion device. Each driver has a scratch home of its own in the
// test's folder. Suites of the real program build on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/temp_dir.hpp"
#include "testing/update_fake/update_fake.hpp"
#include "testing/webdriver/webdriver.hpp"

namespace app_e2e {

using webdriver::Result;

class RealProgram {
 public:
  // None, with the reason, when Xvfb or WebKitWebDriver is missing (the suite skips); a
  // failure to start what is there is a test failure.
  static std::unique_ptr<RealProgram> start(std::string* skip_reason);
  // Ends the WebDriver session, then closes the program as a terminating signal does.
  ~RealProgram();

  webdriver::Session& page() { return *session_; }
  fake_tsw::Server& tsw() { return tsw_; }
  const platform::x11::testing::Xvfb& display() const { return *xvfb_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // Runs a command of the command table through the page's shell bridge, as the interface
  // does: its answer, or the error text it was refused with.
  Result<nlohmann::json> invoke(std::string_view command,
                                const nlohmann::json& args = nlohmann::json::object());

  // One request to the test joystick ("attach", "axis 0 32767", "button 0 1"); its answer.
  Result<std::string> joystick(std::string_view request);

  // Keeps a picture of the window as NN-name.png in the suite's screenshot folder.
  void screenshot(std::string_view name);

  // A phone-sized headless Chromium, started once under ChromeDriver and ended with the
  // program; none, with the reason, when Chromium or ChromeDriver is not installed.
  webdriver::Session* phone(std::string* skip_reason);
  // Keeps a picture of the phone's page, as `screenshot` does of the window.
  void phone_screenshot(std::string_view name);

  // Checks `done` until it holds or `limit` passes, keeping the program's output drained.
  bool until(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The program's output so far (its log lines), for failure messages.
  std::string output_tail() const;

  // The program's exit code once it has ended (none while it runs).
  std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Ends the program as `stop` does and starts it again on the same home, with a new WebDriver
  // session, as a user's next start; false, with the reason, when it does not come back.
  bool restart(std::string* error);

 private:
  RealProgram() = default;
  bool launch(std::string* error);
  void drain();
  void keep_picture(webdriver::Session& session, std::string_view name);
  // A session of the driver at `port` once it answers, within a minute; none, with the last
  // error, when it never does.
  std::unique_ptr<webdriver::Session> connect(std::uint16_t port,
                                              const nlohmann::json& capabilities,
                                              std::string* last_error);

  testing_support::TempDir home_;
  fake_tsw::Server tsw_;
  update_fake::NoUpdateSource updates_;
  std::unique_ptr<platform::x11::testing::Xvfb> xvfb_;
  std::unique_ptr<platform::x11::testing::ChildProcess> program_;
  std::unique_ptr<platform::x11::testing::ChildProcess> driver_;
  std::unique_ptr<webdriver::Session> session_;
  std::unique_ptr<platform::x11::testing::ChildProcess> phone_driver_;
  std::unique_ptr<webdriver::Session> phone_;
  std::uint16_t driver_port_ = 0;
  int joystick_fd_ = -1;
  std::vector<std::string> output_;
  int shots_ = 0;
};

// Where the suite's pictures go (beside the interface's end-to-end screenshots).
std::filesystem::path screenshot_folder();

// A loopback port that was free a moment ago, for a server that takes its port as an argument;
// 0 when there is none.
std::uint16_t free_port();

}  // namespace app_e2e
