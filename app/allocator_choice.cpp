// WebKit's own allocator runs a scavenger thread in the program's process that wakes about ten
// times a second after each burst of allocation; with "Malloc=1" in the environment WebKit takes
// the system allocator, which has none. WebKit reads the variable while its libraries start,
// before main. This library needs only the C library, and it comes last among the program's
// libraries, so its start runs after the C library's and before WebKit's.
#include "app/allocator_choice.hpp"

#include <malloc.h>

#include <cstdlib>

namespace {

bool chosen = false;

// The C library gives each thread that allocates an arena of its own, up to eight per core, each
// keeping freed memory of its own; the program's threads allocate little and seldom at once.
constexpr int kArenas = 2;

[[gnu::constructor]] void choose_system_allocator() {
  if (std::getenv("Malloc") == nullptr) chosen = ::setenv("Malloc", "1", 0) == 0;
  // A limit the user set stands.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr && std::getenv("GLIBC_TUNABLES") == nullptr) {
    (void)::mallopt(M_ARENA_MAX, kArenas);
  }
}

}  // namespace

namespace app {

void restore_allocator_environment() {
  if (chosen) ::unsetenv("Malloc");
  chosen = false;
}

}  // namespace app
