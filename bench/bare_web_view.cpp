// The floor of the window start benchmark: the least a window showing a web page costs here. A
// GTK window of the program's size holding a WebKit view of a one-line page, drawn on the CPU,
// with no GL driver in its own process and none probed by GDK, as the program's shell does;
// nothing else of the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#0b1522;"
    "color:#e2e8f0;font-family:sans-serif}body{display:grid;place-items:center}</style></head>"
    "<body>Kestrelink</body></html>";

}  // namespace

int main(int argc, char** argv) {
  ::setenv("GDK_GL", "disable", 0);
  gtk_init(&argc, &argv);
  // An empty list of EGL drivers while the default context is made: libglvnd reads it once.
  ::setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", 0);
  WebKitWebContext* context = webkit_web_context_get_default();
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 692);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  ::unsetenv("GDK_GL");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
