/*
 * Starts the engine on the runtime, ties it to the window and the commands, and lets go of what it
 * holds at the end. Blocking and background set-up both run through start_then_finish, which
 * awaits the start, reads the saved flag and gives `finish` a closure with the window work. The
 * engine handle in the context is the shared state: finish_setup registers it last, and the
 * release functions return at once while it is empty. The shell and the clock are held by
 * reference across the task, so they must outlive it.
 */
#include "app/setup.hpp"

#include <future>

#include "app/crash_report.hpp"
#include "app/forwarder.hpp"
#include "engine/live_devices/device_owners.hpp"
#include "engine/session_runtime/session_context.hpp"

namespace app {

namespace {
constexpr std::string_view kMainWindow = "main";
}

namespace {

// The engine's view of the shell: events to every web view, the main window's stacking.
class ShellDesktop final : public engine::Desktop {
 public:
  explicit ShellDesktop(shell::Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string json_payload) override {
    shell_.emit(event, std::move(json_payload));
  }
  common::Result<void, std::string> set_always_on_top(bool on) override {
    return shell_.set_always_on_top(kMainWindow, on);
  }

 private:
  shell::Shell& shell_;
};

// The task takes its own shared pointer, which keeps the engine alive for as long as it runs. The
// stop's result is dropped, so the outputs are released whatever it returns.
runtime::Task<void> stop_and_release(std::shared_ptr<engine::Engine> engine) {
  (void)co_await engine::session_runtime::stop_game_session_inner(
      engine::session_runtime::session_context(*engine));
  // Outputs held without a session (a key pressed from the output commands) go too.
  engine->input.dispatcher->release_outputs();
}

}  // namespace

void release_on_exit(const commands::Context& context, std::chrono::milliseconds limit) {
  auto engine = context.engine.load();
  if (!engine || context.runtime == nullptr) return;
  auto handle = context.runtime->spawn(stop_and_release(std::move(engine)));
  // Running out of time is only logged, so the exit goes on after `limit` even with the stop
  // unfinished.
  if (!handle.wait_for(limit))
    LOG_WARN("app", "the game session did not stop before the program ended",
             {{"limit_ms", static_cast<std::int64_t>(limit.count())}});
}

void release_page_views(const commands::Context& context) {
  auto engine = context.engine.load();
  if (!engine) return;
  engine->device_monitor.device_monitor_streaming->release(engine::live_devices::kDesktopPage);
}

runtime::Task<bool> setup_block_on_closure(
    engine::core::AsyncLock<engine::settings::Settings> settings) {
  // The guard lives until the flag has been copied into the result, so the read stays under the
  // lock.
  auto guard = co_await settings->lock.read();
  co_return settings->value.ui.always_on_top;
}

namespace {

runtime::Task<common::Result<std::shared_ptr<engine::Engine>, engine::core::Error>>
start_engine_and_companion(runtime::Runtime& rt, std::shared_ptr<commands::Context> context,
                           SetupValues values, engine::startup::EngineEnvironment environment) {
  auto started = co_await engine::startup::engine_start(
      rt, std::move(values.log_store), std::move(values.log_filter), std::move(environment));
  // The companion needs a running engine, so a failed start skips it and passes its error on to
  // start_then_finish.
  if (started)
    context->companion.store(co_await start_companion(rt, *started, std::move(values.companion)));
  co_return started;
}

// On the main thread, once the engine runs: the window's saved choices, the event forwarder and
// the engine's handle for the commands.
void finish_setup(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
                  std::shared_ptr<engine::Engine> handle, bool always_on_top,
                  const common::Clock& clock) {
  runtime::Runtime& rt = *context->runtime;
  if (shell.has_window(kMainWindow)) {
    // A window choice that cannot be applied is logged and passed over; the engine is still
    // registered.
    if (auto r = shell.set_transparent_background(kMainWindow); !r)
      LOG_WARN("settings", "failed to make main webview background transparent",
               {{"error", r.error()}});
    if (auto r = shell.set_always_on_top(kMainWindow, always_on_top); !r)
      LOG_WARN("settings", "failed to apply saved always-on-top preference",
               {{"error", r.error()}});
  }

  if (shell.has_window(kMainWindow))
    handle->shell_links.desktop = std::make_shared<ShellDesktop>(shell);
  // Subscribing here, not inside the spawned task, puts the subscription in place before the
  // engine is registered, however late the forwarder first runs.
  auto receiver = handle->basics.event_tx.subscribe();
  (void)rt.spawn(forward_engine_events(shell, std::move(receiver), clock));
  // Comes last because it moves the handle away and makes the engine available to the commands.
  context->register_engine(std::move(handle));
}

runtime::Task<void> start_then_finish(shell::Shell& shell,
                                      std::shared_ptr<commands::Context> context, EngineStart start,
                                      const common::Clock& clock, shell::SetupFinish finish) {
  std::string failure;
  std::shared_ptr<engine::Engine> handle;
  // An error result and an exception both end as text, so the panic is raised where `finish` runs
  // the closure and not inside this task.
  try {
    auto started = co_await start();
    if (started)
      handle = std::move(started).value();
    else
      failure = started.error().text();
  } catch (const std::exception& e) {
    failure = runtime::Error{runtime::ErrorKind::Panicked, 0, e.what()}.to_string();
  } catch (...) {
    failure = runtime::Error{runtime::ErrorKind::Panicked}.to_string();
  }
  // This default stands when reading the setting throws; without an engine it goes unused, as the
  // closure panics first.
  bool always_on_top = true;
  if (handle) {
    try {
      always_on_top = co_await setup_block_on_closure(handle->stores.settings);
    } catch (...) {
    }
  }
  // The closure owns the handle and the failure text, since it may run after this coroutine has
  // ended. It moves the handle out, so it may run only once.
  finish([&shell, context, handle = std::move(handle), always_on_top, &clock,
          failure = std::move(failure)]() mutable {
    if (!handle) panic("Engine bootstrap failed: " + failure);
    finish_setup(shell, context, std::move(handle), always_on_top, clock);
  });
}

}  // namespace

void setup(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
           SetupValues values, engine::startup::EngineEnvironment environment,
           const common::Clock& clock) {
  runtime::Runtime& rt = *context->runtime;
  setup(
      shell, context,
      [&]() {
        // Capturing by reference works because the overload called here blocks until the start is
        // over. The values are moved out, so this start can be made once.
        return start_engine_and_companion(rt, context, std::move(values), std::move(environment));
      },
      clock);
}

void setup(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
           const EngineStart& start, const common::Clock& clock) {
  // The background start, with its last step run here once the engine is up.
  std::promise<std::function<void()>> last_step;
  auto step = last_step.get_future();
  setup_in_background(shell, context, start, clock, [&last_step](std::function<void()> finish) {
    last_step.set_value(std::move(finish));
  });
  // Waits for the task to deliver the closure, then runs it on the calling thread, where a failed
  // start also panics.
  step.get()();
}

void setup_in_background(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
                         const EngineStart& start, const common::Clock& clock,
                         shell::SetupFinish finish) {
  (void)context->runtime->spawn(start_then_finish(shell, context, start, clock, std::move(finish)));
}

void setup_in_background(shell::Shell& shell, const std::shared_ptr<commands::Context>& context,
                         SetupValues values, engine::startup::EngineEnvironment environment,
                         const common::Clock& clock, shell::SetupFinish finish) {
  runtime::Runtime& rt = *context->runtime;
  // Held for the one start the task makes.
  auto values_held = std::make_shared<SetupValues>(std::move(values));
  auto environment_held =
      std::make_shared<engine::startup::EngineEnvironment>(std::move(environment));
  // The start is a std::function and gets copied into the task; shared pointers let the copies
  // share one set of values and outlive this call.
  setup_in_background(
      shell, context,
      [&rt, context, values_held, environment_held] {
        return start_engine_and_companion(rt, context, std::move(*values_held),
                                          std::move(*environment_held));
      },
      clock, std::move(finish));
}

}  // namespace app
