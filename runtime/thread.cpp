#include "runtime/thread.hpp"

#include <pthread.h>

namespace runtime {
namespace {
thread_local std::string t_thread_name;
}

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsThreadNameMax) return std::string(name);
  std::size_t cut = kOsThreadNameMax;
  // Step back over continuation bytes (10xxxxxx) so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

const std::string& current_thread_name() noexcept { return t_thread_name; }

namespace detail {
void name_this_thread(std::string name) {
  const std::string short_name = os_thread_name(name);
  pthread_setname_np(pthread_self(), short_name.c_str());
  t_thread_name = std::move(name);
}
}  // namespace detail

}  // namespace runtime
