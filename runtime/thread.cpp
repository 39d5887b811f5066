/*
 * Keeps each thread's full name in thread-local storage and gives the operating system a cut copy.
 */
#include "runtime/thread.hpp"

#include <pthread.h>

#include "common/unicode.hpp"

namespace runtime {
namespace {
thread_local std::string t_thread_name;
}

std::string os_thread_name(std::string_view name) {
  return std::string(common::cut_utf8(name, kOsThreadNameMax));
}

const std::string& current_thread_name() noexcept { return t_thread_name; }

namespace detail {
void name_this_thread(std::string name) {
  // Must come before the move below, which empties `name`.
  const std::string short_name = os_thread_name(name);
  pthread_setname_np(pthread_self(), short_name.c_str());
  t_thread_name = std::move(name);
}
}  // namespace detail

}  // namespace runtime
