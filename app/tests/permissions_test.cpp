/*
 * Checks who may call which command and what answer each call gets. The permission table is
 * matched against the command and its caller, open_url is further held to a URL scope, and the
 * router puts these checks in front of the plugins and the application's own handler. The router
 * test uses the real table with a fake plugin, so its expected texts depend on what the table
 * grants.
 */
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include "app/router.hpp"
#include "engine_fixture.hpp"

namespace {

using app::permissions::admit;
using app::permissions::Caller;
using app::permissions::permission_table;

const Caller kMain{"main", "main", true, "kestrelink://localhost/"};

TEST(PermissionTable, HoldsOneGrantPerCommandAndOneScope) {
  const auto& t = permission_table();
  EXPECT_EQ(t.allowed.size(), 105u);
  int scoped = 0;
  for (const auto& [id, grants] : t.allowed) {
    // Must stop the test on failure, since the lines below index the first grant.
    ASSERT_EQ(grants.size(), 1u) << id;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].window_labels, std::vector<std::string>{"main"});
    if (grants[0].scope_id) {
      ++scoped;
      EXPECT_EQ(id, "plugin:opener|open_url");
    }
  }
  // The loop alone would also pass on a table with no scoped grant; the count makes sure there is
  // exactly one.
  EXPECT_EQ(scoped, 1);
  EXPECT_EQ(t.command_scopes.size(), 1u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.check_application_commands);
  // Byte order puts window-state before window.
  EXPECT_LT(std::string("plugin:window-state|filename"), std::string("plugin:window|close"));
}

TEST(PermissionTable, Admission) {
  const auto& t = permission_table();
  for (const char* ok : {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                         "plugin:window|close", "plugin:event|listen", "plugin:dialog|save",
                         "plugin:process|restart", "plugin:opener|open_url"})
    EXPECT_TRUE(admit(t, ok, kMain)) << ok;
  // Names are compared exactly: a trailing space or a capital W is enough to be refused.
  for (const char* refused :
       {"plugin:window|set_always_on_top", "plugin:opener|open_path",
        "plugin:opener|reveal_item_in_dir", "plugin:webview|create_webview", "plugin:window|create",
        "plugin:window|start_dragging ", "plugin:Window|close"})
    EXPECT_FALSE(admit(t, refused, kMain)) << refused;
  // Both conditions count: a local page under another window label is refused, and so is the right
  // label on a page that isn't local.
  EXPECT_FALSE(admit(t, "plugin:window|close", Caller{"other", "other", true, ""}));
  EXPECT_FALSE(
      admit(t, "plugin:window|close", Caller{"main", "main", false, "https://x.example/"}));
  EXPECT_EQ(app::permissions::refusal_text("plugin:window|set_always_on_top"),
            "Command plugin:window|set_always_on_top not allowed by ACL");
}

TEST(PermissionTable, OpenUrlScope) {
  const auto& t = permission_table();
  const auto grants = *admit(t, "plugin:opener|open_url", kMain);
  // The check returns the refusal text, so an empty result means the URL may be opened.
  EXPECT_FALSE(
      app::permissions::check_open_url(t, grants, "https://example.org/a?b", std::nullopt));
  // The scheme is matched by case and from the first character, so HTTPS and a leading space fail
  // too.
  for (const char* url : {"http://example.org/", "mailto:a@b.c", "tel:123", "file:///etc/passwd",
                          "HTTPS://example.org/", " https://example.org/"})
    EXPECT_EQ(app::permissions::check_open_url(t, grants, url, std::nullopt),
              std::string("Not allowed to open url ") + url);
  // Naming a program is refused even for a URL that passes without one.
  EXPECT_EQ(app::permissions::check_open_url(t, grants, "https://example.org/", "firefox"),
            "Not allowed to open url https://example.org/ with firefox");
}

TEST(Glob, WholeTextMatching) {
  using app::permissions::glob_match;
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("https://**", "https://a/b/c"));
  EXPECT_FALSE(glob_match("https://*", "https://a/b"));
  EXPECT_TRUE(glob_match("ma?n", "main"));
}

class FakePlugin final : public app::Plugin {
 public:
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view command, app::shell::Call& call,
              const std::vector<app::permissions::CommandGrant>&) override {
    // Returning false leaves the call unanswered, and the router then replies that the command was
    // not found.
    if (command != "close") return false;
    call.reply->resolve("closed");
    return true;
  }
};

TEST(Router, AnswersEveryCallWithTheRightText) {
  std::vector<std::string> seen;
  app::Router router(permission_table(), [&](app::shell::Call& c) {
    // Recorded before the decision, so the list shows every call that got this far, handled or
    // not.
    seen.push_back(c.cmd);
    if (c.cmd != "known") return false;
    c.reply->resolve(1);
    return true;
  });
  router.add_plugin(std::make_shared<FakePlugin>());
  auto run = [&](std::string cmd, Caller caller = kMain) {
    app_test::Answer answer;
    router.dispatch({std::move(cmd), nlohmann::json::object(), "main", "main", answer.reply()},
                    caller);
    auto got = answer.wait();
    // The reply is JSON text, which is why string answers keep their quotes in the expectations
    // below.
    return got ? (got->first ? "ok " : "err ") + got->second : std::string("none");
  };
  EXPECT_EQ(run("known"), "ok 1");
  EXPECT_EQ(run("unknown_cmd"), "err \"Command unknown_cmd not found\"");
  EXPECT_EQ(run("plugin:window|close"), "ok \"closed\"");
  // Three different refusals: minimize is admitted but the plugin doesn't handle it, dialog is
  // admitted but no such plugin was added, and set_always_on_top is stopped by the table before
  // the plugin is asked.
  EXPECT_EQ(run("plugin:window|minimize"), "err \"Command minimize not found\"");
  EXPECT_EQ(run("plugin:dialog|open"), "err \"plugin dialog not found\"");
  EXPECT_EQ(run("plugin:window|set_always_on_top"),
            "err \"Command plugin:window|set_always_on_top not allowed by ACL\"");
  // A page of another origin reaches nothing, not even the application's commands.
  const Caller foreign{"main", "main", false, "https://evil.example/"};
  EXPECT_EQ(run("known", foreign), "err \"Command known not allowed from https://evil.example/\"");
  // "known" was sent twice but appears once, as the foreign call was refused before the handler;
  // plugin commands never reach it either.
  EXPECT_EQ(seen, (std::vector<std::string>{"known", "unknown_cmd"}));
}

}  // namespace
