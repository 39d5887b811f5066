#include "app/crash_report.hpp"
#include "app/startup.hpp"

int main() {
  try {
    app::main();
  } catch (...) {
    (void)app::report_caught(std::current_exception());
    return app::kPanicExitCode;
  }
}
