/*
 * Tests the X11 back end against a real X server: window queries, change notices, posted key
 * messages and injected input. The windows come from two sources, a separate recorder program that
 * prints the key events it gets, and bare windows made on a connection of the test's own with
 * whatever properties a case needs. The back end sees both only through the server, so the helpers
 * sync their requests before it is asked anything. The last tests start servers in separate
 * networks and check the key table without a display.
 */
#include "platform/x11/x11_platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/key_table.hpp"
#include "platform/x11/tests/x11_test_fixture.hpp"
#include "testing/loopback_network.hpp"

// After GoogleTest, whose names Xlib's macros (None) would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using platform::KeyInput;
using platform::x11::X11Platform;
namespace xt = platform::x11::testing;

using X11PlatformTest = xt::X11DisplayTest;

TEST_F(X11PlatformTest, WindowQueriesReadTitleClassProcessAndVisibility) {
  // The title holds U+00DC as the UTF-8 bytes C3 9C, so reading it in the wrong encoding would
  // show in the comparison below.
  auto shown = recorder({.title = "SimRail \xC3\x9C test", .class_name = "RecorderClass"});
  auto hidden = recorder({.title = "hidden window", .class_name = "HiddenClass", .hidden = true});
  ASSERT_NE(shown.window, 0u);
  ASSERT_NE(hidden.window, 0u);

  const auto windows = x11_->top_level_windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), shown.window), windows.end());
  EXPECT_EQ(x11_->find_window("RecorderClass"), shown.window);
  EXPECT_EQ(x11_->find_window("NoSuchClass"), 0u);
  EXPECT_EQ(x11_->window_title(shown.window), "SimRail \xC3\x9C test");
  EXPECT_TRUE(x11_->is_window_visible(shown.window));
  // The hidden recorder never maps its window and sets no WM_STATE, so nothing speaks for its
  // being shown.
  EXPECT_FALSE(x11_->is_window_visible(hidden.window));

  const auto process = x11_->window_process(shown.window);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->pid, shown.process->pid());
  EXPECT_EQ(process->executable, xt::recorder_path().filename().string());
  EXPECT_EQ(std::filesystem::path(process->executable_path),
            std::filesystem::canonical(xt::recorder_path()));

  // A window that is gone answers nothing and does not upset the connection.
  constexpr platform::WindowHandle kGone = 0x3FFFFF;
  // A request on a missing window brings a BadWindow error, on which Xlib's default handler ends
  // the process. These calls must come back with empty answers instead.
  EXPECT_EQ(x11_->window_title(kGone), "");
  EXPECT_FALSE(x11_->is_window_visible(kGone));
  EXPECT_FALSE(x11_->window_process(kGone));
  EXPECT_EQ(x11_->find_child_window(kGone, "RecorderClass"), 0u);
  EXPECT_EQ(x11_->window_title(shown.window), "SimRail \xC3\x9C test");
}

// Plain windows made on the test's own connection, with the properties a window manager, Wine
// or Proton would set.
class BareWindows {
 public:
  // XOpenDisplay gives null when it fails; ok() must be checked before any method that makes or
  // changes a window.
  explicit BareWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~BareWindows() {
    // Closing the connection also destroys the windows made on it, so a test need not remove them
    // one by one.
    if (display_) XCloseDisplay(display_);
  }
  // A copy would close the same connection twice.
  BareWindows(const BareWindows&) = delete;
  BareWindows& operator=(const BareWindows&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Makes a window that is not yet mapped; without a pid it gets no _NET_WM_PID property at all.
  Window create(const char* title, const char* instance, const char* klass,
                std::optional<long> pid = std::nullopt) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(display_, w, title);
    // XClassHint has non-const members, but XSetClassHint only reads the strings.
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
    XSetClassHint(display_, w, &hint);
    if (pid) {
      // Xlib takes items of format 32 as an array of long, even where long has 64 bits, so an int
      // here would be read past its end.
      long value = *pid;
      XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    }
    // The back end uses another connection, and the server keeps no order between connections.
    // XSync returns once the server has handled the requests, so a query that follows sees the
    // finished window.
    XSync(display_, False);
    return w;
  }
  void map(Window w, bool mapped) {
    if (mapped) {
      XMapWindow(display_, w);
    } else {
      XUnmapWindow(display_, w);
    }
    XSync(display_, False);
  }
  void set_title(Window w, const char* title) {
    XStoreName(display_, w, title);
    XSync(display_, False);
  }
  // A 32-bit property, on the window or with 0 on the root; no items deletes it.
  void set_items(Window w, const char* name, std::vector<long> items, Atom type = XA_CARDINAL) {
    if (w == 0) w = DefaultRootWindow(display_);
    const Atom atom = XInternAtom(display_, name, False);
    if (!items.empty()) {
      XChangeProperty(display_, w, atom, type, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(items.data()),
                      static_cast<int>(items.size()));
    } else {
      XDeleteProperty(display_, w, atom);
    }
    XSync(display_, False);
  }
  void destroy(Window w) {
    XDestroyWindow(display_, w);
    XSync(display_, False);
  }
  // What a window manager keeps: NormalState, IconicState or WithdrawnState.
  void set_wm_state(Window w, long state) {
    // The property's type is the WM_STATE atom itself, hence the same atom twice in the call.
    Atom wm_state = XInternAtom(display_, "WM_STATE", False);
    // The second item is the icon window, 0 for none.
    long value[2] = {state, 0};
    XChangeProperty(display_, w, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 2);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

TEST_F(X11PlatformTest, AWindowOnAnotherWorkspaceIsVisibleAMinimisedOrWithdrawnOneIsNot) {
  BareWindows bare(xvfb_->display());
  ASSERT_TRUE(bare.ok());
  const Window w = bare.create("Run 8", "run8", "Run8");
  struct Step {
    const char* name;
    bool mapped;
    std::optional<long> wm_state;
    bool visible;
  };
  // The order matters: WM_STATE is never deleted, so the cases without a window manager must come
  // first. The second and third steps both have the window unmapped; without WM_STATE it counts as
  // hidden, with NormalState as shown on another workspace.
  const Step steps[] = {
      {"mapped, no window manager", true, std::nullopt, true},
      {"unmapped, no window manager", false, std::nullopt, false},
      {"on another workspace", false, NormalState, true},
      {"shown", true, NormalState, true},
      {"minimised", false, IconicState, false},
      {"withdrawn", false, WithdrawnState, false},
  };
  for (const auto& step : steps) {
    bare.map(w, step.mapped);
    if (step.wm_state) bare.set_wm_state(w, *step.wm_state);
    EXPECT_EQ(x11_->is_window_visible(w), step.visible) << step.name;
  }
}

TEST_F(X11PlatformTest, ChangeNoticesTellWhatALookAtTheWindowsCouldFind) {
  using Wake = platform::WindowChanges::Wake;
  using namespace std::chrono_literals;
  auto changes = x11_->watch_changes();
  ASSERT_TRUE(changes);
  BareWindows bare(xvfb_->display());
  ASSERT_TRUE(bare.ok());
  // What an earlier test left behind has been told once this waits in vain.
  bool quiet = false;
  // Up to 100 waits of 20 ms; the first one that times out ends the loop, and a display that never
  // settles fails the check below.
  for (int i = 0; i < 100 && !quiet; ++i) quiet = changes->wait(20ms) == Wake::TimedOut;
  ASSERT_TRUE(quiet);

  // Filled in by the steps as they run; the lambdas hold them by reference, so a later step sees
  // the window an earlier one made.
  Window game = 0;
  Window managed = 0;
  Window late = 0;
  // Sets the root's list of clients, or deletes the property when the list is empty.
  auto list = [&](std::vector<long> clients) {
    bare.set_items(0, "_NET_CLIENT_LIST", std::move(clients), XA_WINDOW);
  };
  auto id = [](Window w) { return static_cast<long>(w); };
  // The steps build on one another and must run in this order. Before the list exists, a new
  // window is told by itself; while it exists, a window outside it is not.
  const struct {
    const char* name;
    std::function<void()> change;
    Wake wake;
  } steps[] = {
      {"a window comes", [&] { game = bare.create("", "game", "Game"); }, Wake::Changed},
      {"it is mapped", [&] { bare.map(game, true); }, Wake::Changed},
      {"its title is set", [&] { bare.set_title(game, "SimRail"); }, Wake::Changed},
      {"it names its process", [&] { bare.set_items(game, "_NET_WM_PID", {1}); }, Wake::Changed},
      {"a property nothing reads", [&] { bare.set_items(game, "_NET_WM_USER_TIME", {5}); },
       Wake::TimedOut},
      {"it is unmapped", [&] { bare.map(game, false); }, Wake::Changed},
      // A window manager lists its clients; their coming and going is told by the list.
      {"a client list",
       [&] {
         managed = bare.create("", "managed", "Managed");
         list({id(managed)});
       },
       Wake::Changed},
      {"a window outside the list", [&] { late = bare.create("", "late", "Late"); },
       Wake::TimedOut},
      {"the list takes it in",
       [&] {
         list({id(managed), id(late)});
       },
       Wake::Changed},
      {"a client it took in is retitled", [&] { bare.set_title(late, "Run 8"); }, Wake::Changed},
      {"it becomes the active one",
       [&] { bare.set_items(0, "_NET_ACTIVE_WINDOW", {id(late)}, XA_WINDOW); }, Wake::Changed},
      {"the list goes",
       [&] {
         // With the list gone, windows outside it must be watched again. The next step relies on
         // that, as the window it destroys was never listed.
         bare.set_items(0, "_NET_ACTIVE_WINDOW", {});
         list({});
       },
       Wake::Changed},
      {"a window is destroyed", [&] { bare.destroy(game); }, Wake::Changed},
  };
  for (const auto& step : steps) {
    step.change();
    // An expected notice ends the wait at once, so 5 s only bounds a failure; a step that should
    // stay silent costs its whole wait, hence the short 100 ms.
    EXPECT_EQ(changes->wait(step.wake == Wake::Changed ? 5000ms : 100ms), step.wake) << step.name;
    // The rest of what the step caused.
    while (changes->wait(20ms) == Wake::Changed) {
    }
  }

  // No wait is under way, so the interrupt has to be kept for the next one. That wait has no
  // time-out and would hang if the interrupt were lost.
  changes->interrupt();
  EXPECT_EQ(changes->wait(std::nullopt), Wake::Interrupted);
  EXPECT_EQ(changes->wait(20ms), Wake::TimedOut) << "one interrupt ends one wait";
}

// A process whose command line names the executable as Proton starts it; it ends with the test
// process, also when a signal ends that.
class FakeGameProcess {
 public:
  explicit FakeGameProcess(const char* argv0) {
    // Taken before the fork, so that the child can tell whether its parent has changed.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // The death signal is only sent for a parent that ends after prctl. If the parent was gone
      // before, getppid no longer gives its pid and the child leaves by itself.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
      // The second argument becomes argv[0], so /proc shows the Windows path as the command line
      // while the program that runs is sleep, for 30 seconds at most.
      execl("/bin/sleep", argv0, "30", static_cast<char*>(nullptr));
      // Reached only when exec fails; _exit keeps the child from running the test program's exit
      // handlers and flushing its buffers.
      _exit(127);
    }
  }
  ~FakeGameProcess() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeGameProcess(const FakeGameProcess&) = delete;
  FakeGameProcess& operator=(const FakeGameProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST_F(X11PlatformTest, AProtonWindowStandsForItsGamesWindowsClass) {
  BareWindows bare(xvfb_->display());
  ASSERT_TRUE(bare.ok());
  FakeGameProcess game(
      "Z:\\games\\TrainSimWorld6\\Binaries\\Win64\\TS2Prototype-Win64-Shipping.exe");
  FakeGameProcess other("Z:\\games\\Other\\Other-Win64-Shipping.exe");
  ASSERT_GT(game.pid(), 0);
  // The exec must have happened before the command line is read.
  for (int i = 0; i < 200; ++i) {
    // Arguments in cmdline are separated by zero bytes, so reading up to the first one gives
    // argv[0]. Until the exec this is still the test program's own command line; the loop allows
    // 200 tries of 5 ms, about a second.
    std::ifstream cmdline("/proc/" + std::to_string(game.pid()) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first.find("TS2Prototype") != std::string::npos) break;
    usleep(5000);
  }

  // Has the same title as the game's window below but belongs to another process, so the title and
  // a steam_app class alone must not make it a match.
  const Window unrelated =
      bare.create("Train Sim World 6", "steam_app_1", "steam_app_1", other.pid());
  bare.map(unrelated, true);
  EXPECT_EQ(x11_->find_window("UnrealWindow"), 0u);

  const Window tsw =
      bare.create("Train Sim World 6", "steam_app_2967990", "steam_app_2967990", game.pid());
  bare.map(tsw, true);
  // No window here has UnrealWindow as its WM_CLASS; the match has to come from the process that
  // _NET_WM_PID names.
  EXPECT_EQ(x11_->find_window("UnrealWindow"), tsw);
  // The window stands for one class only, not for whatever name is asked for.
  EXPECT_EQ(x11_->find_window("SDL_app"), 0u);
  // The names reported stay those of WM_CLASS; the class it stands for is not added to them.
  EXPECT_EQ(x11_->window_class_names(tsw),
            (std::vector<std::string>{"steam_app_2967990", "steam_app_2967990"}));
}

TEST_F(X11PlatformTest, WindowWithoutPidHasNoProcess) {
  auto r = recorder({.title = "no pid", .without_pid = true});
  ASSERT_NE(r.window, 0u);
  EXPECT_FALSE(x11_->window_process(r.window));
}

TEST_F(X11PlatformTest, KeyMessagesArriveInOrderCarryingHeldModifiers) {
  auto r = recorder({.title = "post target"});
  ASSERT_NE(r.window, 0u);
  const struct {
    std::uint32_t message;
    std::uint16_t vk;
  } posts[] = {{platform::kKeyDownMessage, 0xA2},
               {platform::kKeyDownMessage, 0x41},
               {platform::kKeyUpMessage, 0x41},
               {platform::kKeyUpMessage, 0xA2},
               {platform::kKeyDownMessage, 0xDB}};
  // Events sent to a window do not change the server's modifier state, so the back end has to keep
  // track of posted modifiers and put them into the events itself.
  for (const auto& p : posts) EXPECT_TRUE(x11_->post_key_message(r.window, p.message, p.vk, 0));
  // An event's state is the one just before it: the press of Control shows 0x0, its release still
  // shows 0x4 (ControlMask), and the bracket after it 0x0 again. synthetic=1 marks events that
  // came by XSendEvent.
  EXPECT_EQ(events(r, 5),
            (std::vector<std::string>{
                "press Control_L state=0x0 synthetic=1", "press a state=0x4 synthetic=1",
                "release a state=0x4 synthetic=1", "release Control_L state=0x4 synthetic=1",
                "press bracketleft state=0x0 synthetic=1"}));
}

TEST_F(X11PlatformTest, PostToMissingWindowOrUnknownKeyFails) {
  EXPECT_FALSE(x11_->post_key_message(0x3FFFFF, platform::kKeyDownMessage, 0x41, 0));
  auto r = recorder({.title = "post target"});
  // 0x5B has no row in the key table; the next call has a known key but a message that is neither
  // key down nor key up.
  EXPECT_FALSE(x11_->post_key_message(r.window, platform::kKeyDownMessage, 0x5B, 0));
  EXPECT_FALSE(x11_->post_key_message(r.window, 0x0102, 0x41, 0));
}

TEST_F(X11PlatformTest, InputRecordsReachTheFocusedWindowTogether) {
  if (!x11_->has_xtest()) GTEST_SKIP() << "the X server has no XTest";
  auto r = recorder({.title = "focused"});
  ASSERT_NE(r.window, 0u);
  // The second member is true for a release. The result counts the records taken, here all four.
  const KeyInput records[] = {{0xA0, false}, {0x26, false}, {0x26, true}, {0xA0, true}};
  EXPECT_EQ(x11_->send_input(records), 4u);
  // XTest input passes through the server like real keys, so the server itself fills in the Shift
  // state of 0x1 and the events are not marked synthetic.
  EXPECT_EQ(events(r, 4),
            (std::vector<std::string>{
                "press Shift_L state=0x0 synthetic=0", "press Up state=0x1 synthetic=0",
                "release Up state=0x1 synthetic=0", "release Shift_L state=0x1 synthetic=0"}));
}

// A child process that enters a network of its own as a test process does (a thread could not
// take the road of a user namespace that the loopback guard takes without root), starts an Xvfb
// there once `go` gives it a byte and keeps it until `go` closes. Its lines: "in" once in its
// network, then the display; "!" and the reason where it fails.
class ServerInANetworkOfItsOwn {
 public:
  ServerInANetworkOfItsOwn(int go_read, int go_write) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      // Failures here are stored as a line beginning with "!", so the caller reads them through
      // next_line() just like those the child reports.
      buffer_ = std::string("!no pipe: ") + std::strerror(errno) + "\n";
      return;
    }
    pid_ = ::fork();
    // The child closes its copy of the write end of `go`, or its own copy would keep the pipe open
    // and its reads would never see the end. The parent likewise drops the write end of `out`, so
    // that it notices when the child is gone.
    if (pid_ == 0) {
      ::close(go_write);
      ::close(out[0]);
      run(go_read, out[1]);
    }
    ::close(out[1]);
    out_ = out[0];
    if (pid_ < 0) buffer_ = std::string("!no child: ") + std::strerror(errno) + "\n";
  }
  // The caller must close its write end of `go` first; otherwise the child waits on and this takes
  // the full 20 seconds before killing it.
  ~ServerInANetworkOfItsOwn() {
    if (pid_ > 0) {
      // It ends, and its server with it, once `go` closes; one that is still there is ended.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      std::string line;
      // Lines nobody has read, such as a display name, are passed over until the pipe ends or time
      // is up.
      do line = next_line(deadline);
      while (line != kEnded && line != kLate);
      if (line == kLate) ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ServerInANetworkOfItsOwn(const ServerInANetworkOfItsOwn&) = delete;
  ServerInANetworkOfItsOwn& operator=(const ServerInANetworkOfItsOwn&) = delete;

  // The next line; kEnded or kLate when there is none.
  std::string next_line(std::chrono::steady_clock::time_point deadline) {
    // Lines already buffered are handed out first, even after the deadline. One read may bring
    // several: of "in" and a display name arriving together, the first is returned and the second
    // kept for the next call.
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (out_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::string(kLate);
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      // Text without a final newline is not returned when the pipe ends.
      if (n <= 0) return std::string(kEnded);
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static constexpr std::string_view kEnded = "!the child ended";
  static constexpr std::string_view kLate = "!no answer from the child in time";

  [[noreturn]] static void run(int go, int out) {
    // Sends the line and its newline in one write, the form next_line() splits on.
    const auto say = [out](const std::string& line) {
      (void)!::write(out, (line + "\n").data(), line.size() + 1);
    };
    // Run alone, this process has one thread, as the road of a user namespace needs.
    const auto network = testing_support::enter_new_loopback_network();
    if (!network.guarded) {
      say("!no network of its own: " + network.why_not);
      ::_exit(0);
    }
    say("in");
    char byte;
    // Takes a single byte, as the other child reads from the same pipe and needs one too. When
    // `go` closes without a byte, the child leaves without starting a server.
    if (::read(go, &byte, 1) != 1) ::_exit(0);
    std::string why;
    auto server = xt::Xvfb::start(&why);
    say(server ? server->display() : "!" + why);
    // Blocks until all write ends of `go` are closed, which keeps the server and its display in
    // use meanwhile.
    while (::read(go, &byte, 1) > 0) {
    }
    // _exit runs no destructors, so the server has to be ended by hand first.
    server.reset();
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Test processes that run side by side each have a network of their own; two servers started in
// two such networks at once get two displays, so that they never share a display's files.
TEST(XvfbStart, ServersInTwoNetworksGetTwoDisplays) {
  if (xt::find_program("Xvfb").empty()) KESTRELINK_SKIP_UNLESS_CI("Xvfb is not installed");
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0) << std::strerror(errno);
  std::string one, two;
  {
    // The inner block makes both children end, after `go` is closed, before the results are
    // judged.
    ServerInANetworkOfItsOwn first(go[0], go[1]), second(go[0], go[1]);
    // One deadline for all four reads, so the test waits 60 seconds in total and not for each
    // line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    one = first.next_line(deadline);
    two = second.next_line(deadline);
    // If either has no network, no byte is sent: the failed one's reason stays in its string, and
    // the other child leaves when `go` closes.
    if (one == "in" && two == "in") {
      // Both start at once.
      (void)!::write(go[1], "go", 2);
      one = first.next_line(deadline);
      two = second.next_line(deadline);
    }
    ::close(go[1]);
  }
  ::close(go[0]);
  // A machine that allows no such network is no fault of the server start, so this comes before
  // the checks that fail on any "!" line.
  if (one.starts_with("!no network of its own")) KESTRELINK_SKIP_UNLESS_CI(one.substr(1));
  ASSERT_FALSE(one.starts_with("!")) << one;
  ASSERT_FALSE(two.starts_with("!")) << two;
  // Both servers were up at the same time, so equal names would mean one display taken twice.
  EXPECT_NE(one, two);
}

TEST(X11KeyTable, ScanCodesAreTheUsKeyPositions) {
  // A display that cannot be opened must give an error naming it, not end the process.
  auto x11 = X11Platform::open(":none-such-display");
  EXPECT_FALSE(x11);
  EXPECT_EQ(x11.error().message(), "cannot open X display :none-such-display");
  // Samples from the different groups of the table: a letter, punctuation, Return, an arrow, a
  // function key, the keypad and a modifier.
  const struct {
    std::uint16_t vk;
    std::uint8_t scan;
  } cases[] = {{0x41, 0x1E}, {0xBC, 0x33}, {0x0D, 0x1C}, {0x26, 0x48},
               {0x7B, 0x58}, {0x60, 0x52}, {0xA1, 0x36}};
  for (const auto& c : cases) {
    const auto* m = platform::x11::find_virtual_key(c.vk);
    ASSERT_NE(m, nullptr) << c.vk;
    EXPECT_EQ(m->us_scan, c.scan) << c.vk;
  }
  EXPECT_EQ(platform::x11::find_virtual_key(0x5B), nullptr);
}

}  // namespace
