// Where a call of the page goes: a call from any page but the application's own is refused; a
// plug-in call ("plugin:name|command") is admitted by the permission table and handed to its
// plug-in; any other name goes to the command table, unchecked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions.hpp"
#include "app/shell/shell.hpp"

namespace app {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // False when the plug-in has no such command; otherwise the call is answered (now or later).
  virtual bool handle(std::string_view command, shell::Call& call,
                      const std::vector<permissions::CommandGrant>& grants) = 0;
};

class Router {
 public:
  using CommandHandler = std::function<bool(shell::Call&)>;

  Router(const permissions::PermissionTable& table, CommandHandler commands)
      : table_(table), commands_(std::move(commands)) {}

  void add_plugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

  // Answers every call exactly once, at once or from the task it starts.
  void dispatch(shell::Call call, const permissions::Caller& caller);

 private:
  const permissions::PermissionTable& table_;
  CommandHandler commands_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
};

// "Command {} not allowed from {}": a call whose page is not one of the application's own.
std::string foreign_origin_text(std::string_view cmd, std::string_view url);

}  // namespace app
