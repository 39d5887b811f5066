// The start after the page's first frame: the setup hook, the calls that wait for it, and the
// dark theme that waits until something GTK draws needs it.
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/crash_report.hpp"
#include "app/shell/gtk_shell_impl.hpp"
#include "app/shell/main_thread.hpp"

namespace app::shell {

// Runs the setup hook once, from the loop, after what is queued before it (the frame that
// was just reported among it).
void GtkShell::Impl::schedule_setup(guint delay_ms) {
  if (!setup || (setup_source != 0 && delay_ms > 0)) return;
  if (setup_source != 0) g_source_remove(setup_source);
  setup_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT_IDLE, delay_ms,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->setup_source = 0;
        impl->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// A panic in the setup hook or its last step ends the process; its report is written.
void GtkShell::Impl::guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    (void)report_caught(std::current_exception());
    std::_Exit(kPanicExitCode);
  }
}

// GTK parses its whole theme again when the dark variant is asked for: some 20 to 60 ms of
// the main thread. Nothing GTK draws shows in the window (the page covers it, on an
// undecorated frame), so the window is built and the page's first frame drawn without them;
// GTK's own dialogs and menus need them, and take them first if they come sooner.
void GtkShell::Impl::apply_theme() {
  if (theme_source != 0) g_source_remove(std::exchange(theme_source, 0));
  if (!std::exchange(theme_pending, false)) return;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

void GtkShell::Impl::schedule_theme() {
  if (!theme_pending || theme_source != 0) return;
  theme_source = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->theme_source = 0;
        impl->apply_theme();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::Impl::run_setup() {
  schedule_theme();
  auto hook = std::exchange(setup, nullptr);
  if (!hook) return;
  guarded([&] { hook(setup_finish()); });
}

// Runs the hook's last step in a later turn of the main loop, then lets the waiting calls
// through.
SetupFinish GtkShell::Impl::setup_finish() {
  return [this, alive = alive](std::function<void()> last_step) {
    on_main_thread([this, alive, last_step = std::move(last_step)] {
      if (!alive->load() || setup_done) return;
      if (last_step) guarded(last_step);
      setup_done = true;
      auto calls = std::exchange(waiting_calls, {});
      for (auto& [call, caller] : calls) dispatch(std::move(call), caller);
    });
  };
}

void GtkShell::Impl::on_painted() {
  page_painted = true;
  schedule_setup(0);
}

}  // namespace app::shell
