/*
 * Turns panics, uncaught exceptions and fatal signals into a JSON report file and a line on
 * standard error. They all go through panic_hook, which takes the folder from process-wide state
 * set by install_panic_hook; until then only standard error is written. A Panic has been through
 * the hook before it is thrown, so the code that catches one does not report it again.
 */
#include "app/crash_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/write.hpp"
#include "common/unicode.hpp"
#include "runtime/panic.hpp"

namespace app {

namespace {

void no_previous_hook(const PanicInfo&) {}

std::atomic<PanicHook> g_previous{&no_previous_hook};
std::atomic<bool> g_installed{false};
// Written once at installation, before any other thread exists; read-only afterwards.
std::filesystem::path g_folder;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part: if 4 of 10 bytes go out, the next pass sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Appends one UTF-8 sequence starting at s[i], or U+FFFD for an invalid byte; returns its length.
std::size_t copy_code_point(std::string_view s, std::size_t i, std::string& out) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0x41 is 1, 0xE2 is 3, and a stray continuation byte such as
  // 0x82 is 0.
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  if (len > 1 && i + len <= s.size() && common::is_valid_utf8(s.substr(i, len))) {
    out.append(s.substr(i, len));
    return len;
  }
  if (len == 1) {
    out += static_cast<char>(b);
    return 1;
  }
  // Only one byte is skipped, so reading resumes right after the bad one: a text cut off to E2 82
  // becomes two replacement characters.
  out += "\xEF\xBF\xBD";
  return 1;
}

void signal_handler(int sig) {
  // Best effort: the process is already broken, so the report may not get written.
  const char* name = ::strsignal(sig);
  panic_hook(PanicInfo::at(
      SourceLocation::current(),
      std::string("fatal signal ") + std::to_string(sig) + " (" + (name ? name : "unknown") + ")"));
  // The signal is blocked while its handler runs, so the raised one is delivered on return and,
  // with the default action restored, ends the process.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void terminate_handler() {
  std::string text = "terminate called without an active exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const Panic&) {
      // Already reported where it was raised.
      std::_Exit(kPanicExitCode);
    } catch (const std::exception& ex) {
      text = std::string("uncaught exception: ") + ex.what();
    } catch (...) {
      text = "uncaught exception of an unknown type";
    }
  }
  panic_hook(PanicInfo::at(SourceLocation::current(), std::move(text)));
  std::_Exit(kPanicExitCode);
}

// An exception that escaped a task, a worker's handler or an engine thread: reported as a panic
// there; the runtime ends only what it escaped.
void report_escaped(std::exception_ptr error, std::string_view where) noexcept {
  // The pointer must hold an exception, since rethrowing a null one is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const Panic&) {
    // Reported where it was raised.
  } catch (const std::exception& e) {
    panic_hook(PanicInfo::at(SourceLocation::current(),
                             "an exception escaped " + std::string(where) + ": " + e.what()));
  } catch (...) {
    panic_hook(PanicInfo::at(SourceLocation::current(),
                             "an exception of an unknown type escaped " + std::string(where)));
  }
}

void install_signal_handlers() {
  // Static because the kernel keeps using this memory after the function returns. A separate stack
  // lets the handler run even when a stack overflow caused the fault.
  static std::vector<char> alt_stack(1 << 16);
  stack_t ss{};
  ss.ss_sp = alt_stack.data();
  ss.ss_size = alt_stack.size();
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = signal_handler;
  // SA_RESETHAND restores the default action on entry, so the same signal does not enter the
  // handler twice.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::string panic_message(const PanicInfo& info) {
  std::string m = "panicked at " + std::string(info.file) + ":" + std::to_string(info.line) + ":" +
                  std::to_string(info.column);
  if (info.text) m += ":\n" + *info.text;
  return m;
}

// For a report this is the location line, as panic_message puts the text on the next one: a panic
// at a.cpp:3:7 with a text gives "panicked at a.cpp:3:7:", closing colon included.
std::string panic_summary(std::string_view message) {
  if (message.empty()) return "Unexpected panic";
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(first);
}

std::string crash_report_id(common::UtcTime when, std::uintptr_t address) {
  const auto ns = when.time_since_epoch().count();
  char buf[40];
  // The 32 digits and the terminator fit in 40 bytes. Time 255 and address 16 give
  // 00000000000000ff0000000000000010.
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(ns < 0 ? 0 : ns),
                static_cast<unsigned long long>(address));
  return buf;
}

std::string json_string(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += copy_code_point(text, i, valid);
  std::string out;
  codec::append_json_string(out, valid);
  return out;
}

std::string crash_report_text(std::string_view id, std::string_view timestamp,
                              std::string_view summary, std::string_view message) {
  std::string t = "{\n";
  // Id and timestamp are inserted unescaped, so they must hold no quotes, backslashes or control
  // characters; json_string escapes and quotes the other two.
  t += "  \"id\": \"" + std::string(id) + "\",\n";
  t += "  \"timestamp\": \"" + std::string(timestamp) + "\",\n";
  t += "  \"summary\": " + json_string(summary) + ",\n";
  t += "  \"message\": " + json_string(message) + "\n";
  t += "}\n";
  return t;
}

std::string write_crash_report(const std::filesystem::path& folder, const PanicInfo& info,
                               common::UtcTime id_time, common::UtcTime stamp_time,
                               std::uintptr_t address) {
  const std::string id = crash_report_id(id_time, address);
  const std::string message = panic_message(info);
  const std::string text = crash_report_text(id, common::format_rfc3339(stamp_time, {-1, false}),
                                             panic_summary(message), message);
  // Without a crash folder (no hook installed, as in tests) nothing is written: a relative
  // path would leave the report in whatever folder the process runs in.
  if (folder.empty()) return message;
  const auto path = folder / (id + ".json");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    write_all(fd, text);
    ::close(fd);
  }
  return message;
}

void panic_hook(const PanicInfo& info) {
  const auto id_time = common::now_utc();
  const auto stamp_time = common::now_utc();
  // The address of info keeps ids apart when two threads panic at the same nanosecond, as both
  // objects are alive then.
  const std::string message = write_crash_report(g_folder, info, id_time, stamp_time,
                                                 reinterpret_cast<std::uintptr_t>(&info));
  write_all(STDERR_FILENO, "PANIC: " + message + "\n");
  g_previous.load()(info);
}

void install_panic_hook(std::filesystem::path crash_dir) {
  // A second call panics with the first folder still in place, so the misuse is itself reported
  // there.
  if (g_installed.exchange(true)) panic("the panic hook is installed once per process");
  // The folder is set before the handlers that lead to it are installed.
  g_folder = std::move(crash_dir);
  std::set_terminate(terminate_handler);
  runtime::set_panic_reporter(&report_escaped);
  install_signal_handlers();
}

std::filesystem::path crash_report_folder() { return g_folder; }

void panic(std::string text, SourceLocation where) {
  const PanicInfo info = PanicInfo::at(where, std::move(text));
  panic_hook(info);
  throw Panic(panic_message(info));
}

std::string report_caught(std::exception_ptr error, SourceLocation where) {
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    // The text was built by panic when it was raised, so the caller gets the same message as the
    // report.
    return p.what();
  } catch (const std::exception& e) {
    const PanicInfo info = PanicInfo::at(where, std::string(e.what()));
    panic_hook(info);
    return panic_message(info);
  } catch (...) {
    const PanicInfo info = PanicInfo::at(where, std::string("exception of an unknown type"));
    panic_hook(info);
    return panic_message(info);
  }
}

}  // namespace app
