// Crash reports. Every panic, on any thread, writes "<id>.json" into the crash report folder
// and one "PANIC: " line on standard error before anything unwinds, then calls the hook that
// was installed before. A panic is raised with app::panic (the hook runs, then app::Panic is
// thrown); uncaught exceptions reach it through std::terminate and fatal signals through
// best-effort handlers, both of which end the process with code 101 afterwards.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#if !defined(__clang__)
#include <source_location>
#endif
#include <string>
#include <string_view>

#include "common/timestamp.hpp"

namespace app {

inline constexpr int kPanicExitCode = 101;

// Where a panic was raised (std::source_location is not available to every compiler here).
struct SourceLocation {
  const char* file;
  std::uint32_t line;
  std::uint32_t column;
#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE(),
                                          std::uint32_t column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location l = std::source_location::current()) {
    return {l.file_name(), l.line(), l.column()};
  }
#endif
};

struct PanicInfo {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> text;  // none: the panic carries no text

  static PanicInfo at(SourceLocation where, std::optional<std::string> text) {
    return {where.file, where.line, where.column, std::move(text)};
  }
};

// What app::panic throws once the hook has run; caught at the top of a thread or task.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;  // the report's message
};

// "panicked at file:line:column", then ":\n" and the text when there is one.
std::string panic_message(const PanicInfo& info);
// The message's first line (one trailing carriage return dropped); "Unexpected panic" when empty.
std::string panic_summary(std::string_view message);
// 16 hex digits of the nanoseconds since the epoch (0 before it), 16 of the address.
std::string crash_report_id(common::UtcTime when, std::uintptr_t address);
// A JSON string literal: quote and backslash escaped, \b \t \n \f \r, other control characters
// as \u00xx; everything else as it is, invalid UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);
// The report file's bytes: four members, two-space indent, a line feed after every line.
std::string crash_report_text(std::string_view id, std::string_view timestamp,
                              std::string_view summary, std::string_view message);

// Writes the report of one panic into `folder` (failures ignored; nothing when `folder` is
// empty) and returns the message.
// `id_time` and `stamp_time` are the two wall-clock readings of the panic.
std::string write_crash_report(const std::filesystem::path& folder, const PanicInfo& info,
                               common::UtcTime id_time, common::UtcTime stamp_time,
                               std::uintptr_t address);

using PanicHook = void (*)(const PanicInfo&);

// Installs the hook for the process with its folder, keeping the hook installed before it, and
// the terminate and fatal-signal handlers; exceptions that escape a task or an engine thread
// are reported through it too (runtime::report_panic). Once per process.
void install_panic_hook(std::filesystem::path crash_dir);
// The hook: report, "PANIC: " line, then the previous hook.
void panic_hook(const PanicInfo& info);
// The folder the installed hook writes to (empty before installation).
std::filesystem::path crash_report_folder();

// Raises a panic where it is called: runs the hook, then throws Panic.
[[noreturn]] void panic(std::string text, SourceLocation where = SourceLocation::current());

// Reports an exception caught at the top of a task or thread as a panic at `where` and gives
// the message; nothing is thrown. A Panic has been reported when it was raised.
std::string report_caught(std::exception_ptr error,
                          SourceLocation where = SourceLocation::current());

}  // namespace app
