/*
 * Turns window lookups and synthetic key events into Xlib requests, and maps what the server or
 * /proc answers onto plain values. X11Platform::open builds one Impl holding the connection, its
 * interned atoms and the modifier bookkeeping; the public methods that talk to the server lock the
 * Impl's mutex and then call its helpers, which take no lock themselves. X errors arrive through a
 * process-wide handler, so code that must know whether a request failed puts an ErrorTrap on the
 * stack around it. X11WindowChanges runs beside this on a second connection and shares nothing
 * with the Impl but the display name it was opened with.
 */
#include "platform/x11/x11_platform.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/atomic_file.hpp"
#include "logging/logging.hpp"
#include "platform/x11/key_table.hpp"

namespace platform::x11 {
namespace {

constexpr std::string_view kTarget = "platform::x11";

// X errors are reported to one process-wide handler. Errors of our connections are caught
// here (a window that vanished must not end the process); others go to the handler that was
// installed before ours, such as the toolkit's.
struct ErrorTrap;
// Innermost trap of this thread, the head of a list linked through `outer`. Being thread-local, a
// trap sees just the errors delivered while its own thread is reading from the connection.
thread_local ErrorTrap* t_trap = nullptr;
XErrorHandler g_previous_handler = nullptr;
std::mutex g_displays_mutex;
// Our open connections, guarded by g_displays_mutex because the handler may look here from one
// thread while another opens or closes a display.
std::vector<Display*> g_displays;

// Traps nest as a stack: the constructor pushes and the destructor restores `outer`, so they must
// be destroyed in reverse order of creation, which automatic variables guarantee. Copying is
// deleted because t_trap holds the object's address. Errors of requests that have no reply arrive
// late, so a reader of error_code needs a round trip such as XSync first.
struct ErrorTrap {
  explicit ErrorTrap(Display* d) : display(d), outer(t_trap) { t_trap = this; }
  ~ErrorTrap() { t_trap = outer; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  Display* display;
  ErrorTrap* outer;
  int error_code = 0;
};

// Looks for the nearest trap of the same display, stepping over traps of other connections, and
// records the error there. Without a trap, an error on a registered display is dropped. The mutex
// is released before the previous handler is called, so that handler never runs under our lock.
int on_x_error(Display* display, XErrorEvent* event) {
  for (ErrorTrap* t = t_trap; t; t = t->outer) {
    if (t->display == display) {
      // Keeps the first error, since later ones are often just consequences of it.
      if (t->error_code == 0) t->error_code = event->error_code;
      return 0;
    }
  }
  {
    std::lock_guard lock(g_displays_mutex);
    if (std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end()) return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

void install_error_handler() {
  // A second XSetErrorHandler call would return on_x_error itself as the previous handler, and
  // on_x_error would then call itself without end for foreign displays.
  static std::once_flag once;
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 byte values equal their code points, so two UTF-8 bytes suffice. For 0xE9, the top
      // two bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Replaces every malformed UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    // Smallest code point that needs this length; anything below it is an overlong form. E0 80 80
    // decodes to 0, which is under 0x800 and so rejected. Two-byte overlongs are already excluded
    // by starting the lead range at 0xC2.
    std::uint32_t min = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c < 0xF5) {
      len = 4;
      min = 0x10000;
    }
    // False for a stray continuation byte or a sequence cut off by the end of the text; the loop
    // below tests `ok` before it reads, so it stays inside the text.
    bool ok = len > 0 && i + len <= text.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Beyond overlong forms, this refuses values above the Unicode range and the UTF-16
    // surrogates, which UTF-8 must not encode.
    if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte, not by `len`, so that good text after a broken lead survives. E2 82
      // 41 becomes U+FFFD, U+FFFD, "A": the lead fails at 41, 82 then fails alone, and 41 is kept.
      ++i;
    }
  }
  return out;
}

// The windows a property of `w` lists (the client lists on the root).
std::vector<Window> window_list(Display* display, Window w, Atom property) {
  // A missing property, another type, a vanished window and an empty list all give an empty
  // vector, so callers can't tell them apart. The length argument counts 32-bit units, so up to
  // 65536 windows are read.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ErrorTrap trap(display);
  std::vector<Window> out;
  if (XGetWindowProperty(display, w, property, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      trap.error_code == 0 && type == XA_WINDOW && format == 32 && data) {
    // Xlib hands out format 32 items as C longs, which take 8 bytes each on 64-bit systems;
    // reading them as 32-bit integers would give wrong ids there.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// The children of `w`, bottom-most first.
std::vector<Window> children_of(Display* display, Window w) {
  // A failed query and a window without children both give an empty vector. The ids are copied
  // before XFree releases Xlib's array.
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  ErrorTrap trap(display);
  std::vector<Window> out;
  if (XQueryTree(display, w, &root_return, &parent, &children, &count) && children) {
    out.assign(children, children + count);
  }
  if (children) XFree(children);
  return out;
}

void register_display(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  g_displays.push_back(display);
}

// Called before XCloseDisplay, because a later connection of someone else could be allocated at
// the same address and its errors would then be dropped as ours.
void unregister_display(Display* display) {
  std::lock_guard lock(g_displays_mutex);
  std::erase(g_displays, display);
}

std::string read_first_line(const std::string& path) {
  auto text = common::read_file(path, 4096);
  if (!text) return {};
  // Without a newline, find gives npos and substr takes the whole text.
  return text->substr(0, text->find('\n'));
}

// Under Wine and Proton a game's windows carry the class "steam_app_<id>" (or the executable's
// name), not their Windows class; such a window stands for its Windows class when its process
// runs the executable known to make it.
struct ProtonWindowClass {
  std::string_view windows_class;
  std::string_view executable;
};
constexpr ProtonWindowClass kProtonWindowClasses[] = {
    {"UnrealWindow", "TS2Prototype-Win64-Shipping.exe"},  // Train Sim World
};

// The sizes are compared first, which keeps std::equal from running past the end of `b`. The casts
// matter because std::tolower is undefined for negative char values.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an argument of the process's command line names the executable, by its base name
// behind a Unix or a Windows path.
bool command_line_runs(std::int64_t pid, std::string_view executable) {
  // /proc separates the arguments with NUL bytes, hence the '\0' delimiter below; splitting at
  // spaces would break paths that contain them. A process that has ended or can't be read counts
  // as no match.
  auto text = common::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return false;
  std::istringstream in(*text);
  std::string argument;
  // The few arguments before the game's own are Wine's loader and Proton's scripts.
  for (int i = 0; i < 16 && std::getline(in, argument, '\0'); ++i) {
    // Cuts at the last separator of either kind, so "Z:\games\Foo.exe" and "/games/Foo.exe" both
    // compare as "Foo.exe".
    const std::size_t cut = argument.find_last_of("/\\");
    if (iequal(cut == std::string::npos ? argument : argument.substr(cut + 1), executable))
      return true;
  }
  return false;
}

}  // namespace

std::string X11Error::message() const {
  switch (kind) {
    case Kind::DisplayUnavailable:
      return "cannot open X display " + detail;
  }
  return detail;
}

// State of the main connection. The helpers below expect the caller to hold `mutex`. The atoms,
// `xtest`, `hostname` and `display_name` are filled in by open() before the object is shared and
// not changed afterwards, which is why some public methods read them without the lock.
struct X11Platform::Impl {
  Display* display = nullptr;
  Window root = 0;
  bool xtest = false;
  int min_keycode = 8;
  int max_keycode = 255;
  Atom net_client_list = 0;
  Atom net_client_list_stacking = 0;
  Atom net_wm_name = 0;
  Atom net_wm_pid = 0;
  Atom utf8_string = 0;
  Atom wm_state = 0;
  std::string hostname;
  std::string display_name;
  // Serialises use of `display` and guards held_modifiers. A trap also depends on it: another
  // thread reading the connection meanwhile could receive the error meant for this one.
  std::mutex mutex;
  // The modifiers held in each window by the key messages sent to it.
  std::unordered_map<Window, unsigned int> held_modifiers;

  ~Impl() {
    if (!display) return;
    unregister_display(display);
    XCloseDisplay(display);
  }

  // Follows keyboard layout changes; nothing else is selected on this connection.
  void drain_events() {
    // The server sends MappingNotify to clients without being asked. Refreshing drops Xlib's
    // cached key map, so that keycode_of finds keys by the new layout; callers therefore drain
    // before they look up keycodes.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  // Returns 0 when no key fits, which is never a valid X keycode. Keys that aren't positional are
  // looked up by keysym first, so they follow the user's layout; the rest, and keysyms absent from
  // the layout, fall back to the physical position.
  KeyCode keycode_of(std::uint16_t vk) {
    const VirtualKeyMapping* m = find_virtual_key(vk);
    if (!m) return 0;
    // X servers using evdev number keys 8 above the kernel's codes, so evdev 30 becomes keycode
    // 38.
    const int by_position = m->evdev + 8;
    if (!m->positional) {
      if (const KeyCode k = XKeysymToKeycode(display, m->keysym); k != 0) return k;
    }
    return by_position >= min_keycode && by_position <= max_keycode
               ? static_cast<KeyCode>(by_position)
               : 0;
  }

  // A property's items: bytes for format 8, longs for format 32.
  bool get_property(Window w, Atom property, Atom type, std::vector<unsigned char>& bytes,
                    std::vector<unsigned long>& longs, Atom* actual_type_out = nullptr) {
    // Fills `bytes` or `longs` according to the format and leaves the other untouched, so a caller
    // reusing its vectors must clear them. True means the property exists, not that it had the
    // requested type: on a mismatch Xlib reports the real type with zero items, so callers also
    // test for emptiness.
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, w, property, 0, 1 << 16, False, type,
                                          &actual_type, &format, &count, &after, &data);
    if (status != Success || trap.error_code != 0 || actual_type == None) {
      if (data) XFree(data);
      return false;
    }
    if (actual_type_out) *actual_type_out = actual_type;
    if (format == 8) {
      bytes.assign(data, data + count);
    } else if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      longs.assign(items, items + count);
    } else if (format == 16) {
      const auto* items = reinterpret_cast<const unsigned short*>(data);
      longs.assign(items, items + count);
    }
    if (data) XFree(data);
    return true;
  }

  // Tries three sources from best to weakest. The stacking list runs from bottom to top and is
  // reversed to put the topmost window first; the plain client list says nothing about stacking
  // and is returned as it stands.
  std::vector<Window> top_level() {
    if (auto stacking = window_list(display, root, net_client_list_stacking); !stacking.empty()) {
      std::reverse(stacking.begin(), stacking.end());
      return stacking;
    }
    if (auto clients = window_list(display, root, net_client_list); !clients.empty())
      return clients;
    // No window manager: the root's own children, topmost first, without menus and tooltips.
    std::vector<Window> out;
    const auto children = children_of(display, root);
    ErrorTrap trap(display);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      XWindowAttributes attrs;
      // Menus and tooltips set override_redirect to bypass a window manager, and InputOnly windows
      // can't show anything. A child destroyed since the tree was read fails the query and is left
      // out.
      if (XGetWindowAttributes(display, *it, &attrs) && !attrs.override_redirect &&
          attrs.c_class == InputOutput) {
        out.push_back(*it);
      }
    }
    return out;
  }

  // The window's WM_CLASS: instance name and class name, those it has.
  std::vector<std::string> class_names(Window w) {
    // Xlib allocates the two strings separately and either may be null, so each is copied and
    // freed by itself.
    XClassHint hint{nullptr, nullptr};
    ErrorTrap trap(display);
    std::vector<std::string> out;
    if (!XGetClassHint(display, w, &hint)) return out;
    if (hint.res_name) {
      out.emplace_back(hint.res_name);
      XFree(hint.res_name);
    }
    if (hint.res_class) {
      out.emplace_back(hint.res_class);
      XFree(hint.res_class);
    }
    return out;
  }

  // The process id the window names, when that process runs on this machine.
  std::optional<std::int64_t> local_pid(Window w) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> longs;
    if (!get_property(w, net_wm_pid, XA_CARDINAL, bytes, longs) || longs.empty() || longs[0] == 0)
      return std::nullopt;
    const auto pid = static_cast<std::int64_t>(longs[0]);
    // A process id of another machine says nothing about processes here.
    bytes.clear();
    longs.clear();
    // AnyPropertyType is used because clients store the host name under differing text types. If
    // the window names no machine, or our own host name is unknown, the process id is accepted as
    // local.
    if (get_property(w, XA_WM_CLIENT_MACHINE, AnyPropertyType, bytes, longs) && !bytes.empty() &&
        !hostname.empty()) {
      std::string machine(bytes.begin(), bytes.end());
      // Some clients include the terminating NUL in the property; left in, it would make equal
      // names compare as different.
      machine.erase(std::find(machine.begin(), machine.end(), '\0'), machine.end());
      if (machine != hostname) return std::nullopt;
    }
    return pid;
  }

  // Tests run from cheap to costly: the table, then the window's class, then its process's command
  // line under /proc. A window class not in the table thus costs no request to the server.
  bool is_proton_window_of(Window w, std::string_view windows_class) {
    for (const auto& p : kProtonWindowClasses) {
      if (p.windows_class != windows_class) continue;
      const auto names = class_names(w);
      const bool proton = std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return n.starts_with("steam_app_");
      });
      if (!proton) continue;
      if (auto pid = local_pid(w); pid && command_line_runs(*pid, p.executable)) return true;
    }
    return false;
  }

  // An exact, case-sensitive match on either the instance or the class name.
  bool has_class(Window w, std::string_view class_name) {
    XClassHint hint{nullptr, nullptr};
    ErrorTrap trap(display);
    if (!XGetClassHint(display, w, &hint)) return false;
    const bool match = (hint.res_name && class_name == hint.res_name) ||
                       (hint.res_class && class_name == hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return match;
  }

  // Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME, whose encoding decides the
  // conversion. The result is valid UTF-8 whichever way it was obtained, and empty when the window
  // has no readable title.
  std::string title(Window w) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned long> longs;
    if (get_property(w, net_wm_name, utf8_string, bytes, longs) && !bytes.empty()) {
      return valid_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    XTextProperty text{};
    ErrorTrap trap(display);
    if (!XGetWMName(display, w, &text) || trap.error_code != 0 || !text.value) return {};
    std::string out;
    const std::string_view raw(reinterpret_cast<const char*>(text.value), text.nitems);
    if (text.encoding == XA_STRING) {
      out = latin1_to_utf8(raw);
    } else if (text.encoding == utf8_string) {
      out = std::string(raw);
    } else {
      char** list = nullptr;
      int count = 0;
      // Negative results are errors; a positive one counts characters that couldn't be converted,
      // and the list is still usable, hence `>=`. Several strings in the list are joined without a
      // separator.
      if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
        for (int i = 0; i < count; ++i) out += list[i];
        XFreeStringList(list);
      }
    }
    XFree(text.value);
    return valid_utf8(out);
  }
};

namespace {

// The change notices of one display, on a connection of their own that only the waiting thread
// uses; interrupt() only writes to an eventfd.
class X11WindowChanges final : public WindowChanges {
 public:
  // Returns null if either the eventfd or the connection can't be had, closing what was already
  // opened. The display is registered before the constructor runs, because the constructor selects
  // events on windows that may already be gone.
  static std::unique_ptr<X11WindowChanges> open(const std::string& display_name) {
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return nullptr;
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) {
      close(wake);
      return nullptr;
    }
    register_display(display);
    return std::unique_ptr<X11WindowChanges>(new X11WindowChanges(display, wake));
  }

  ~X11WindowChanges() override {
    // A connection whose server has gone would end the process in Xlib's I/O error handler.
    if (!broken_) {
      unregister_display(display_);
      XCloseDisplay(display_);
    }
    close(wake_);
  }
  X11WindowChanges(const X11WindowChanges&) = delete;
  X11WindowChanges& operator=(const X11WindowChanges&) = delete;

  // Empties Xlib's queue before polling: events already read into memory would leave the socket
  // silent and poll would sleep over them. A change found there is reported ahead of a pending
  // interrupt, which stays in the eventfd for the next call. Events of no interest send the loop
  // round again with the time that is left.
  Wake wait(std::optional<std::chrono::milliseconds> timeout) override {
    if (broken_) return Wake::Broken;
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    for (;;) {
      bool changed = false;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // take() stands first so that it runs for each event; with the operands swapped, a change
        // already seen would skip it and new windows would go unwatched.
        changed = take(event) || changed;
      }
      if (changed) return Wake::Changed;
      int ms = -1;
      if (timeout) {
        // Rounds up so that 0.4 ms left sleeps 1 ms instead of polling with 0 and reporting a
        // timeout early. A deadline already passed is negative and clamps to 0, which still checks
        // both descriptors once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
      }
      std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display_), POLLIN | POLLRDHUP, 0},
                                pollfd{wake_, POLLIN, 0}};
      const int n = poll(fds.data(), fds.size(), ms);
      if (n < 0 && errno == EINTR) continue;
      // Checked before the loop returns to XPending, because Xlib ends the process when it finds
      // the connection lost.
      if (n < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) != 0) {
        broken_ = true;
        return Wake::Broken;
      }
      if (n == 0) return Wake::TimedOut;
      if ((fds[1].revents & POLLIN) != 0) {
        // Reading resets the counter to zero, so several interrupts before this point give a
        // single Interrupted.
        eventfd_t count = 0;
        (void)eventfd_read(wake_, &count);
        return Wake::Interrupted;
      }
    }
  }

  // The count stays in the eventfd until wait() reads it, so an interrupt sent while nobody is
  // waiting takes effect on the next wait.
  void interrupt() override { (void)eventfd_write(wake_, 1); }

 private:
  // The atom lists must be filled before watch_windows(), which reads client_lists_[0]. Takes over
  // both the display and the descriptor; the destructor releases them.
  X11WindowChanges(Display* display, int wake) : display_(display), wake_(wake) {
    root_ = DefaultRootWindow(display_);
    for (const char* name : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"})
      client_lists_.push_back(XInternAtom(display_, name, False));
    root_atoms_ = client_lists_;
    root_atoms_.push_back(XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
    window_atoms_ = {XA_WM_NAME,
                     XA_WM_CLASS,
                     XA_WM_CLIENT_MACHINE,
                     XInternAtom(display_, "_NET_WM_NAME", False),
                     XInternAtom(display_, "_NET_WM_PID", False),
                     XInternAtom(display_, "WM_STATE", False)};
    watch_windows();
  }

  static bool among(const std::vector<Atom>& atoms, Atom atom) {
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
  }

  // Whether the event may change what a look at the windows finds.
  bool take(const XEvent& event) {
    switch (event.type) {
      case PropertyNotify:
        if (event.xproperty.window == root_) {
          // The client list has changed, so there may be windows without a selection; this is done
          // even though the caller will look again, since the caller uses another connection.
          if (among(client_lists_, event.xproperty.atom)) watch_windows();
          return among(root_atoms_, event.xproperty.atom);
        }
        return among(window_atoms_, event.xproperty.atom);
      case CreateNotify:
      case ReparentNotify:
      case MapNotify:
        // A new or newly mapped window has to be selected here, or later changes to its title or
        // class would go unnoticed. Windows that go away need no selection and fall to the next
        // case.
        watch_windows();
        return true;
      case DestroyNotify:
      case UnmapNotify:
        return true;
      default:
        return false;
    }
  }

  // Selects the notices on the root and on every top-level window not yet watched. Without a
  // window manager's client list the top-level windows are the root's children, whose coming
  // and going only the root's substructure tells.
  void watch_windows() {
    std::vector<Window> windows = window_list(display_, root_, client_lists_[0]);
    const bool managed = !windows.empty();
    if (!managed) windows = children_of(display_, root_);
    // XSelectInput replaces this client's earlier mask, so the choice is made anew on each call.
    // When a window manager starts and publishes its list, the root's property notice leads here
    // and SubstructureNotifyMask is dropped again.
    XSelectInput(display_, root_, PropertyChangeMask | (managed ? 0 : SubstructureNotifyMask));
    std::unordered_set<Window> now(windows.begin(), windows.end());
    for (Window w : windows) {
      // A window gone meanwhile gives an error that the handler drops.
      if (!watched_.contains(w)) XSelectInput(display_, w, PropertyChangeMask);
    }
    // Replaced, not merged, so ids that left the list are forgotten and the set doesn't grow; a
    // window that returns is simply selected again.
    watched_ = std::move(now);
    // Sends the selections at once, so that changes made while the caller is outside wait() are
    // already being reported.
    XFlush(display_);
  }

  Display* display_;
  int wake_;
  Window root_ = 0;
  std::vector<Atom> client_lists_;
  std::vector<Atom> root_atoms_;
  std::vector<Atom> window_atoms_;
  std::unordered_set<Window> watched_;
  // Once set it stays set: wait() then returns at once and the destructor leaves the connection
  // alone.
  bool broken_ = false;
};

}  // namespace

X11Platform::X11Platform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header merely
// declares it.
X11Platform::~X11Platform() = default;

common::Result<std::shared_ptr<X11Platform>, X11Error> X11Platform::open(
    std::optional<std::string> display_name) {
  // Must precede any request on the new connection, since Xlib's default handler ends the process
  // on an error.
  install_error_handler();
  const char* name = display_name ? display_name->c_str() : nullptr;
  Display* display = XOpenDisplay(name);
  if (!display) {
    const char* env = std::getenv("DISPLAY");
    // The error names the display asked for, else $DISPLAY, else "(unset)".
    return common::unexpected(X11Error{X11Error::Kind::DisplayUnavailable, display_name
                                                                               ? *display_name
                                                                           : env ? env
                                                                                 : "(unset)"});
  }
  register_display(display);
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  impl->root = DefaultRootWindow(display);
  // The name Xlib actually used, so watch_changes() reaches the same display even when none was
  // passed in.
  impl->display_name = DisplayString(display);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  impl->xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  XDisplayKeycodes(display, &impl->min_keycode, &impl->max_keycode);
  impl->net_client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  impl->net_client_list_stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  impl->net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  impl->net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  impl->utf8_string = XInternAtom(display, "UTF8_STRING", False);
  impl->wm_state = XInternAtom(display, "WM_STATE", False);
  char host[HOST_NAME_MAX + 1] = {};
  // The zeroed buffer is one byte longer than the size passed, so even a truncated name stays
  // terminated.
  if (::gethostname(host, sizeof host - 1) == 0) impl->hostname = host;
  if (!impl->xtest) {
    LOG_WARN(kTarget, "X server has no XTest extension; keys for the focused window are not sent",
             {{"display", std::string(DisplayString(display))}});
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<X11Platform>(new X11Platform(std::move(impl)));
}

// Accepts just the key-down and key-up messages; for others, and for keys without a keycode, it
// returns false and sends nothing. The last parameter is ignored, and the virtual key is the low
// 16 bits of `wparam`.
bool X11Platform::post_key_message(WindowHandle window, std::uint32_t message,
                                   std::uintptr_t wparam, std::intptr_t) {
  const bool press = message == kKeyDownMessage;
  if (!press && message != kKeyUpMessage) return false;
  const auto vk = static_cast<std::uint16_t>(wparam);
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  d.drain_events();
  const KeyCode keycode = d.keycode_of(vk);
  if (keycode == 0) return false;
  const Window target = static_cast<Window>(window);
  unsigned int& held = d.held_modifiers[target];

  XKeyEvent event{};
  event.type = press ? KeyPress : KeyRelease;
  event.display = d.display;
  event.window = target;
  event.root = d.root;
  event.subwindow = None;
  event.time = CurrentTime;
  event.x = event.y = event.x_root = event.y_root = 1;
  // X reports the modifiers as they were before the event, so `held` is updated after sending.
  // With a modifier of mask 1, its press carries 0, the next key carries 1, its release still
  // carries 1, and then the mask returns to 0.
  event.state = held;
  event.keycode = keycode;
  event.same_screen = True;

  ErrorTrap trap(d.display);
  const Status sent = XSendEvent(d.display, target, True, press ? KeyPressMask : KeyReleaseMask,
                                 reinterpret_cast<XEvent*>(&event));
  // Waits for the server's answer, so that a window that is gone shows as a failure.
  XSync(d.display, False);
  const bool ok = sent != 0 && trap.error_code == 0;
  if (const VirtualKeyMapping* m = find_virtual_key(vk); m && m->modifier_mask) {
    held = press ? (held | m->modifier_mask) : (held & ~m->modifier_mask);
  }
  // Last use of `held`, which refers into the map and dangles after the erase. Entries remain just
  // for windows with a modifier down, and a failed send forgets the window's modifiers altogether.
  if (!ok || held == 0) d.held_modifiers.erase(target);
  return ok;
}

// Returns how many records were queued, 0 without XTest. A record whose key has no keycode is
// skipped while the following ones are still sent, so the count can be lower than records.size()
// without saying which one was left out.
std::size_t X11Platform::send_input(std::span<const KeyInput> records) {
  Impl& d = *impl_;
  if (!d.xtest) return 0;
  std::lock_guard lock(d.mutex);
  d.drain_events();
  ErrorTrap trap(d.display);
  std::size_t inserted = 0;
  for (const KeyInput& r : records) {
    const KeyCode keycode = d.keycode_of(r.vk);
    if (keycode == 0) continue;
    if (XTestFakeKeyEvent(d.display, keycode, r.key_up ? False : True, CurrentTime)) ++inserted;
  }
  // Pushes the events out without waiting for the server, unlike post_key_message, so the count
  // doesn't confirm that they were processed.
  XFlush(d.display);
  return inserted;
}

std::uint32_t X11Platform::map_virtual_key_to_scan(std::uint16_t vk) {
  const VirtualKeyMapping* m = find_virtual_key(vk);
  return m ? m->us_scan : 0;
}

KeyboardBackendInfo X11Platform::info() const { return {"x11", "x11_send_event", "x11_xtest"}; }

bool X11Platform::has_xtest() const { return impl_->xtest; }

// Two passes, so that a window really carrying the class wins over a Proton match even if the
// latter is higher in the stack. The second pass may read /proc and is reached when the first
// finds nothing.
WindowHandle X11Platform::find_window(std::string_view class_name) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  d.drain_events();
  const auto windows = d.top_level();
  for (Window w : windows) {
    if (d.has_class(w, class_name)) return w;
  }
  for (Window w : windows) {
    if (d.is_proton_window_of(w, class_name)) return w;
  }
  return 0;
}

// Searches direct children, not deeper descendants.
WindowHandle X11Platform::find_child_window(WindowHandle parent, std::string_view class_name) {
  if (parent == 0) return 0;
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  WindowHandle found = 0;
  ErrorTrap trap(d.display);
  if (!XQueryTree(d.display, static_cast<Window>(parent), &root_return, &parent_return, &children,
                  &count)) {
    return 0;
  }
  // XQueryTree lists children bottom-most first, so this walks backwards to prefer the topmost.
  // With count 3 it visits 2, 1, 0; with count 0 it never touches `children`, which may then be
  // null.
  for (unsigned int i = count; i-- > 0 && found == 0;) {
    if (d.has_class(children[i], class_name)) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

std::vector<WindowHandle> X11Platform::top_level_windows() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  d.drain_events();
  const auto windows = d.top_level();
  return {windows.begin(), windows.end()};
}

std::string X11Platform::window_title(WindowHandle window) {
  if (window == 0) return {};
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  return d.title(static_cast<Window>(window));
}

bool X11Platform::is_window_visible(WindowHandle window) {
  if (window == 0) return false;
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  XWindowAttributes attrs;
  {
    // The query also proves that the window still exists; a vanished one is reported as not
    // visible before WM_STATE is read.
    ErrorTrap trap(d.display);
    if (!XGetWindowAttributes(d.display, static_cast<Window>(window), &attrs) ||
        trap.error_code != 0) {
      return false;
    }
  }
  // A window manager keeps WM_STATE: a window on another workspace is unmapped but stays in
  // NormalState; a minimised one is IconicState, a withdrawn one WithdrawnState.
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> longs;
  // The property WM_STATE has a type of the same name, hence the atom twice. Its first item is the
  // state.
  if (d.get_property(static_cast<Window>(window), d.wm_state, d.wm_state, bytes, longs) &&
      !longs.empty()) {
    return longs[0] == NormalState;
  }
  // Without one, only a mapped window is shown.
  return attrs.map_state == IsViewable;
}

std::vector<std::string> X11Platform::window_class_names(WindowHandle window) {
  if (window == 0) return {};
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  return d.class_names(static_cast<Window>(window));
}

// Needs no lock, since display_name doesn't change after open(). The caller owns the result.
std::unique_ptr<WindowChanges> X11Platform::watch_changes() {
  return X11WindowChanges::open(impl_->display_name);
}

std::optional<ProcessInfo> X11Platform::window_process(WindowHandle window) {
  if (window == 0) return std::nullopt;
  Impl& d = *impl_;
  std::int64_t pid = 0;
  {
    // The lock covers the X requests and is released before /proc is read, so slow file access
    // doesn't hold up other callers.
    std::lock_guard lock(d.mutex);
    auto local = d.local_pid(static_cast<Window>(window));
    if (!local) return std::nullopt;
    pid = *local;
  }
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcessInfo info;
  info.pid = pid;
  char target[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. It fails for
  // processes whose link we may not read, and then `comm` below can still name the process.
  if (const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1); n > 0) {
    std::string exe(target, static_cast<std::size_t>(n));
    // Linux appends this 10-character suffix when the running file has been removed or replaced,
    // as updates do; "/opt/game (deleted)" becomes "/opt/game".
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    info.executable = exe.substr(exe.find_last_of('/') + 1);
    info.executable_path = exe;
  }
  info.command = read_first_line(proc + "/comm");
  // With neither name readable, the process has most likely ended since its id was fetched, so
  // nothing is reported.
  if (info.executable.empty() && info.command.empty()) return std::nullopt;
  return info;
}

}  // namespace platform::x11
