#include "app/tests/real_program.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "testing/eventually.hpp"
#include "testing/loopback_network.hpp"

namespace app_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::x11::testing::ChildProcess;
using platform::x11::testing::Xvfb;

namespace {

constexpr std::size_t kOutputKept = 200;
// Nearly every wait asks the window or the phone through WebDriver, a round trip of the driver's
// each time: polled at the pace of a person's clicks, not as fast as the driver answers.
constexpr auto kPace = 25ms;

// Loopback ports that were free a moment ago, all different, for servers that take their port as
// an argument; 0 for each when there are none.
template <std::size_t N>
std::array<std::uint16_t, N> free_ports() {
  std::array<std::uint16_t, N> ports{};
  std::array<int, N> fds{};
  fds.fill(-1);
  // Each socket stays bound until all are chosen, so that no two get the same port.
  bool all = true;
  for (std::size_t i = 0; i < N && all; ++i) {
    fds[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    all = fds[i] >= 0 && bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (all) ports[i] = ntohs(a.sin_port);
  }
  for (const int fd : fds)
    if (fd >= 0) close(fd);
  if (!all) ports.fill(0);
  return ports;
}

// The environment of a process whose home and XDG folders are `home` and folders below it: nothing
// it writes lands in the user's own home, and all of it goes with the test's folder.
std::vector<std::string> home_environment(const fs::path& home) {
  // The others are made by whoever writes there; the runtime folder must exist and be the
  // user's alone.
  std::error_code ec;
  fs::create_directories(home / "runtime", ec);
  fs::permissions(home / "runtime", fs::perms::owner_all, ec);
  return {"HOME=" + home.string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "XDG_STATE_HOME=" + (home / "state").string(),
          "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
}

// The same for a driver and the browser it starts, whose temporary folders go there too (Chromium
// leaves some behind when it is ended).
std::vector<std::string> driver_environment(const fs::path& home) {
  std::vector<std::string> environment = home_environment(home);
  std::error_code ec;
  fs::create_directories(home / "tmp", ec);
  environment.push_back("TMPDIR=" + (home / "tmp").string());
  return environment;
}

// `text` as one word of a shell's command line.
std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The browser for ChromeDriver to start, made to end with ChromeDriver: ChromeDriver ends it with
// the session, but leaves it running when ChromeDriver itself is ended (by its parent-death
// signal once the test process is gone, say).
fs::path browser_ending_with_its_driver(const testing_support::TempDir& home,
                                        const fs::path& browser) {
  const fs::path setpriv = platform::x11::testing::find_program("setpriv");
  if (setpriv.empty()) return browser;
  const fs::path script = home.write(
      "phone-browser", "#!/bin/sh\nexec " + shell_word(setpriv.string()) + " --pdeathsig TERM -- " +
                           shell_word(browser.string()) + " \"$@\"\n");
  std::error_code ec;
  fs::permissions(script, fs::perms::owner_all, ec);
  return ec ? browser : script;
}

bool connect_unix(int fd, const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace

fs::path screenshot_folder() { return fs::path(KESTRELINK_E2E_ARTIFACTS); }

std::unique_ptr<RealProgram> RealProgram::start(std::string* skip_reason) {
  // Before the fakes and the program are made, so that they share the one network.
  if (const auto& network = testing_support::enter_loopback_network(); !network.guarded)
    std::fprintf(stderr, "the real program runs unguarded, past loopback too: %s\n",
                 network.why_not.c_str());
  const fs::path driver = platform::x11::testing::find_program("WebKitWebDriver");
  if (driver.empty()) {
    *skip_reason = "WebKitWebDriver is not installed (Debian's webkit2gtk-driver)";
    return nullptr;
  }
  // A test's pictures are those of its last run only.
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(screenshot_folder(), ec))
      if (f.path().filename().string().starts_with(std::string(test->name()) + "-"))
        fs::remove(f.path(), ec);
  }
  std::unique_ptr<RealProgram> p(new RealProgram());
  p->xvfb_ = Xvfb::start(skip_reason, "1280x800x24");
  if (!p->xvfb_) return nullptr;
  std::string error;
  if (!p->launch(&error)) {
    ADD_FAILURE() << "the program did not come up: " << error << "\n" << p->output_tail();
    return nullptr;
  }
  return p;
}

bool RealProgram::launch(std::string* error) {
  // The program reaches the fake game with the settings of a user who set its port and key and
  // has been through the guided tours, so that no tour lies over the views the tests drive.
  const fs::path key_file = home_.write("tsw-key.txt", tsw_.api_key());
  home_.write("config/Kestrelink/config/settings.json",
              json{{"tsw6",
                    {{"host", "127.0.0.1"},
                     {"port", tsw_.port()},
                     {"api_key_path_override", key_file.string()}}},
                   {"ui",
                    {{"always_on_top", false},
                     {"onboarding_version", 5},
                     {"game_session_onboarding_version", 1},
                     {"tsw_onboarding_version", 2}}}}
                  .dump(2));

  const auto [inspector_port, driver_port] = free_ports<2>();
  driver_port_ = driver_port;
  if (inspector_port == 0 || driver_port_ == 0) {
    *error = "no free loopback port";
    return false;
  }
  const fs::path joystick_socket = home_.path() / "joystick.sock";
  std::vector<std::string> environment = home_environment(home_.path());
  environment.insert(
      environment.end(),
      {"DISPLAY=" + xvfb_->display(), "WAYLAND_DISPLAY=", "GTK_A11Y=none", "NO_AT_BRIDGE=1",
       "NO_COLOR=1",
       // The web process's GStreamer tries JACK's sink when no other plays, and JACK's client
       // library leaves its metadata store in /dev/shm, outside the test's folder.
       "GST_PLUGIN_FEATURE_RANK=jackaudiosink:NONE", updates_.trust_environment(),
       // WebKit's remote inspector, through which WebKitWebDriver reaches the window.
       fmt::format("WEBKIT_INSPECTOR_SERVER=127.0.0.1:{}", inspector_port)});
  program_ = ChildProcess::spawn(
      {KESTRELINK_PROGRAM, "--automation", "--test-joystick=" + joystick_socket.string(),
       "--test-companion-loopback", updates_.start_flag()},
      environment, error);
  if (!program_) return false;
  driver_ = ChildProcess::spawn({platform::x11::testing::find_program("WebKitWebDriver").string(),
                                 fmt::format("--port={}", driver_port_),
                                 fmt::format("--target=127.0.0.1:{}", inspector_port)},
                                driver_environment(home_.path() / "webkit-driver"), error);
  if (!driver_) return false;

  // The session can be had once the program's inspector server listens and its window exists.
  std::string last;
  session_ = connect(driver_port_, json{{"webkitgtk:browserOptions", json::object()}}, &last);
  if (!session_) {
    *error = "no WebDriver session: " + last;
    return false;
  }
  // The hook listens before the window opens.
  joystick_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (joystick_fd_ < 0 || !connect_unix(joystick_fd_, joystick_socket)) {
    *error = "the test joystick socket does not answer: " + std::string(std::strerror(errno));
    return false;
  }
  // A loaded machine can take long to start the web process and draw the first view; the
  // tests' own waits are for what they do, so the start waits for the page here.
  if (!until([&] { return session_->find("[data-view]").has_value(); }, 120s)) {
    *error = "the window's page drew no view within two minutes";
    return false;
  }
  return true;
}

RealProgram::~RealProgram() {
  phone_.reset();
  phone_driver_.reset();
  session_.reset();
  if (joystick_fd_ >= 0) close(joystick_fd_);
  (void)stop();
  driver_.reset();
}

std::optional<int> RealProgram::stop(std::chrono::milliseconds limit) {
  if (!program_) return std::nullopt;
  if (auto code = program_->wait_exit(0ms)) return code;
  (void)program_->signal(SIGTERM);
  std::optional<int> code;
  until([&] { return (code = program_->wait_exit(0ms)).has_value(); }, limit);
  return code;
}

bool RealProgram::restart(std::string* error) {
  session_.reset();
  if (joystick_fd_ >= 0) close(joystick_fd_);
  joystick_fd_ = -1;
  if (!stop()) {
    *error = "the program did not end";
    return false;
  }
  driver_.reset();
  program_.reset();
  return launch(error);
}

Result<json> RealProgram::invoke(std::string_view command, const json& args) {
  // The answer travels as {ok} or {error}: a rejected promise would be a script error.
  auto answer = session_->execute_async(
      R"JS(const [cmd, args, done] = arguments;
window.__KESTRELINK_SHELL__.invoke(cmd, args).then(
  (ok) => done({ ok: ok === undefined ? null : ok }),
  (error) => done({ error: String(error && error.message ? error.message : error) }));)JS",
      json::array({command, args}));
  if (!answer) return common::unexpected(std::move(answer).error());
  if (answer->is_object() && answer->contains("error"))
    return common::unexpected((*answer)["error"].get<std::string>());
  if (!answer->is_object() || !answer->contains("ok"))
    return common::unexpected("no answer from " + std::string(command) + ": " + answer->dump());
  return (*answer)["ok"];
}

Result<std::string> RealProgram::joystick(std::string_view request) {
  const std::string line = std::string(request) + "\n";
  if (send(joystick_fd_, line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size()))
    return common::unexpected(std::string("the test joystick went away"));
  std::string reply;
  char c = 0;
  while (reply.size() < 4096) {
    pollfd fd{joystick_fd_, POLLIN, 0};
    if (poll(&fd, 1, 10000) <= 0 || read(joystick_fd_, &c, 1) != 1)
      return common::unexpected("no answer from the test joystick to " + std::string(request));
    if (c == '\n') break;
    reply.push_back(c);
  }
  if (reply.starts_with("error ")) return common::unexpected(reply.substr(6));
  return reply;
}

webdriver::Session* RealProgram::phone(std::string* skip_reason) {
  if (phone_) return phone_.get();
  const fs::path driver = platform::x11::testing::find_program("chromedriver");
  const fs::path browser = platform::x11::testing::find_program("chromium");
  if (driver.empty() || browser.empty()) {
    *skip_reason =
        "Chromium or ChromeDriver is not installed (Debian's chromium and chromium-driver)";
    return nullptr;
  }
  const std::uint16_t port = free_port();
  std::string error;
  // ChromeDriver and its Chromium keep what they write (crash reports among it) in a home of
  // their own; --user-data-dir alone leaves those in the user's.
  phone_driver_ = ChildProcess::spawn({driver.string(), fmt::format("--port={}", port)},
                                      driver_environment(home_.path() / "phone-home"), &error);
  if (port == 0 || !phone_driver_) {
    ADD_FAILURE() << "ChromeDriver did not start: " << error;
    return nullptr;
  }
  // The size, density, touch and browser name of a phone; a root user's Chromium needs
  // --no-sandbox.
  const json phone = {
      {"deviceMetrics", {{"width", 390}, {"height", 844}, {"pixelRatio", 2.0}, {"touch", true}}},
      {"userAgent",
       "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.0 Mobile/15E148 Safari/604.1"}};
  const json capabilities = {
      {"browserName", "chrome"},
      {"goog:chromeOptions",
       {{"binary", browser_ending_with_its_driver(home_, browser).string()},
        {"args",
         {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
          "--no-first-run", "--user-data-dir=" + (home_.path() / "phone").string()}},
        {"mobileEmulation", phone}}}};
  std::string last;
  phone_ = connect(port, capabilities, &last);
  if (!phone_) ADD_FAILURE() << "no ChromeDriver session: " << last;
  return phone_.get();
}

std::unique_ptr<webdriver::Session> RealProgram::connect(std::uint16_t port,
                                                         const json& capabilities,
                                                         std::string* last_error) {
  std::unique_ptr<webdriver::Session> session;
  until(
      [&] {
        auto s = webdriver::Session::create("127.0.0.1", port, capabilities);
        if (!s) {
          *last_error = s.error();
          return false;
        }
        session = std::move(*s);
        return true;
      },
      60s);
  return session;
}

void RealProgram::screenshot(std::string_view name) { keep_picture(*session_, name); }

void RealProgram::phone_screenshot(std::string_view name) {
  if (phone_) keep_picture(*phone_, name);
}

void RealProgram::keep_picture(webdriver::Session& session, std::string_view name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string prefix = test ? std::string(test->name()) + "-" : std::string();
  // What the page drew last: two animation frames, so that the latest change is painted.
  // WebKit's screenshot then waits for the page's next frame, which a page drawn on the CPU
  // makes only once something on it changes: an invisible outline changes until it is taken.
  (void)session.execute_async(
      "const done = arguments[0]; const r = document.documentElement; "
      "requestAnimationFrame(() => requestAnimationFrame(() => { "
      "window.__e2eRepaint = setInterval(() => { "
      "r.style.outline = r.style.outline ? '' : '1px solid transparent'; }, 50); "
      "done(true); }));");
  const fs::path file = screenshot_folder() / fmt::format("{}{:02}-{}.png", prefix, ++shots_, name);
  if (auto r = session.screenshot(file); !r)
    ADD_FAILURE() << "screenshot " << name << ": " << r.error();
  (void)session.execute(
      "clearInterval(window.__e2eRepaint); document.documentElement.style.outline = '';");
}

void RealProgram::drain() {
  while (program_) {
    auto line = program_->read_line(0ms);
    if (!line) break;
    output_.push_back(std::move(*line));
    if (output_.size() > kOutputKept) output_.erase(output_.begin());
  }
  while (driver_ && driver_->read_line(0ms)) {
  }
  while (phone_driver_ && phone_driver_->read_line(0ms)) {
  }
}

bool RealProgram::until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testing_support::eventually(
      [&] {
        drain();
        return done();
      },
      limit, kPace);
}

std::uint16_t free_port() { return free_ports<1>()[0]; }

std::string RealProgram::output_tail() const {
  std::string out = "--- the program's last output lines:\n";
  for (const auto& line : output_) out += line + "\n";
  return out;
}

}  // namespace app_e2e
