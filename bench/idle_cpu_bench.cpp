// Idle cost of the application: the program with its window open under a private Xvfb, no
// device and no simulator. Once start-up has settled, five spells of 4 s each give the CPU time
// over wall time of the program and its web processes together (median, least and most, so
// that the spread shows) and the wake-ups of the program's own threads, WebKit's processes
// aside.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/desktop_process.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/temp_dir.hpp"
#include "testing/update_fake/update_fake.hpp"

namespace {

using namespace std::chrono_literals;
namespace db = desktop_bench;

constexpr int kSpells = 5;
constexpr auto kSpell = 4s;

}  // namespace

int main() try {
  db::keep_to_loopback("idle_cpu");
  const testing_support::TempDir scratch;
  const auto& home = scratch.path();
  std::string why;
  auto xvfb = platform::x11::testing::Xvfb::start(&why, "1280x1024x24");
  if (!xvfb) {
    std::cout << "idle_cpu: skipped: " << why << "\n";
    return 0;
  }
  if (!db::write_tours_seen_settings(home)) {
    std::cerr << "idle_cpu: cannot write the settings into " << home << "\n";
    return 1;
  }
  update_fake::NoUpdateSource updates;
  auto app = platform::x11::testing::ChildProcess::spawn(
      {KESTRELINK_PROGRAM, updates.start_flag()},
      {"HOME=" + home.string(), updates.trust_environment(),
       "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "DISPLAY=" + xvfb->display(), "WAYLAND_DISPLAY=", "KESTRELINK_LOG=warn"},
      &why, true);
  if (!app) {
    std::cerr << "idle_cpu: cannot start the program: " << why << "\n";
    return 1;
  }
  if (!db::settle(app->pid(), "WebKitWebProcess", 60s)) {
    std::cerr << "idle_cpu: the program did not settle within 60 s\n";
    return 1;
  }
  std::vector<double> cpu;
  std::vector<double> wakeups;
  std::map<std::string, double> per_thread;
  double measured = 0;
  for (int i = 0; i < kSpells; ++i) {
    const auto before = db::thread_switches(app->pid());
    const auto cpu_before = db::thread_cpu_ns(app->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kSpell);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu.push_back(100.0 * db::cpu_seconds_between(cpu_before, db::thread_cpu_ns(app->pid())) /
                  wall);
    double total = 0;
    for (const auto& [name, n] : db::switches_between(before, db::thread_switches(app->pid()))) {
      per_thread[name] += static_cast<double>(n);
      total += static_cast<double>(n);
    }
    wakeups.push_back(total / wall);
    measured += wall;
  }
  const auto [least, most] = std::minmax_element(cpu.begin(), cpu.end());
  const double lo = *least;
  const double hi = *most;
  std::printf(
      "idle_cpu: %.2f%% of one core (median of %d spells of %lld s; least %.2f%%, most %.2f%%), "
      "program and web processes\n",
      db::median(cpu), kSpells, static_cast<long long>(kSpell.count()), lo, hi);
  std::printf("idle_cpu: %.1f wake-ups per second of the program's own threads (median)\n",
              db::median(wakeups));
  for (const auto& [name, n] : per_thread) {
    if (n > 0) std::printf("idle_cpu:   %-16s %6.1f /s\n", name.c_str(), n / measured);
  }
  return 0;
} catch (const std::exception& e) {
  // Such as a scratch folder that cannot be made; what was started has ended by now.
  std::cerr << "idle_cpu: " << e.what() << "\n";
  return 1;
}
