// The setup hook against a recording shell: the engine first, then the window's background and
// saved always-on-top choice, then the forwarder, and the engine registered last; a failed
// engine start-up is a panic with its crash report.
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/crash_report.hpp"
#include "engine_fixture.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the setup against a shell that only records what is asked of it, and checks the order of
// window calls, forwarded events and engine registration. Window calls go into one list and
// emitted events into another, both under one mutex, since events arrive from the runtime's tasks.
// The fixture runs the same cases through the blocking setup and the background one, where the
// test thread stands in for the main loop and runs the last step itself.
class SetupRecordingShell final : public app::shell::Shell {
 public:
  bool window = true;
  bool transparent_fails = false;
  bool on_top_fails = false;
  std::function<void()> while_setting_on_top;

  void emit(std::string_view event, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(event) + " " + json_payload);
    emitted_cv_.notify_all();
  }
  common::Result<void, std::string> set_transparent_background(std::string_view label) override {
    // Recorded before the refusal is returned, so a call that fails still shows among the
    // operations.
    record("transparent " + std::string(label));
    if (transparent_fails) return common::unexpected(std::string("no compositor"));
    return {};
  }
  common::Result<void, std::string> set_always_on_top(std::string_view label, bool on) override {
    record("on_top " + std::string(label) + (on ? " true" : " false"));
    // record has released the mutex by now, so the hook can publish events or read this shell
    // without a deadlock.
    if (while_setting_on_top) while_setting_on_top();
    if (on_top_fails) return common::unexpected(std::string("refused"));
    return {};
  }
  bool has_window(std::string_view label) const override { return window && label == "main"; }

  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  // Waits until an emitted event holds the text; gives every event emitted until then.
  std::optional<std::vector<std::string>> emitted_until(std::string_view text) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so text emitted before this call counts too.
    // After 10 seconds without it the result is empty.
    const bool seen = emitted_cv_.wait_for(lock, 10s, [&] {
      return std::any_of(emitted_.begin(), emitted_.end(),
                         [&](const auto& e) { return e.find(text) != std::string::npos; });
    });
    if (!seen) return std::nullopt;
    return emitted_;
  }

 private:
  void record(std::string op) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(op));
  }
  mutable std::mutex mutex_;
  std::condition_variable emitted_cv_;
  std::vector<std::string> operations_;
  std::vector<std::string> emitted_;
};

void notify(const engine::Engine& engine, std::string title) {
  (void)engine.basics.event_tx.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, std::move(title), "", {}, {}, {}});
}

// The engine start-up, with the always-on-top choice stored and one event published before
// it hands the engine over.
runtime::Task<common::Result<std::shared_ptr<engine::Engine>, engine::core::Error>> start_with(
    runtime::Runtime& rt, bool always_on_top, std::shared_ptr<engine::Engine>* started) {
  auto store = std::make_shared<engine::core::log_store::LogStore>();
  auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
  auto result =
      co_await engine::startup::engine_start(rt, store, slot, app_test::fake_environment());
  if (!result) co_return result;
  {
    // The inner scope ends the write lock right after the change, before the event is sent and the
    // engine is handed over.
    auto guard = co_await (*result)->stores.settings->lock.write();
    (*result)->stores.settings->value.ui.always_on_top = always_on_top;
  }
  notify(**result, "during start-up");
  *started = *result;
  co_return result;
}

// Takes the error by value: a coroutine's frame keeps its own copy of such a parameter, so the
// error is still there however late the task first runs.
runtime::Task<common::Result<std::shared_ptr<engine::Engine>, engine::core::Error>> fail_with(
    engine::core::Error error) {
  co_return common::unexpected(std::move(error));
}

class SetupHook : public ::testing::Test {
 protected:
  // A new context and the setup run with the engine start-up: blocking, or in the background
  // with its last step run here, as the shell's main loop runs it.
  void run_setup(SetupRecordingShell& shell, bool always_on_top, bool background) {
    run_setup_with(
        shell, [&] { return start_with(*rt, always_on_top, &engine); }, background);
  }
  void run_setup_with(SetupRecordingShell& shell, const app::EngineStart& start, bool background) {
    // A new context for each run, so a case cannot mistake the engine registered by the one before
    // for its own.
    context = std::make_shared<app::commands::Context>();
    context->runtime = rt.get();
    if (!background) {
      app::setup(shell, context, start, common::SystemClock::instance());
      return;
    }
    std::promise<std::function<void()>> last_step;
    app::setup_in_background(shell, context, start, common::SystemClock::instance(),
                             [&](std::function<void()> step) {
                               // The step is handed over before registration: the engine may
                               // appear in the context only once the step has run.
                               EXPECT_EQ(context->engine.load(), nullptr);
                               last_step.set_value(std::move(step));
                             });
    auto step = last_step.get_future();
    ASSERT_EQ(step.wait_for(30s), std::future_status::ready);
    // Run on the test's thread, so a panic raised in the last step leaves through here and the
    // test can catch it.
    step.get()();
  }

  // A new shell; it outlives the runtime, whose forwarder tasks emit to it until they end.
  SetupRecordingShell& new_shell() { return shells.emplace_back(); }

  app_test::TempHome home;
  // A deque keeps references to its elements valid when one is added at the end, so the shells of
  // earlier cases stay where their forwarders still emit to them.
  std::deque<SetupRecordingShell> shells;
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  std::shared_ptr<app::commands::Context> context;
  std::shared_ptr<engine::Engine> engine;
};

TEST_F(SetupHook, AppliesTheSavedChoiceThenForwardsOnlyLaterEventsAndRegistersTheEngineLast) {
  for (const auto& [on_top, background] :
       {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string(on_top ? "on top" : "not on top") +
                 (background ? ", in the background" : ", blocking"));
    SetupRecordingShell& shell = new_shell();
    // Starts as true so that the check below also fails if the hook never runs.
    bool registered_before_window = true;
    shell.while_setting_on_top = [&] {
      registered_before_window = context->engine.load() != nullptr;
      // Published before the forwarder subscribes: the page never sees it.
      notify(*engine, "before the forwarder");
    };
    run_setup(shell, on_top, background);

    EXPECT_EQ(shell.operations(),
              (std::vector<std::string>{"transparent main",
                                        on_top ? "on_top main true" : "on_top main false"}));
    EXPECT_FALSE(registered_before_window);
    EXPECT_EQ(context->engine.load(), engine);
    notify(*engine, "after setup");
    // The absence checks below rest on this wait: with events forwarded in the order they were
    // sent, an earlier one that got through would already be in the list.
    const auto emitted = shell.emitted_until("after setup");
    ASSERT_TRUE(emitted);
    for (const auto& e : *emitted) {
      // emit stores the event's name, a space and the JSON, so this prefix checks both the name
      // and that the payload is an object.
      EXPECT_EQ(e.rfind("engine_event {", 0), 0u) << e;
      EXPECT_EQ(e.find("during start-up"), std::string::npos) << e;
      EXPECT_EQ(e.find("before the forwarder"), std::string::npos) << e;
    }
  }
}

TEST_F(SetupHook, WindowFailuresAreWarningsAndAMissingWindowIsLeftAlone) {
  struct Case {
    const char* name;
    bool window, transparent_fails, on_top_fails;
    std::vector<std::string> operations;
    std::vector<std::string> warnings;
  };
  // One refused window call does not stop the next: with the background refused, the on-top call
  // is still made. Without a main window neither call is made and no warning is expected.
  const Case cases[] = {
      {"no main window", false, false, false, {}, {}},
      {"background refused",
       true,
       true,
       false,
       {"transparent main", "on_top main true"},
       {"failed to make main webview background transparent: no compositor"}},
      {"always-on-top refused",
       true,
       false,
       true,
       {"transparent main", "on_top main true"},
       {"failed to apply saved always-on-top preference: refused"}},
  };
  for (const bool background : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (background ? ", in the background" : ", blocking"));
      SetupRecordingShell& shell = new_shell();
      shell.window = c.window;
      shell.transparent_fails = c.transparent_fails;
      shell.on_top_fails = c.on_top_fails;
      testing_support::LogCapture logs;
      run_setup(shell, true, background);

      EXPECT_EQ(shell.operations(), c.operations);
      std::vector<std::string> warnings;
      for (const auto& r : logs.records()) {
        // The capture covers the engine's start-up as well, so only warnings with the target
        // "settings" are compared.
        if (r.level != logging::Level::Warn || r.target != "settings") continue;
        warnings.push_back(r.message + ": " + r.field("error"));
      }
      EXPECT_EQ(warnings, c.warnings);
      EXPECT_EQ(context->engine.load(), engine) << "the engine is registered all the same";
    }
}

TEST_F(SetupHook, AFailedEngineStartUpIsAPanicWithItsCrashReport) {
  // The panic hook outlasts a single test, so statics install it once and keep its directory until
  // the process ends. The comma expression makes the call and then gives the initialiser its
  // value, true.
  static const testing_support::TempDir crashes;
  static const bool installed = (app::install_panic_hook(crashes.path()), true);
  ASSERT_TRUE(installed);
  auto reports = [] {
    std::set<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(crashes.path()))
      found.insert(e.path());
    return found;
  };
  const engine::core::Error error = engine::core::Error::dir_unavailable();
  const std::string expected = "Engine bootstrap failed: " + error.text();
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "in the background" : "blocking");
    // Both passes write to the same directory, so the new report is found by comparing with what
    // was there before.
    const auto before = reports();
    SetupRecordingShell& shell = new_shell();
    try {
      run_setup_with(
          shell, [&] { return fail_with(error); }, background);
      ADD_FAILURE() << "setup returned";
    } catch (const app::Panic& panic) {
      EXPECT_NE(std::string(panic.what()).find(expected), std::string::npos) << panic.what();
    }
    // A failed start must end before the window is touched. Shell and context are new in this
    // pass, so nothing seen here is left from the last one.
    EXPECT_TRUE(shell.operations().empty());
    EXPECT_EQ(context->engine.load(), nullptr);

    std::vector<std::filesystem::path> written;
    for (const auto& p : reports())
      if (!before.contains(p)) written.push_back(p);
    ASSERT_EQ(written.size(), 1u);
    std::ifstream in(written[0]);
    const auto report = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const auto summary = report.at("summary").get<std::string>();
    EXPECT_EQ(summary.rfind("panicked at ", 0), 0u) << summary;
    // The place named has to be in the setup's own source file, in the background pass too.
    EXPECT_NE(summary.find("app/setup.cpp:"), std::string::npos) << summary;
    EXPECT_NE(report.at("message").get<std::string>().find(expected), std::string::npos);
  }
}

}  // namespace
