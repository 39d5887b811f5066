/*
 * Sends each call down one path: a refusal for a foreign page, the command handler for a name
 * without the prefix, or a permission check and then the first plug-in whose name matches.
 * Handlers report an unknown command by returning false, and dispatch then rejects the call
 * itself.
 */
#include "app/router.hpp"

#include <fmt/format.h>

#include "app/commands.hpp"
#include "logging/logging.hpp"

namespace app {

std::string foreign_origin_text(std::string_view cmd, std::string_view url) {
  return fmt::format("Command {} not allowed from {}", cmd, url);
}

void Router::dispatch(shell::Call call, const permissions::Caller& caller) {
  if (!caller.local) {
    LOG_WARN("app::shell", "refused a call from a page of another origin",
             {{"command", call.cmd}, {"url", caller.url}});
    call.reply->reject(foreign_origin_text(call.cmd, caller.url));
    return;
  }
  constexpr std::string_view kPrefix = "plugin:";
  if (!std::string_view(call.cmd).starts_with(kPrefix)) {
    std::string name = call.cmd;
    // Kept aside because the handler gets the call by mutable reference and may move its parts
    // out.
    auto reply = call.reply;
    if (!commands_(call)) reply->reject(commands::not_found_text(name));
    return;
  }
  auto grants = permissions::admit(table_, call.cmd, caller);
  if (!grants) {
    call.reply->reject(permissions::refusal_text(call.cmd));
    return;
  }
  const std::string_view rest = std::string_view(call.cmd).substr(kPrefix.size());
  // "plugin:store|get" gives the name "store" and the command "get"; without a bar the whole rest
  // is the name and the command is empty.
  const auto bar = rest.find('|');
  const std::string plugin_name(rest.substr(0, bar));
  const std::string command(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
  for (const auto& p : plugins_) {
    if (p->name() != plugin_name) continue;
    auto reply = call.reply;
    if (!p->handle(command, call, *grants)) reply->reject(commands::not_found_text(command));
    return;
  }
  call.reply->reject(fmt::format("plugin {} not found", plugin_name));
}

}  // namespace app
