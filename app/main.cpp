/*
 * Turns the command line into start flags, runs the application and maps failures to exit codes: 2
 * for refused flags, kPanicExitCode for an escaped exception, and 0 when app::main returns
 * normally.
 */
#include <cstdio>

#include "app/allocator_choice.hpp"
#include "app/config.hpp"
#include "app/crash_report.hpp"
#include "app/start_flags.hpp"
#include "app/startup.hpp"

int main(int argc, char** argv) {
  app::restore_allocator_environment();
  // With argc 0 nothing is skipped, so the range stays empty.
  auto flags = app::parse_start_flags({argv + (argc > 0 ? 1 : 0), argv + argc});
  if (!flags) {
    std::fprintf(stderr, "kestrelink: %s\n", flags.error().c_str());
    return 2;
  }
  if (flags->dev_server && !app::config::development_build()) {
    std::fprintf(stderr,
                 "kestrelink: --dev-server needs a development build "
                 "(configured with -DKESTRELINK_DEVELOPMENT=ON)\n");
    return 2;
  }
  try {
    app::main(*flags);
  } catch (...) {
    (void)app::report_caught(std::current_exception());
    return app::kPanicExitCode;
  }
}
