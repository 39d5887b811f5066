/*
 * Keeps one process-wide reporter in an atomic pointer, so threads may report while it is
 * replaced; null drops the exception.
 */
#include "runtime/panic.hpp"

#include <atomic>

namespace runtime {

namespace {
std::atomic<PanicReporter> g_reporter{nullptr};
}  // namespace

void set_panic_reporter(PanicReporter reporter) noexcept { g_reporter.store(reporter); }

void report_panic(std::exception_ptr error, std::string_view where) noexcept {
  if (auto reporter = g_reporter.load()) reporter(std::move(error), where);
}

}  // namespace runtime
