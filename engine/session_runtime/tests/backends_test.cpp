/*
 * Checks how a game session drives its output and how simulator data reaches the event bus. The
 * output target and telemetry tests call plain functions and compare their results. The profile
 * and bridge tests run coroutines on a runtime, because the code under test reads a shared session
 * manager or waits on a broadcast channel. The bridge tests share a fixture whose parked task
 * stands for a poller, so that they can see the poller end when the bridge that owns it goes away.
 */
#include "engine/session_runtime/backends.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "dispatcher/dispatcher.hpp"
#include "engine/tests/bus_log.hpp"
#include "runtime/timer.hpp"

namespace engine::session_runtime {

using session_status::GameSessionManager;
using session_status::GameSessionState;
using session_status::GameSessionStatus;
namespace {

using dispatcher::OutputTarget;
using game_sessions::GameSessionKind;
using game_sessions::OutputBackend;

TEST(OutputTargetTest, FollowsKindAndTrainSimWorldBackend) {
  struct Case {
    GameSessionKind kind;
    OutputBackend backend;
    OutputTarget target;
  };
  // Only the Tsw6 rows show the backend changing the result, and there Run8Udp falls back to
  // PostMessage. For the other kinds the kind decides: Custom asks for PostMessage here and still
  // gets CustomSendInput.
  const Case cases[] = {
      {GameSessionKind::Tsw6, OutputBackend::SendInput, OutputTarget::Tsw6SendInput},
      {GameSessionKind::Tsw6, OutputBackend::PostMessage, OutputTarget::Tsw6PostMessage},
      {GameSessionKind::Tsw6, OutputBackend::Run8Udp, OutputTarget::Tsw6PostMessage},
      {GameSessionKind::Custom, OutputBackend::PostMessage, OutputTarget::CustomSendInput},
      {GameSessionKind::RunningTrain, OutputBackend::SendInput, OutputTarget::RunningTrain},
      {GameSessionKind::SimRail, OutputBackend::SendInput, OutputTarget::SimRail},
      {GameSessionKind::DerailValley, OutputBackend::SendInput, OutputTarget::DerailValley},
      {GameSessionKind::TrainSimulatorClassic, OutputBackend::PostMessage,
       OutputTarget::TscRailDriverDll},
      {GameSessionKind::Run8, OutputBackend::PostMessage, OutputTarget::Run8Udp},
      {GameSessionKind::OpenRails, OutputBackend::PostMessage, OutputTarget::OpenRailsHttp},
  };
  for (const auto& c : cases) {
    game_sessions::GameSession session;
    session.kind = c.kind;
    session.output_backend = c.backend;
    // The message prints just the kind's number, so the three Tsw6 rows look alike in a failure;
    // compare the reported targets to tell them apart.
    EXPECT_EQ(output_target_for(session), c.target) << static_cast<int>(c.kind);
  }
}

TEST(ProfileForLocoChangeTest, OnlyARunningTrainSimWorldSessionsProfileAsStoredNow) {
  // Both profiles carry the same ids and differ in name alone, so the name of the result tells
  // whether it came from the status or from the store.
  game_sessions::GameProfile held;
  held.id = common::Uuid::new_v4();
  held.session_id = common::Uuid::new_v4();
  held.name = "As started";
  game_sessions::GameProfile edited = held;
  edited.name = "Edited while running";
  struct Case {
    const char* name;
    GameSessionState state;
    GameSessionKind kind;
    bool stored;
    // An empty value means that no profile may be chosen in that state or for that kind.
    std::optional<std::string> profile_name;
  };
  const Case cases[] = {
      {"active, as stored now", GameSessionState::Active, GameSessionKind::Tsw6, true,
       "Edited while running"},
      {"starting", GameSessionState::Starting, GameSessionKind::Tsw6, true, "Edited while running"},
      {"activated after its window showed", GameSessionState::WaitingForWindow,
       GameSessionKind::Tsw6, true, "Edited while running"},
      {"gone from the store: the status's copy", GameSessionState::Active, GameSessionKind::Tsw6,
       false, "As started"},
      {"stopping", GameSessionState::Stopping, GameSessionKind::Tsw6, true, std::nullopt},
      {"error", GameSessionState::Error, GameSessionKind::Tsw6, true, std::nullopt},
      {"another game", GameSessionState::Active, GameSessionKind::OpenRails, true, std::nullopt},
  };
  auto rt = runtime::Runtime::create(2).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = std::make_shared<GameSessionManager>();
    game_sessions::GameSession s;
    s.id = held.session_id;
    s.kind = c.kind;
    // Answers only when both ids match, so a caller that mixed up session and profile id would get
    // nothing and fall back to "As started", failing the rows that expect the edited name.
    const StoredProfile stored = [&](const common::Uuid& sid, const common::Uuid& pid) {
      std::optional<game_sessions::GameProfile> out;
      if (c.stored && sid == edited.session_id && pid == edited.id) out = edited;
      return out;
    };
    // The coroutine takes its inputs as parameters because those live in its frame, while captures
    // would live in the lambda object. Setting the status and choosing the profile in one task
    // fixes their order.
    auto chosen =
        rt->spawn(
              [](std::shared_ptr<GameSessionManager> m, GameSessionStatus status,
                 StoredProfile stored) -> runtime::Task<std::optional<game_sessions::GameProfile>> {
                (void)co_await m->replace_status(std::move(status));
                co_return co_await profile_for_loco_change(m, std::move(stored));
              }(manager,
                                       GameSessionStatus::create(c.state, s, held, std::nullopt,
                                                                 std::nullopt, std::nullopt),
                                       stored))
            .wait_for(std::chrono::seconds(5));
    // Two layers are checked: the outer one says whether the wait delivered a result, the inner
    // one whether a profile was chosen.
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->has_value(), c.profile_name.has_value());
    if (c.profile_name) {
      EXPECT_EQ((*chosen)->name, *c.profile_name);
    }
  }
  // With no status set there is nothing to look up, so the null lookup must not matter.
  EXPECT_FALSE(rt->spawn(profile_for_loco_change(std::make_shared<GameSessionManager>(), nullptr))
                   .wait_for(std::chrono::seconds(5))
                   ->has_value())
      << "no session";
}

TEST(TelemetryValueTest, TscReadingWidensFloatsAndNullsWhatIsMissingOrNotFinite) {
  tsc_client::TscTelemetry t;
  // 0.1 has no exact float form; widening the nearest float to double gives the
  // 0.10000000149011612 expected below. The NaN heading and the fields left unset must both come
  // out as null.
  t.latitude = 0.1f;
  t.heading = std::numeric_limits<float>::quiet_NaN();
  t.tunnel = true;
  EXPECT_EQ(tsc_telemetry_value(t).dump(),
            R"({"fuel_level":null,"gradient":null,"heading":null,"latitude":0.10000000149011612,)"
            R"("longitude":null,"time_hours":null,"time_minutes":null,"time_seconds":null,)"
            R"("tunnel":true})");
}

TEST(TelemetryValueTest, Run8DatagramHexIsUpperCaseAndDecodedMayBeNull) {
  run8_client::Run8Datagram d{"127.0.0.1:50123", "e0010203e0",
                              nlohmann::json{{"audio", true}, {"function_id", 258}}};
  // Only the raw hex changes case; the decoded object passes through as given. Keys appear in
  // sorted order, which makes comparing the dumped text stable.
  EXPECT_EQ(run8_datagram_value(d).dump(),
            R"({"decoded":{"audio":true,"function_id":258},"raw_hex":"E0010203E0",)"
            R"("source":"127.0.0.1:50123"})");
  d.decoded.reset();
  EXPECT_TRUE(run8_datagram_value(d)["decoded"].is_null());
}

// GoogleTest builds a new fixture for each test, so poll_ended starts false every time. The
// runtime is declared first and is therefore destroyed last, after the bus and the fixture's hold
// on the flag.
class TscBridgeTest : public ::testing::Test {
 protected:
  // A stand-in for the poll task, running once this returns, that marks when it ends.
  runtime::JoinHandle<void> parked_poll_task() {
    // Waiting for the start matters: a task cancelled before its body ran would never have built
    // its mark, and poll_ended would stay false.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto task = rt->spawn([](std::shared_ptr<std::atomic<bool>> started,
                             std::shared_ptr<std::atomic<bool>> ended) -> runtime::Task<void> {
      // The destructor runs on a normal end and also when the suspended coroutine is destroyed, so
      // cancelling the task during its sleep still sets the flag.
      struct Mark {
        std::shared_ptr<std::atomic<bool>> ended;
        ~Mark() { *ended = true; }
      } mark{ended};
      *started = true;
      // A minute is long enough that a flag set soon after the bridge goes points to cancellation,
      // not to the sleep running out.
      co_await runtime::sleep(std::chrono::minutes(1));
    }(started, poll_ended));
    // EXPECT rather than ASSERT, since ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(engine_test::eventually([&] { return started->load(); }));
    return task;
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  std::shared_ptr<std::atomic<bool>> poll_ended = std::make_shared<std::atomic<bool>>(false);
  core::EventBus bus = core::EventBus::create();
};

TEST_F(TscBridgeTest, PublishesReadingsAndLocoChangesAndDropsPollErrors) {
  auto ends = runtime::broadcast::channel<tsc_client::poller::TscPollEvent>(128);
  auto& channel = ends.first;
  TscPollerHandle poller{channel, OwnedTask(parked_poll_task())};
  // Subscribes before the bridge is spawned, so that nothing it publishes is missed.
  engine_test::BusLog log(bus.subscribe());
  auto bridge = rt->spawn(tsc_telemetry_bridge(std::move(poller), channel.subscribe(), bus));
  // Sent once the bridge listens: a poll error, an unreadable locomotive, a reading.
  ASSERT_TRUE(engine_test::eventually([&] { return channel.receiver_count() >= 2; }));
  (void)channel.send(tsc_client::poller::PollError{"no answer"});
  (void)channel.send(tsc_client::poller::LocoChanged{"", {}});
  (void)channel.send(tsc_client::TscTelemetry{});
  // The reading was sent last, so once it shows up the two events before it have been handled, and
  // checking that no notification exists is meaningful.
  ASSERT_TRUE(engine_test::eventually(
      [&] { return !log.published<core::events::TelemetryChanged>().empty(); }));
  const auto loco = log.published<core::events::LocoChanged>();
  ASSERT_EQ(loco.size(), 1u);
  EXPECT_EQ(loco[0].object_class, "");
  EXPECT_TRUE(loco[0].resolved_controls.empty());
  EXPECT_TRUE(log.published<core::events::Notification>().empty());
  EXPECT_EQ(log.published<core::events::TelemetryChanged>()[0].endpoint,
            "tsc/raildriver_telemetry");

  // The poller was moved into the bridge, so ending the bridge has to release the handle and with
  // it the poll task.
  bridge.abort();
  EXPECT_TRUE(engine_test::eventually([&] { return poll_ended->load(); }))
      << "the poll task outlived its bridge";
}

TEST_F(TscBridgeTest, ABridgeDiscardedBeforeItRanStopsThePoller) {
  auto ends = runtime::broadcast::channel<tsc_client::poller::TscPollEvent>(128);
  auto& channel = ends.first;
  {
    TscPollerHandle poller{channel, OwnedTask(parked_poll_task())};
    // The coroutine is created but never spawned. Its poller parameter already lives in the frame,
    // so dropping the body at the end of this scope must end the poll task too.
    auto body = tsc_telemetry_bridge(std::move(poller), channel.subscribe(), bus);
  }
  EXPECT_TRUE(engine_test::eventually([&] { return poll_ended->load(); }));
}

}  // namespace
}  // namespace engine::session_runtime
