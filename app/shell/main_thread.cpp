#include "app/shell/main_thread.hpp"

#include <glib.h>

#include <exception>
#include <utility>

#include "app/crash_report.hpp"

#if defined(__SANITIZE_THREAD__)
#define KESTRELINK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRELINK_TSAN 1
#endif
#endif
#ifdef KESTRELINK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace app::shell {

namespace {

// GLib hands an idle source to the main thread under its own lock, which ThreadSanitizer does
// not see in an uninstrumented GLib: without these marks it reports the closure's captures,
// written by the posting thread and read on the main thread, as a race.
void handed_over(void* closure) {
#ifdef KESTRELINK_TSAN
  __tsan_release(closure);
#else
  (void)closure;
#endif
}
void taken_over(void* closure) {
#ifdef KESTRELINK_TSAN
  __tsan_acquire(closure);
#else
  (void)closure;
#endif
}

}  // namespace

void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  handed_over(boxed);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        taken_over(data);
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (...) {
          (void)report_caught(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) {
        // Also when the source is dropped without having run.
        taken_over(data);
        delete static_cast<std::function<void()>*>(data);
      });
}

}  // namespace app::shell
