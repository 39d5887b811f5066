/*
 * Builds the table of plug-in commands that the main window may call, and answers questions
 * against it. A call is first put to admit, which picks the grants that fit the caller; for
 * open_url those grants then go to check_open_url, which follows their scope ids back into the
 * same table. Both rest on one recursive glob matcher, used for window labels, page URLs and scope
 * entries alike.
 */
#include "app/permissions.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace app::permissions {

namespace {

// The values are positional and follow the field order of CommandGrant: local pages, no remote
// pattern, window label "main", no webview labels, then the scope. Reordering those fields changes
// what is granted.
CommandGrant main_window_grant(std::optional<std::uint64_t> scope = std::nullopt) {
  return CommandGrant{true, std::nullopt, {"main"}, {}, scope};
}

// Builds keys such as "plugin:app|version", the exact form that admit looks up. It appends, so a
// plug-in may be granted in several calls, as window is, and a command named twice would hold two
// grants.
void grant(PermissionTable& t, std::string_view plugin,
           std::initializer_list<std::string_view> cmds) {
  for (auto c : cmds)
    t.allowed[fmt::format("plugin:{}|{}", plugin, c)].push_back(main_window_grant());
}

PermissionTable build() {
  // Only allowed and command_scopes are filled; the table built here denies nothing by name.
  PermissionTable t;
  // The core plug-ins' default sets.
  grant(t, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
         "shell_version", "version"});
  grant(t, "event", {"emit", "emit_to", "listen", "unlisten"});
  grant(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant(t, "menu",
        {"append",
         "create_default",
         "get",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "new",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"});
  grant(t, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
         "resolve_directory"});
  grant(t, "resources", {"close"});
  grant(t, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
         "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
         "set_visible"});
  grant(t, "webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  grant(t, "window",
        {"available_monitors",
         "current_monitor",
         "cursor_position",
         "get_all_windows",
         "inner_position",
         "inner_size",
         "internal_toggle_maximize",
         "is_always_on_top",
         "is_closable",
         "is_decorated",
         "is_enabled",
         "is_focused",
         "is_fullscreen",
         "is_maximizable",
         "is_maximized",
         "is_minimizable",
         "is_minimized",
         "is_resizable",
         "is_visible",
         "monitor_from_point",
         "outer_position",
         "outer_size",
         "primary_monitor",
         "scale_factor",
         "theme",
         "title"});
  // The four further window permissions.
  grant(t, "window", {"close", "minimize", "start_dragging", "toggle_maximize"});
  // The default sets of dialog, process, updater and window-state.
  grant(t, "dialog", {"message", "open", "save"});
  grant(t, "process", {"exit", "restart"});
  grant(t, "updater", {"check", "download", "download_and_install", "install"});
  grant(t, "window-state", {"filename", "restore_state", "save_window_state"});
  // The opener: open_url only, scoped to https.
  t.allowed["plugin:opener|open_url"].push_back(main_window_grant(1));
  t.command_scopes[1] = CommandScope{{nlohmann::json{{"url", "https://**"}}}, {}};
  return t;
}

// Both the origin and a label must fit. One matching label of either kind is enough, and a grant
// with no labels at all matches nobody.
bool grant_matches(const CommandGrant& g, const Caller& caller) {
  // A local page is judged by the local flag alone. A remote page needs a grant with a URL
  // pattern, and the grants built above have none.
  const bool origin =
      caller.local ? g.local : (g.remote_url && glob_match(*g.remote_url, caller.url));
  if (!origin) return false;
  for (const auto& p : g.window_labels)
    if (glob_match(p, caller.window_label)) return true;
  for (const auto& p : g.webview_labels)
    if (glob_match(p, caller.webview_label)) return true;
  return false;
}

bool glob_at(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    // Tested before the single star, which would otherwise take the first of the two and stop at a
    // slash.
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      for (std::size_t i = 0; i <= s.size(); ++i)
        if (glob_at(p, s.substr(i))) return true;
      return false;
    }
    if (p.front() == '*') {
      p.remove_prefix(1);
      // The bound includes s.size(), so that the star can also take the whole remaining text.
      for (std::size_t i = 0; i <= s.size(); ++i) {
        if (glob_at(p, s.substr(i))) return true;
        if (i < s.size() && s[i] == '/') return false;
      }
      return false;
    }
    if (s.empty()) return false;
    if (p.front() != '?' && p.front() != s.front()) return false;
    if (p.front() == '?' && s.front() == '/') return false;
    p.remove_prefix(1);
    s.remove_prefix(1);
  }
  return s.empty();
}

// An entry that names an app fits only that exact program. One without an app fits only when no
// program was asked for, so the https entry above does not cover opening with a chosen program.
bool scope_entry_matches(const nlohmann::json& entry, std::string_view url,
                         const std::optional<std::string>& program) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
  if (!glob_match(entry["url"].get<std::string>(), url)) return false;
  if (entry.contains("app") && entry["app"].is_string())
    return program && *program == entry["app"].get<std::string>();
  return !program;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held.
const PermissionTable& permission_table() {
  static const PermissionTable table = build();
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) { return glob_at(pattern, text); }

std::string refusal_text(std::string_view identifier) {
  return fmt::format("Command {} not allowed by ACL", identifier);
}

std::optional<std::vector<CommandGrant>> admit(const PermissionTable& table,
                                               std::string_view identifier, const Caller& caller) {
  // The presence of the identifier decides here, whoever calls and whatever grants are listed
  // under it.
  if (table.denied.contains(std::string(identifier))) return std::nullopt;
  auto it = table.allowed.find(std::string(identifier));
  if (it == table.allowed.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const auto& g : it->second)
    if (grant_matches(g, caller)) kept.push_back(g);
  // No fitting grant gives nullopt, so a returned list is never empty.
  if (kept.empty()) return std::nullopt;
  return kept;
}

// An empty result means the URL may be opened; a string is the refusal. Entries of all the grants
// are pooled, so a deny entry in one scope overrides an allow entry in another.
std::optional<std::string> check_open_url(const PermissionTable& table,
                                          const std::vector<CommandGrant>& grants,
                                          std::string_view url,
                                          const std::optional<std::string>& program) {
  bool allowed = false;
  bool denied = false;
  for (const auto& g : grants) {
    // A grant without a scope adds nothing, so unscoped grants alone lead to refusal.
    if (!g.scope_id) continue;
    auto s = table.command_scopes.find(*g.scope_id);
    if (s == table.command_scopes.end()) continue;
    for (const auto& e : s->second.deny) denied = denied || scope_entry_matches(e, url, program);
    for (const auto& e : s->second.allow) allowed = allowed || scope_entry_matches(e, url, program);
  }
  if (allowed && !denied) return std::nullopt;
  std::string text = fmt::format("Not allowed to open url {}", url);
  if (program) text += fmt::format(" with {}", *program);
  return text;
}

}  // namespace app::permissions
