// The allocator WebKit takes in the program's own process: the system's, held to a few arenas
// (see the source).
#pragma once

namespace app {

// Takes "Malloc" out of the environment again when the program put it there, so that WebKit's
// web and network processes, started later, keep WebKit's own allocator.
void restore_allocator_environment();

}  // namespace app
