// Where an exception goes that escapes a task's body, a handler on a worker, or a named
// thread: to the process's reporter (the application's writes a crash report), on the thread
// where it escaped. The task, handler or thread ends there; the process goes on.
#pragma once

#include <exception>
#include <string_view>

namespace runtime {

// `where` names what the exception escaped ("a task", "the thread raildriver-input").
using PanicReporter = void (*)(std::exception_ptr error, std::string_view where) noexcept;

// Installs the reporter for the process; none (nothing reported) until then.
void set_panic_reporter(PanicReporter reporter) noexcept;
void report_panic(std::exception_ptr error, std::string_view where) noexcept;

}  // namespace runtime
