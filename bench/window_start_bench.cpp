// The program's start beside its floor, a bare web view (a window holding a WebKit view of a
// one-line page: what the program's shell costs before any of the program), and beside
// AntiMicroX, a joystick mapper with a Qt window, each on the same kind of private Xvfb: how long
// from the start until the window is mapped, until it first shows more than one colour (its
// first paint), until it is settled (the last drawing before the screen stays unchanged for
// 2 s: the program's home view with its cards, AntiMicroX's finished window) and until it first
// showed that settled picture (the program's update notice, shown 500 ms after the home view and
// taken back when the build checks for no updates, draws later and leaves it as it was), and what
// the process tree holds once start-up has settled (resident, proportional and private set sizes,
// helper processes included). Each program runs three times (KESTRELINK_WINDOW_RUNS sets
// another count), each time on a
// fresh display with a fresh home and a session bus of its own, as a desktop gives (without one,
// GLib starts a bus through dbus-launch at the first use, and only programs that use one pay for
// that), the contestants taking turns; the medians are compared.
// Before Xlib, whose macros (None, Bool) break the GoogleTest headers these bring.
// clang-format off
#include "testing/temp_dir.hpp"
#include "testing/update_fake/update_fake.hpp"
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/desktop_process.hpp"
#include "bench/ratio_line.hpp"
#include "platform/x11/tests/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace db = desktop_bench;
namespace xt = platform::x11::testing;

constexpr int kDefaultRuns = 3;

// The noise of a loaded machine asks for more runs than make bench's three when a change is
// measured.
int runs_wanted() {
  const char* text = std::getenv("KESTRELINK_WINDOW_RUNS");
  if (text == nullptr) return kDefaultRuns;
  const int n = std::atoi(text);
  return n >= 1 && n <= 50 ? n : kDefaultRuns;
}
constexpr const char* kScreen = "1280x1024x24";

struct StartTimes {
  double mapped_ms = 0;
  double painted_ms = 0;
  double settled_ms = 0;
  // The end of the first burst of drawing after which the window showed what it shows once
  // settled: a later drawing that leaves the same picture (a notice shown and taken back) does
  // not count.
  double final_ms = 0;
};

// How long the screen stays undrawn before the window counts as settled: longer than the pause
// of half a second or more in which the program's start-up screen stays as it is while the
// page's script runs.
constexpr auto kQuiet = 2s;
// A pause in the drawing that ends a burst, after which the window's picture is read: longer
// than a frame, shorter than any pause between the steps of a start.
constexpr auto kRest = 100ms;

// Watches a display for the first sizeable top-level window to be mapped, for the moment its area
// on the screen first holds more than one colour, and for the last damage the server reports
// before a quiet spell of kQuiet.
class PaintWatch {
 public:
  explicit PaintWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    int error_base = 0;
    if (!XDamageQueryExtension(display_, &damage_base_, &error_base)) return;
    root_ = DefaultRootWindow(display_);
    // A plain root, so that a window not yet drawn (whose background is none) shows one colour.
    XSetWindowBackground(display_, root_, BlackPixel(display_, DefaultScreen(display_)));
    XClearWindow(display_, root_);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    XSync(display_, False);
    ok_ = true;
  }
  ~PaintWatch() {
    if (!display_) return;
    if (ok_) XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
  }
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;
  bool ok() const { return ok_; }

  std::optional<StartTimes> wait(Clock::time_point started, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    StartTimes times;
    bool mapped = false;
    bool painted_yet = false;
    bool resting = true;  // no drawing since the picture was last read
    Clock::time_point last_damage;
    // The picture after each burst of drawing, with the time of the burst's last drawing.
    std::vector<std::pair<double, std::uint64_t>> pictures;
    while (Clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !mapped && take_window(event.xmap.window)) {
          mapped = true;
          times.mapped_ms = since(started);
        }
        if (event.type == damage_base_ + XDamageNotify) {
          XDamageSubtract(display_, damage_, None, None);
          if (painted_yet) {
            last_damage = Clock::now();
            times.settled_ms = since(started);
            resting = false;
          } else if (mapped && painted()) {
            painted_yet = true;
            last_damage = Clock::now();
            times.painted_ms = times.settled_ms = since(started);
            resting = false;
          }
        }
      }
      auto wake = until;
      if (painted_yet) {
        const auto quiet_for = Clock::now() - last_damage;
        if (!resting && quiet_for >= kRest) {
          if (const auto picture = picture_hash())
            pictures.emplace_back(times.settled_ms, *picture);
          resting = true;
        }
        if (quiet_for >= kQuiet) {
          times.final_ms = times.settled_ms;
          for (const auto& [at, picture] : pictures) {
            if (picture == pictures.back().second) {
              times.final_ms = at;
              break;
            }
          }
          return times;
        }
        wake = std::min(until, last_damage + (resting ? kQuiet : kRest));
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
      (void)poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    }
    return std::nullopt;
  }

 private:
  static double since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }

  bool take_window(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a) || a.override_redirect || a.width < 200 ||
        a.height < 200) {
      return false;
    }
    const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
    const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
    x_ = std::clamp(a.x, 0, screen_w - 1);
    y_ = std::clamp(a.y, 0, screen_h - 1);
    w_ = std::min(a.width, screen_w - x_);
    h_ = std::min(a.height, screen_h - y_);
    return true;
  }

  // FNV-1a over the bytes of the window's pixels, row by row.
  std::optional<std::uint64_t> picture_hash() {
    XImage* image = XGetImage(display_, root_, x_, y_, static_cast<unsigned>(w_),
                              static_cast<unsigned>(h_), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const std::size_t row_bytes = static_cast<std::size_t>(w_) * (image->bits_per_pixel / 8);
    std::uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < h_; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                        static_cast<std::size_t>(y) * image->bytes_per_line;
      for (std::size_t i = 0; i < row_bytes; ++i) {
        hash ^= row[i];
        hash *= 1099511628211ull;
      }
    }
    XDestroyImage(image);
    return hash;
  }

  bool painted() {
    XImage* image = XGetImage(display_, root_, x_, y_, static_cast<unsigned>(w_),
                              static_cast<unsigned>(h_), AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool more = false;
    for (int y = 0; y < h_ && !more; y += 2) {
      for (int x = 0; x < w_ && !more; x += 2) more = XGetPixel(image, x, y) != first;
    }
    XDestroyImage(image);
    return more;
  }

  Display* display_;
  Window root_ = 0;
  int damage_base_ = 0;
  Damage damage_ = 0;
  bool ok_ = false;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

struct Run {
  StartTimes times;
  db::Memory total;
  std::map<std::string, db::Memory> by_process;
};

std::optional<Run> run_once(const std::string& label, const std::vector<std::string>& argv,
                            const std::vector<std::string>& own_env, const std::string& helper) {
  std::string why;
  auto xvfb = xt::Xvfb::start(&why, kScreen);
  if (!xvfb) {
    std::cerr << "window_start: " << why << "\n";
    return std::nullopt;
  }
  PaintWatch watch(xvfb->display());
  if (!watch.ok()) {
    std::cerr << "window_start: the display offers no DAMAGE extension\n";
    return std::nullopt;
  }
  const testing_support::TempDir scratch;
  const auto& home = scratch.path();
  if (!db::write_tours_seen_settings(home)) {
    std::cerr << "window_start: cannot write the settings into " << home << "\n";
    return std::nullopt;
  }
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "DISPLAY=" + xvfb->display(),
                                  "WAYLAND_DISPLAY=",
                                  "KESTRELINK_LOG=warn"};
  env.insert(env.end(), own_env.begin(), own_env.end());
  std::unique_ptr<xt::ChildProcess> bus;
  if (const auto daemon = xt::find_program("dbus-daemon"); !daemon.empty()) {
    bus = xt::ChildProcess::spawn({daemon.string(), "--session", "--nofork", "--print-address"},
                                  {"HOME=" + home.string()}, &why, true);
    const auto address = bus ? bus->read_line(10s) : std::nullopt;
    if (!address || address->empty()) {
      std::cerr << "window_start: the session bus did not start\n";
      return std::nullopt;
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
  }
  const auto started = Clock::now();
  auto app = xt::ChildProcess::spawn(argv, env, &why, true);
  if (!app) {
    std::cerr << "window_start: cannot start " << label << ": " << why << "\n";
    return std::nullopt;
  }
  Run run;
  auto times = watch.wait(started, 30s);
  if (!times) {
    std::cerr << "window_start: " << label << " did not paint a window and settle within 30 s\n";
    return std::nullopt;
  }
  run.times = *times;
  if (!db::settle(app->pid(), helper, 60s)) {
    std::cerr << "window_start: " << label << " did not settle within 60 s\n";
    return std::nullopt;
  }
  for (const auto& p : db::process_tree(app->pid())) {
    const auto m = db::memory_of(p.pid);
    auto& row = run.by_process[p.name];
    row.rss_mib += m.rss_mib;
    row.pss_mib += m.pss_mib;
    row.uss_mib += m.uss_mib;
    run.total.rss_mib += m.rss_mib;
    run.total.pss_mib += m.pss_mib;
    run.total.uss_mib += m.uss_mib;
  }
  app.reset();
  bus.reset();
  return run;
}

struct Summary {
  double mapped = 0, painted = 0, settled = 0, final_shown = 0, rss = 0, pss = 0, uss = 0;
  std::map<std::string, db::Memory> by_process;  // of the run with the median RSS
};

struct Contestant {
  std::string label;
  std::vector<std::string> argv;
  std::string helper;
  std::vector<std::string> own_env;
  std::vector<Run> runs;
};

// Each contestant's runs in turn with the others', so that a change in the machine's load
// falls on all of them alike.
bool measure_alternating(std::vector<Contestant*> contestants, int runs) {
  for (int i = 0; i < runs; ++i) {
    for (Contestant* c : contestants) {
      auto r = run_once(c->label, c->argv, c->own_env, c->helper);
      if (!r) return false;
      c->runs.push_back(std::move(*r));
    }
  }
  return true;
}

Summary summarise(std::vector<Run> runs) {
  std::vector<double> mapped, painted, settled, final_shown, rss, pss, uss;
  for (const auto& r : runs) {
    mapped.push_back(r.times.mapped_ms);
    painted.push_back(r.times.painted_ms);
    settled.push_back(r.times.settled_ms);
    final_shown.push_back(r.times.final_ms);
    rss.push_back(r.total.rss_mib);
    pss.push_back(r.total.pss_mib);
    uss.push_back(r.total.uss_mib);
  }
  Summary s{db::median(mapped), db::median(painted), db::median(settled), db::median(final_shown),
            db::median(rss),    db::median(pss),     db::median(uss),     {}};
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.total.rss_mib < b.total.rss_mib; });
  s.by_process = runs[runs.size() / 2].by_process;
  return s;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

struct Goals {
  const char* to_floor = "";
  const char* to_peer = "";
};

void row(const char* what, double ours, double floor, std::optional<double> peer,
         const char* unit) {
  std::printf("window_start: %-20s kestrelink %7.1f %s   bare web view %7.1f %s (ratio %.2f)", what,
              ours, unit, floor, unit, ratio(ours, floor));
  if (peer) {
    std::printf("   antimicrox %7.1f %s (ratio %.2f, the bare web view's %.2f)", *peer, unit,
                ratio(ours, *peer), ratio(floor, *peer));
  }
  std::printf("\n");
}

void ratios(const char* what, double ours, double floor, std::optional<double> peer, Goals goals) {
  bench::print_ratio(what, "bare web view", ratio(ours, floor), goals.to_floor);
  if (peer) bench::print_ratio(what, "antimicrox", ratio(ours, *peer), goals.to_peer);
}

}  // namespace

int main() try {
  db::keep_to_loopback("window_start");
  if (xt::find_program("Xvfb").empty()) {
    std::cout << "window_start: skipped: Xvfb is not installed\n";
    return 0;
  }
  const update_fake::NoUpdateSource updates;
  Contestant program{"kestrelink",
                     {KESTRELINK_PROGRAM, updates.start_flag()},
                     "WebKitWebProcess",
                     {updates.trust_environment()},
                     {}};
  Contestant bare{"bare-web-view", {KESTRELINK_BARE_WEB_VIEW}, "WebKitWebProcess", {}, {}};
  std::vector<Contestant*> contestants{&program, &bare};
  const auto antimicrox_file = xt::find_program("antimicrox");
  Contestant antimicrox{"antimicrox", {antimicrox_file.string()}, "", {}, {}};
  if (antimicrox_file.empty()) {
    std::cout << "window_start: antimicrox is not installed (Debian 12's package antimicro); "
                 "the program's own figures only\n";
  } else {
    contestants.push_back(&antimicrox);
  }
  const int runs = runs_wanted();
  if (!measure_alternating(contestants, runs)) return 1;
  const auto ours = summarise(program.runs);
  const auto floor = summarise(bare.runs);
  std::optional<Summary> peer;
  if (!antimicrox.runs.empty()) peer = summarise(antimicrox.runs);
  auto of = [&](double Summary::*field) {
    return peer ? std::optional<double>((*peer).*field) : std::nullopt;
  };
  std::printf("window_start: medians of %d runs each, %s\n", runs,
              xt::find_program("dbus-daemon").empty()
                  ? "without a session bus (dbus-daemon is not installed)"
                  : "each on a session bus of its own");
  row("window mapped", ours.mapped, floor.mapped, of(&Summary::mapped), "ms ");
  row("first paint", ours.painted, floor.painted, of(&Summary::painted), "ms ");
  row("settled", ours.settled, floor.settled, of(&Summary::settled), "ms ");
  row("final picture shown", ours.final_shown, floor.final_shown, of(&Summary::final_shown), "ms ");
  row("resident (RSS)", ours.rss, floor.rss, of(&Summary::rss), "MiB");
  row("proportional (PSS)", ours.pss, floor.pss, of(&Summary::pss), "MiB");
  row("private (USS)", ours.uss, floor.uss, of(&Summary::uss), "MiB");
  for (const auto& [label, summary] : {std::pair{"kestrelink", &ours}, {"bare web view", &floor}}) {
    for (const auto& [name, m] : summary->by_process) {
      std::printf("window_start:   %s's %-18s RSS %7.1f MiB   PSS %7.1f MiB   USS %7.1f MiB\n",
                  label, name.c_str(), m.rss_mib, m.pss_mib, m.uss_mib);
    }
  }
  ratios("window mapped", ours.mapped, floor.mapped, of(&Summary::mapped), {});
  ratios("first paint", ours.painted, floor.painted, of(&Summary::painted), {"1.1x", ""});
  ratios("settled", ours.settled, floor.settled, of(&Summary::settled), {"", "3x"});
  ratios("final picture shown", ours.final_shown, floor.final_shown, of(&Summary::final_shown),
         {"", "3x"});
  ratios("resident (RSS)", ours.rss, floor.rss, of(&Summary::rss), {"1.1x", ""});
  ratios("private (USS)", ours.uss, floor.uss, of(&Summary::uss), {"1.5x", ""});
  return 0;
} catch (const std::exception& e) {
  // Such as a scratch folder that cannot be made; what was started has ended by now.
  std::cerr << "window_start: " << e.what() << "\n";
  return 1;
}
