// The web view: its settings, where it may navigate, its dialogs and menu, and automation.
#include <exception>
#include <string>

#include "app/crash_report.hpp"
#include "app/shell/gtk_shell_impl.hpp"
#include "logging/logging.hpp"

namespace app::shell {

namespace {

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

}  // namespace

void configure_web_context(WebKitWebContext* context, bool automation) {
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  // One page from embedded files: WebKit's memory and disk caches would only hold copies.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebView* new_web_view(WebKitUserContentManager* content, WebKitWebContext* context,
                            bool automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "web-context", context, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view);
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
  return view;
}

void connect_web_view(GtkShell::Impl& impl) {
  WebKitWebView* view = impl.view;
  GtkShell::Impl* data = &impl;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(view, "create", G_CALLBACK(on_create), data);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), data);
}

}  // namespace app::shell
