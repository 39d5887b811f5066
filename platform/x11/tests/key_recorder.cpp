// A window that prints every key event it receives, one line each:
//   press Control_L state=0x0 synthetic=1
// It prints "ready <window id>" once shown and focused, and ends when its input closes.
// Usage: key_recorder --title TEXT [--class NAME] [--hidden] [--no-pid] [--quiet]
// (--quiet prints only "ready", for benchmarks that send many keys.)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string title = "recorder";
  std::string class_name = "kestrelink_recorder";
  bool hidden = false;
  bool with_pid = true;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--title" && i + 1 < argc)
      title = argv[++i];
    else if (a == "--class" && i + 1 < argc)
      class_name = argv[++i];
    else if (a == "--hidden")
      hidden = true;
    else if (a == "--no-pid")
      with_pid = false;
    else if (a == "--quiet")
      quiet = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "key_recorder: cannot open display\n");
    return 1;
  }
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);

  // WM_NAME in Latin-1 where it can be, _NET_WM_NAME in UTF-8.
  XStoreName(d, w, title.c_str());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XClassHint hint{class_name.data(), class_name.data()};
  XSetClassHint(d, w, &hint);
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);
  XChangeProperty(d, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(host),
                  static_cast<int>(std::strlen(host)));
  if (with_pid) {
    const long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (!hidden) {
    XMapWindow(d, w);
    for (;;) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  }
  XSync(d, False);
  std::printf("ready %lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);

  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (quiet || (e.type != KeyPress && e.type != KeyRelease)) continue;
      const KeySym sym = XLookupKeysym(&e.xkey, 0);
      const char* name = XKeysymToString(sym);
      std::printf("%s %s state=0x%x synthetic=%d\n", e.type == KeyPress ? "press" : "release",
                  name ? name : "NoSymbol", e.xkey.state, e.xkey.send_event ? 1 : 0);
      std::fflush(stdout);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
