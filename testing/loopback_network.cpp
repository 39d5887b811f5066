#include "testing/loopback_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace testing_support {
namespace {

std::vector<std::string> interfaces() {
  std::vector<std::string> names;
  if (struct if_nameindex* list = ::if_nameindex()) {
    for (const struct if_nameindex* i = list; i->if_index != 0; ++i) names.emplace_back(i->if_name);
    ::if_freenameindex(list);
  }
  return names;
}

bool only_loopback() {
  for (const auto& name : interfaces())
    if (name != "lo") return false;
  return true;
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// "" once `lo` is up, else the reason.
std::string bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("lo has no flags: ") + std::strerror(errno);
  } else if (!(request.ifr_flags & IFF_UP)) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
      error = std::string("lo does not come up: ") + std::strerror(errno);
  }
  ::close(fd);
  return error;
}

LoopbackNetwork enter() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // A namespace of the process's own even inside one of loopback only (as under `unshare -n`),
  // so that test processes running side by side never take each other's ports.
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the right to make one, a user namespace of our own gives it, with this user and
    // group kept inside (which works only while the process has one thread).
    const std::string refused = std::strerror(errno);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      if (only_loopback()) {
        auto error = bring_up_loopback();
        return {error.empty(), error};
      }
      return {false, "no network namespace (" + refused + ") and no user namespace (" +
                         std::strerror(errno) + ")"};
    }
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return {false, "the user namespace takes no mapping of this user"};
  }
  if (!only_loopback()) return {false, "the new network namespace has more than loopback"};
  auto error = bring_up_loopback();
  return {error.empty(), error};
}

}  // namespace

const LoopbackNetwork& enter_loopback_network() {
  static const LoopbackNetwork entered = enter();
  return entered;
}

}  // namespace testing_support
