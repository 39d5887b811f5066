// What a test process removes when SIGINT, SIGTERM or SIGHUP ends it (Ctrl-C reaches every test
// process): its temporary folders, each while it is still the folder that was made, after the
// child process groups that may write into them have been ended. Losing those children does not
// end the process before its folders have gone: a write to one fails rather than raising
// SIGPIPE, and a thread that calls exit meanwhile (as Xlib does when its X server goes) waits.
// The handler is installed as the process starts, only where the signal still has its default
// action, so that code under test that takes a signal only where nobody has (the desktop
// window, SDL) leaves it to the test; it ends the process by the signal afterwards. A forked
// child inherits the lists but never acts on its parent's entries.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The folder `path` (a fresh one of this process, by its absolute path) is removed on such a
// signal: its place in the list, or -1 when the list has no room, the path is too long or names
// no folder.
int remove_on_signal(const std::string& path);
// The folder of that place is no longer removed.
void forget_folder_on_signal(int slot);

// The process group led by `leader`, a child of this process, is ended first on such a signal
// (SIGTERM, then SIGKILL after 5 s), so that nothing is written into the folders once they go.
void end_before_folders_on_signal(pid_t leader);
// Once the group has been ended and its leader reaped.
void forget_on_signal(pid_t leader);

}  // namespace testing_support
