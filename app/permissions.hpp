// The permission table of the shell's plug-in operations. The page's own commands are never
// checked against it; a plug-in operation ("plugin:" + plug-in + "|" + command) runs only when
// a grant admits it for the calling window and page.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::permissions {

struct CommandGrant {
  bool local = true;                       // granted to the application's own pages
  std::optional<std::string> remote_url;   // a remote grant's URL pattern (none here)
  std::vector<std::string> window_labels;  // glob patterns
  std::vector<std::string> webview_labels;
  std::optional<std::uint64_t> scope_id;
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // ordered by identifier bytes
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;
  bool check_application_commands = false;
};

// The application's one capability: window "main", local pages, 105 plug-in commands.
const PermissionTable& permission_table();

// The calling page: one of the application's own pages, or a remote URL.
struct Caller {
  std::string window_label;
  std::string webview_label;
  bool local = true;
  std::string url;
};

// The grants that admit the call, or none when it is refused.
std::optional<std::vector<CommandGrant>> admit(const PermissionTable& table,
                                               std::string_view identifier, const Caller& caller);

// "Command {} not allowed by ACL"
std::string refusal_text(std::string_view identifier);

// Whether `text` matches the glob `pattern` whole: "*" within a path segment, "**" across.
bool glob_match(std::string_view pattern, std::string_view text);

// The open_url check: fails with "Not allowed to open url {}" (and " with {}" for a program)
// unless an allow entry matches and no deny entry does.
std::optional<std::string> check_open_url(const PermissionTable& table,
                                          const std::vector<CommandGrant>& grants,
                                          std::string_view url,
                                          const std::optional<std::string>& program);

}  // namespace app::permissions
