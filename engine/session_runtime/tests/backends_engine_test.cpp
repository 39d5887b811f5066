// The output back ends through the started engine, against the fakes: the Train Sim World
// server, the Open Rails server, a Run 8 peer on loopback and the RailDriver plug-in library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/direct_map.hpp"
#include "engine/commands/game/tsw_config.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/session_runtime/backends.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "engine/session_runtime/session_context.hpp"
#include "engine/startup/start.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "testing/fake_open_rails/fake_open_rails.hpp"
#include "testing/fake_tsc_plugin/fake_plugin.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/log_capture.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::session_runtime {

using session_status::GameSessionState;
using session_status::GameSessionStatus;
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;
using dispatcher::OutputTarget;
using game_sessions::GameSessionKind;

using engine_test::eventually;

// The record is handed straight to the back ends and is not put in the store here. Its id is
// fixed, so a session built again for the same kind, as activate does, names the same session.
game_sessions::GameSession make_session(GameSessionKind kind) {
  game_sessions::GameSession s;
  s.id = common::Uuid::parse("6f1c2b9e-4a57-4d8e-9b1a-3c2d4e5f6a7b").value();
  s.kind = kind;
  s.display_name = "Test game";
  return s;
}

// Carries the id of the session it is built for; apart from the two ids it keeps the defaults of a
// new profile.
game_sessions::GameProfile make_profile(const game_sessions::GameSession& s) {
  game_sessions::GameProfile p;
  p.id = common::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
  p.session_id = s.id;
  return p;
}

// An action in Direct mode names the game's own control, so the dispatcher has to send it over the
// link of the running back end.
mapper::OutputAction native_action(std::string id, std::string control, double value) {
  mapper::OutputAction a;
  a.action_id = std::move(id);
  a.value = value;
  a.output_mode = mapper::BindingOutputMode::Direct;
  a.direct_control = std::move(control);
  return a;
}

// What the stop logs for a session task that outlived its abort.
constexpr const char* kTaskLeftRunning = "session task did not end after its abort";

// Gives each test a started engine whose games are fakes on loopback. Tests start and stop a back
// end directly, wait with run or eventually, then compare three views of the outcome: the fakes'
// request logs, the events on the bus and the engine's own slots.
class BackendsThroughEngine : public engine_test::EngineHomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ::unsetenv("KESTRELINK_TSC_RAILDRIVER_DLL");
    // Written before the engine starts, so that it finds the fake server's port and key in its
    // settings; the first connection record is later checked against that port.
    write_tsw_settings(tsw_.port(), tsw_.api_key());

    windows_->add({0x77, "UnrealWindow", "Train Sim World 6"});
    startup::EngineEnvironment env;
    env.key_injector = injector_;
    env.windows = windows_;
    engine_ = engine_test::start_engine(*rt_, std::move(env));
    ASSERT_TRUE(engine_);
    // The lambda captures nothing and takes the lock and port as parameters: a coroutine frame
    // keeps copies of its parameters, but not of the captures of the lambda object it was called
    // on.
    run([](core::AsyncLock<settings::Settings> settings,
           std::uint16_t port) -> runtime::Task<void> {
      auto guard = co_await settings->lock.write();
      settings->value.run8.receive_port = port;
    }(engine_->stores.settings, run8_receive_port_));
    // Subscribed before a test activates anything, so the first events of an activation, such as
    // the Connecting record, are in the log.
    bus_.emplace(engine_->basics.event_tx.subscribe());
  }
  // The engine goes before the runtime its tasks run on, and both go before the fake servers,
  // which are members and live until the fixture itself is destroyed.
  void TearDown() override {
    engine_.reset();
    rt_.reset();
  }

  // Built afresh on each call, so a start and its stop share no context: whatever the stop needs
  // to find must be kept in the engine. Tests may change their copy, for instance its ports,
  // without touching another call's.
  BackendContext context() const {
    auto ctx = BackendContext::from(*engine_);
    ctx.links.open_rails_port = open_rails_.port();
    ctx.links.open_rails_poll_period = 50ms;
    ctx.links.run8_port = run8_port_;
    return ctx;
  }

  // Runs the task on the runtime and blocks the calling thread for at most 15 s, so it belongs on
  // the test's own thread and not inside a task. For a void task it only waits.
  template <class T>
  T run(runtime::Task<T> task) {
    auto result = rt_->spawn(std::move(task)).wait_for(15s);
    EXPECT_TRUE(result) << "task did not finish";
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Calls the back end directly and so bypasses start_game_session with its lookup of stored
  // sessions. The empty last argument is a PreparedLink without a link, which makes the activation
  // open its own.
  common::Result<GameSessionStatus, core::Error> activate(GameSessionKind kind) {
    auto s = make_session(kind);
    auto p = make_profile(s);
    return run(start_output_backend(std::move(s), std::move(p), context(), {}));
  }

  template <class E>
  std::vector<E> published() {
    return bus_->published<E>();
  }

  // published returns a fresh vector that the loop keeps alive, so moving matching events out of
  // it leaves the bus log as it was.
  std::vector<core::events::TelemetryChanged> telemetry(std::string_view endpoint) {
    std::vector<core::events::TelemetryChanged> out;
    for (auto& e : published<core::events::TelemetryChanged>())
      if (e.endpoint == endpoint) out.push_back(std::move(e));
    return out;
  }

  // Keeps duplicates and the order of the requests, so a group deleted twice shows up twice. A
  // DELETE without the query value appears as a question mark instead of being dropped, and then
  // fails the comparison.
  std::vector<std::string> deleted_groups() const {
    std::vector<std::string> out;
    for (const auto& r : tsw_.requests())
      if (r.method == "DELETE" && r.path == "/subscription")
        out.push_back(r.query_value("Subscription").value_or("?"));
    return out;
  }

  // True only when the lock was free and the slot holds a handle; while another task has the lock
  // the answer is false, whatever the slot contains.
  bool link_slot_filled() const {
    auto guard = engine_->tasks.link_telemetry_task->mutex.try_lock();
    return guard && engine_->tasks.link_telemetry_task->value.has_value();
  }

  // A free loopback UDP port other than `taken`, released again at once.
  static std::uint16_t free_udp_port(std::uint16_t taken = 0) {
    // Binding to port 0 lets the system choose a free port. The loop tries again when the choice
    // equals `taken`; with the default of 0 the first pass returns, since a bound port is not 0.
    for (;;) {
      asio::io_context io;
      udp::socket s(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
      if (s.local_endpoint().port() != taken) return s.local_endpoint().port();
    }
  }

  fake_tsw::Server tsw_;
  fake_open_rails::Server open_rails_;
  std::uint16_t run8_port_ = free_udp_port();                    // where the game listens
  // Uses run8_port_ to get a different port, so it has to stay declared after it: members are
  // initialised in the order of their declaration.
  std::uint16_t run8_receive_port_ = free_udp_port(run8_port_);  // where the session listens
  std::shared_ptr<platform::fake::FakeKeyInjector> injector_ =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<platform::fake::FakeWindowSystem> windows_ =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  std::shared_ptr<Engine> engine_;
  // Optional because it needs the event channel of a running engine, which exists only from SetUp
  // on.
  std::optional<engine_test::BusLog> bus_;
  // Member initialisers run before SetUp, so this is built while the variable still has the value
  // it had outside the test.
  engine_test::SavedEnv saved_tsc_env_{{"KESTRELINK_TSC_RAILDRIVER_DLL"}};
};

// Looks at one snapshot of the server's groups. Groups beyond those asked for do not matter, so
// callers wanting an exact set compare it themselves.
bool has_groups(const fake_tsw::Server& server, std::initializer_list<std::uint32_t> ids) {
  const auto groups = server.subscriptions();
  for (auto id : ids)
    if (!groups.contains(id)) return false;
  return true;
}

TEST_F(BackendsThroughEngine, TrainSimWorldSessionRegistersItsGroupsAndItsStopDeletesThem) {
  testing_support::LogCapture logs;
  // Both weather values have to be in place before the activation, because the poller makes its
  // first pass at once. The forecast address is on loopback, which keeps the test off the network.
  engine_->stores.settings->value.live_weather.enabled = true;
  engine_->telemetry.weather_poller_state->options.forecast_base = "https://127.0.0.1:1";
  auto status = activate(GameSessionKind::Tsw6);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->state, GameSessionState::Active);
  EXPECT_TRUE(status->started_at.has_value());
  EXPECT_EQ(status->window->game_id, "tsw6");
  // The returned status, the stored one and the published one must agree, and the event must come
  // once; a second would mean the activation was announced twice.
  EXPECT_EQ(run(engine_->sessions.session_manager->status()), *status);
  ASSERT_EQ(published<core::events::GameSessionActive>().size(), 1u);
  EXPECT_EQ(published<core::events::GameSessionActive>()[0].status.text, status->to_json_text());
  EXPECT_EQ(engine_->input.dispatcher->output_target(), OutputTarget::Tsw6PostMessage);

  // The connection record: connecting first, published as stored.
  auto connections = published<core::events::Connection>();
  ASSERT_FALSE(connections.empty());
  EXPECT_EQ(connections[0].info.status, core::ConnectionStatus::Connecting);
  EXPECT_EQ(connections[0].info.port, tsw_.port());
  // The groups are registered by a task that goes on after the activation has returned, so the
  // test has to poll for them.
  ASSERT_TRUE(eventually([&] { return has_groups(tsw_, {10, 20, 30}); }));
  ASSERT_TRUE(eventually([&] {
    // A lock that is taken counts as not yet and is tried again on the next round, so the check
    // does not hold up the tasks that are changing the record.
    auto guard = engine_->tsw_link.connection->mutex.try_lock();
    return guard && engine_->tsw_link.connection->value.status == core::ConnectionStatus::Connected;
  }));

  // The session's weather poller runs its first pass at once; the forecast service refuses here.
  std::string weather_error;
  ASSERT_TRUE(eventually([&] {
    auto guard = engine_->telemetry.live_weather->lock.try_read();
    if (!guard || engine_->telemetry.live_weather->value.state != core::LiveWeatherState::Error)
      return false;
    // Copied while the guard is held, so that the text can be checked below without the lock.
    weather_error = engine_->telemetry.live_weather->value.last_error.value_or("");
    return true;
  }));
  EXPECT_NE(weather_error.find("could not connect"), std::string::npos) << weather_error;

  run(stop_output_backend(GameSessionKind::Tsw6, context()));
  // The stop changes the state to Disabled but leaves `enabled` true: ending the poller with its
  // session does not switch the feature off.
  EXPECT_EQ(engine_->telemetry.live_weather->value.state, core::LiveWeatherState::Disabled);
  EXPECT_TRUE(engine_->telemetry.live_weather->value.enabled);
  EXPECT_THAT(deleted_groups(), ::testing::UnorderedElementsAre("10", "20", "30"));
  EXPECT_TRUE(tsw_.subscriptions().empty());
  const auto last = published<core::events::Connection>().back().info;
  EXPECT_EQ(last.status, core::ConnectionStatus::Disconnected);
  EXPECT_EQ(last.error, "No active TSW session");
  EXPECT_FALSE(engine_->tasks.connection_bridge_task->value.has_value());
  EXPECT_FALSE(engine_->tasks.dashboard_subscriptions_task->value.has_value());
  // Every session task had ended when the stop returned: nothing of the session registers again.
  EXPECT_FALSE(logs.contains(kTaskLeftRunning));
}

TEST_F(BackendsThroughEngine, AnActivationAbortedPartWayIsUndoneByTheStop) {
  testing_support::LogCapture logs;
  // The activation stops at the link slot, after the Train Sim World tasks were started.
  auto held = engine_->tasks.link_telemetry_task->mutex.try_lock();
  ASSERT_TRUE(held);
  // The session is copied into the call and its profile is built from the same object, so the
  // activation owns its arguments while it runs on the runtime.
  auto s = make_session(GameSessionKind::Tsw6);
  auto activation = rt_->spawn(start_output_backend(s, make_profile(s), context(), {}));
  ASSERT_TRUE(eventually([&] { return has_groups(tsw_, {10, 20, 30}); }));
  activation.abort();
  // Held until the activation has ended: released at once, the lock could be handed to the
  // waiting activation before the abort reaches it, and carry it past the abort.
  const auto ended = activation.wait_for(5s);
  held.reset();
  // An empty result could also mean that the five seconds ran out. Being finished as well shows
  // that the activation ended without giving a value.
  ASSERT_TRUE(activation.is_finished());
  EXPECT_FALSE(ended.has_value());

  run(stop_output_backend(GameSessionKind::Tsw6, context()));
  EXPECT_THAT(deleted_groups(), ::testing::UnorderedElementsAre("10", "20", "30"));
  EXPECT_EQ(published<core::events::Connection>().back().info.status,
            core::ConnectionStatus::Disconnected);
  // The abort came before the status was stored and announced, yet the groups already existed; the
  // stop therefore has to work from what was started and not from the session status.
  EXPECT_TRUE(published<core::events::GameSessionActive>().empty());
  EXPECT_EQ(run(engine_->sessions.session_manager->status()).state, GameSessionState::NoSession);
  // The spawned tasks had ended when the stop returned: none of them subscribes again.
  EXPECT_FALSE(logs.contains(kTaskLeftRunning));
  EXPECT_TRUE(tsw_.subscriptions().empty());
}

// A stop that comes while new connection settings are being put in place during an active
// session waits for their restart of the runtime and then tears it down: the session stays
// stopped and none of its tasks comes back.
TEST_F(BackendsThroughEngine, AStopBehindNewConnectionSettingsLeavesTheRuntimeDown) {
  ASSERT_TRUE(activate(GameSessionKind::Tsw6));
  ASSERT_TRUE(eventually([&] { return has_groups(tsw_, {10, 20, 30}); }));

  // The change has looked at the session and waits to install the new watchdog.
  auto held = engine_->tsw_link.watchdog->lock.try_read();
  ASSERT_TRUE(held);
  auto config = engine_->stores.settings->value.tsw6;
  config.request_timeout_ms += 1;
  auto applied = rt_->spawn(commands::game::apply_tsw6_config(*engine_, config));
  ASSERT_TRUE(eventually([&] { return engine_->tsw_link.watchdog->lock.queued() == 1; }, 10s));
  auto stopped = rt_->spawn(stop_game_session_inner(session_context(*engine_)));
  // The stop is the one queued here, which shows that the change holds the sequence lock while it
  // waits. Without this check the guard could be released before the stop had arrived, and the
  // order under test would not occur.
  ASSERT_TRUE(
      eventually([&] { return engine_->sessions.session_sequence->mutex.queued() == 1; }, 10s))
      << "the stop did not wait for the change";
  // Lets the change finish first; the stop gets the sequence lock only after that.
  held.reset();
  const auto done = applied.wait_for(15s);
  // Two conditions: the task ended in time, and the result it gave is a success.
  ASSERT_TRUE(done && *done);
  const auto stop = stopped.wait_for(15s);
  ASSERT_TRUE(stop) << "the stop did not finish";
  EXPECT_EQ(stop->state, GameSessionState::NoSession);

  EXPECT_EQ(run(engine_->sessions.session_manager->status()).state, GameSessionState::NoSession);
  for (const auto& slot :
       {engine_->tasks.connection_bridge_task, engine_->tasks.watchdog_task,
        engine_->tasks.rediscovery_task, engine_->tasks.dashboard_subscriptions_task,
        engine_->tasks.weather_poller_task, engine_->tasks.dashboard_feed_task}) {
    // A slot whose lock is taken fails the test here instead of passing as empty.
    auto guard = slot->mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(slot->value.has_value()) << "a session task runs without a session";
  }
  const auto last = published<core::events::Connection>().back().info;
  EXPECT_EQ(last.status, core::ConnectionStatus::Disconnected);
  EXPECT_EQ(last.error, "No active TSW session");
}

TEST_F(BackendsThroughEngine, RebuildStillRunningWhenTheSessionStopsNeverInstallsItsMap) {
  // Copies the map under its read lock, so the checks work on a snapshot while rebuilds go on.
  const auto direct_map = [&] {
    return run([](core::AsyncLock<dispatcher::DirectInputMap> map)
                   -> runtime::Task<dispatcher::DirectInputMap> {
      auto guard = co_await map->lock.read();
      co_return map->value;
    }(engine_->tsw_link.direct_input_map));
  };
  const auto listings = [&] {
    std::size_t n = 0;
    for (const auto& r : tsw_.requests())
      if (r.path == "/list/DriverInput") ++n;
    return n;
  };
  ASSERT_TRUE(activate(GameSessionKind::Tsw6));
  // The session's own map has to be complete first; otherwise the delay set below could hit its
  // listing instead of that of the extra rebuild.
  ASSERT_TRUE(eventually([&] { return direct_map().contains("Throttle"); }));

  // A rebuild of the run whose listing is answered only after the stop; this one is not
  // aborted with the run, so only its ticket keeps it out.
  const std::size_t before = listings();
  tsw_.add_fault(fake_tsw::Fault::delay_by("/list/DriverInput", 500ms).next(1));
  bridge_tasks::DirectMapHandles handles;
  handles.runtime = rt_.get();
  handles.client = run([](core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> slot)
                           -> runtime::Task<std::shared_ptr<tsw_client::TswClient>> {
    auto guard = co_await slot->lock.read();
    co_return slot->value;
  }(engine_->tsw_link.tsw_client));
  handles.subscriptions = engine_->tsw_link.subscriptions;
  handles.writer = engine_->tsw_link.direct_input;
  handles.accumulators = engine_->input.virtual_accumulators;
  handles.map = engine_->tsw_link.direct_input_map;
  // The rebuild shares the engine's generations and map, so a stop can make its ticket stale
  // although it cannot abort the task.
  handles.generations = engine_->tsw_link.direct_input_map_generations;
  auto rebuild = rt_->spawn(bridge_tasks::rebuild_direct_input_map_after_loco_change(
      handles, bridge_tasks::catalog_input_identifiers(), false));
  // The request has reached the server, so the rebuild is under way when the stop comes; its
  // answer is held back for 500 ms.
  ASSERT_TRUE(eventually([&] { return listings() > before; }));

  run(stop_output_backend(GameSessionKind::Tsw6, context()));
  // The map is looked at only after the rebuild has ended. Checked earlier, it would be empty
  // simply because the late answer had not come yet.
  ASSERT_TRUE(rebuild.wait_for(15s));
  EXPECT_TRUE(direct_map().empty());
}

TEST_F(BackendsThroughEngine, AFailingBindingRebuildChangesNothing) {
  // A target that a Run 8 session does not use serves as a marker: if it is still set afterwards,
  // the failure came before the dispatcher was switched.
  engine_->input.dispatcher->set_output_target(OutputTarget::SimRail);
  auto ctx = context();
  ctx.refresh_bindings =
      [](const game_sessions::GameProfile&) -> runtime::Task<common::Result<void, std::string>> {
    co_return common::unexpected(std::string("no bindings"));
  };
  auto s = make_session(GameSessionKind::Run8);
  auto result = run(start_output_backend(s, make_profile(s), ctx, {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Runtime session error: no bindings");
  EXPECT_EQ(engine_->input.dispatcher->output_target(), OutputTarget::SimRail);
  EXPECT_FALSE(link_slot_filled());
}

TEST_F(BackendsThroughEngine, OpenRailsSessionPollsTheGame) {
  // The first control has a field of its own and the second lacks MaxValue, to show what happens
  // to unknown and absent fields.
  open_rails_.set_answer(
      "/API/CABCONTROLS",
      {200, R"([{"TypeName":"THROTTLE","ControlIndex":0,"Value":0.5,"MaxValue":1,"Own":"x"},)"
            R"({"TypeName":"THROTTLE","ControlIndex":1,"Value":0.25}])"});
  open_rails_.set_answer("/API/MAP", {404, ""});
  open_rails_.set_answer("/API/TIME", {200, "3600.5 \n"});
  auto status = activate(GameSessionKind::OpenRails);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(engine_->input.dispatcher->output_target(), OutputTarget::OpenRailsHttp);
  // Two events for the same endpoint show that the poll repeats and is not a single read at the
  // start.
  ASSERT_TRUE(eventually([&] { return telemetry("open_rails/time").size() >= 2; }));
  const auto controls = telemetry("open_rails/cab_controls");
  ASSERT_GE(controls.size(), 2u);
  EXPECT_EQ(controls[0].group_id, 31u);
  // Absent known fields come out as null, the unknown field Own is kept, and whole numbers become
  // floating point: MaxValue 1 is written as 1.0.
  EXPECT_EQ(controls[0].value.dump(),
            R"([{"ControlIndex":0,"MaxValue":1.0,"MinValue":null,"Own":"x","RangeFraction":null,)"
            R"("TypeName":"THROTTLE","Value":0.5},{"ControlIndex":1,"MaxValue":null,)"
            R"("MinValue":null,"RangeFraction":null,"TypeName":"THROTTLE","Value":0.25}])");
  // The answer is text with a trailing space and newline; it is still read as the number 3600.5.
  EXPECT_EQ(telemetry("open_rails/time")[0].value, 3600.5);
  // An endpoint answering 404 publishes nothing and does not keep the others from being polled.
  EXPECT_TRUE(telemetry("open_rails/map").empty());

  // The dispatcher writes through the same link.
  engine_->input.dispatcher->dispatch_output(native_action("or_throttle", "THROTTLE#0", 1.0));
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : open_rails_.requests())
      if (r.method == "POST") return true;
    return false;
  }));

  run(stop_output_backend(GameSessionKind::OpenRails, context()));
  EXPECT_FALSE(link_slot_filled());
  // The first pause lets a request already under way arrive before counting. The second spans four
  // poll periods of 50 ms, so a poll still running would raise the count.
  std::this_thread::sleep_for(100ms);
  const auto after_stop = open_rails_.requests().size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(open_rails_.requests().size(), after_stop) << "the poll goes on after the stop";
}

TEST_F(BackendsThroughEngine, OpenRailsSessionFailsWhenTheGameDoesNotAnswer) {
  auto ctx = context();
  // Has to outlive the activation, which tries to reach this port instead of the fake server's.
  const fake_open_rails::SilentPort silent;
  ctx.links.open_rails_port = silent.port();
  auto s = make_session(GameSessionKind::OpenRails);
  auto result = run(start_output_backend(s, make_profile(s), ctx, {}));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(), ::testing::StartsWith("Runtime session error: http error: "));
  // A failed probe leaves neither a task in the link slot nor an announced session, so there is
  // nothing for a stop to undo.
  EXPECT_FALSE(link_slot_filled());
  EXPECT_TRUE(published<core::events::GameSessionActive>().empty());
}

TEST_F(BackendsThroughEngine, Run8SessionStartedBeforeTheGameLeavesTheGamesPortToIt) {
  auto status = activate(GameSessionKind::Run8);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(engine_->input.dispatcher->output_target(), OutputTarget::Run8Udp);

  // The game starts afterwards and takes its port; the session's controls reach it.
  asio::io_context io;
  udp::socket game(io);
  boost::system::error_code ec;
  game.open(udp::v4(), ec);
  // Fails if the session has bound the game's port itself; it may only send to that port and must
  // listen on its own.
  game.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), run8_port_), ec);
  ASSERT_FALSE(ec) << "the game's port is taken: " << ec.message();
  engine_->input.dispatcher->dispatch_output(native_action("run8_throttle", "Throttle Lever", 0.5));
  std::array<std::uint8_t, 16> buffer{};
  udp::endpoint from;
  // Blocks until a datagram arrives, so the action has to be dispatched first. The socket is
  // already bound by then, and the system keeps the datagram for it.
  ASSERT_EQ(game.receive_from(asio::buffer(buffer), from), 5u);
  EXPECT_EQ(buffer[0], 0xE0);
  EXPECT_TRUE(published<core::events::Notification>().empty());
  run(stop_output_backend(GameSessionKind::Run8, context()));
}

TEST_F(BackendsThroughEngine, Run8SessionNotifiesWhenItCannotListen) {
  asio::io_context io;
  // Takes the session's listening port before the activation, so that the receiver's bind fails.
  // The session must start all the same and only warn.
  udp::socket other(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), run8_receive_port_));
  testing_support::LogCapture logs;
  auto status = activate(GameSessionKind::Run8);
  ASSERT_TRUE(status) << status.error().text();

  ASSERT_TRUE(eventually([&] { return !published<core::events::Notification>().empty(); }));
  const auto note = published<core::events::Notification>()[0];
  EXPECT_EQ(note.kind, core::NotificationKind::Warning);
  EXPECT_EQ(note.title, "Run 8 telemetry unavailable");
  EXPECT_THAT(note.message, ::testing::HasSubstr(std::to_string(run8_receive_port_)));
  EXPECT_TRUE(logs.contains("Run 8 receiver could not bind"));
  EXPECT_TRUE(telemetry("run8/udp_state").empty());
  run(stop_output_backend(GameSessionKind::Run8, context()));
}

TEST_F(BackendsThroughEngine, Run8SessionPublishesWhatItHearsAndFreesThePortOnStop) {
  auto status = activate(GameSessionKind::Run8);
  ASSERT_TRUE(status) << status.error().text();
  asio::io_context io;
  udp::socket game(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const udp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), run8_receive_port_);
  const std::array<std::uint8_t, 5> packet{0xE0, 0x01, 0x02, 0x03, 0xE0};
  // Sent again on each round: UDP reports no delivery, and the receiver may not be listening yet.
  // More than one event can result, so only the first is examined.
  ASSERT_TRUE(eventually([&] {
    game.send_to(asio::buffer(packet), target);
    return !telemetry("run8/udp_state").empty();
  }));
  const auto event = telemetry("run8/udp_state")[0];
  EXPECT_EQ(event.group_id, 30u);
  EXPECT_EQ(event.value.at("raw_hex"), "E0010203E0");
  // The second and third bytes, 0x01 and 0x02, are read high byte first: 1 * 256 + 2 = 258.
  EXPECT_EQ(event.value.at("decoded").at("function_id"), 258);
  EXPECT_EQ(event.value.at("source"), "127.0.0.1:" + std::to_string(game.local_endpoint().port()));

  run(stop_output_backend(GameSessionKind::Run8, context()));
  // The port may be freed a moment after the stop returns, so each round tries with a new socket.
  // The error code turns a failed bind into another try instead of an exception.
  ASSERT_TRUE(eventually([&] {
    boost::system::error_code ec;
    udp::socket probe(io);
    probe.open(udp::v4(), ec);
    probe.bind(target, ec);
    return !ec;
  })) << "the port stays bound after the stop";
}

TEST_F(BackendsThroughEngine, TrainSimulatorClassicSessionRunsOnThePlugin) {
  testing_support::FakePlugin plugin;
  plugin.set_controller_list("Regulator::Reverser");
  plugin.set_loco_name("DTG.:.Class 47");
  plugin.set_loco_changed(1);
  // This value comes back as the latitude below. 51.5 is exact in a float, so comparing it with a
  // double needs no tolerance.
  plugin.set_value(400, 0, 51.5f);
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", testing_support::FakePlugin::path(), 1);

  // The library path was put in the environment after the engine had started, so this relies on
  // the activation reading it and not the start-up.
  auto status = activate(GameSessionKind::TrainSimulatorClassic);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(status->window->message.has_value());
  EXPECT_EQ(engine_->input.dispatcher->output_target(), OutputTarget::TscRailDriverDll);
  ASSERT_TRUE(eventually([&] { return !telemetry("tsc/raildriver_telemetry").empty(); }));
  EXPECT_EQ(telemetry("tsc/raildriver_telemetry")[0].group_id, 32u);
  EXPECT_EQ(telemetry("tsc/raildriver_telemetry")[0].value["latitude"], 51.5);
  ASSERT_TRUE(eventually([&] { return !published<core::events::LocoChanged>().empty(); }));
  // The plug-in's single string is split at the double colons into one name per control.
  EXPECT_THAT(published<core::events::LocoChanged>()[0].resolved_controls,
              ::testing::ElementsAre("Regulator", "Reverser"));
  EXPECT_TRUE(published<core::events::Notification>().empty());

  run(stop_output_backend(GameSessionKind::TrainSimulatorClassic, context()));
  EXPECT_FALSE(link_slot_filled());
  std::this_thread::sleep_for(100ms);
  const auto calls = plugin.calls().size();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(plugin.calls().size(), calls) << "the poller runs on after the stop";
}

TEST_F(BackendsThroughEngine, TrainSimulatorClassicSessionWithoutThePluginSendsKeysAndSaysSo) {
  testing_support::LogCapture logs;
  auto status = activate(GameSessionKind::TrainSimulatorClassic);
  ASSERT_TRUE(status) << status.error().text();
  // The target is the plug-in's even though the library is missing; the fallback to keys does not
  // show in the target, only in the message, the notification and the log.
  EXPECT_EQ(engine_->input.dispatcher->output_target(), OutputTarget::TscRailDriverDll);
  EXPECT_FALSE(link_slot_filled());
  ASSERT_TRUE(status->window->message.has_value());
  EXPECT_THAT(*status->window->message, ::testing::HasSubstr("raildriver.dll not found"));
  EXPECT_THAT(*status->window->message, ::testing::HasSubstr("sending keys"));

  const auto notes = published<core::events::Notification>();
  // One notification with the same text as the status message, so the user is told once and both
  // places agree.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, core::NotificationKind::Warning);
  EXPECT_EQ(notes[0].message, *status->window->message);
  std::size_t warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.message == "TSC RailDriver DLL connector unavailable; using keyboard fallback") {
      ++warnings;
      EXPECT_EQ(r.target, "tsc_client");
      EXPECT_EQ(r.field("error"), "raildriver.dll not found");
    }
  }
  EXPECT_EQ(warnings, 1u);
}

// A value that is not a boolean and a server that cannot be reached both give an empty result, so
// a caller cannot tell them apart. No session is started: the engine holds a client without one.
TEST_F(BackendsThroughEngine, CurrentLocoProbeGivesOnlyBooleans) {
  tsw_.add_endpoint("CurrentDrivableActor", {"ProbeFlag", true, std::nullopt, false, {}});
  tsw_.add_endpoint("CurrentDrivableActor", {"ProbeNumber", 12.5, std::nullopt, false, {}});
  std::shared_ptr<const tsw_client::TswClient> client = engine_->tsw_link.tsw_client->value;
  EXPECT_EQ(run(fetch_current_loco(client, "CurrentDrivableActor.ProbeFlag")), true);
  EXPECT_EQ(run(fetch_current_loco(client, "CurrentDrivableActor.ProbeNumber")), std::nullopt);
  tsw_.stop_listening();
  EXPECT_EQ(run(fetch_current_loco(client, "CurrentDrivableActor.ProbeFlag")), std::nullopt);
}

}  // namespace
}  // namespace engine::session_runtime
