// WebKit's own allocator runs a scavenger thread in the program's process that wakes about ten
// times a second after each burst of allocation; with "Malloc=1" in the environment WebKit takes
// the system allocator, which has none. WebKit reads the variable while its libraries start,
// before main. This library needs only the C library, and it comes last among the program's
// libraries, so its start runs after the C library's and before WebKit's.
#include "app/allocator_choice.hpp"

#include <cstdlib>

namespace {

bool chosen = false;

[[gnu::constructor]] void choose_system_allocator() {
  if (std::getenv("Malloc") == nullptr) chosen = ::setenv("Malloc", "1", 0) == 0;
}

}  // namespace

namespace app {

void restore_allocator_environment() {
  if (chosen) ::unsetenv("Malloc");
  chosen = false;
}

}  // namespace app
