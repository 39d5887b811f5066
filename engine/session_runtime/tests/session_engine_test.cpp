// Starting and stopping sessions through the started engine: a keyboard game that waits for its
// window on the fake window system, a Train Sim World session against the fake server, and the
// Open Rails and Run 8 links that a start opens before it stops the running session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "engine/session_runtime/backends.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/session_runtime/session_context.hpp"
#include "engine/startup/start.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "game_sessions/store.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/fake_open_rails/fake_open_rails.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace engine::session_runtime {

using session_status::GameSessionState;
namespace {

using namespace std::chrono_literals;
using engine_test::eventually;
using game_sessions::GameSessionKind;

// Runs session starts and stops through a fully started engine whose windows, key injector and
// game servers are fakes. Each test stores sessions with add_session, runs the start or stop
// coroutine on the fixture's runtime with run(), and then compares what the session manager
// reports with the dispatcher's output target, the published events and what the fake servers
// received. Results that arrive after a call returns are polled with eventually. The detected and
// target game belong to the process, not to an engine, so SetUp clears the detected one and the
// last test, on a fixture of its own, checks that both are put back.
class SessionsThroughEngine : public engine_test::EngineHomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // The tracker's reading is the process's: none until this engine's tracker has looked
    // (the fixture puts back what was there).
    input_keyboard::sender::detected_game() = 0;
    // Written before the engine starts, so that its Train Sim World link finds the fake server's
    // port and key instead of a real game.
    write_tsw_settings(tsw_.port(), tsw_.api_key());
    startup::EngineEnvironment env;
    // The engine gets shared handles and the fixture keeps its own, so a test can still add
    // windows and read the posted keys after env has been moved away.
    env.key_injector = injector_;
    env.windows = windows_;
    engine_ = engine_test::start_engine(*rt_, std::move(env));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use these three
    // pointers without checking them again.
    ASSERT_TRUE(engine_);
    ASSERT_TRUE(engine_->sessions.session_manager);
    ASSERT_TRUE(engine_->stores.game_session_library);
  }
  // The engine goes first, because its tasks run on the runtime. The fake server and the fake
  // platform objects are still alive at this point, as they are destroyed only with the fixture.
  void TearDown() override {
    engine_.reset();
    rt_.reset();
  }

  template <class T>
  T run(runtime::Task<T> task) {
    // Blocks the calling thread for up to 15 seconds while the runtime's own threads run the task.
    // It is meant for the test thread; called from inside a task, it would hold up a thread that
    // the awaited work may need.
    auto result = rt_->spawn(std::move(task)).wait_for(15s);
    EXPECT_TRUE(result) << "task did not finish";
    return std::move(*result);
  }

  GameSessionState state() { return run(engine_->sessions.session_manager->status()).state; }

  // Whether the slot holds a task handle, read under the slot's lock.
  static bool holds_task(const core::TaskSlot& slot) {
    // try_lock does not wait, so a slot that someone else has locked reads as false, just like an
    // empty one. A test that waits for a task to appear therefore polls this with eventually.
    auto guard = slot->mutex.try_lock();
    return guard && slot->value.has_value();
  }

  // A stored session of the kind with one profile; the button "running_train_horn" sends H.
  common::Uuid add_session(GameSessionKind kind, std::optional<std::string> title) {
    auto& store = *engine_->stores.game_session_library;
    std::optional<game_sessions::WindowMatchRule> rule;
    // The title decides how a start behaves: with one, the session waits until its window is
    // found; without one, it has no window rule and can go active within the start call itself.
    if (title) rule = game_sessions::WindowMatchRule{title, std::nullopt};
    auto created = game_sessions::create_session(store, "Test game", kind, rule);
    EXPECT_TRUE(created) << created.error().to_string();
    const auto id = created->session.id;
    if (title) {
      game_sessions::GameSessionPatch patch;
      // The patch carries the whole capabilities value, so it begins as a copy of the stored one
      // and changes a single flag. A fresh value would reset the other capabilities.
      patch.capabilities = created->session.capabilities;
      patch.capabilities->window_detection = true;
      EXPECT_TRUE(game_sessions::update_session(store, id, patch));
    }
    auto profile = game_sessions::create_profile(store, id, "Default");
    EXPECT_TRUE(profile) << profile.error().to_string();
    // Edits a copy of the stored profile, which keeps its id, so the save replaces that profile
    // rather than adding another.
    auto edited = profile->profile;
    game_sessions::GameProfileControl horn;
    horn.id = "running_train_horn";
    horn.name = "Horn";
    horn.key = game_sessions::KeyChord{{}, input_keyboard::KeyCode::KeyH};
    edited.controls.push_back(horn);
    auto saved = game_sessions::save_profile(store, id, edited.id, edited);
    EXPECT_TRUE(saved) << saved.error().to_string();
    return id;
  }

  // Declared first and so destroyed last: members go in reverse order, and the server outlives the
  // engine that talks to it.
  fake_tsw::Server tsw_;
  std::shared_ptr<platform::fake::FakeKeyInjector> injector_ =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<platform::fake::FakeWindowSystem> windows_ =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  // Declared after the runtime, so that the engine is destroyed before it even without TearDown's
  // explicit order.
  std::shared_ptr<Engine> engine_;
};

TEST_F(SessionsThroughEngine, KeyboardSessionWaitsForItsWindowAndSendsKeysThere) {
  const auto id = add_session(GameSessionKind::RunningTrain, "RunningTrain");
  auto started = run(start_game_session(session_context(*engine_), id, std::nullopt));
  ASSERT_TRUE(started) << started.error().text();
  // No window has been added yet, so the start succeeds but only leaves a wait task behind;
  // nothing is activated.
  EXPECT_EQ(started->state, GameSessionState::WaitingForWindow);

  windows_->add({0x51, "GameWindow", "RunningTrain"});
  // The tracker's next pass sees it, the wait task's next tick activates.
  ASSERT_TRUE(eventually([&] { return state() == GameSessionState::Active; }, 10s));
  EXPECT_EQ(engine_->input.dispatcher->output_target(), dispatcher::OutputTarget::RunningTrain);

  // Activation has filled this map from the profile. The control's id is the key, and the dispatch
  // below must use the same id to reach the H chord.
  EXPECT_TRUE(engine_->input.dispatcher->keyboard_output_map()->contains("running_train_horn"));
  mapper::OutputAction horn;
  horn.action_id = "running_train_horn";
  horn.value = 1.0;
  engine_->input.dispatcher->dispatch_output(horn);
  // The key may be injected after dispatch_output has returned, hence the poll before looking at
  // the posted keys.
  ASSERT_TRUE(eventually([&] { return !injector_->calls().empty(); }, 5s));
  // 0x51 is the handle of the window added above, so a key posted to another window fails here.
  for (const auto& posted : injector_->posted()) EXPECT_EQ(posted.window, 0x51u);

  EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
            GameSessionState::NoSession);
  EXPECT_EQ(engine_->input.dispatcher->output_target(), dispatcher::OutputTarget::None);
}

TEST_F(SessionsThroughEngine, TrainSimWorldSessionGoesActiveAndStopsBackToNoSession) {
  const auto id = add_session(GameSessionKind::Tsw6, std::nullopt);
  // Subscribed before the start, since the test counts the events which that start publishes.
  engine_test::BusLog bus(engine_->basics.event_tx.subscribe());
  auto started = run(start_game_session(session_context(*engine_), id, std::nullopt));
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->state, GameSessionState::Active);
  EXPECT_EQ(bus.published<core::events::GameSessionStarting>().size(), 1u);
  EXPECT_EQ(bus.published<core::events::GameSessionActive>().size(), 1u);
  // The subscription is made by a task that the activation starts, so it can show up after the
  // start has already answered Active.
  ASSERT_TRUE(eventually([&] { return tsw_.subscriptions().contains(10); }));

  EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
            GameSessionState::NoSession);
  EXPECT_EQ(bus.published<core::events::GameSessionStopped>().size(), 1u);
  // Checked without polling: by the time the stop returns, the subscriptions must already be gone
  // from the game.
  EXPECT_TRUE(tsw_.subscriptions().empty());
}

// What an activation can refuse at once is tried before the stop: a game whose link will not
// open leaves the running Train Sim World session, its groups in the game and its output target
// as they were, and says where the link goes.
TEST_F(SessionsThroughEngine, AStartWhoseGameLinkWillNotOpenLeavesTheRunningSessionAsItWas) {
  const auto tsw = add_session(GameSessionKind::Tsw6, std::nullopt);
  ASSERT_TRUE(run(start_game_session(session_context(*engine_), tsw, std::nullopt)));
  // Waits until the running session has settled, so that the later checks for group 10 compare
  // with a state that was really reached.
  ASSERT_TRUE(eventually([&] { return tsw_.subscriptions().contains(10); }));
  const auto before = run(engine_->sessions.session_manager->status());
  ASSERT_EQ(before.state, GameSessionState::Active);
  const auto target = input_keyboard::sender::game_detection().target_game.load();

  const auto open_rails = add_session(GameSessionKind::OpenRails, "Open Rails");
  // Run 8 gets no title, so its start goes straight to opening the link and needs no window on the
  // fake system.
  const auto run8 = add_session(GameSessionKind::Run8, std::nullopt);
  windows_->add({0x52, "WindowsForms10.Window", "Open Rails"});
  // The tracker must have seen the window before the start. Otherwise the session would only wait
  // for its window, and that path stops the running session instead of trying the link first.
  ASSERT_TRUE(eventually([&] { return detected_game_matches(GameSessionKind::OpenRails); }));

  // Two servers that both answer, but with different statuses: 503 and 404 give the same refusal
  // kind and differ in the text.
  fake_open_rails::Server failing;
  failing.set_status(503);
  fake_open_rails::Server elsewhere;
  elsewhere.set_status(404);
  LinkAddresses misaddressed;
  misaddressed.open_rails_port = elsewhere.port();
  const fake_open_rails::SilentPort silent;
  const std::uint16_t closed = silent.port();
  LinkAddresses erring;
  erring.open_rails_port = failing.port();
  LinkAddresses refusing;
  refusing.open_rails_port = closed;
  // Only the host is replaced, so the refusal reports the default port, the 18888 expected in the
  // last case.
  LinkAddresses unaddressed;
  unaddressed.run8_host = "localhost";  // a name, which the sender does not resolve
  using Kind = LinkRefusal::Kind;
  // One refused start and the refusal it must give. A status of 0 means that no HTTP answer was
  // received, as with a refused connection or a sender that never opened.
  struct Case {
    const char* name;
    common::Uuid session;
    LinkAddresses links;
    Kind kind;
    std::string host;
    std::uint16_t port;
    unsigned status;
    // The start of the engine's text after "Runtime session error: ".
    std::string text;
  };
  const std::string at = "127.0.0.1:" + std::to_string(failing.port());
  const Case cases[] = {
      {"Open Rails answers that it is not ready", open_rails, erring, Kind::GameAnsweredError,
       "127.0.0.1", failing.port(), 503,
       "the game's web interface at " + at + " is not ready (http error: status 503)"},
      {"something else answers Open Rails' port", open_rails, misaddressed, Kind::GameAnsweredError,
       "127.0.0.1", elsewhere.port(), 404,
       "the game's web interface at 127.0.0.1:" + std::to_string(elsewhere.port()) +
           " answered with an error (http error: status 404)"},
      {"Open Rails refuses the connection", open_rails, refusing, Kind::GameNotAnswering,
       "127.0.0.1", closed, 0, "http error: "},
      {"Run 8's sender cannot be opened", run8, unaddressed, Kind::LinkUnavailable, "localhost",
       18888, 0, ""},
  };
  // Subscribed after the Train Sim World session went active, so its own Starting event is not
  // counted by the final checks.
  engine_test::BusLog bus(engine_->basics.event_tx.subscribe());
  // The cases share one running session. Each refusal must leave it untouched, or the next case
  // would start from a different state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused =
        run(start_game_session(session_context(*engine_, c.links), c.session, std::nullopt));
    ASSERT_FALSE(refused);
    // Comparing the JSON text covers the whole status at once, including fields that this test
    // does not name.
    EXPECT_EQ(run(engine_->sessions.session_manager->status()).to_json_text(),
              before.to_json_text());
    EXPECT_EQ(engine_->input.dispatcher->output_target(),
              dispatcher::OutputTarget::Tsw6PostMessage);
    EXPECT_EQ(input_keyboard::sender::game_detection().target_game.load(), target);
    EXPECT_TRUE(tsw_.subscriptions().contains(10));
    // Only the beginning is compared, because the wording of a connection error after "http error:
    // " can differ between systems.
    EXPECT_THAT(refused.error().text(), ::testing::StartsWith("Runtime session error: " + c.text));
    ASSERT_TRUE(refused.error().link);
    EXPECT_EQ(refused.error().link->kind, c.kind);
    EXPECT_EQ(refused.error().link->host, c.host);
    EXPECT_EQ(refused.error().link->port, c.port);
    EXPECT_EQ(refused.error().link->status, c.status);
  }
  // Shows that the 503 case really reached the server, rather than being refused before any
  // request was sent.
  EXPECT_FALSE(failing.requests().empty());
  // A stop followed by a restart of the old session could leave the same status behind; the
  // absence of both events rules that out.
  EXPECT_TRUE(bus.published<core::events::GameSessionStopped>().empty());
  EXPECT_TRUE(bus.published<core::events::GameSessionStarting>().empty());
}

// A session whose window is there opens its link before the stop, one that waits for its window
// stops the running session and opens it on activation: either way the game is probed once.
TEST_F(SessionsThroughEngine, AnOpenRailsSessionProbesItsGameOnceWithOrWithoutItsWindow) {
  fake_open_rails::Server game;
  game.set_answer("/API/CABCONTROLS", {200, "[]"});
  LinkAddresses links;
  links.open_rails_port = game.port();
  // With an hour between polls, only the first round falls within the test, which keeps the number
  // of reads exact.
  links.open_rails_poll_period = std::chrono::hours(1);
  // Counts the GET requests for one target since the server started. The count never goes back, so
  // each pass takes a baseline first and compares with that.
  const auto reads = [&](std::string_view target) {
    std::size_t n = 0;
    for (const auto& r : game.requests()) n += r.method == "GET" && r.target == target;
    return n;
  };
  const auto tsw = add_session(GameSessionKind::Tsw6, std::nullopt);
  const auto open_rails = add_session(GameSessionKind::OpenRails, "Open Rails");

  // The order matters: the first pass adds the window, and it stays there for the second. Starting
  // Train Sim World at the top of the second pass also ends the Open Rails session left by the
  // first.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "window shown" : "window not yet shown");
    ASSERT_TRUE(run(start_game_session(session_context(*engine_, links), tsw, std::nullopt)));
    // Guards the premise of the pass, since a window detected too early or too late would silently
    // test the other path.
    ASSERT_EQ(detected_game_matches(GameSessionKind::OpenRails), shown);
    // Subscribed after the Train Sim World start, so the Stopped event awaited below is the one
    // caused by the Open Rails start.
    engine_test::BusLog bus(engine_->basics.event_tx.subscribe());
    const auto probes = reads("/API/CABCONTROLS");
    const auto polls = reads("/API/TIME");
    auto started =
        run(start_game_session(session_context(*engine_, links), open_rails, std::nullopt));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(
        eventually([&] { return !bus.published<core::events::GameSessionStopped>().empty(); }));
    if (!shown) {
      EXPECT_EQ(started->state, GameSessionState::WaitingForWindow);
      EXPECT_EQ(reads("/API/CABCONTROLS"), probes) << "probed before its window was there";
      windows_->add({0x52, "WindowsForms10.Window", "Open Rails"});
    }
    ASSERT_TRUE(eventually([&] { return state() == GameSessionState::Active; }, 10s));
    EXPECT_EQ(engine_->input.dispatcher->output_target(), dispatcher::OutputTarget::OpenRailsHttp);
    // The poll's first round has read the time after its cab controls.
    ASSERT_TRUE(eventually([&] { return reads("/API/TIME") > polls; }));
    // A pass that begins with 2 reads must end with 4: one from the probe and one from the poll's
    // first round. The wait for a new time read comes first because the poll's own read might
    // otherwise still be on its way.
    EXPECT_EQ(reads("/API/CABCONTROLS"), probes + 2) << "the probe and the poll's first read";
  }
  EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
            GameSessionState::NoSession);
}

TEST_F(SessionsThroughEngine, StartsAndStopsThroughSeparateContextsEndConsistent) {
  // Two sessions without a window rule, which can activate at once, and one whose window never
  // appears, so the mix of steps also cuts into waiting sessions.
  const std::vector<common::Uuid> ids = {
      add_session(GameSessionKind::RunningTrain, std::nullopt),
      add_session(GameSessionKind::DerailValley, std::nullopt),
      add_session(GameSessionKind::Custom, "Never Shown"),
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Each step makes its context from the handle, as each command does.
    std::vector<runtime::JoinHandle<void>> tasks;
    // Six tasks of six steps each make 36 starts and stops per round, all competing for the same
    // engine.
    for (int t = 0; t < 6; ++t) {
      // The lambda takes its data as parameters instead of captures. Parameters are copied into
      // the coroutine's frame, while captures would live in the temporary lambda, which is gone
      // after this statement although the task still runs.
      tasks.push_back(rt_->spawn([](std::shared_ptr<Engine> engine, std::vector<common::Uuid> ids,
                                    int seed) -> runtime::Task<void> {
        std::minstd_rand rng(seed);
        for (int i = 0; i < 6; ++i) {
          // 0 to 2 pick one of the three sessions and 3 means stop. The seed is round * 6 + t + 1,
          // so round 0 uses 1 to 6 and round 19 uses 115 to 120: each task has its own sequence,
          // the same on every run, and only the interleaving varies.
          const auto pick = rng() % 4;
          if (pick == 3) {
            (void)co_await stop_game_session_inner(session_context(*engine));
          } else {
            (void)co_await start_game_session(session_context(*engine), ids[pick], std::nullopt);
          }
        }
      }(engine_, ids, round * 6 + t + 1)));
    }
    // Every task must be done before the state is read, or a late step could change it between the
    // checks below.
    for (auto& t : tasks) ASSERT_TRUE(t.wait_for(60s));

    // Which step comes last is not known, so the test does not expect a particular state, only
    // that the status, the target game and the output target agree with each other.
    const auto final = run(engine_->sessions.session_manager->status());
    const auto target = input_keyboard::sender::game_detection().target_game.load();
    if (final.state == GameSessionState::NoSession) {
      EXPECT_EQ(target, 0);
      EXPECT_EQ(engine_->input.dispatcher->output_target(), dispatcher::OutputTarget::None);
    } else {
      ASSERT_TRUE(final.session);
      // Holds for a waiting session too: the target game is set while the window is still being
      // looked for, whereas the output target follows only on activation.
      EXPECT_EQ(target, detected_counterpart(final.session->kind));
      if (final.state == GameSessionState::Active) {
        EXPECT_EQ(engine_->input.dispatcher->output_target(), output_target_for(*final.session));
      } else {
        EXPECT_EQ(final.state, GameSessionState::WaitingForWindow);
        EXPECT_EQ(engine_->input.dispatcher->output_target(), dispatcher::OutputTarget::None);
      }
    }
  }
  // The last round may already have ended without a session, so this also requires that stopping
  // nothing answers NoSession.
  EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
            GameSessionState::NoSession);
  EXPECT_EQ(input_keyboard::sender::game_detection().target_game.load(), 0);
}

TEST_F(SessionsThroughEngine, StopThroughAnotherContextUndoesAnActivationCutShort) {
  // The title makes the activation run in the window wait task, which is what the stop has to
  // interrupt.
  const auto id = add_session(GameSessionKind::Tsw6, "Train Sim World");
  auto started = run(start_game_session(session_context(*engine_), id, std::nullopt));
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_EQ(started->state, GameSessionState::WaitingForWindow);

  // The activation stops at the link slot, after the Train Sim World tasks have started.
  auto held = engine_->tasks.link_telemetry_task->mutex.try_lock();
  // While the test holds this lock, the activation cannot get past the link slot, which freezes it
  // halfway.
  ASSERT_TRUE(held);
  windows_->add({0x77, "UnrealWindow", "Train Sim World 6"});
  // Both polls together show that the activation is half done: a task is stored in its slot and
  // the game has a subscription, so there is something to undo.
  ASSERT_TRUE(eventually([&] { return holds_task(engine_->tasks.connection_bridge_task); }));
  ASSERT_TRUE(eventually([&] { return tsw_.subscriptions().contains(10); }));
  std::optional<runtime::JoinHandle<void>> wait_task;
  {
    // Copies the handle under the slot's lock and releases that lock at the end of the block, so
    // the stop can take the slot while the test still watches the task.
    auto guard = engine_->tasks.window_wait_task->mutex.try_lock();
    ASSERT_TRUE(guard);
    wait_task = engine_->tasks.window_wait_task->value;
  }
  ASSERT_TRUE(wait_task);

  // Spawned rather than passed to run(), which would block this thread, the only one that can
  // release the link slot.
  auto stop = rt_->spawn(stop_game_session_inner(session_context(*engine_)));
  // The wait task ends while the link slot is still held, so it was cut short there and did not
  // complete the activation.
  ASSERT_TRUE(eventually([&] { return wait_task->is_finished(); }));
  // Released only now. Earlier, the activation could have taken the slot and run to its end, and
  // the test would check an ordinary stop.
  held.reset();
  auto stopped = stop.wait_for(15s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, GameSessionState::NoSession);

  // These tasks were started through the wait task's context and stopped through another one, so
  // the stop has to find them in the engine's shared slots.
  for (const core::TaskSlot* slot :
       {&engine_->tasks.connection_bridge_task, &engine_->tasks.watchdog_task,
        &engine_->tasks.rediscovery_task, &engine_->tasks.dashboard_subscriptions_task}) {
    EXPECT_FALSE(holds_task(*slot));
  }
  EXPECT_TRUE(tsw_.subscriptions().empty());
  EXPECT_EQ(
      run([](core::AsyncMutex<core::ConnectionInfo> c) -> runtime::Task<core::ConnectionStatus> {
        auto guard = co_await c->mutex.lock();
        co_return c->value.status;
      }(engine_->tsw_link.connection)),
      core::ConnectionStatus::Disconnected);
}

TEST_F(SessionsThroughEngine, BlueprintEditReachesTheRunningSessionThenTheSessionListIsPublished) {
  const auto running = add_session(GameSessionKind::RunningTrain, std::nullopt);
  const auto idle = add_session(GameSessionKind::DerailValley, std::nullopt);
  auto& store = *engine_->stores.game_session_library;
  auto second = game_sessions::create_profile(store, running, "Second");
  ASSERT_TRUE(second) << second.error().to_string();
  ASSERT_TRUE(run(start_game_session(session_context(*engine_), running, std::nullopt)));
  // The start was given no profile id, so the test asks which profile was chosen instead of
  // assuming it.
  const auto in_use = run(engine_->sessions.session_manager->status()).profile;
  ASSERT_TRUE(in_use);

  // Reads the actions bound in the live mapper under its lock, which shows whether an edit reached
  // the running session and not just the store.
  const auto bound_actions = [&] {
    return run([](core::AsyncMutex<mapper::Mapper> m) -> runtime::Task<std::vector<std::string>> {
      auto guard = co_await m->mutex.lock();
      std::vector<std::string> out;
      for (const auto& b : m->value.bindings()) out.push_back(b.action);
      co_return out;
    }(engine_->input.mapper));
  };
  // The profile as a blueprint edit leaves it: the horn bound to the desk's button 0.
  const auto edited = [&](const common::Uuid& session_id, const common::Uuid& profile_id) {
    // Starts from the stored profile to keep its id, then replaces the controls and bindings. The
    // binding's target names the control's id, and that id is the action the mapper reports. The
    // lambda itself saves nothing.
    auto profile = game_sessions::get_profile(store, session_id, profile_id)->profile;
    game_sessions::GameProfileControl horn;
    horn.id = "running_train_horn";
    horn.key = game_sessions::KeyChord{{}, input_keyboard::KeyCode::KeyH};
    profile.controls = {horn};
    profile.bindings =
        nlohmann::json::array({{{"source", {{"device", "raildriver:05f3:00d2"}, {"button", 0}}},
                                {"target", "running_train_horn"},
                                {"mode", {{"type", "momentary"}}}}});
    return profile;
  };
  // An edited profile and the actions that must be bound in the mapper after the edit has been
  // handled.
  struct Case {
    const char* name;
    game_sessions::GameProfile profile;
    std::vector<std::string> actions;
  };
  // The profile in use comes last on purpose. Until then the mapper has no bindings, so the empty
  // lists show that the first two edits did not touch it; after the third, the horn would stay
  // bound.
  const Case cases[] = {
      {"a profile of a session that does not run",
       edited(idle, game_sessions::list_profiles(store, idle).front().profile.id),
       {}},
      {"another profile of the running session", edited(running, second->profile.id), {}},
      {"the profile in use", edited(running, in_use->id), {"running_train_horn"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log for each case, so that the single event expected below belongs to this edit.
    engine_test::BusLog bus(engine_->basics.event_tx.subscribe());
    auto answer = run(after_blueprint_change(*engine_, c.profile));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->id, c.profile.id);
    EXPECT_EQ(bound_actions(), c.actions);
    ASSERT_TRUE(
        eventually([&] { return bus.published<core::events::GameSessionsChanged>().size() == 1; }));
    EXPECT_EQ(bus.published<core::events::GameSessionsChanged>()[0].sessions.size(),
              game_sessions::list_sessions(store).size());
  }

  // A rebuild that fails is the answer, and nothing is published.
  engine_test::BusLog bus(engine_->basics.event_tx.subscribe());
  auto broken = edited(running, in_use->id);
  // The horn is still bound to a button but has no chord left to send. The profile is the one in
  // use, so the rebuild is really attempted and fails.
  broken.controls[0].key.reset();
  auto refused = run(after_blueprint_change(*engine_, broken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Runtime session error: button control 'running_train_horn' has no keyboard chord");
  EXPECT_EQ(run(stop_game_session_inner(session_context(*engine_))).state,
            GameSessionState::NoSession);
  // The Stopped event marks a point in the log: anything published by the failed edit came before
  // it, so once it has arrived, a missing GameSessionsChanged was not just late.
  ASSERT_TRUE(
      eventually([&] { return !bus.published<core::events::GameSessionStopped>().empty(); }));
  EXPECT_TRUE(bus.published<core::events::GameSessionsChanged>().empty());
}

// The process's game detection after a test whose engine found a game: its tracker, which would
// go on writing the detection till the process ends, has stopped, and the detection reads as
// before, whatever test comes next.
class EngineOfATest : public engine_test::HomeTest {};

TEST_F(EngineOfATest, LeavesTheGameDetectionAsItFoundIt) {
  auto& detection = input_keyboard::sender::game_detection();
  // Baselines rather than fixed values, because tests that ran earlier in the same process may
  // have left their own readings.
  const auto trackers = input_keyboard::sender::spawned_window_trackers();
  const auto detected = detection.detected_game.load();
  const auto target = detection.target_game.load();
  const auto custom = detection.custom_window_match();
  {
    // Declared first in the block and so destroyed last, when the engine and runtime are gone and
    // no tracker can overwrite what it puts back.
    engine_test::GameDetectionGuard guard;
    auto windows = std::make_shared<platform::fake::FakeWindowSystem>();
    windows->add({0x52, "WindowsForms10.Window", "Open Rails"});
    auto rt = runtime::Runtime::create(2).value();
    startup::EngineEnvironment env;
    env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
    env.windows = windows;
    auto engine = engine_test::start_engine(*rt, std::move(env));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(eventually([] { return detected_game_matches(GameSessionKind::OpenRails); }));
    // The tracker has changed only the detected game, so the test changes the target and the
    // custom matcher by hand. All three then differ from an untouched detection, and the checks
    // after the block have something to show.
    detection.target_game.store(detected_counterpart(GameSessionKind::OpenRails));
    detection.set_custom_window_matcher("Never Shown");
    engine.reset();
    rt.reset();
  }
  // The count is back at its starting value only if the tracker spawned by this engine has ended.
  EXPECT_EQ(input_keyboard::sender::spawned_window_trackers(), trackers);
  EXPECT_EQ(detection.detected_game.load(), detected);
  EXPECT_EQ(detection.target_game.load(), target);
  EXPECT_EQ(detection.custom_window_match().title, custom.title);
}

}  // namespace
}  // namespace engine::session_runtime
