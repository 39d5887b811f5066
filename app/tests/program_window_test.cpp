// The real program's window under a private Xvfb, watched from outside as a window manager sees
// it: a terminating signal closes it as its close button does, and its size, position and
// maximised state come back on the next start, the normal size apart from the maximised one.
// A signal that ends the test process while the window is open leaves none of its folders.
#include <elf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "held_open.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"
#include "testing/temp_dir.hpp"
#include "testing/update_fake/update_fake.hpp"
// Last: the X11 macros (Bool, Status, None) would shadow names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ChildProcess;
using platform::x11::testing::Xvfb;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<Atom> atoms_of(Display* d, Window w, Atom property) {
  std::vector<Atom> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    auto* items = reinterpret_cast<Atom*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// Plays the part of an EWMH window manager for _NET_WM_STATE alone: it maximises and makes
// full screen on request or when a window maps with those states, and gives the window back
// the geometry it had before. It reparents nothing and redirects nothing.
class StateManager {
 public:
  explicit StateManager(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    state_ = atom(d_, "_NET_WM_STATE");
    max_v_ = atom(d_, "_NET_WM_STATE_MAXIMIZED_VERT");
    max_h_ = atom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ");
    full_ = atom(d_, "_NET_WM_STATE_FULLSCREEN");
    const Window check = XCreateSimpleWindow(d_, root_, 0, 0, 1, 1, 0, 0, 0);
    const Atom check_atom = atom(d_, "_NET_SUPPORTING_WM_CHECK");
    XChangeProperty(d_, root_, check_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(d_, check, check_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    const Atom supported[] = {state_, max_v_, max_h_, full_};
    XChangeProperty(d_, root_, atom(d_, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 4);
    XSelectInput(d_, root_, SubstructureNotifyMask);
    XSync(d_, False);
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { loop(); });
  }
  ~StateManager() {
    if (thread_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      thread_.join();
    }
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return thread_.joinable(); }

 private:
  void loop() {
    for (;;) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == state_)
          change(e.xclient.window, e.xclient.data.l[0],
                 {static_cast<Atom>(e.xclient.data.l[1]), static_cast<Atom>(e.xclient.data.l[2])});
        else if (e.type == MapNotify)
          change(e.xmap.window, 1, atoms_of(d_, e.xmap.window, state_));
        else if (e.type == DestroyNotify)
          states_.erase(e.xdestroywindow.window);  // the server may give its id to a new one
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    }
  }

  // action: 0 remove, 1 add, 2 toggle.
  void change(Window w, long action, const std::vector<Atom>& which) {
    bool maximized = states_[w].maximized, fullscreen = states_[w].fullscreen;
    const bool was_managed = maximized || fullscreen;
    auto apply = [&](bool& flag) { flag = action == 2 ? !flag : action == 1; };
    bool max_seen = false;
    for (Atom a : which) {
      if ((a == max_v_ || a == max_h_) && !max_seen) {
        apply(maximized);
        max_seen = true;
      } else if (a == full_) {
        apply(fullscreen);
      }
    }
    if (maximized == states_[w].maximized && fullscreen == states_[w].fullscreen) return;
    if (!was_managed && (maximized || fullscreen)) {
      Window child;
      int x, y;
      unsigned w_, h_, border, depth;
      Window r;
      XGetGeometry(d_, w, &r, &x, &y, &w_, &h_, &border, &depth);
      XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child);
      states_[w].normal = {x, y, static_cast<int>(w_), static_cast<int>(h_)};
    }
    states_[w].maximized = maximized;
    states_[w].fullscreen = fullscreen;
    // The property first, then the geometry, as window managers do.
    std::vector<Atom> now;
    if (maximized) now = {max_v_, max_h_};
    if (fullscreen) now.push_back(full_);
    XChangeProperty(d_, w, state_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(now.data()),
                    static_cast<int>(now.size()));
    if (maximized || fullscreen) {
      XMoveResizeWindow(d_, w, 0, 0, kScreenWidth, kScreenHeight);
    } else if (was_managed) {
      const Geometry& g = states_[w].normal;
      XMoveResizeWindow(d_, w, g.x, g.y, static_cast<unsigned>(g.width),
                        static_cast<unsigned>(g.height));
    }
    XFlush(d_);
  }

  struct State {
    bool maximized = false, fullscreen = false;
    Geometry normal;
  };
  Display* d_ = nullptr;
  Window root_ = 0;
  Atom state_ = 0, max_v_ = 0, max_h_ = 0, full_ = 0;
  std::map<Window, State> states_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    xvfb_ = Xvfb::start(&why,
                        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24");
    if (!xvfb_) KESTRELINK_SKIP_UNLESS_CI(why);
    // Windows come and go between a look-up and the next request about them; Xlib's default
    // handler would end the test process on the error that follows.
    // The handler is the process's, GTK's among it: the window tests after this one get theirs
    // back.
    previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    manager_ = std::make_unique<StateManager>(xvfb_->display());
    ASSERT_TRUE(manager_->ok());
    d_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_TRUE(d_);
  }
  void TearDown() override {
    program_.reset();
    if (d_) XCloseDisplay(d_);
    manager_.reset();
    XSetErrorHandler(previous_handler_);
  }

  std::filesystem::path state_file() const {
    return home_ / "config/com.kestrelink.desktop/.window-state.json";
  }

  nlohmann::json saved_main() const {
    std::ifstream in(state_file());
    if (!in) return nullptr;
    const auto doc =
        nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    return doc.is_object() && doc.contains("main") ? doc.at("main") : nlohmann::json();
  }

  // Starts the program, its update check aimed at `update_flag`, and waits until its window
  // "Kestrelink" is shown.
  void start(const std::string& update_flag) {
    std::string error;
    output_.clear();
    program_ = ChildProcess::spawn(
        {KESTRELINK_PROGRAM, update_flag},
        {"HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
         "XDG_DATA_HOME=" + (home_ / "data").string(), "DISPLAY=" + xvfb_->display(),
         "WAYLAND_DISPLAY=", updates_.trust_environment()},
        &error);
    ASSERT_TRUE(program_) << error;
    ASSERT_TRUE(until([&] { return (window_ = find_window()) != 0; }, 60s)) << "no window";
  }
  void start() { start(updates_.start_flag()); }

  // The first line of the program's output so far that holds `text`; empty when none does.
  std::string output_line(std::string_view text) const {
    for (const auto& line : output_)
      if (line.find(text) != std::string::npos) return line;
    return {};
  }

  // Sends the signal and gives the exit code.
  std::optional<int> stop(int sig) {
    if (!program_) return std::nullopt;
    (void)program_->signal(sig);
    std::optional<int> code;
    until([&] { return (code = program_->wait_exit(0ms)).has_value(); }, 30s);
    return code;
  }

  // Polls `done` while draining the program's output, which would block it once the pipe fills.
  template <class F>
  bool until(F done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (program_) {
        auto line = program_->read_line(0ms);
        if (!line) break;
        output_.push_back(std::move(*line));
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  Window find_window() {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      char* name = nullptr;
      if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable &&
          XFetchName(d_, children[i], &name) && name && std::string(name) == "Kestrelink")
        found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }

  Geometry geometry() {
    Window root, child;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(d_, window_, &root, &x, &y, &w, &h, &border, &depth);
    XTranslateCoordinates(d_, window_, root, 0, 0, &x, &y, &child);
    return {x, y, static_cast<int>(w), static_cast<int>(h)};
  }

  bool maximized() {
    const auto now = atoms_of(d_, window_, atom(d_, "_NET_WM_STATE"));
    return std::find(now.begin(), now.end(), atom(d_, "_NET_WM_STATE_MAXIMIZED_VERT")) != now.end();
  }

  // What a task bar sends for the user's click: a _NET_WM_STATE request to the root window.
  void request_maximized(bool on) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = atom(d_, "_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(atom(d_, "_NET_WM_STATE_MAXIMIZED_VERT"));
    e.xclient.data.l[2] = static_cast<long>(atom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    e.xclient.data.l[3] = 2;
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
    XFlush(d_);
  }

  bool settled_at(const Geometry& want) {
    Geometry g;
    const bool ok = until([&] { return (g = geometry()) == want; }, 15s);
    EXPECT_EQ(g, want);
    return ok;
  }

  testing_support::TempDir home_;
  update_fake::NoUpdateSource updates_;
  std::vector<std::string> output_;
  std::unique_ptr<Xvfb> xvfb_;
  XErrorHandler previous_handler_ = nullptr;
  std::unique_ptr<StateManager> manager_;
  Display* d_ = nullptr;
  std::unique_ptr<ChildProcess> program_;
  Window window_ = 0;
};

TEST_F(ProgramWindow, TerminatingSignalsCloseItAsItsCloseButtonDoes) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove(state_file());
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(stop(sig), 0);
    const auto main = saved_main();
    ASSERT_TRUE(main.is_object()) << "no window state was saved";
    EXPECT_EQ(main.at("width"), 1000);
    EXPECT_EQ(main.at("height"), 692);
  }
}

TEST_F(ProgramWindow, MaximisedStateComesBackWithItsOwnNormalSize) {
  // Where the user left it last time.
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({"main": {"width": 900, "height": 600, "x": 40, "y": 30,
    "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(settled_at({40, 30, 900, 600}));
  request_maximized(true);
  ASSERT_TRUE(settled_at({0, 0, kScreenWidth, kScreenHeight}));
  ASSERT_EQ(stop(SIGTERM), 0);
  auto main = saved_main();
  ASSERT_TRUE(main.is_object());
  EXPECT_EQ(main["maximized"], true);
  EXPECT_EQ(main["width"], 900);
  EXPECT_EQ(main["height"], 600);
  EXPECT_EQ(main["x"], 40);
  EXPECT_EQ(main["y"], 30);
  EXPECT_EQ(main["decorated"], false);

  // It starts maximised; restoring it gives back the size the user had chosen.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(settled_at({0, 0, kScreenWidth, kScreenHeight}));
  EXPECT_TRUE(maximized());
  request_maximized(false);
  ASSERT_TRUE(settled_at({40, 30, 900, 600}));
  ASSERT_EQ(stop(SIGTERM), 0);
  main = saved_main();
  EXPECT_EQ(main["maximized"], false);
  EXPECT_EQ(main["width"], 900);
  EXPECT_EQ(main["height"], 600);
  EXPECT_EQ(main["x"], 40);
}

// A build without a release key (as every test build is) makes no update check at all: the
// check the page makes by itself as the program starts is refused at once, with a log line,
// and nothing reaches the test's release source, nor an address past loopback.
TEST_F(ProgramWindow, WithoutAReleaseKeyItsUpdateCheckAsksNothing) {
  constexpr std::string_view kOff = "Updates are off: this build carries no release key";
  ASSERT_NO_FATAL_FAILURE(start("--test-update-endpoint=https://192.0.2.1/latest.json"));
  EXPECT_TRUE(until([&] { return !output_line(kOff).empty(); }, 60s)) << "no check was made";
  EXPECT_EQ(output_line("failed to check for updates"), "");
  EXPECT_EQ(stop(SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(until([&] { return !output_line(kOff).empty(); }, 60s)) << "no check was made";
  EXPECT_EQ(updates_.checks(), 0u);
  EXPECT_EQ(stop(SIGTERM), 0);
}

// The window test where a signal meets it: the window shown, the test asking the server about
// it. Registered only in the process that the test below starts, which this holds until a
// signal ends it.
constexpr const char* kHeldOpen = "KESTRELINK_TEST_WINDOW_HELD_OPEN";

class HeldOpen : public ProgramWindow {
  void TestBody() override {
    ASSERT_NO_FATAL_FAILURE(start());
    std::cout << app_test::kShown << std::endl;
    until([&] { return geometry().width < 0; }, 10min);
  }
};

[[maybe_unused]] const bool held_open_registered =
    app_test::held_open(kHeldOpen) &&
    ::testing::RegisterTest("ProgramWindowHeld", "OpenUntilEnded", nullptr, nullptr, __FILE__,
                            __LINE__, []() -> ProgramWindow* { return new HeldOpen; });

class ProgramWindowInterrupted : public ::testing::TestWithParam<int> {};

// The X server goes last, after the program has saved and its folders (the program's home, the
// roots of the update source) have gone; nothing it started still runs, and it ends by the
// signal.
TEST_P(ProgramWindowInterrupted, LeavesNoneOfItsFoldersNorProcesses) {
  app_test::expect_signal_ends_it_leaving_nothing("ProgramWindowHeld.OpenUntilEnded", kHeldOpen,
                                                  GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramWindowInterrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The libraries the program file needs, in order, read from its dynamic section.
std::vector<std::string> needed_libraries(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> needed;
  if (file.size() < sizeof(Elf64_Ehdr)) return needed;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  if (header->e_shoff + std::size_t{header->e_shnum} * sizeof(Elf64_Shdr) > file.size())
    return needed;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNAMIC || sections[i].sh_link >= header->e_shnum) continue;
    const auto& strings = sections[sections[i].sh_link];
    const auto* entry = reinterpret_cast<const Elf64_Dyn*>(file.data() + sections[i].sh_offset);
    for (; entry->d_tag != DT_NULL; ++entry)
      if (entry->d_tag == DT_NEEDED)
        needed.emplace_back(file.data() + strings.sh_offset + entry->d_un.d_val);
  }
  return needed;
}

// The dynamic linker searches the program's libraries in load order for every symbol bound at
// start: the voice that binds most of them comes first, and SDL2, with the sound and display
// libraries it brings, is left to the joystick thread.
TEST(ProgramFile, NeedsWebKitsVoiceFirstAndNoSdl) {
  const auto needed = needed_libraries(KESTRELINK_PROGRAM);
  ASSERT_FALSE(needed.empty());
#ifdef KESTRELINK_WEBKIT_VOICE
  EXPECT_EQ(needed.front(), KESTRELINK_WEBKIT_VOICE);
#endif
  for (const auto& library : needed)
    EXPECT_EQ(library.rfind("libSDL2", 0), std::string::npos) << library;
}

}  // namespace
