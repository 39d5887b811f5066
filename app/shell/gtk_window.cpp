// The window "main": how it is built, its size and states kept across starts, and its closing.
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <string>

#include "app/crash_report.hpp"
#include "app/icon.hpp"
#include "app/shell/gtk_shell_impl.hpp"

namespace app::shell {

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->finish();
  return FALSE;
}

// GDK gives a top-level window's configure in root coordinates.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  static_cast<GtkShell::Impl*>(data)->note_geometry(event->x, event->y, event->width,
                                                    event->height);
  return FALSE;
}

gboolean on_terminate_signal(gpointer data) {
  static_cast<GtkShell::Impl*>(data)->request_close();
  return G_SOURCE_CONTINUE;
}

// Whether the process hosting the window handles `sig` itself already: a test process ends by
// it, its scratch folders removed, and its handler is left in place. The program has none (an
// ignored or default signal is taken over).
bool handled_by_host(int sig) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) != 0 ||
         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->alive->store(false);
  impl->window = nullptr;
  impl->view = nullptr;
  gtk_main_quit();
}

}  // namespace

bool offers_transparency(GdkScreen* screen) {
  return gdk_screen_is_composited(screen) || gdk_screen_get_rgba_visual(screen) != nullptr;
}

void clear_background(WebKitWebView* view) {
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

int GtkShell::Impl::window_states() const {
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  return gw ? static_cast<int>(gdk_window_get_state(gw)) : 0;
}

// Called on every configure, with the window's place on the screen. GDK reads that place when
// it takes the event, so a configure taken just after the window manager maximised the window
// carries the maximised place while the state change still waits behind it; the geometry is
// kept only once the window's pending events have run and it is in none of the managed states.
void GtkShell::Impl::note_geometry(int x, int y, int width, int height) {
  pending_geometry = window_state::WindowState{};
  pending_geometry->x = x;
  pending_geometry->y = y;
  pending_geometry->width = width;
  pending_geometry->height = height;
  if (pending_source == 0)
    pending_source = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* impl = static_cast<Impl*>(data);
          impl->pending_source = 0;
          impl->keep_geometry();
          return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::Impl::keep_geometry() {
  if (!pending_geometry) return;
  if (window != nullptr && !(window_states() & (kManagedStates | GDK_WINDOW_STATE_ICONIFIED))) {
    normal.x = pending_geometry->x;
    normal.y = pending_geometry->y;
    normal.width = pending_geometry->width;
    normal.height = pending_geometry->height;
  }
  pending_geometry.reset();
}

window_state::WindowState GtkShell::Impl::capture_state() {
  window_state::WindowState s;
  GtkWindow* w = GTK_WINDOW(window);
  keep_geometry();
  const int st = window_states();
  s.width = normal.width;
  s.height = normal.height;
  s.x = normal.x;
  s.y = normal.y;
  s.maximized = (st & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (st & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.visible = gtk_widget_get_visible(window);
  s.decorated = gtk_window_get_decorated(w);
  return s;
}

bool GtkShell::Impl::save_state() {
  if (!options.window_state_file || window == nullptr) return false;
  auto states = window_state::load(*options.window_state_file);
  states[std::string(config.window.label)] = capture_state();
  return window_state::save(*options.window_state_file, states);
}

void GtkShell::Impl::restore_state() {
  if (!options.window_state_file) return;
  auto states = window_state::load(*options.window_state_file);
  auto it = states.find(config.window.label);
  if (it == states.end()) return;
  const auto& s = it->second;
  GtkWindow* w = GTK_WINDOW(window);
  normal.width = std::max(s.width, config.window.min_width);
  normal.height = std::max(s.height, config.window.min_height);
  normal.x = s.x;
  normal.y = s.y;
  gtk_window_resize(w, normal.width, normal.height);
  gtk_window_move(w, s.x, s.y);
  gtk_window_set_decorated(w, s.decorated);
  if (s.maximized) gtk_window_maximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);
}

// Once, whichever way the application ends: the window state, then the exit hook.
void GtkShell::Impl::finish() {
  if (finished) return;
  finished = true;
  save_state();
  if (!exit_hook) return;
  try {
    exit_hook();
  } catch (...) {
    (void)report_caught(std::current_exception());
  }
}

void GtkShell::Impl::close_window() {
  if (window == nullptr) return;
  finish();
  alive->store(false);
  gtk_widget_destroy(window);
}

// A terminating signal closes the window as its close button does.
void GtkShell::Impl::request_close() {
  if (window != nullptr && gtk_widget_get_realized(window))
    gtk_window_close(GTK_WINDOW(window));
  else if (window != nullptr)
    close_window();
  else if (gtk_main_level() > 0)
    gtk_main_quit();
}

void GtkShell::Impl::make_window() {
  const auto& wc = config.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, std::string(wc.title).c_str());
  gtk_window_set_default_size(w, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(w, wc.resizable);
  gtk_window_set_decorated(w, wc.decorations);
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  keep_above = wc.always_on_top;
  gtk_window_set_keep_above(w, keep_above);
  theme_pending = wc.dark_theme;
  const auto& icon = config::window_icon();
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::kIconSide,
                               config::kIconSide, config::kIconSide * 4, nullptr, nullptr);
  gtk_window_set_icon(w, pixbuf);
  g_object_unref(pixbuf);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_object_unref(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  // Below the window's own events, so that what the window manager did just before the signal
  // is in the state that closing saves.
  for (int sig : {SIGINT, SIGTERM}) {
    if (handled_by_host(sig)) continue;
    GSource* source = g_unix_signal_source_new(sig);
    g_source_set_priority(source, G_PRIORITY_LOW);
    g_source_set_callback(source, on_terminate_signal, this, nullptr);
    signal_sources.push_back(g_source_attach(source, nullptr));
    g_source_unref(source);
  }

  normal.width = wc.width;
  normal.height = wc.height;
  restore_state();
  if (wc.visible) gtk_widget_show_all(window);
}

}  // namespace app::shell
