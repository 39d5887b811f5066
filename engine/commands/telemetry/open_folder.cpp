/*
 * Starts a program on a folder with its standard streams on the null device, leaves the wait for
 * its exit to a detached thread, and reports only a failure to start.
 */
#include "engine/commands/telemetry/open_folder.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace engine::commands::telemetry {

common::Result<void, std::string> open_folder(const std::string& folder,
                                              const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv takes writable char pointers, so both constant strings are copied first.
  std::string name = program;
  std::string argument = folder;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // The error number is the return value, not errno, so rc itself goes to strerror.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return common::unexpected(std::string(std::strerror(rc)));
  // The file manager runs on; only its exit is collected, so no zombie stays.
  std::thread([pid] {
    // pid is captured by value, since open_folder may have returned long before the child exits.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace engine::commands::telemetry
