#include "app/shell/gtk_shell.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "app/assets.hpp"
#include "app/crash_report.hpp"
#include "app/icon.hpp"
#include "app/shell/bridge_script.hpp"
#include "app/shell/window_edges.hpp"
#include "app/window_state.hpp"
#include "logging/logging.hpp"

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

constexpr std::string_view kLogTarget = "app::shell";
// What the bridge script sends once the page's first frame is on the screen.
constexpr std::string_view kPaintedMessage = R"({"painted":true})";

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

// Runs `fn` on the main thread (at once when already there is not assumed: always queued).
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

std::string string_arg(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string())
    return args[key].get<std::string>();
  return {};
}

const nlohmann::json& json_payload(const Call& call) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (auto* j = std::get_if<nlohmann::json>(&call.payload)) return *j;
  return empty;
}

bool offers_transparency(GdkScreen* screen) {
  return gdk_screen_is_composited(screen) || gdk_screen_get_rgba_visual(screen) != nullptr;
}

void clear_background(WebKitWebView* view) {
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

// States in which the window manager, not the user's last resize, decides the window's size.
constexpr int kManagedStates =
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;

GdkWindowEdge gdk_edge(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The editing entries of the web view's context menu; the browser's own (back, forward,
// reload, stop, open or save a link or image, inspect) have no place in a desktop program.
bool keeps_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// Leaves only the editing entries, with no separator at either end or twice in a row; false
// when nothing is left to show.
bool trim_context_menu(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_entry = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_entry || pending_separator != nullptr)
        webkit_context_menu_remove(menu, item);
      else
        pending_separator = item;
    } else if (!keeps_context_action(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_entry = true;
      pending_separator = nullptr;
    }
  }
  if (pending_separator != nullptr) webkit_context_menu_remove(menu, pending_separator);
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace

// The page's stream of answers and events: frames written in order to one end of a socket
// pair, whose other end WebKit reads as the body of the page's request (the socket's writes
// raise no SIGPIPE once the page has gone). Each frame is its length as 4 bytes, most
// significant first, then its JSON text. Main thread only.
struct PageStream {
  GSocketConnection* writer = nullptr;
  std::deque<std::string> frames;
  bool writing = false;
  bool broken = false;

  PageStream() = default;
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;
  ~PageStream() {
    if (writer == nullptr) return;
    g_io_stream_close(G_IO_STREAM(writer), nullptr, nullptr);
    g_object_unref(writer);
  }
};

void write_next_frame(const std::shared_ptr<PageStream>& stream) {
  if (stream->broken || stream->frames.empty()) {
    stream->writing = false;
    return;
  }
  stream->writing = true;
  const std::string& frame = stream->frames.front();
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(stream->writer));
  g_output_stream_write_all_async(
      out, frame.data(), frame.size(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<PageStream>> held(
            static_cast<std::shared_ptr<PageStream>*>(data));
        auto& s = *held;
        GError* error = nullptr;
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
          // The page is gone: what was still to be written is for nobody.
          g_error_free(error);
          s->broken = true;
          s->frames.clear();
          s->writing = false;
          return;
        }
        s->frames.pop_front();
        write_next_frame(s);
      },
      new std::shared_ptr<PageStream>(stream));
}

void send_frame(const std::shared_ptr<PageStream>& stream, std::string_view json) {
  if (!stream || stream->broken) return;
  const auto size = static_cast<std::uint32_t>(json.size());
  std::string frame;
  frame.reserve(4 + json.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
  frame.append(json);
  stream->frames.push_back(std::move(frame));
  if (!stream->writing) write_next_frame(stream);
}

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

  // Answers and events reach the page in the order they are sent, over the page's stream:
  // evaluating script in the page would start a JavaScript engine in this process to hand back
  // its result.
  void send_event(std::string_view event, std::string_view json_payload) {
    if (!alive->load()) return;
    send_frame(page_stream, fmt::format("[2,{},{}]", nlohmann::json(event).dump(), json_payload));
  }

  // Answers go back on the main thread.
  std::shared_ptr<Reply> reply_for(std::uint64_t id) {
    auto flag = alive;
    return std::make_shared<Reply>([this, flag, id](bool ok, std::string json) {
      on_main_thread([this, flag, id, ok, json = std::move(json)] {
        if (!flag->load()) return;
        send_frame(page_stream, fmt::format("[1,{},{},{}]", id, ok ? "true" : "false", json));
      });
    });
  }

  // Runs the setup hook once, from the loop, after what is queued before it (the frame that
  // was just reported among it).
  void schedule_setup(guint delay_ms) {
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
  static void guarded(const std::function<void()>& step) {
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
  void apply_theme() {
    if (theme_source != 0) g_source_remove(std::exchange(theme_source, 0));
    if (!std::exchange(theme_pending, false)) return;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  void schedule_theme() {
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

  void run_setup() {
    schedule_theme();
    auto hook = std::exchange(setup, nullptr);
    if (!hook) return;
    guarded([&] { hook(setup_finish()); });
  }

  // Runs the hook's last step in a later turn of the main loop, then lets the waiting calls
  // through.
  SetupFinish setup_finish() {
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

  void dispatch(Call call, const permissions::Caller& caller) {
    if (!router) {
      call.reply->reject("the shell has no command router");
      return;
    }
    router->dispatch(std::move(call), caller);
  }

  void on_painted() {
    page_painted = true;
    schedule_setup(0);
  }

  // A message the shell cannot take, answered to its call.
  void refuse_call(std::uint64_t id, const std::string& error) {
    LOG_WARN(kLogTarget, "refused a message of the page", {{"error", error}});
    reply_for(id)->reject(error);
  }

  void on_call(CallMessage message) {
    const char* uri = webkit_web_view_get_uri(view);
    permissions::Caller caller{
        "main", "main", uri != nullptr && is_page_of(options.page_origin, uri), uri ? uri : ""};
    Call call;
    call.cmd = std::move(message.cmd);
    call.window_label = caller.window_label;
    call.webview_label = caller.webview_label;
    call.payload = std::move(message.payload);
    call.reply = reply_for(message.id);
    if (!setup_done) {
      waiting_calls.emplace_back(std::move(call), std::move(caller));
      return;
    }
    dispatch(std::move(call), caller);
  }

  int window_states() const {
    GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
    return gw ? static_cast<int>(gdk_window_get_state(gw)) : 0;
  }

  // Called on every configure, with the window's place on the screen. GDK reads that place when
  // it takes the event, so a configure taken just after the window manager maximised the window
  // carries the maximised place while the state change still waits behind it; the geometry is
  // kept only once the window's pending events have run and it is in none of the managed states.
  void note_geometry(int x, int y, int width, int height) {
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

  void keep_geometry() {
    if (!pending_geometry) return;
    if (window != nullptr && !(window_states() & (kManagedStates | GDK_WINDOW_STATE_ICONIFIED))) {
      normal.x = pending_geometry->x;
      normal.y = pending_geometry->y;
      normal.width = pending_geometry->width;
      normal.height = pending_geometry->height;
    }
    pending_geometry.reset();
  }

  window_state::WindowState capture_state() {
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

  bool save_state() {
    if (!options.window_state_file || window == nullptr) return false;
    auto states = window_state::load(*options.window_state_file);
    states[std::string(config.window.label)] = capture_state();
    return window_state::save(*options.window_state_file, states);
  }

  void restore_state() {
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
  void finish() {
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

  void close_window() {
    if (window == nullptr) return;
    finish();
    alive->store(false);
    gtk_widget_destroy(window);
  }

  // A terminating signal closes the window as its close button does.
  void request_close() {
    if (window != nullptr && gtk_widget_get_realized(window))
      gtk_window_close(GTK_WINDOW(window));
    else if (window != nullptr)
      close_window();
    else if (gtk_main_level() > 0)
      gtk_main_quit();
  }

  // The edge band that resizes the undecorated window, outside the managed states.
  std::optional<WindowEdge> resize_edge(double x, double y) const {
    if (window == nullptr || view == nullptr || !gtk_window_get_resizable(GTK_WINDOW(window)) ||
        (window_states() & kManagedStates))
      return std::nullopt;
    return window_edge_at(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(view)),
                          gtk_widget_get_allocated_height(GTK_WIDGET(view)));
  }

  void show_edge_cursor(std::optional<WindowEdge> edge) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(view));
    if (gw == nullptr || (!edge && !edge_cursor_shown)) return;
    if (edge) {
      GdkCursor* cursor =
          gdk_cursor_new_from_name(gdk_window_get_display(gw), resize_cursor_name(*edge));
      gdk_window_set_cursor(gw, cursor);
      if (cursor) g_object_unref(cursor);
    } else {
      gdk_window_set_cursor(gw, nullptr);
    }
    edge_cursor_shown = edge.has_value();
  }

  void open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      LOG_WARN(kLogTarget, "failed to open a link in the browser",
               {{"url", url}, {"error", error ? error->message : ""}});
      if (error) g_error_free(error);
    }
  }

  void build_window();
};

namespace {

// ---- plug-ins -------------------------------------------------------------------------------

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    GtkWindow* w = GTK_WINDOW(s_.window);
    GdkWindow* gw = gtk_widget_get_window(s_.window);
    const bool maximized = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED);
    if (cmd == "minimize") {
      gtk_window_iconify(w);
    } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
      if (maximized)
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    } else if (cmd == "close") {
      call.reply->resolve(nullptr);
      gtk_window_close(w);
      return true;
    } else if (cmd == "start_dragging") {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      gint x = 0, y = 0;
      if (pointer && gw) gdk_device_get_position(pointer, nullptr, &x, &y);
      if (pointer) gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else if (cmd == "is_maximized") {
      call.reply->resolve(maximized);
      return true;
    } else if (cmd == "is_decorated") {
      call.reply->resolve(static_cast<bool>(gtk_window_get_decorated(w)));
      return true;
    } else if (cmd == "is_always_on_top") {
      call.reply->resolve(s_.keep_above);
      return true;
    } else if (cmd == "inner_size" || cmd == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      call.reply->resolve({{"width", width}, {"height", height}});
      return true;
    } else if (cmd == "title") {
      call.reply->resolve(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
      return true;
    } else {
      return false;
    }
    call.reply->resolve(nullptr);
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "event"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    const auto& args = json_payload(call);
    if (cmd == "listen") {
      const std::string event = string_arg(args, "event");
      if (!valid_event_name(event)) {
        call.reply->reject("invalid event name");
        return true;
      }
      call.reply->resolve(s_.next_listener.fetch_add(1));
    } else if (cmd == "unlisten") {
      call.reply->resolve(nullptr);
    } else if (cmd == "emit" || cmd == "emit_to") {
      const std::string event = string_arg(args, "event");
      if (!valid_event_name(event)) {
        call.reply->reject("invalid event name");
        return true;
      }
      const auto payload = args.contains("payload") ? args["payload"] : nlohmann::json();
      s_.send_event(event, payload.dump());
      call.reply->resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

class AppPlugin final : public Plugin {
 public:
  explicit AppPlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    if (cmd == "name")
      call.reply->resolve(std::string(s_.config.product_name));
    else if (cmd == "version")
      call.reply->resolve(std::string(s_.config.version_text));
    else if (cmd == "identifier")
      call.reply->resolve(std::string(s_.config.identifier));
    else
      return false;
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "opener"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>& grants) override {
    if (cmd != "open_url") return false;
    const auto& args = json_payload(call);
    const std::string url = string_arg(args, "url");
    std::optional<std::string> program;
    if (args.is_object() && args.contains("with") && args["with"].is_string())
      program = args["with"].get<std::string>();
    if (auto refused =
            permissions::check_open_url(permissions::permission_table(), grants, url, program)) {
      call.reply->reject(*refused);
      return true;
    }
    s_.open_url(url);
    call.reply->resolve(nullptr);
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "process"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    const auto& args = json_payload(call);
    if (cmd == "exit") {
      s_.exit_code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
      call.reply->resolve(nullptr);
      s_.close_window();
    } else if (cmd == "restart") {
      s_.finish();
      std::string path = program_path();
      if (path.empty()) {
        call.reply->reject("cannot find the program to restart");
        return true;
      }
      char* argv[] = {path.data(), nullptr};
      ::execv(path.c_str(), argv);
      call.reply->reject(fmt::format("restart failed: {}", std::strerror(errno)));
    } else {
      return false;
    }
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "window-state"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    if (cmd == "filename")
      call.reply->resolve(std::string(window_state::kFileName));
    else if (cmd == "save_window_state") {
      if (s_.save_state())
        call.reply->resolve(nullptr);
      else
        call.reply->reject("failed to save the window state");
    } else if (cmd == "restore_state") {
      s_.restore_state();
      call.reply->resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

// Native dialogs. Open and save run their own loop and answer the chosen path (null when
// cancelled); filters are [{name, extensions}].
class DialogPlugin final : public Plugin {
 public:
  explicit DialogPlugin(GtkShell::Impl& s) : s_(s) {}
  std::string_view name() const override { return "dialog"; }
  bool handle(std::string_view cmd, Call& call,
              const std::vector<permissions::CommandGrant>&) override {
    // The options come as {options: {...}} or at the top level.
    const auto& top = json_payload(call);
    const auto& args = top.is_object() && top.contains("options") && top["options"].is_object()
                           ? top["options"]
                           : top;
    GtkWindow* parent = GTK_WINDOW(s_.window);
    s_.apply_theme();
    if (cmd == "message") {
      const std::string text = string_arg(args, "message");
      const std::string title = string_arg(args, "title");
      GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
      if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
      gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      call.reply->resolve(true);
      return true;
    }
    if (cmd != "open" && cmd != "save") return false;
    const bool save = cmd == "save";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        string_arg(args, "title").empty() ? nullptr : string_arg(args, "title").c_str(), parent,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    const std::string default_path = string_arg(args, "defaultPath");
    if (!default_path.empty() && save) {
      gchar* name = g_path_get_basename(default_path.c_str());
      gtk_file_chooser_set_current_name(fc, name);
      g_free(name);
    } else if (!default_path.empty()) {
      gtk_file_chooser_set_filename(fc, default_path.c_str());
    }
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(f, "name").c_str());
        if (f.contains("extensions") && f["extensions"].is_array())
          for (const auto& e : f["extensions"])
            if (e.is_string())
              gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    if (response == GTK_RESPONSE_ACCEPT) {
      char* file = gtk_file_chooser_get_filename(fc);
      answer_chosen_path(*call.reply, file);
      g_free(file);
    } else {
      call.reply->resolve(nullptr);
    }
    g_object_unref(chooser);
    return true;
  }

 private:
  GtkShell::Impl& s_;
};

// ---- schemes --------------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, std::string bytes,
            const std::string& media_type,
            std::initializer_list<std::pair<const char*, std::string>> headers) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The shell that serves the page's schemes and automation. They belong to the process's one
// web context and are registered once, so a shell made after an earlier one has gone takes
// them over rather than leaving them with the shell that is no more. Main thread only.
GtkShell::Impl* serving_shell = nullptr;

void refuse_request(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// A request's body: its first `keep` bytes, and its whole size.
struct RequestBody {
  std::string head;
  std::size_t size = 0;
  bool read = true;
};

RequestBody read_request_body(WebKitURISchemeRequest* request, std::size_t keep) {
  RequestBody body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (in == nullptr) return body;
  std::vector<char> chunk(64 << 10);
  for (;;) {
    const gssize n = g_input_stream_read(in, chunk.data(), chunk.size(), nullptr, nullptr);
    if (n < 0) body.read = false;
    if (n <= 0) break;
    const auto got = static_cast<std::size_t>(n);
    body.size += got;
    if (body.head.size() < keep)
      body.head.append(chunk.data(), std::min(got, keep - body.head.size()));
  }
  g_object_unref(in);
  return body;
}

void answer_shell_request(WebKitURISchemeRequest* request, const std::string& origin, int status,
                          std::string text) {
  finish(request, status, std::move(text), "text/plain; charset=utf-8",
         {{"Access-Control-Allow-Origin", origin}, {"Cache-Control", "no-store"}});
}

// The shell's own addresses of the application scheme answer only the program's own web view,
// and only a page of the origin the shell serves: WebKit writes the sender's origin into every
// request of another origin, which no page can change. Whether the page on show is the
// application's own is the router's to judge, as for every call.
bool from_own_page(GtkShell::Impl& impl, WebKitURISchemeRequest* request, std::string_view want) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [&](const char* name) -> std::optional<std::string_view> {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string_view>(value) : std::nullopt;
  };
  const auto sender = header("Origin");
  if (method != nullptr && method == want &&
      webkit_uri_scheme_request_get_web_view(request) == impl.view &&
      from_page_origin(sender, header("Referer"), kAppOrigin, impl.options.page_origin))
    return true;
  LOG_WARN(kLogTarget, "refused a request to the shell that is not the page's own",
           {{"method", method ? method : ""}, {"origin", std::string(sender.value_or(""))}});
  answer_shell_request(request, impl.options.page_origin, 403,
                       "only the application's own page may call the shell");
  return false;
}

// The page's stream of answers and events: the body of this request, for as long as the page
// reads it. A page that opens one anew (a reload) takes the place of the one before.
void open_page_stream(GtkShell::Impl& impl, WebKitURISchemeRequest* request) {
  if (!from_own_page(impl, request, "GET")) return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    answer_shell_request(request, impl.options.page_origin, 500, std::strerror(errno));
    return;
  }
  GSocket* writer = g_socket_new_from_fd(fds[1], nullptr);
  if (writer == nullptr) {
    ::close(fds[0]);
    ::close(fds[1]);
    answer_shell_request(request, impl.options.page_origin, 500, "the page's stream cannot open");
    return;
  }
  auto stream = std::make_shared<PageStream>();
  stream->writer = g_socket_connection_factory_create_connection(writer);
  g_object_unref(writer);
  GInputStream* reader = g_unix_input_stream_new(fds[0], TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(reader, -1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", impl.options.page_origin.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(reader);
  // WebKit hands the page the response with the stream's first bytes.
  send_frame(stream, "[0]");
  impl.page_stream = std::move(stream);
}

// A message of the page's bridge, posted to the application scheme.
void take_page_message(GtkShell::Impl& impl, WebKitURISchemeRequest* request, bool& answered) {
  const std::string origin = impl.options.page_origin;
  auto answer = [&](int status, std::string text) {
    answered = true;
    answer_shell_request(request, origin, status, std::move(text));
  };
  if (!from_own_page(impl, request, "POST")) {
    answered = true;
    return;
  }
  auto body = read_request_body(request, kMaxMessageBytes + 1);
  if (!body.read) {
    answer(400, "the call could not be read");
    return;
  }
  if (body.size <= kMaxMessageBytes && body.head == kPaintedMessage) {
    answer(200, {});
    impl.on_painted();
    return;
  }
  common::Result<CallMessage, MessageFault> message =
      common::unexpected(oversized_message(body.head, body.size));
  if (body.size <= kMaxMessageBytes) message = read_call_message(body.head);
  // Without a call's id the request's own answer carries the refusal.
  if (!message && !message.error().id) {
    LOG_WARN(kLogTarget, "refused a message of the page", {{"error", message.error().error}});
    answer(400, message.error().error);
    return;
  }
  // The request is answered before the call runs: a plug-in may run a dialog's loop, close the
  // window or start the program anew.
  answer(200, {});
  if (!message)
    impl.refuse_call(*message.error().id, message.error().error);
  else
    impl.on_call(std::move(*message));
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  auto* impl = serving_shell;
  if (!impl) {
    refuse_request(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path) == kStreamPath) {
    try {
      open_page_stream(*impl, request);
    } catch (...) {
      (void)report_caught(std::current_exception());
    }
    return;
  }
  if (path != nullptr && std::string_view(path) == kCallPath) {
    bool answered = false;
    try {
      take_page_message(*impl, request, answered);
    } catch (...) {
      (void)report_caught(std::current_exception());
      if (!answered) refuse_request(request);
    }
    return;
  }
  auto answer = assets::serve_page(path ? path : "/", impl->config.assets,
                                   impl->config.script_digests, impl->config.policy);
  if (!answer) {
    refuse_request(request);
    return;
  }
  if (answer->policy)
    finish(request, 200, std::move(answer->bytes), answer->media_type,
           {{"Content-Security-Policy", *answer->policy}});
  else
    finish(request, 200, std::move(answer->bytes), answer->media_type, {});
}

// One request of the asset scheme: the file is read on a worker thread of GLib, the answer
// given back on the main thread, which never waits on the disk.
struct AssetJob {
  WebKitURISchemeRequest* request;  // a reference held until the answer is given
  std::string encoded;
  std::optional<std::string> range;
  std::optional<std::filesystem::path> scope;
  assets::AssetAnswer answer;
};

void finish_asset(WebKitURISchemeRequest* request, assets::AssetAnswer answer) {
  const std::string origin(kAppOrigin);
  if (answer.status >= 400) {
    finish(request, answer.status, answer.error, "text/plain",
           {{"Access-Control-Allow-Origin", origin}});
    return;
  }
  if (answer.content_range)
    finish(request, answer.status, std::move(answer.bytes), answer.media_type,
           {{"Content-Range", *answer.content_range},
            {"Accept-Ranges", "bytes"},
            {"Access-Control-Allow-Origin", origin}});
  else
    finish(request, answer.status, std::move(answer.bytes), answer.media_type,
           {{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", origin}});
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  auto* impl = serving_shell;
  if (!impl) {
    refuse_request(request);
    return;
  }
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  constexpr std::string_view kPrefix = "asset://localhost/";
  std::string_view encoded = uri.starts_with(kPrefix) ? uri.substr(kPrefix.size()) : "";
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  auto* job = new AssetJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                           std::string(encoded),
                           std::nullopt,
                           impl->options.sounds_dir,
                           {}};
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) job->range = r;
  // The callback runs in the main context, where the task is made.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* done = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
        finish_asset(done->request, std::move(done->answer));
      },
      nullptr);
  g_task_set_task_data(task, job, [](gpointer p) {
    auto* done = static_cast<AssetJob*>(p);
    g_object_unref(done->request);
    delete done;
  });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer p, GCancellable*) {
    auto* work = static_cast<AssetJob*>(p);
    try {
      work->answer = assets::serve_asset(work->encoded, work->range, work->scope);
    } catch (...) {
      (void)report_caught(std::current_exception());
      work->answer = {};
      work->answer.status = 500;
      work->answer.error = "asset could not be read";
    }
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

// ---- web view signals -----------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_page_of(impl->options.page_origin, uri) || uri == "about:blank"))
    return FALSE;
  // Leaving the application's origin is refused; an https link the user followed opens in
  // the browser instead.
  webkit_policy_decision_ignore(decision);
  LOG_WARN(kLogTarget, "refused a navigation away from the application", {{"url", uri}});
  if (uri.starts_with("https://") &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    impl->open_url(uri);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_page_of(impl->options.page_origin, uri)) return;
  if (++impl->page_commits == 1 || !impl->reload_hook) return;
  try {
    impl->reload_hook();
  } catch (...) {
    (void)report_caught(std::current_exception());
  }
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  impl->apply_theme();
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(impl->window), GTK_DIALOG_MODAL,
                                        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                        webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(d), std::string(impl->config.product_name).c_str());
  // The page waits for the answer: confirm returns the user's choice synchronously.
  const gint response = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  LOG_WARN(kLogTarget, "refused a new window", {{"url", uri}});
  if (uri.starts_with("https://") && webkit_navigation_action_is_user_gesture(action))
    impl->open_url(uri);
  return nullptr;
}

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

// Presses and moves in the edge band belong to the window, not to the page under it.
gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const auto edge =
      (event->state & GDK_BUTTON1_MASK) ? std::nullopt : impl->resize_edge(event->x, event->y);
  impl->show_edge_cursor(edge);
  return edge ? TRUE : FALSE;
}

gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto edge = impl->resize_edge(event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), gdk_edge(*edge),
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  if (!trim_context_menu(menu)) return TRUE;
  static_cast<GtkShell::Impl*>(data)->apply_theme();
  return FALSE;
}

// An automation session drives the program's own web view; it never opens another.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  auto* impl = serving_shell;
  if (impl == nullptr || impl->view == nullptr) return nullptr;
  if (impl->window != nullptr) gtk_window_present(GTK_WINDOW(impl->window));
  return impl->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto* impl = serving_shell;
  if (!impl) return;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(impl->config.product_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
  LOG_INFO(kLogTarget, "a WebDriver automation session started");
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->alive->store(false);
  impl->window = nullptr;
  impl->view = nullptr;
  gtk_main_quit();
}

}  // namespace

namespace {

// Settings WebKit's processes take from the environment they inherit as they start. The user's
// own setting of each stands; ours are taken back once the processes have started, so that
// programs started later do not inherit them.
struct WebKitProcessSetting {
  const char* name;
  const char* value;
};
constexpr WebKitProcessSetting kWebKitProcessSettings[] = {
    // With nothing drawn through GL, GDK need not probe GL for its visuals as the display opens
    // (it loads the GL driver to do so), here and in the web process, which opens the display
    // through GDK.
    {"GDK_GL", "disable"},
    // JavaScriptCore's optimising compilers (DFG, and FTL above it) pay off for long-running
    // computation, which the page does not do: its code runs in short bursts on events, where
    // compiling it again costs more than it saves. Without them the web process holds 5 to
    // 16 MiB less and uses about a third less CPU while the DMI is drawn; the baseline compiler
    // still compiles the code that runs often.
    {"JSC_useDFGJIT", "false"},
    // The baseline compiler takes a function once it has run 10,000 times, not 500: most of the
    // page's code runs a few hundred times while views open and is not worth its compiled code.
    // The web process holds some 2.4 MiB less at the home view and 9 MiB less while the DMI is
    // drawn, whose code still gets compiled within seconds, at the same CPU; the idle window's
    // timers, run far more rarely, stay interpreted at some 0.1 % of a core more.
    {"JSC_thresholdForJITAfterWarmUp", "10000"},
#ifdef KESTRELINK_WEBKIT_VOICE
    // The voice of WebKit's speech synthesis that binds 31,000 of its own symbols as each
    // process starts, found at once when it is loaded first: each of WebKit's processes
    // starts some 20 ms sooner. WebKit links it in any case.
    {"LD_PRELOAD", KESTRELINK_WEBKIT_VOICE},
#endif
};

std::vector<const char*> set_for_webkit_processes() {
  std::vector<const char*> set;
  for (const auto& setting : kWebKitProcessSettings)
    if (std::getenv(setting.name) == nullptr && ::setenv(setting.name, setting.value, 0) == 0)
      set.push_back(setting.name);
  return set;
}

void take_back(std::vector<const char*>& set) {
  for (const char* name : set) ::unsetenv(name);
  set.clear();
}

// WebKit's default context opens an EGL display in this process as it is made, which loads the
// GL driver (Mesa's software one maps its LLVM, some 50 MiB, and takes a fifth of a second to
// start); the page is drawn on the CPU, so this process needs none. libglvnd reads its list of
// drivers once, at that first use, and an empty list leaves the process without one. The user's
// own list stands, and WebKit's processes start later without ours (the web process needs its
// display).
WebKitWebContext* default_context_without_gl() {
  const bool none = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") == nullptr &&
                    std::getenv("__EGL_VENDOR_LIBRARY_DIRS") == nullptr &&
                    ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", 0) == 0;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (none) ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  return context;
}

}  // namespace

void GtkShell::Impl::build_window() {
  WebKitWebContext* context = default_context_without_gl();
  serving_shell = this;
  static std::once_flag schemes;
  std::call_once(schemes, [&] {
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(),
                                           serve_app_scheme, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(),
                                           serve_asset_scheme, nullptr, nullptr);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Module scripts load with crossorigin: the scheme must be secure and CORS-enabled.
    for (auto scheme : {kAppScheme, kAssetScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                  std::string(scheme).c_str());
    }
    // One page from embedded files: WebKit's memory and disk caches would only hold copies.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  });

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(bridge_script());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  const auto& wc = config.window;
  // The web view first and its page's load started at once: WebKit's processes start with the
  // load and take far longer than what the window still needs, which is done meanwhile.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                      "web-context", context, "is-controlled-by-automation",
                                      options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page never navigates away and back, so nothing is kept for going back.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // A flat page drawn on the CPU: compositing it through GL costs each process a GL driver
  // (under Mesa's software rasteriser some 100 MiB more in the web process, and a slower first
  // frame) and buys it nothing.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page paints its own background from the first frame on, when the setup hook has not
  // run yet.
  if (wc.transparent && offers_transparency(gdk_screen_get_default())) clear_background(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), this);
  alive->store(true);
  const std::string start = options.page_origin + options.start_path;
  webkit_web_view_load_uri(view, start.c_str());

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

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  if (serving_shell == impl_.get()) serving_shell = nullptr;
  take_back(impl_->webkit_env_set);
  for (guint source : impl_->signal_sources) g_source_remove(source);
  if (impl_->setup_source != 0) g_source_remove(impl_->setup_source);
  if (impl_->theme_source != 0) g_source_remove(impl_->theme_source);
  if (impl_->pending_source != 0) g_source_remove(impl_->pending_source);
  if (impl_->window) {
    impl_->alive->store(false);
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
}

common::Result<std::unique_ptr<GtkShell>, std::string> GtkShell::create(
    const config::AppConfig& config, GtkShellOptions options) {
  // GDK_GL is read here too, as the display opens.
  std::vector<const char*> env_set = set_for_webkit_processes();
  if (!gtk_init_check(nullptr, nullptr)) {
    take_back(env_set);
    return common::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
  }
  auto impl = std::make_unique<Impl>(config, std::move(options));
  impl->webkit_env_set = std::move(env_set);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_router(std::shared_ptr<Router> router) {
  impl_->router = std::move(router);
  impl_->router->add_plugin(std::make_shared<AppPlugin>(*impl_));
  impl_->router->add_plugin(std::make_shared<DialogPlugin>(*impl_));
  impl_->router->add_plugin(std::make_shared<EventPlugin>(*impl_));
  impl_->router->add_plugin(std::make_shared<OpenerPlugin>(*impl_));
  impl_->router->add_plugin(std::make_shared<ProcessPlugin>(*impl_));
  impl_->router->add_plugin(std::make_shared<WindowStatePlugin>(*impl_));
  impl_->router->add_plugin(std::make_shared<WindowPlugin>(*impl_));
}

void GtkShell::open_window() {
  if (!impl_->window) impl_->build_window();
  // Loading the page has started WebKit's processes.
  take_back(impl_->webkit_env_set);
}

int GtkShell::run(SetupHook setup) {
  start(std::move(setup));
  gtk_main();
  return impl_->exit_code;
}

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
  impl_->exit_code = code;
  impl_->close_window();
}

void GtkShell::emit(std::string_view event, std::string json_payload) {
  if (!valid_event_name(event)) return;
  auto flag = impl_->alive;
  on_main_thread(
      [impl = impl_.get(), flag, event = std::string(event), payload = std::move(json_payload)] {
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

bool GtkShell::has_window(std::string_view label) const {
  return label == impl_->config.window.label && impl_->window != nullptr;
}

GtkWidget* GtkShell::window() const { return impl_->window; }
WebKitWebView* GtkShell::view() const { return impl_->view; }
bool GtkShell::always_on_top() const { return impl_->keep_above; }

}  // namespace app::shell
