#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/assets.hpp"
#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/crash_report.hpp"
#include "app/logging_setup.hpp"
#include "app/setup.hpp"
#include "app/shell/gtk_shell.hpp"
#include "app/updater/updater.hpp"
#include "app/window_state.hpp"
#include "engine/settings/data_folders.hpp"
#include "input_sdl/remote_joystick.hpp"
#include "logging/logging.hpp"
#include "platform/x11/x11_platform.hpp"

namespace app {

namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

struct ConfigBuild {
  std::optional<config::AppConfig> config;
  bool panicked = false;
};

// The configuration is built on a thread of its own with an 8 MiB stack.
config::AppConfig build_config_on_thread() {
  ConfigBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* b = static_cast<ConfigBuild*>(data);
        try {
          b->config = config::build_config();
        } catch (...) {
          (void)report_caught(std::current_exception());
          b->panicked = true;
        }
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attr);
  if (started != 0)
    panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(started));
  if (const int joined = pthread_join(thread, nullptr); joined != 0)
    panic(std::string("failed to wait for the configuration thread: ") + std::strerror(joined));
  if (build.panicked || !build.config) {
    std::fputs("the application configuration panicked while it was being created\n", stderr);
    std::_Exit(kPanicExitCode);
  }
  return std::move(*build.config);
}

// The updater replaces the program's own file; its events go to the page like every other.
std::shared_ptr<Plugin> make_updater(const config::AppConfig& app_config,
                                     const std::optional<std::string>& test_endpoint,
                                     boost::asio::any_io_executor executor, shell::Shell& shell) {
  updater::UpdaterOptions options;
  options.endpoint = test_endpoint.value_or(std::string(app_config.updater.endpoint));
  options.public_key = std::string(app_config.updater.pubkey);
  options.current_version = std::string(app_config.version_text);
  options.target = shell::program_path();
  auto plugin =
      updater::UpdaterPlugin::create(std::move(executor), std::move(options),
                                     [&shell](std::string_view event, std::string payload) {
                                       shell.emit(event, std::move(payload));
                                     });
  if (!plugin) panic("running the application failed: " + plugin.error());
  return *plugin;
}

}  // namespace

std::filesystem::path crash_folder_for_startup() {
  if (auto dir = engine::settings::crashes_dir()) return *dir;
  return engine::settings::fallback_dir() / "crashes";
}

void main(const StartFlags& flags) {
  // 1-3: crash reports first, so that every later failure leaves one.
  const auto crash_dir = crash_folder_for_startup();
  std::error_code ec;
  std::filesystem::create_directories(crash_dir, ec);
  install_panic_hook(crash_dir);

  // 4-6: the log store, the start-up filter and the logging stack. The rows a phone reads mark
  // the user's folders from the first.
  engine::settings::mark_user_folders();
  auto log_store = std::make_shared<engine::core::log_store::LogStore>();
  auto stack = install_logging(engine::startup::startup_log_filter(), log_store);

  // 7-9: the configuration, then the shell built from it.
  static const config::AppConfig app_config = build_config_on_thread();
  shell::GtkShellOptions options;
  options.sounds_dir = engine::settings::sounds_dir();
  options.window_state_file = window_state::state_path(app_config.identifier);
  options.automation = flags.automation;
  if (flags.dev_server) {
    options.page_origin = std::string(shell::kDevServerOrigin);
    LOG_WARN("app", "the page comes from the development server " + options.page_origin);
  }
  if (flags.automation) LOG_WARN("app", "WebDriver automation of the window is allowed");
  auto created = shell::GtkShell::create(app_config, std::move(options));
  if (!created) panic("running the application failed: " + created.error());
  std::unique_ptr<shell::GtkShell> gtk = std::move(*created);
  // The web processes start with the window; what follows is done while they start. The page
  // reaches the program only once the event loop runs, so the router is in place by then.
  gtk->open_window();

  auto rt = runtime::Runtime::create();
  if (!rt) panic("running the application failed: " + rt.error().to_string());
  auto context = std::make_shared<commands::Context>();
  context->runtime = rt->get();
  context->shell = gtk.get();
  auto router = std::make_shared<Router>(*app_config.permissions, [context](shell::Call& call) {
    return commands::invoke_handler(context, call);
  });
  gtk->set_router(router);
  if (flags.test_update_endpoint)
    LOG_WARN("app", "the update check asks the test update source " + *flags.test_update_endpoint);
  router->add_plugin(
      make_updater(app_config, flags.test_update_endpoint, rt->get()->executor(), *gtk));

  // Nothing may stay pressed in the game once the program is gone.
  gtk->on_exit([context] { release_on_exit(*context, std::chrono::seconds(5)); });
  gtk->on_page_reload([context] { release_page_views(*context); });

  // Kept for the life of the process, like everything else here.
  static std::unique_ptr<input_sdl::RemoteJoystick> test_joystick;
  if (flags.test_joystick) {
    auto hook = input_sdl::RemoteJoystick::listen(*flags.test_joystick);
    if (!hook) panic("the test joystick hook failed: " + hook.error());
    test_joystick = std::move(*hook);
  }

  // 10-11: the event loop; the setup hook runs once it has started.
  shell::GtkShell& shell_ref = *gtk;
  const bool loopback = flags.test_companion_loopback;
  if (loopback) LOG_WARN("app", "the companion display server listens on loopback only");
  const bool updates_off = app_config.updater.pubkey.empty();
  const int code = gtk->run([&shell_ref, context, log_store, slot = stack.slot, loopback,
                             updates_off](shell::SetupFinish finish) {
    auto x11 = platform::x11::X11Platform::open();
    if (!x11) panic("Engine bootstrap failed: " + x11.error().message());
    auto environment = engine::startup::EngineEnvironment::with_platform(*x11, *x11);
    CompanionStart companion{assets::companion_ui_tree(assets::embedded_assets()), loopback,
                             updates_off};
    setup_in_background(shell_ref, context, SetupValues{log_store, slot, std::move(companion)},
                        std::move(environment), common::SystemClock::instance(), std::move(finish));
  });
  // Nothing runs after the loop: every thread and task ends with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace app
