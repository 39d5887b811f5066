// The shell's start as the program makes it, under a private Xvfb: the setup hook runs once the
// page shows its first frame, the loop goes on while the setup finishes elsewhere, and the calls
// the page makes before it has finished are answered after it. GTK's dark style sheets come
// after the page's first frame.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "app/config.hpp"
#include "app/router.hpp"
#include "app/shell/gtk_shell.hpp"
#include "engine_fixture.hpp"
#include "gtk_display.hpp"
#include "platform/x11/tests/xvfb.hpp"
#include "testing/setup_skip.hpp"
// Last: the X11 macros (Bool, Status, None) would shadow names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Whether the window's area on the screen holds more than one colour. The root is made plain
// first, so that a window not yet drawn shows one.
class Screen {
 public:
  explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    const Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, BlackPixel(display_, DefaultScreen(display_)));
    XClearWindow(display_, root);
    XSync(display_, False);
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok() const { return display_ != nullptr; }

  bool shows_more_than_one_colour(GtkWidget* window) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    const int w = gtk_widget_get_allocated_width(window);
    const int h = gtk_widget_get_allocated_height(window);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool more = false;
    for (int j = 0; j < h && !more; ++j) {
      for (int i = 0; i < w && !more; ++i) more = XGetPixel(image, i, j) != first;
    }
    XDestroyImage(image);
    return more;
  }

 private:
  Display* display_;
};

TEST(ShellStart, SetupWaitsForThePagesFirstFrameAndEarlierCallsAreAnsweredAfterIt) {
  std::string why;
  const auto* xvfb = app_test::gtk_display(&why);
  if (!xvfb) KESTRELINK_SKIP_UNLESS_CI(why);
  Screen screen(xvfb->display());
  ASSERT_TRUE(screen.ok());
  app_test::TempHome home;
  const auto config = app::config::build_config();
  auto created = app::shell::GtkShell::create(config, {});
  ASSERT_TRUE(created) << created.error();
  auto& shell = **created;
  // GTK's settings are the process's; another suite's window may have set them.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  bool setup_returned = false;
  shell.set_router(std::make_shared<app::Router>(*config.permissions, [&](app::shell::Call& call) {
    call.reply->resolve(setup_returned ? "after the hook" : "before the hook");
    return true;
  }));

  bool reported_first = false;
  bool on_screen = false;
  bool dark_before_frame = true;
  app::shell::SetupFinish finish;
  shell.start(
      [&](app::shell::SetupFinish f) {
        // The hook runs once the page has said its first frame is drawn; on a loaded machine the
        // window's pixels can follow that word a moment later, so they get a little time.
        reported_first = shell.page_painted();
        dark_before_frame = prefers_dark();
        on_screen = wait_for([&] { return screen.shows_more_than_one_colour(shell.window()); }, 5s);
        // The engine starts elsewhere; the hook returns and the loop goes on.
        finish = std::move(f);
      },
      30s);  // a loaded machine may take seconds to show the page: the frame, not the time, decides
  EXPECT_FALSE(shell.setup_done());
  ASSERT_TRUE(wait_for([&] { return static_cast<bool>(finish); }, 40s));
  EXPECT_TRUE(reported_first) << "the hook ran before the page reported its first frame";
  EXPECT_TRUE(on_screen) << "the page reported a frame that the window does not show";
  EXPECT_FALSE(dark_before_frame)
      << "GTK's style sheets were reloaded before the page's first frame";
  // Then, once the loop has a moment, the window's dialogs and menus are dark.
  EXPECT_TRUE(wait_for(prefers_dark, 15s));

  // A call the page makes before the setup has finished waits for it.
  EXPECT_FALSE(shell.setup_done());
  const std::string call = "window.__probe = window.__KESTRELINK_SHELL__.invoke('probe', {});";
  webkit_web_view_evaluate_javascript(shell.view(), call.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  // The page's own first calls wait beside it.
  ASSERT_TRUE(wait_for([&] { return shell.call_waits("probe"); }, 30s));

  // Finished from another thread, as the engine's start does: the last step runs on the main
  // thread, then the waiting call goes through.
  std::thread::id step_thread;
  std::thread([&] {
    finish([&] {
      step_thread = std::this_thread::get_id();
      setup_returned = true;
    });
  }).join();
  ASSERT_TRUE(wait_for([&] { return shell.setup_done(); }, 15s));
  EXPECT_EQ(step_thread, std::this_thread::get_id());
  EXPECT_EQ(shell.waiting_calls(), 0u);

  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      shell.view(), "return await window.__probe;", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
        if (v) {
          char* json = jsc_value_to_json(v, 0);
          o->text = json ? json : "undefined";
          g_free(json);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  ASSERT_TRUE(wait_for([&] { return out.done; }, 15s));
  EXPECT_EQ(out.text, "\"after the hook\"");
}

}  // namespace
