/*
 * Opening creates an X window with the game's title and class, then hands the display connection
 * to a thread that prints key events. The opening thread uses the connection before that thread
 * starts, and the destructor uses it again only after joining, so the two never share it at once.
 * An eventfd carries the stop request between them.
 */
#include "testing/fake_tsw/game_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fake_tsw {

struct GameWindow::State {
  Display* display = nullptr;
  Window window = 0;
  int stop_fd = -1;
  std::thread events;
};

namespace {

// Prints each key the window receives, so that whoever tries the program sees its keys arrive.
void print_keys(Display* d, int stop_fd) {
  for (;;) {
    // Drain Xlib's own queue before polling: events it has already read from the socket would not
    // make the descriptor readable again.
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      // Index 0 is the unshifted symbol, so Shift+A prints "a" for the A key.
      const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
      std::printf("game window: key %s %s\n", e.type == KeyPress ? "press" : "release",
                  name ? name : "NoSymbol");
      std::fflush(stdout);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
  }
}

}  // namespace

std::unique_ptr<GameWindow> GameWindow::open(const std::string& display, std::string* error) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!state->display) {
    *error = "cannot open the X display (is DISPLAY set?)";
    return nullptr;
  }
  Display* d = state->display;
  state->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 640, 360, 0, 0, 0);
  XSelectInput(d, state->window, KeyPressMask | KeyReleaseMask);
  XStoreName(d, state->window, kGameWindowTitle);
  const std::string title = kGameWindowTitle;
  XChangeProperty(d, state->window, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  std::string class_name = kGameWindowClass;
  // XClassHint wants writable char pointers, hence the local string; instance name and class are
  // the same text.
  XClassHint hint{class_name.data(), class_name.data()};
  XSetClassHint(d, state->window, &hint);
  XMapWindow(d, state->window);
  XSync(d, False);
  state->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (state->stop_fd < 0) {
    *error = std::string("eventfd: ") + std::strerror(errno);
    XCloseDisplay(d);
    return nullptr;
  }
  state->events = std::thread(print_keys, d, state->stop_fd);
  return std::unique_ptr<GameWindow>(new GameWindow(std::move(state)));
}

GameWindow::GameWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

GameWindow::~GameWindow() {
  const std::uint64_t one = 1;
  // Adding 1 makes the eventfd readable, which ends the thread's endless poll; without it the join
  // below would hang.
  [[maybe_unused]] const ssize_t sent = write(state_->stop_fd, &one, sizeof one);
  state_->events.join();
  close(state_->stop_fd);
  XDestroyWindow(state_->display, state_->window);
  XCloseDisplay(state_->display);
}

}  // namespace fake_tsw
