// The desktop shell on GTK 3 and WebKitGTK 4.1: the window "main" with its web view, the page
// served from the application scheme, the asset scheme, the page's calls, answers and events
// over requests of the application scheme, and the plug-ins (window, event, dialog, opener,
// process, window-state, app). The undecorated window resizes from a band along its edges; SIGINT
// and SIGTERM close it as its close button does, unless the process hosting it (a test) handles
// them already. Everything here runs on the main thread, except emit and the answers of calls,
// which hop onto it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config.hpp"
#include "app/router.hpp"
#include "app/shell/shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace app::shell {

inline constexpr std::string_view kAppScheme = "kestrelink";
inline constexpr std::string_view kAppOrigin = "kestrelink://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
// The interface's development server, which a development build may load the page from.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

struct GtkShellOptions {
  // The asset scheme's scope: the custom sounds folder (none refuses every file).
  std::optional<std::filesystem::path> sounds_dir;
  // Where the window state is kept (none: not kept).
  std::optional<std::filesystem::path> window_state_file;
  // The first page path, and the origin the page comes from and the shell answers.
  std::string start_path = "/";
  std::string page_origin = std::string(kAppOrigin);
  // WebDriver automation of the window's web view (WebKit's automation sessions); off unless
  // the program was started for it.
  bool automation = false;
};

class GtkShell final : public Shell {
 public:
  // Fails when GTK cannot start (no display).
  static common::Result<std::unique_ptr<GtkShell>, std::string> create(
      const config::AppConfig& config, GtkShellOptions options);
  ~GtkShell() override;

  // The router takes the page's calls; set before run.
  void set_router(std::shared_ptr<Router> router);
  // Creates the window "main", restores its saved state, loads the page, runs `setup` once the
  // page has shown its first frame and then the loop until the application exits; the loop's
  // exit code. The page's calls made before `setup` has finished are dispatched after it.
  int run(SetupHook setup);
  // What run does before the loop (tests iterate the loop themselves).
  // The setup hook runs once the page's first frame is drawn, so that the engine's start does
  // not compete with it; `latest` at most, should the page never show one.
  void start(SetupHook setup, std::chrono::milliseconds latest = std::chrono::milliseconds(3000));
  // Runs once on the main thread when the application ends, after the window state is saved:
  // by the close button, the page, SIGINT or SIGTERM, or a restart.
  void on_exit(std::function<void()> hook);
  // Runs on the main thread each time the app page is committed again after its first load (a
  // reload, or a web process that started anew): what the old page held is to be let go.
  void on_page_reload(std::function<void()> hook);
  // Ends the loop (after saving the window state and running the exit hook) with `code`.
  void exit(int code);

  void emit(std::string_view event, std::string json_payload) override;
  common::Result<void, std::string> set_transparent_background(std::string_view label) override;
  common::Result<void, std::string> set_always_on_top(std::string_view label, bool on) override;
  bool has_window(std::string_view label) const override;

  // For tests of the real window.
  GtkWidget* window() const;
  WebKitWebView* view() const;
  // Creates the window without running the loop (tests iterate the loop themselves).
  void open_window();
  bool always_on_top() const;
  // Whether the setup hook given to start has finished (true without one), how many of the
  // page's calls wait for it, and whether a call of this command is among them.
  bool setup_done() const;
  std::size_t waiting_calls() const;
  bool call_waits(std::string_view cmd) const;
  // Whether the page has reported its first frame on the screen.
  bool page_painted() const;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app::shell
