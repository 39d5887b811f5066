// Idle CPU of the application: the program with its window open under a private Xvfb, no
// device and no simulator, measured for 20 s after start-up settles. Prints CPU time over wall
// time for the program and its web processes together.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/tests/xvfb.hpp"

namespace {

struct ProcStat {
  pid_t ppid = 0;
  long ticks = 0;  // user + system
};

bool read_stat(pid_t pid, ProcStat& out) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  if (f.size() < 13) return false;
  out.ppid = std::stoi(f[1]);
  out.ticks = std::stol(f[11]) + std::stol(f[12]);
  return true;
}

// CPU ticks of `root` and every process below it.
long tree_ticks(pid_t root) {
  std::vector<std::pair<pid_t, ProcStat>> all;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcStat s;
    if (read_stat(std::stoi(name), s)) all.emplace_back(std::stoi(name), s);
  }
  long total = 0;
  for (const auto& [pid, s] : all) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += s.ticks;
        break;
      }
      auto it = std::find_if(all.begin(), all.end(), [&](const auto& x) { return x.first == p; });
      if (it == all.end()) break;
      p = it->second.ppid;
    }
  }
  return total;
}

}  // namespace

int main() {
  std::string why;
  auto xvfb = platform::x11::testing::Xvfb::start(&why);
  if (!xvfb) {
    std::cout << "idle_cpu: skipped: " << why << "\n";
    return 0;
  }
  const auto home =
      std::filesystem::temp_directory_path() / ("kestrelink-idle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  auto app = platform::x11::testing::ChildProcess::spawn(
      {KESTRELINK_PROGRAM},
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_DATA_HOME=" + (home / "data").string(), "DISPLAY=" + xvfb->display(),
       "WAYLAND_DISPLAY=", "KESTRELINK_LOG=warn"},
      &why, true);
  if (!app) {
    std::cerr << "idle_cpu: cannot start the program: " << why << "\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));  // start-up and first paint
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long before = tree_ticks(app->pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const long after = tree_ticks(app->pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = static_cast<double>(after - before) / static_cast<double>(hz);
  std::printf(
      "idle_cpu: %.2f s CPU over %.1f s wall = %.2f%% of one core (program and web processes)\n",
      cpu, wall, 100.0 * cpu / wall);
  app.reset();
  std::filesystem::remove_all(home);
  return 0;
}
