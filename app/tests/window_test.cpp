// The real window under a private Xvfb: size and frame, the page from the application scheme,
// calls and events through the injected bridge, and the refusals of other origins. A
// screenshot of the screen is left in the build's artefacts folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/assets.hpp"
#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/router.hpp"
#include "app/setup.hpp"
#include "app/shell/bridge_script.hpp"
#include "app/shell/gtk_shell.hpp"
#include "engine_fixture.hpp"
#include "gtk_display.hpp"
#include "held_open.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"
// Last: the X11 macros (Bool, Status, None) would shadow names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    xvfb_ = app_test::gtk_display(&why);
    if (!xvfb_) KESTRELINK_SKIP_UNLESS_CI(why);
    home_ = new app_test::TempHome();
    config_ = new app::config::AppConfig(app::config::build_config());
    app::shell::GtkShellOptions options;
    options.window_state_file = home_->path() / "state/.window-state.json";
    user_gdk_gl_ = std::getenv("GDK_GL") != nullptr;
    user_dfg_jit_ = std::getenv("JSC_useDFGJIT") != nullptr;
    user_jit_threshold_ = std::getenv("JSC_thresholdForJITAfterWarmUp") != nullptr;
    user_preload_ = std::getenv("LD_PRELOAD") != nullptr;
    user_egl_vendors_ = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") != nullptr ||
                        std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr;
    auto shell = app::shell::GtkShell::create(*config_, options);
    ASSERT_TRUE(shell) << shell.error();
    shell_ = shell->release();
    rt_ = runtime::Runtime::create(2).value().release();
    context_ =
        new std::shared_ptr<app::commands::Context>(std::make_shared<app::commands::Context>());
    (*context_)->runtime = rt_;
    auto context = *context_;
    shell_->set_router(
        std::make_shared<app::Router>(*config_->permissions, [context](app::shell::Call& call) {
          return app::commands::invoke_handler(context, call);
        }));
    shell_->open_window();
    auto store = std::make_shared<engine::core::log_store::LogStore>();
    auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
    app::setup(*shell_, *context_, {store, slot, {}}, app_test::fake_environment(),
               common::SystemClock::instance());
    ASSERT_TRUE(wait_for([] { return !webkit_web_view_is_loading(shell_->view()); }, 20s));
  }
  static void TearDownTestSuite() {
    // The engine's handle first, then the runtime, whose end joins its workers and the tasks
    // that still hold the engine, then the window: no thread of the suite outlives it. The
    // display stays for the window tests after this suite.
    if (context_) {
      (*context_)->engine.store(nullptr);
      (*context_)->runtime = nullptr;
    }
    delete std::exchange(rt_, nullptr);
    delete std::exchange(shell_, nullptr);
    delete std::exchange(context_, nullptr);
    delete std::exchange(config_, nullptr);
    delete std::exchange(home_, nullptr);
  }
  void SetUp() override {
    if (!shell_) GTEST_SKIP() << "no window";
  }

  template <class F>
  static bool wait_for(F done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Runs an async function body in the page and gives its value as JSON, or the error.
  static std::string js(const std::string& body, WebKitWebView* view = nullptr) {
    struct Out {
      bool done = false;
      std::string text;
    } out;
    webkit_web_view_call_async_javascript_function(
        view != nullptr ? view : shell_->view(), body.c_str(), -1, nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error);
          if (v) {
            char* json = jsc_value_to_json(v, 0);
            o->text = json ? json : "undefined";
            g_free(json);
            g_object_unref(v);
          } else {
            o->text = std::string("error: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          o->done = true;
        },
        &out);
    if (!wait_for([&] { return out.done; }, 15s)) return "timeout";
    return out.text;
  }

  static inline bool user_gdk_gl_ = false;
  static inline bool user_dfg_jit_ = false;
  static inline bool user_jit_threshold_ = false;
  static inline bool user_preload_ = false;
  static inline bool user_egl_vendors_ = false;
  static inline const platform::x11::testing::Xvfb* xvfb_ = nullptr;
  static inline app_test::TempHome* home_ = nullptr;
  static inline app::config::AppConfig* config_ = nullptr;
  static inline app::shell::GtkShell* shell_ = nullptr;
  static inline runtime::Runtime* rt_ = nullptr;
  static inline std::shared_ptr<app::commands::Context>* context_ = nullptr;
};

// A file of /proc/<pid>/ whole, its NULs kept.
std::string proc_file(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// WebKit's web process takes the shell's settings from the environment as it starts (GDK_GL as
// it opens the display through GDK, JavaScriptCore's compilers as its engine starts); the program
// itself no longer holds them afterwards.
TEST_F(ShellWindow, WebKitsWebProcessStartsWithTheShellsSettingsAndTheProgramKeepsNone) {
  struct Setting {
    const char* name;
    std::string entry;
    bool users;
  };
  const Setting settings[] = {
      {"GDK_GL", "GDK_GL=disable", user_gdk_gl_},
      {"JSC_useDFGJIT", "JSC_useDFGJIT=false", user_dfg_jit_},
      {"JSC_thresholdForJITAfterWarmUp", "JSC_thresholdForJITAfterWarmUp=10000",
       user_jit_threshold_},
#ifdef KESTRELINK_WEBKIT_VOICE
      {"LD_PRELOAD", std::string("LD_PRELOAD=") + KESTRELINK_WEBKIT_VOICE, user_preload_},
#endif
  };
  const std::string parent = " " + std::to_string(::getpid()) + " ";
  std::vector<std::string> environments;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The parent's pid follows the state in /proc/<pid>/stat, after the name in brackets.
    const std::string stat = proc_file(entry.path(), "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.find(parent, name_end + 2) != name_end + 3) continue;
    if (proc_file(entry.path(), "cmdline").find("WebKitWebProcess") == std::string::npos) continue;
    environments.push_back(std::string(1, '\0') + proc_file(entry.path(), "environ"));
  }
  EXPECT_GE(environments.size(), 1u);
  for (const auto& setting : settings) {
    if (setting.users) continue;
    EXPECT_EQ(std::getenv(setting.name), nullptr) << setting.name;
    const std::string wanted = std::string(1, '\0') + setting.entry + std::string(1, '\0');
    for (const auto& environment : environments)
      EXPECT_NE(environment.find(wanted), std::string::npos) << setting.entry;
  }
}

// The page is drawn on the CPU: the program's own process maps no GL driver, and leaves the
// driver list it gave WebKit's context to nobody.
TEST_F(ShellWindow, TheProgramsOwnProcessLoadsNoGlDriver) {
  if (user_egl_vendors_) GTEST_SKIP() << "the EGL driver list was set before the shell started";
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  ASSERT_TRUE(wait_for([] { return shell_->page_painted(); }, 20s));
  const std::string maps = proc_file("/proc/self", "maps");
  EXPECT_EQ(maps.find("libEGL_mesa"), std::string::npos);
  EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
}

// Automation is a start flag of its own: without it no WebDriver session can take the window.
TEST_F(ShellWindow, RefusesAutomationByDefault) {
  EXPECT_FALSE(
      webkit_web_context_is_automation_allowed(webkit_web_view_get_context(shell_->view())));
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(shell_->view()));
}

TEST_F(ShellWindow, HasItsSizeAndNoFrame) {
  GtkWindow* w = GTK_WINDOW(shell_->window());
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 692);
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_STREQ(gtk_window_get_title(w), "Kestrelink");
  // The saved preference (true by default) decides after the setup hook.
  EXPECT_TRUE(shell_->always_on_top());
}

TEST_F(ShellWindow, PageComesFromTheApplicationScheme) {
  EXPECT_EQ(js("return location.origin + location.pathname;"), "\"kestrelink://localhost/\"");
  EXPECT_EQ(js("return typeof window.__KESTRELINK_SHELL__.invoke;"), "\"function\"");
}

TEST_F(ShellWindow, InvokeRoundTripsAndErrorsReject) {
  const auto status =
      js("const s = await window.__KESTRELINK_SHELL__.invoke('get_engine_status', {});"
         "return s.connection.host;");
  EXPECT_EQ(status, "\"127.0.0.1\"");
  EXPECT_EQ(
      js("try { await window.__KESTRELINK_SHELL__.invoke('no_such_command'); return 'resolved'; }"
         " catch (e) { return e; }"),
      "\"Command no_such_command not found\"");
  EXPECT_EQ(
      js("try { await window.__KESTRELINK_SHELL__.invoke('plugin:window|set_always_on_top', {}); }"
         " catch (e) { return e; }"),
      "\"Command plugin:window|set_always_on_top not allowed by ACL\"");
}

// A message the shell cannot take is refused with its reason, and the window goes on.
TEST_F(ShellWindow, AnOverDeepOrOversizedCallIsRefusedAndTheWindowGoesOn) {
  EXPECT_EQ(js("let deep = 0; for (let i = 0; i < 20000; i++) deep = [deep];"
               "try { await window.__KESTRELINK_SHELL__.invoke('get_engine_status', {deep});"
               " return 'resolved'; } catch (e) { return e; }"),
            "\"the call nests deeper than 128 levels\"");
  // A message past the bound is read only that far, and its call still learns why.
  // (its text's size counts the call's id, which the page chose).
  const std::string limit = std::to_string(app::shell::kMaxMessageBytes);
  EXPECT_THAT(js("const big = 'a'.repeat(" + limit +
                 ");"
                 "try { await window.__KESTRELINK_SHELL__.invoke('get_engine_status', {big});"
                 " return 'resolved'; } catch (e) { return e; }"),
              ::testing::MatchesRegex("\"the call is too large: 671089[0-9][0-9] bytes, at most " +
                                      limit + "\""));
  EXPECT_EQ(js("const s = await window.__KESTRELINK_SHELL__.invoke('get_engine_status', {});"
               "return s.connection.host;"),
            "\"127.0.0.1\"");
}

// The taskbar shows the page's own icon: the railway track on its dark ground.
TEST_F(ShellWindow, ShowsThePageIconAsItsIcon) {
  const auto* entry = app::assets::find("/favicon.png", config_->assets);
  if (entry == nullptr) GTEST_SKIP() << "the page was built without the interface";
  const auto png = app::assets::decompress(*entry).value();
  GInputStream* in =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* favicon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  ASSERT_NE(favicon, nullptr);
  GdkPixbuf* shown = gtk_window_get_icon(GTK_WINDOW(shell_->window()));
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(shown), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(shown), 32);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(shown), 4);
  auto pixel = [](GdkPixbuf* p, int x, int y) {
    const guchar* at = gdk_pixbuf_read_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * 4;
    return std::vector<int>(at, at + 4);
  };
  EXPECT_EQ(pixel(shown, 0, 0), (std::vector<int>{14, 19, 26, 255}));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(pixel(shown, x, y), pixel(favicon, x, y)) << x << "," << y;
  g_object_unref(favicon);
}

TEST_F(ShellWindow, EngineEventsReachThePage) {
  ASSERT_EQ(
      js("window.__seen = [];"
         "await window.__KESTRELINK_SHELL__.listen('engine_event', p => window.__seen.push(p));"
         "return true;"),
      "true");
  auto engine = (*context_)->engine.load();
  ASSERT_TRUE(engine);
  engine::core::events::Notification n;
  n.title = "from the test";
  std::string seen;
  for (int i = 0; i < 50 && seen.find("from the test") == std::string::npos; ++i) {
    (void)engine->basics.event_tx.send(n);
    seen = js("return window.__seen.filter(p => p.type === 'notification').map(p => p.title);");
  }
  EXPECT_NE(seen.find("from the test"), std::string::npos) << seen;
}

TEST_F(ShellWindow, RightClickOffersOnlyEditingEntries) {
  constexpr int kSeparator = -1;
  struct Case {
    const char* where;
    std::vector<int> offered;
    std::vector<int> shown;  // empty: no menu at all
  };
  const Case cases[] = {
      {"page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (int action : c.offered)
      webkit_context_menu_append(menu, action == kSeparator
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(
                                                 static_cast<WebKitContextMenuAction>(action)));
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.button = GDK_BUTTON_SECONDARY;
    auto* hit = static_cast<WebKitHitTestResult*>(g_object_new(
        WEBKIT_TYPE_HIT_TEST_RESULT, "context", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, nullptr));
    gboolean suppressed = FALSE;
    g_signal_emit_by_name(shell_->view(), "context-menu", menu, event, hit, &suppressed);
    std::vector<int> left;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      left.push_back(webkit_context_menu_item_is_separator(item)
                         ? kSeparator
                         : static_cast<int>(webkit_context_menu_item_get_stock_action(item)));
    }
    EXPECT_EQ(static_cast<bool>(suppressed), c.shown.empty()) << c.where;
    if (!c.shown.empty()) {
      EXPECT_EQ(left, c.shown) << c.where;
    }
    g_object_unref(hit);
    gdk_event_free(event);
    g_object_unref(menu);
  }
}

TEST_F(ShellWindow, ScreenshotArtefact) {
  wait_for([] { return false; }, 1500ms);  // let the page paint
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  ASSERT_TRUE(shot);
  std::filesystem::create_directories(KESTRELINK_ARTIFACTS);
  const std::string path = std::string(KESTRELINK_ARTIFACTS) + "/window.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
  std::cout << "screenshot: " << path << "\n";
}

TEST_F(ShellWindow, OtherOriginsAreRefused) {
  js("location.href = 'https://example.org/'; return true;");
  wait_for([] { return false; }, 500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->view()), "kestrelink://localhost/");

  // Nor can a page of another origin be put in its place (calls from one are refused by the
  // router, whose tests show the texts).
  webkit_web_view_load_html(shell_->view(), "<p>foreign</p>", "https://foreign.example/");
  wait_for([] { return !webkit_web_view_is_loading(shell_->view()); }, 10s);
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->view()), "kestrelink://localhost/");
  EXPECT_EQ(js("return typeof window.__KESTRELINK_SHELL__.invoke;"), "\"function\"");
}

// Only the window's own page reaches the shell: a page of another origin, in another view of
// the same web context, that posts a call to the shell's address is refused.
TEST_F(ShellWindow, ACallFromAnotherViewIsRefused) {
  auto engine = (*context_)->engine.load();
  ASSERT_TRUE(engine);
  const auto& streaming = *engine->device_monitor.device_monitor_streaming;
  const auto before = streaming.load();
  auto* other = WEBKIT_WEB_VIEW(g_object_ref_sink(
      webkit_web_view_new_with_context(webkit_web_view_get_context(shell_->view()))));
  webkit_web_view_load_html(other, "<p>foreign</p>", "https://foreign.example/");
  ASSERT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(other); }, 20s));
  const std::string sent =
      js("try {"
         "  const r = await fetch('" +
             std::string(app::shell::kCallUrl) +
             "', {method: 'POST',"
             "    body: JSON.stringify({id: 1, cmd: 'set_device_monitor_streaming',"
             "                          args: {enabled: true}})});"
             "  return r.status;"
             "} catch (e) { return 'failed'; }",
         other);
  EXPECT_NE(sent, "200");
  // A call the shell took would have raised the count by now.
  wait_for([] { return false; }, 500ms);
  EXPECT_EQ(streaming.load(), before);
  gtk_widget_destroy(GTK_WIDGET(other));
  g_object_unref(other);
}

// A reloaded page takes back the device monitor streaming the old page asked for, so that the
// 33 ms push does not run on for a page that is gone.
TEST_F(ShellWindow, AReloadReleasesThePagesDeviceMonitorStreaming) {
  shell_->on_page_reload([] { app::release_page_views(**context_); });
  auto engine = (*context_)->engine.load();
  ASSERT_TRUE(engine);
  const auto& streaming = *engine->device_monitor.device_monitor_streaming;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(js("return await window.__KESTRELINK_SHELL__.invoke("
                 "'set_device_monitor_streaming', {enabled: true});"),
              "null");
  }
  EXPECT_EQ(streaming.load(), 2u);
  webkit_web_view_reload(shell_->view());
  EXPECT_TRUE(wait_for([&] { return streaming.load() == 0; }, 20s)) << streaming.load();
  ASSERT_TRUE(wait_for([] { return !webkit_web_view_is_loading(shell_->view()); }, 20s));
  EXPECT_EQ(js("return typeof window.__KESTRELINK_SHELL__.invoke;"), "\"function\"");
  shell_->on_page_reload({});
}

// Last of this suite: it leaves the window larger.
TEST_F(ShellWindow, ResizesFromTheEdgesOfItsUndecoratedFrame) {
  Display* d = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_TRUE(d);
  GtkWindow* w = GTK_WINDOW(shell_->window());
  int x = 0, y = 0, width = 0, height = 0;
  gdk_window_get_origin(gtk_widget_get_window(shell_->window()), &x, &y);
  gtk_window_get_size(w, &width, &height);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  auto grabbed = [&] { return gdk_display_device_is_grabbed(gdk_display_get_default(), pointer); };

  // A press on the bottom right corner, inside the page, starts a resize that the pointer drives.
  XTestFakeMotionEvent(d, -1, x + width - 2, y + height - 2, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(wait_for(grabbed, 10s)) << "the press did not start a resize";
  XTestFakeMotionEvent(d, -1, x + width + 118, y + height + 88, CurrentTime);
  XFlush(d);
  int now_w = 0, now_h = 0;
  EXPECT_TRUE(wait_for(
      [&] {
        gtk_window_get_size(w, &now_w, &now_h);
        return now_w == width + 120 && now_h == height + 90;
      },
      10s))
      << now_w << "x" << now_h;
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XCloseDisplay(d);
}

// The window tests where a signal meets them: the window of the suite shown and its loop run.
// Registered only in the process that the test below starts, which this holds until a signal
// ends it.
constexpr const char* kShellHeldOpen = "KESTRELINK_TEST_SHELL_WINDOW_HELD_OPEN";

class ShellHeldOpen : public ShellWindow {
  void TestBody() override {
    std::cout << app_test::kShown << std::endl;
    wait_for([] { return shell_->window() == nullptr; }, 10min);
  }
};

[[maybe_unused]] const bool shell_held_open_registered =
    app_test::held_open(kShellHeldOpen) &&
    ::testing::RegisterTest("ShellWindowHeld", "OpenUntilEnded", nullptr, nullptr, __FILE__,
                            __LINE__, []() -> ShellWindow* { return new ShellHeldOpen; });

struct Interruption {
  int signal;
  // To the whole process group, as Ctrl-C in a terminal or ctest's end sends it.
  bool to_group;
  friend void PrintTo(const Interruption& i, std::ostream* out) {
    *out << sigabbrev_np(i.signal) << (i.to_group ? " to its group" : " to it alone");
  }
};

class ShellWindowInterrupted : public ::testing::TestWithParam<Interruption> {};

// The window hosted in the test process leaves the signal to the test's clean-up: the process
// ends by it, its X server, WebKit's processes and scratch home gone with it.
TEST_P(ShellWindowInterrupted, EndsByTheSignalLeavingNothing) {
  app_test::expect_signal_ends_it_leaving_nothing("ShellWindowHeld.OpenUntilEnded", kShellHeldOpen,
                                                  GetParam().signal, GetParam().to_group);
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellWindowInterrupted,
                         ::testing::Values(Interruption{SIGINT, true}, Interruption{SIGINT, false},
                                           Interruption{SIGTERM, false}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal)) +
                                  (info.param.to_group ? "ToItsGroup" : "ToItAlone");
                         });

}  // namespace
