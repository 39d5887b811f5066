#include "platform/x11/tests/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/scratch_cleanup.hpp"

extern char** environ;

namespace platform::x11::testing {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Runs in the child of a fork, so only calls that are safe there: set to be ended with the
// parent thread (and gone already if that ended before), the pipes on 0 and 1, then the program.
// An errno on `report` says why it did not start.
[[noreturn]] void exec_child(char* const* args, char* const* envp, int in, int out,
                             bool silence_stderr, pid_t parent, int report) {
  int failure = 0;
  if (::setpgid(0, 0) != 0) failure = errno;
  if (failure == 0 && ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failure = errno;
  if (failure == 0 && ::getppid() != parent) ::_exit(127);
  if (failure == 0 && (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0)) failure = errno;
  if (failure == 0 && silence_stderr) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 2) < 0) failure = errno;
  }
  if (failure == 0) {
    ::execve(args[0], args, envp);
    failure = errno;
  }
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// fork and exec, for a child that must not outlive its parent (which posix_spawn cannot ask):
// 0, or the errno that kept it from starting.
int fork_child(pid_t* pid, char* const* args, char* const* envp, int in, int out,
               bool silence_stderr) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) exec_child(args, envp, in, out, silence_stderr, parent, report[1]);
  const int forked = child < 0 ? errno : 0;
  ::close(report[1]);
  int failure = forked;
  if (child > 0) {
    // The pipe closes at the exec; an errno comes first when there was none.
    ssize_t n;
    do {
      n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof failure)) failure = 0;
    if (failure != 0) ::waitpid(child, nullptr, 0);
  }
  ::close(report[0]);
  if (failure == 0) *pid = child;
  return failure;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env_overrides,
                                                  std::string* error, bool silence_stderr,
                                                  bool dies_with_parent) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return nullptr;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& o : env_overrides) overridden |= o.substr(0, o.find('=')) == name;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), env_overrides.begin(), env_overrides.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = 0;
  if (dies_with_parent) {
    rc = fork_child(&pid, args.data(), envp.data(), in_pipe[0], out_pipe[1], silence_stderr);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (silence_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    if (error) *error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  // It may write into the test's folders: a signal that ends the test ends it first.
  testing_support::end_before_folders_on_signal(pid);
  child->pid_ = pid;
  child->in_ = in_pipe[1];
  child->out_ = out_pipe[0];
  return child;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (comm) state ppid pgrp ... starttime", the start the 22nd field: the command may hold
  // spaces and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat stat;
  long parent = 0;
  long group = 0;
  if (std::sscanf(
          line.c_str() + close + 1,
          " %c %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
          &stat.state, &parent, &group, &stat.start) != 4)
    return std::nullopt;
  stat.parent = static_cast<pid_t>(parent);
  stat.group = static_cast<pid_t>(group);
  return stat;
}

namespace {

// A process of the group still runs. An orphan's zombie waits for a reaper that may never come;
// it runs no more.
bool group_alive(pid_t group) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = process_stat(static_cast<pid_t>(std::stol(name)));
    if (stat && stat->group == group && stat->state != 'Z' && stat->state != 'X') return true;
  }
  return false;
}

// Whether the group is gone by `limit`.
bool group_gone_within(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (group_alive(group)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (signal(SIGTERM) && !wait_exit(std::chrono::seconds(5))) {
    (void)signal(SIGKILL);
    (void)ended(true);
  }
  // What the child started (a browser's helpers, say) may still write into the test's folders
  // on its way out: it is waited for, and ended, before the folders go. The leader, unreaped
  // till then, keeps the group's number from being handed to a process of another test.
  const pid_t group = pid_;
  if (group <= 0) return;
  if (!group_gone_within(group, std::chrono::seconds(5))) {
    ::kill(-group, SIGKILL);
    (void)group_gone_within(group, std::chrono::seconds(2));
  }
  ::waitpid(group, nullptr, 0);
  testing_support::forget_on_signal(group);
}

bool ChildProcess::ended(bool block) {
  if (status_) return true;
  if (pid_ <= 0) return false;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Reaped elsewhere: the number may be another process's by now, so it is never used again.
    if (errno == ECHILD) {
      testing_support::forget_on_signal(pid_);
      pid_ = -1;
    }
    return false;
  }
  if (info.si_pid != pid_) return false;
  signalled_ = info.si_code != CLD_EXITED;
  status_ = info.si_status;
  return true;
}

bool ChildProcess::signal(int sig) {
  if (pid_ <= 0 || ended(false)) return false;
  return ::kill(pid_, sig) == 0;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ended(false)) {
    if (pid_ <= 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return signalled_ ? 128 + *status_ : *status_;
}

bool ChildProcess::write_line(const std::string& line) {
  const std::string data = line + "\n";
  return ::write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

int run_program(const std::vector<std::string>& argv,
                const std::vector<std::string>& env_overrides) {
  std::string error;
  auto child = ChildProcess::spawn(argv, env_overrides, &error);
  if (!child || !child->ended(true)) return -1;
  return child->signalled_ ? -1 : *child->status_;
}

std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(rest.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

namespace {

// The display number of this process's next server. Xvfb's own search looks only for a free
// socket in its network, and test processes that run side by side each have a network of their
// own, where every one would get display 0; servers on one number also share the file of their
// compiled keymap, and one of two that start together can fail. A number made from this
// process's id is no other live process's.
int next_display_number() {
  static std::atomic<int> made{0};
  return 1000 + static_cast<int>(::getpid()) * 16 + made.fetch_add(1) % 16;
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(std::string* why_not, const std::string& screen) {
  const auto binary = find_program("Xvfb");
  if (binary.empty()) {
    if (why_not) *why_not = "Xvfb is not installed (package xvfb); X11 tests skipped";
    return nullptr;
  }
  // Up to four numbers: a number another server of this network already has ends Xvfb at once.
  std::string error;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Xvfb writes the display number to fd 1 once it accepts connections.
    auto server = ChildProcess::spawn(
        {binary.string(), ":" + std::to_string(next_display_number()), "-displayfd", "1",
         "-nolisten", "tcp", "-noreset", "-screen", "0", screen},
        {}, &error, true);
    if (!server) {
      if (why_not) *why_not = error;
      return nullptr;
    }
    const auto number = server->read_line(std::chrono::seconds(10));
    if (number && !number->empty()) {
      std::unique_ptr<Xvfb> xvfb(new Xvfb());
      xvfb->server_ = std::move(server);
      xvfb->display_ = ":" + *number;
      return xvfb;
    }
    if (!server->wait_exit(std::chrono::seconds(1))) {
      if (why_not) *why_not = "Xvfb did not report a display within 10 s";
      return nullptr;
    }
  }
  if (why_not) *why_not = "Xvfb ended as it started, on four display numbers";
  return nullptr;
}

Xvfb::~Xvfb() = default;

std::filesystem::path recorder_path() { return KESTRELINK_KEY_RECORDER; }

std::optional<RecorderWindow> start_recorder(const Xvfb& xvfb, const RecorderOptions& options,
                                             std::string* error) {
  std::filesystem::path exe = recorder_path();
  if (options.executable) {
    std::error_code ec;
    std::filesystem::copy_file(exe, *options.executable,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      if (error) *error = "cannot copy the recorder: " + ec.message();
      return std::nullopt;
    }
    exe = *options.executable;
  }
  std::vector<std::string> argv = {exe.string(), "--title", options.title, "--class",
                                   options.class_name};
  if (options.hidden) argv.push_back("--hidden");
  if (options.without_pid) argv.push_back("--no-pid");
  if (options.quiet) argv.push_back("--quiet");
  auto child = ChildProcess::spawn(argv, {"DISPLAY=" + xvfb.display()}, error);
  if (!child) return std::nullopt;
  const auto ready = child->read_line(std::chrono::seconds(10));
  if (!ready || !ready->starts_with("ready ")) {
    if (error) *error = "the recorder did not become ready";
    return std::nullopt;
  }
  RecorderWindow out;
  out.window = std::stoul(ready->substr(6));
  out.process = std::move(child);
  return out;
}

bool publish_client_list(const Xvfb& xvfb, const std::vector<unsigned long>& windows) {
  Display* d = XOpenDisplay(xvfb.display().c_str());
  if (!d) return false;
  std::vector<long> items(windows.begin(), windows.end());
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(items.data()),
                  static_cast<int>(items.size()));
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace platform::x11::testing
