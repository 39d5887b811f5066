// The one place that wires the shell's roles together; each role has its file beside this one.
#include "app/shell/gtk_shell.hpp"

#include <algorithm>
#include <mutex>

#include "app/shell/gtk_shell_impl.hpp"
#include "app/shell/main_thread.hpp"

namespace app::shell {

void GtkShell::Impl::build_window() {
  WebKitWebContext* context = default_context_without_gl();
  serving_shell = this;
  static std::once_flag schemes;
  // Runs once in the process, so the web context keeps the automation setting of the first shell
  // built; a later shell's setting reaches just its own view.
  std::call_once(schemes, [&] {
    register_schemes(context);
    configure_web_context(context, options.automation);
  });

  WebKitUserContentManager* content = bridge_content(config);
  // The web view first and its page's load started at once: WebKit's processes start with the
  // load and take far longer than what the window still needs, which is done meanwhile.
  view = new_web_view(content, context, options.automation);
  g_object_unref(content);
  // The page paints its own background from the first frame on, when the setup hook has not
  // run yet.
  if (config.window.transparent && offers_transparency(gdk_screen_get_default()))
    clear_background(view);
  connect_web_view(*this);
  connect_edge_resize(*this);
  // Set before the load, since events that reach the main thread while this is false are dropped.
  alive->store(true);
  const std::string start = options.page_origin + options.start_path;
  webkit_web_view_load_uri(view, start.c_str());

  make_window();
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Removes what still holds a bare pointer to the state before the state is freed. A newer shell
// may already serve the schemes, so serving_shell is cleared just when it is this one.
GtkShell::~GtkShell() {
  if (serving_shell == impl_.get()) serving_shell = nullptr;
  take_back(impl_->webkit_env_set);
  for (guint source : impl_->signal_sources) g_source_remove(source);
  // The setup, theme and geometry sources set their number to zero when they run, so a number
  // other than zero is a source still waiting.
  if (impl_->setup_source != 0) g_source_remove(impl_->setup_source);
  if (impl_->theme_source != 0) g_source_remove(impl_->theme_source);
  if (impl_->pending_source != 0) g_source_remove(impl_->pending_source);
  if (impl_->window) {
    impl_->alive->store(false);
    // Disconnected before the destroy, so on_destroy does not run and quit a main loop. Nothing is
    // saved on this path and the exit hook is not called; closing the window does both.
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
}

// The configuration is kept by reference, so it must outlive the shell.
common::Result<std::unique_ptr<GtkShell>, std::string> GtkShell::create(
    const config::AppConfig& config, GtkShellOptions options) {
  // GDK_GL is read here too, as the display opens.
  std::vector<const char*> env_set = set_for_webkit_processes();
  if (!gtk_init_check(nullptr, nullptr)) {
    // No shell will exist to hold the list, so the environment is restored here; otherwise
    // open_window does it.
    take_back(env_set);
    return common::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
  }
  auto impl = std::make_unique<Impl>(config, std::move(options));
  impl->webkit_env_set = std::move(env_set);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_router(std::shared_ptr<Router> router) {
  impl_->router = std::move(router);
  for (auto& plugin : shell_plugins(*impl_)) impl_->router->add_plugin(std::move(plugin));
}

void GtkShell::open_window() {
  if (!impl_->window) impl_->build_window();
  // Loading the page has started WebKit's processes.
  take_back(impl_->webkit_env_set);
}

// The loop ends when the window is destroyed; the code is 0 unless exit has set another.
int GtkShell::run(SetupHook setup) {
  start(std::move(setup));
  gtk_main();
  return impl_->exit_code;
}

// The page's report cannot overtake the hook, because it is handled in the loop, which turns after
// this returns. With the default, a frame reported after 400 ms replaces the 3000 ms timer by one
// of 0 ms; with no report, the hook runs at 3000 ms.
void GtkShell::start(SetupHook setup, std::chrono::milliseconds latest) {
  open_window();
  impl_->setup = std::move(setup);
  impl_->setup_done = false;
  impl_->schedule_setup(static_cast<guint>(latest.count()));
}

bool GtkShell::setup_done() const { return impl_->setup_done; }

std::size_t GtkShell::waiting_calls() const { return impl_->waiting_calls.size(); }

bool GtkShell::call_waits(std::string_view cmd) const {
  return std::any_of(impl_->waiting_calls.begin(), impl_->waiting_calls.end(),
                     [cmd](const auto& waiting) { return waiting.first.cmd == cmd; });
}

bool GtkShell::page_painted() const { return impl_->page_painted; }

void GtkShell::on_exit(std::function<void()> hook) { impl_->exit_hook = std::move(hook); }

void GtkShell::on_page_reload(std::function<void()> hook) { impl_->reload_hook = std::move(hook); }

void GtkShell::exit(int code) {
  // Stored first, because destroying the window ends the loop and run then returns this value.
  impl_->exit_code = code;
  impl_->close_window();
}

// May be called from any thread. An invalid event name is dropped without an error.
void GtkShell::emit(std::string_view event, std::string json_payload) {
  if (!valid_event_name(event)) return;
  auto flag = impl_->alive;
  on_main_thread(
      [impl = impl_.get(), flag, event = std::string(event), payload = std::move(json_payload)] {
        // The flag is shared and outlives the shell, so it is read before the bare pointer is
        // used.
        if (!flag->load()) return;
        impl->send_event(event, payload);
      });
}

common::Result<void, std::string> GtkShell::set_transparent_background(std::string_view label) {
  if (label != impl_->config.window.label || !impl_->view)
    return common::unexpected(std::string("no such window"));
  if (!offers_transparency(gtk_widget_get_screen(impl_->window)))
    return common::unexpected(std::string("the display offers no transparent visual"));
  clear_background(impl_->view);
  return {};
}

common::Result<void, std::string> GtkShell::set_always_on_top(std::string_view label, bool on) {
  if (label != impl_->config.window.label || !impl_->window)
    return common::unexpected(std::string("no such window"));
  // True while this thread runs the default loop: the change is then made at once. Otherwise it is
  // queued, and success means just that it was accepted; a window closed meanwhile drops it
  // silently.
  if (g_main_context_is_owner(g_main_context_default())) {
    impl_->keep_above = on;
    gtk_window_set_keep_above(GTK_WINDOW(impl_->window), on);
    return {};
  }
  // A command calls from a worker: the window is changed on the main thread.
  auto flag = impl_->alive;
  on_main_thread([impl = impl_.get(), flag, on] {
    if (!flag->load() || !impl->window) return;
    impl->keep_above = on;
    gtk_window_set_keep_above(GTK_WINDOW(impl->window), on);
  });
  return {};
}

// False before the window is built and again after it is closed, even for the right label.
bool GtkShell::has_window(std::string_view label) const {
  return label == impl_->config.window.label && impl_->window != nullptr;
}

GtkWidget* GtkShell::window() const { return impl_->window; }
WebKitWebView* GtkShell::view() const { return impl_->view; }
// Tells what was last requested, not what the window manager made of it.
bool GtkShell::always_on_top() const { return impl_->keep_above; }

}  // namespace app::shell
