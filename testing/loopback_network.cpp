#include "testing/loopback_network.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// "" once the network has `lo` up and no other interface.
std::string set_up_network() {
  if (!only_loopback()) return "the new network namespace has more than loopback";
  return bring_up_loopback();
}

// "" once this thread (the process's one) holds no capability, else the reason.
std::string drop_capabilities() {
  // The bounding set first: taking a capability out of it needs CAP_SETPCAP, which the sets
  // below still give. Lowering those also empties the ambient set.
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
      return std::string("the bounding set keeps a capability: ") + std::strerror(errno);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capset, &header, none) != 0)
    return std::string("the capabilities do not go: ") + std::strerror(errno);
  return {};
}

LoopbackNetwork outcome(std::string error) { return {error.empty(), std::move(error)}; }

// A user namespace of our own, with this user and group kept inside (which works only while the
// process has one thread), gives the right to make a network namespace. `refused` is why the
// process could not make one without it, when it tried.
LoopbackNetwork through_user_namespace(const std::string* refused) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    const std::string no_user_namespace =
        std::string("no user namespace (") + std::strerror(errno) + ")";
    if (!refused) return {false, no_user_namespace};
    if (only_loopback()) return outcome(bring_up_loopback());
    return {false, "no network namespace (" + *refused + ") and " + no_user_namespace};
  }
  const bool mapped =
      write_file("/proc/self/setgroups", "deny") &&
      write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
      write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  const std::string network =
      mapped ? set_up_network() : "the user namespace takes no mapping of this user";
  // The namespace gave every capability over what this user owns (CAP_DAC_OVERRIDE writes into
  // a folder its mode closes, where the program as this user is refused); none is needed now.
  const std::string dropped = drop_capabilities();
  return outcome(network.empty() ? dropped : network);
}

}  // namespace

const LoopbackNetwork& enter_loopback_network() {
  static const LoopbackNetwork entered = enter_new_loopback_network();
  return entered;
}

LoopbackNetwork enter_new_loopback_network() {
  // A namespace of the process's own even inside one of loopback only (as under `unshare -n`),
  // so that test processes running side by side never take each other's ports.
  if (::unshare(CLONE_NEWNET) == 0) return outcome(set_up_network());
  const std::string refused = std::strerror(errno);
  return through_user_namespace(&refused);
}

LoopbackNetwork enter_loopback_network_in_user_namespace() {
  return through_user_namespace(nullptr);
}

}  // namespace testing_support
