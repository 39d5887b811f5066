// What the desktop shell's roles share: the shell's state, held by GtkShell, and the few
// functions by which gtk_shell.cpp wires the roles together. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/gtk_shell.hpp"
#include "app/shell/window_edges.hpp"
#include "app/window_state.hpp"

namespace app::shell {

inline constexpr std::string_view kLogTarget = "app::shell";

// States in which the window manager, not the user's last resize, decides the window's size.
inline constexpr int kManagedStates =
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;

struct PageStream;

struct GtkShell::Impl {
  const config::AppConfig& config;
  GtkShellOptions options;
  std::shared_ptr<Router> router;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool keep_above = false;
  int exit_code = 0;
  std::function<void()> exit_hook;
  std::function<void()> reload_hook;
  // App page commits so far; every one after the first is a page loaded anew.
  int page_commits = 0;
  bool finished = false;
  // The size and position outside the maximised, full-screen and tiled states: what the window
  // returns to, and what is saved beside those states.
  window_state::WindowState normal;
  std::optional<window_state::WindowState> pending_geometry;
  guint pending_source = 0;
  bool edge_cursor_shown = false;
  std::vector<guint> signal_sources;
  // The setup hook until it runs; the page's calls made before it has finished wait for it.
  SetupHook setup;
  bool setup_done = true;
  bool page_painted = false;
  // What the shell set in the environment for WebKit's processes, taken back once they have
  // started.
  std::vector<const char*> webkit_env_set;
  guint setup_source = 0;
  // The dark style sheets, until they are applied (see apply_theme).
  bool theme_pending = false;
  guint theme_source = 0;
  std::vector<std::pair<Call, permissions::Caller>> waiting_calls;
  std::atomic<std::uint64_t> next_listener{1};
  // Alive while the window is: answers and events that arrive later are dropped.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(false);
  // The stream of the page that opened one last; none before the page has.
  std::shared_ptr<PageStream> page_stream;

  Impl(const config::AppConfig& c, GtkShellOptions o) : config(c), options(std::move(o)) {}

  // The bridge (bridge.cpp).
  void send_event(std::string_view event, std::string_view json_payload);
  std::shared_ptr<Reply> reply_for(std::uint64_t id);
  void dispatch(Call call, const permissions::Caller& caller);
  void refuse_call(std::uint64_t id, const std::string& error);
  void on_call(CallMessage message);

  // The start after the page's first frame (deferred_start.cpp).
  void schedule_setup(guint delay_ms);
  static void guarded(const std::function<void()>& step);
  void apply_theme();
  void schedule_theme();
  void run_setup();
  SetupFinish setup_finish();
  void on_painted();

  // The window (gtk_window.cpp).
  void make_window();
  int window_states() const;
  void note_geometry(int x, int y, int width, int height);
  void keep_geometry();
  window_state::WindowState capture_state();
  bool save_state();
  void restore_state();
  void finish();
  void close_window();
  void request_close();

  // The band along the window's edges that resizes it (edge_resize.cpp).
  std::optional<WindowEdge> resize_edge(double x, double y) const;
  void show_edge_cursor(std::optional<WindowEdge> edge);

  // The opener (plugins.cpp).
  void open_url(const std::string& url);

  // Wires the roles together (gtk_shell.cpp).
  void build_window();
};

// The shell that serves the page's schemes and automation. They belong to the process's one
// web context and are registered once, so a shell made after an earlier one has gone takes
// them over rather than leaving them with the shell that is no more. Main thread only.
extern GtkShell::Impl* serving_shell;

// The schemes (schemes.cpp).
void register_schemes(WebKitWebContext* context);
void finish_request(WebKitURISchemeRequest* request, int status, std::string bytes,
                    const std::string& media_type,
                    std::initializer_list<std::pair<const char*, std::string>> headers);

// The bridge (bridge.cpp): the page's script, its stream and its messages.
WebKitUserContentManager* bridge_content(const config::AppConfig& config);
void open_page_stream(GtkShell::Impl& impl, WebKitURISchemeRequest* request);
void take_page_message(GtkShell::Impl& impl, WebKitURISchemeRequest* request, bool& answered);

// The web view and its settings (web_view.cpp).
void configure_web_context(WebKitWebContext* context, bool automation);
WebKitWebView* new_web_view(WebKitUserContentManager* content, WebKitWebContext* context,
                            bool automation);
void connect_web_view(GtkShell::Impl& impl);

// What WebKit's processes start with (webkit_processes.cpp).
std::vector<const char*> set_for_webkit_processes();
void take_back(std::vector<const char*>& set);
WebKitWebContext* default_context_without_gl();

// The window (gtk_window.cpp).
bool offers_transparency(GdkScreen* screen);
void clear_background(WebKitWebView* view);

// The edge band (edge_resize.cpp).
void connect_edge_resize(GtkShell::Impl& impl);

// The plug-ins (plugins.cpp), in the order the router takes them.
std::vector<std::shared_ptr<Plugin>> shell_plugins(GtkShell::Impl& impl);

}  // namespace app::shell
