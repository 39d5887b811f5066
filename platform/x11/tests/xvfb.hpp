// Test support for the X11 back end: a private Xvfb server, child processes with their standard
// input and output on pipes, and the key recorder window (a small X client of ours that prints
// every key event it receives).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11::testing {

// A started program, in a process group of its own; stopped (SIGTERM, then SIGKILL) when
// destroyed, and what it started is gone by then too. The child is reaped only then: until the
// group has been ended, its pid, which is the group's number, is no other process's.
class ChildProcess {
 public:
  // Starts `argv` with `env_overrides` ("NAME=value") added to this process's environment.
  // With `dies_with_parent`, the child is sent SIGTERM as soon as the thread that started it ends,
  // also when the test process ends without its destructors (Ctrl-C, a crash, an exit from a
  // library): start it from a thread that outlives it, as the test's main thread does.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env_overrides,
                                             std::string* error, bool silence_stderr = false,
                                             bool dies_with_parent = true);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `sig` to the child; false, sending nothing, once it is known to have ended.
  bool signal(int sig);
  // The next line of the child's output, without its newline; none on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  bool write_line(const std::string& line);
  // Waits for the child to end: its exit code, 128 + the signal that ended it, or none when it
  // still runs after `timeout`. Asked again, it gives the same.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  friend int run_program(const std::vector<std::string>&, const std::vector<std::string>&);
  ChildProcess() = default;
  // Whether the child has ended, waiting for it with `block`; it stays unreaped.
  bool ended(bool block);
  pid_t pid_ = -1;
  // Once it has ended: its exit code, or with `signalled_` the signal that ended it.
  std::optional<int> status_;
  bool signalled_ = false;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// What /proc tells of a process, zombies included; none once it is gone.
struct ProcessStat {
  char state = 0;  // "R", "S", "Z", ...
  pid_t parent = 0;
  pid_t group = 0;
  // In clock ticks after boot: no later holder of the number shares it.
  unsigned long long start = 0;
};
std::optional<ProcessStat> process_stat(pid_t pid);

// Runs a program to its end; gives its exit status, -1 when it could not run.
int run_program(const std::vector<std::string>& argv,
                const std::vector<std::string>& env_overrides);

// The path of a program on PATH, or empty.
std::filesystem::path find_program(const std::string& name);

// An Xvfb on a display number no other live process's server has, listening on no TCP port. It ends
// with the object, or with the thread that started it, whichever comes first: a test process that
// ends early leaves no server behind.
class Xvfb {
 public:
  // None, with the reason, when Xvfb is not installed or does not come up within 10 s.
  static std::unique_ptr<Xvfb> start(std::string* why_not,
                                     const std::string& screen = "640x480x24");
  ~Xvfb();
  // ":N"
  const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

struct RecorderWindow {
  std::unique_ptr<ChildProcess> process;
  unsigned long window = 0;
};

struct RecorderOptions {
  std::string title{};
  std::string class_name = "kestrelink_recorder";
  // Leaves the window unmapped.
  bool hidden = false;
  // Sets no _NET_WM_PID.
  bool without_pid = false;
  // Prints no key events.
  bool quiet = false;
  // Runs a copy of the recorder under this executable name.
  std::optional<std::filesystem::path> executable{};
};

// The built recorder program.
std::filesystem::path recorder_path();

// Starts a recorder window on the display and waits until it is shown and focused.
std::optional<RecorderWindow> start_recorder(const Xvfb& xvfb, const RecorderOptions& options,
                                             std::string* error);

// Plays the window manager's part: publishes _NET_CLIENT_LIST on the root window.
bool publish_client_list(const Xvfb& xvfb, const std::vector<unsigned long>& windows);

}  // namespace platform::x11::testing
