/*
 * Drives the start, wait, stop and replay sequences of a session on a real runtime, with an
 * in-memory session store and a fake back end. The fixture fills a SessionContext with lambdas
 * over shared state, so a test steers a sequence through atomics (detected game, fail, hang) and
 * reads the outcome from the stored status, the dispatcher and the event bus. Window waits run on
 * hand-driven ticks: set the detected game first, then send a tick, then wait until the newest
 * wait task has settled before checking that nothing happened.
 */
#include "engine/session_runtime/sequences.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "dispatcher/direct_writer.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/core/events.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/tests/bus_log.hpp"
#include "input_keyboard/sender.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/timer.hpp"
#include "testing/temp_dir.hpp"

// GCC 12 takes Asio's aligned frame allocator, once inlined into the coroutines below, for a
// mismatched new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

using namespace std::chrono_literals;
using engine::session_runtime::SessionContext;
using engine::session_status::GameSessionManager;
using engine::session_status::GameSessionState;
using engine::session_status::GameSessionStatus;
using game_sessions::GameProfile;
using game_sessions::GameSession;
using game_sessions::GameSessionKind;

// Ticks only when the test moves time on by a second; the first tick comes at once.
struct ManualTicks {
  // One ticker's channel, with the number of ticks put into it and of its tick() calls.
  struct Line {
    // The value sent carries no meaning, only its arrival counts. The channel closes once the
    // ticker that holds the receiver is gone.
    runtime::mpsc::Sender<int> tx;
    // Shared with the Ticker, so the count can still be read after the wait task has destroyed its
    // ticker.
    std::shared_ptr<std::atomic<int>> calls;
    // Counts accepted ticks only, so that it can be compared with the calls the ticker has seen.
    int sent = 0;
  };
  // Guards the list and the sent counts. The call counts are atomic because tick() raises them
  // without this lock.
  std::mutex mutex;
  std::vector<Line> lines;

  // Sends to every line, those of ended waits included. A refused send is not counted, otherwise
  // newest_settled() would wait for a call that cannot come.
  void advance_second() {
    std::lock_guard lock(mutex);
    for (auto& line : lines) {
      if (line.tx.try_send(1)) ++line.sent;
    }
  }

  // The newest wait task has acted on every tick it was sent and waits for the next one, or has
  // ended: what it does on a tick is over.
  bool newest_settled() {
    // Example: with no tick sent, two calls mean settled, the first having returned at once and
    // the second now waiting. After one advance_second() the third call shows that the tick was
    // taken and acted on.
    std::lock_guard lock(mutex);
    // A wait task that has not made its ticker yet is not settled, so a polling test keeps waiting
    // for it.
    if (lines.empty()) return false;
    const Line& line = lines.back();
    // The first call returns at once, each later one takes one tick.
    return line.tx.is_closed() || line.calls->load() == line.sent + 2;
  }

  // Counts the tickers made so far. Lines are not removed when a wait ends, so a second wait gives
  // 2 even if the first is gone.
  std::size_t made() {
    std::lock_guard lock(mutex);
    return lines.size();
  }

  // The clock handed to the wait task, which owns it. Destroying it closes the channel and so
  // tells newest_settled() that the task has ended.
  class Ticker final : public engine::session_runtime::WindowWaitTicker {
   public:
    Ticker(runtime::mpsc::Receiver<int> rx, std::shared_ptr<std::atomic<int>> calls)
        : rx_(std::move(rx)), calls_(std::move(calls)) {}
    // Counts on entry, before any waiting: a new call is the sign that the task has finished its
    // work on the previous tick.
    runtime::Task<void> tick() override {
      ++*calls_;
      // exchange() yields true just once, so the first call skips the channel and uses up no sent
      // tick. That is one of the two extra calls in newest_settled().
      if (std::exchange(first_, false)) co_return;
      (void)co_await rx_.recv();
    }

   private:
    runtime::mpsc::Receiver<int> rx_;
    std::shared_ptr<std::atomic<int>> calls_;
    bool first_ = true;
  };

  // The lambda holds its own reference to the ManualTicks, so copies of the context can outlive
  // the caller's pointer. Pass the owner of the very object the method is called on.
  engine::session_runtime::WindowWaitTickers factory(std::shared_ptr<ManualTicks> self) {
    return [self] {
      // Room for 16 unread ticks; further ones are refused and left uncounted.
      auto [tx, rx] = runtime::mpsc::channel<int>(16);
      auto calls = std::make_shared<std::atomic<int>>(0);
      {
        // The factory runs on the runtime while the test thread may be reading the list. The line
        // is pushed with a copy of `calls`, which is moved into the ticker only afterwards.
        std::lock_guard lock(self->mutex);
        self->lines.push_back({std::move(tx), calls, 0});
      }
      return std::make_unique<Ticker>(std::move(rx), std::move(calls));
    };
  }
};

// Activation by kind without a simulator: it points the dispatcher at the game and stores the
// active record, or fails, or hangs until aborted.
struct FakeBackend {
  // Raised after the hang and fail points, so an aborted or failed activation does not count.
  std::atomic<int> activations{0};
  std::atomic<bool> fail{false};
  // The 60 s sleep is far longer than the tests' 10 s waits, so a test that gets past it has seen
  // the activation aborted.
  std::atomic<bool> hang{false};
  std::atomic<bool> stop_hangs{false};
  // Set as the first step and not cleared again. A test waits for it to be sure that a stop lands
  // in the middle of an activation.
  std::atomic<bool> entered{false};
  // Guards `stops` only; the flags are atomics.
  std::mutex mutex;
  // The kinds the back end was told to stop, in call order, recorded even when the stop then
  // hangs.
  std::vector<GameSessionKind> stops;
};

// Used both by the fake activation and by the concurrency test to work out the expected target.
// Custom and any kind not listed fall to the default.
dispatcher::OutputTarget target_of(GameSessionKind kind) {
  switch (kind) {
    case GameSessionKind::RunningTrain:
      return dispatcher::OutputTarget::RunningTrain;
    case GameSessionKind::DerailValley:
      return dispatcher::OutputTarget::DerailValley;
    case GameSessionKind::Tsw6:
      return dispatcher::OutputTarget::Tsw6SendInput;
    default:
      return dispatcher::OutputTarget::CustomSendInput;
  }
}

// Takes its arguments by value because the coroutine frame has to own them while it is suspended;
// the lambda that calls it has returned by then.
runtime::Task<common::Result<GameSessionStatus, engine::core::Error>> fake_activate(
    std::shared_ptr<FakeBackend> backend, std::shared_ptr<GameSessionManager> manager,
    std::shared_ptr<dispatcher::Dispatcher> dispatcher, engine::core::EventBus bus,
    GameSession session, GameProfile profile) {
  backend->entered = true;
  if (backend->hang) co_await runtime::sleep(60s);
  if (backend->fail) {
    // The error's text() puts its own prefix before this, giving "Runtime session error: io error:
    // port in use", which the start test compares in full.
    co_return common::unexpected(engine::core::Error::runtime_session("io error: port in use"));
  }
  ++backend->activations;
  // Set before the status is stored, so a test that has seen Active can check the output target at
  // once without polling.
  dispatcher->set_output_target(target_of(session.kind));
  engine::session_status::SessionWindowStatus window{
      true, std::string(engine::session_status::game_id_of(session.kind)), std::nullopt};
  // Stored before the event goes out: whoever reacts to the event finds the Active status in
  // place.
  auto stored = co_await manager->replace_status(
      GameSessionStatus::create(GameSessionState::Active, std::move(session), std::move(profile),
                                window, common::now_utc(), std::nullopt));
  (void)bus.send(
      engine::core::events::GameSessionActive{engine::core::JsonText{stored.to_json_text()}});
  co_return stored;
}

runtime::Task<void> fake_stop(std::shared_ptr<FakeBackend> backend, GameSessionKind kind) {
  {
    // The inner scope ends the lock before the sleep below. Held across the suspension, it would
    // block a test that reads `stops` while the stop hangs.
    std::lock_guard lock(backend->mutex);
    backend->stops.push_back(kind);
  }
  if (backend->stop_hangs) co_await runtime::sleep(60s);
}

// The tables behind the context's lookup lambdas. Tests fill them from their own thread while the
// sequences read them on the runtime, hence the mutex.
struct Stored {
  std::mutex mutex;
  std::vector<GameSession> sessions;
  std::vector<GameProfile> profiles;
};

// The axis "0" with a minimum of 0.1 is the mark of the file's record: a session's own entry from
// add_session() sets no axes, so the tests can tell which one is in force.
calibration::DeviceCalibration file_record(std::string guid) {
  calibration::DeviceCalibration c;
  c.guid = std::move(guid);
  c.display_name = "Desk";
  calibration::AxisCalibration axis;
  axis.min = 0.1f;
  c.axes.emplace("0", axis);
  return c;
}

// Gives each test a fresh runtime, context, store and back end, plus blocking helpers that run a
// sequence to its end from the test thread.
class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the dispatcher and the client below are built on it.
    rt = std::move(*runtime::Runtime::create(3));
    // The calibration files the engine started with: one desk.
    {
      // A separate store object writes the record to the directory; the context's own store then
      // opens the same directory.
      calibration::CalibrationStore files(dir.path());
      ASSERT_TRUE(calibration::save_calibration(files, file_record("raildriver:05f3:00d2")));
    }
    // A plain pointer: the fixture keeps ownership and ends the runtime in TearDown().
    ctx.runtime = rt.get();
    ctx.session_manager = std::make_shared<GameSessionManager>();
    ctx.dispatcher = dispatcher::Dispatcher::create(*rt);
    ctx.mapper = engine::core::make_async_mutex<mapper::Mapper>(
        mapper::profile::CompiledBindingSet{}, nullptr);
    ctx.input_rules = engine::core::make_async_mutex<mapper::InputRuleEngine>();
    ctx.calibrations = std::make_shared<calibration::CalibrationStore>(dir.path());
    // Puts the same record in memory as on disk, so the list starts with one entry. Tests later
    // count 1 for the file's record alone and 2 with a session's own device beside it.
    ctx.calibrations->replace_all({file_record("raildriver:05f3:00d2")});
    ctx.virtual_accumulators =
        engine::core::make_async_mutex<engine::live_devices::VirtualAccumulators>();
    // No control is held, so the writer's client is never asked.
    auto client = tsw_client::TswClient::create(rt->executor(), {});
    ASSERT_TRUE(client);
    ctx.direct_input = std::make_shared<dispatcher::DirectInputWriter>(*client);
    ctx.window_wait_task = engine::core::make_task_slot();
    ctx.detection = &detection;
    // Builds a record with just an id and a name, and no axes.
    ctx.stamped = [](const std::string& guid) {
      calibration::DeviceCalibration c;
      c.guid = guid;
      c.display_name = "Unknown device";
      return c;
    };
    // Captures the shared pointer instead of the fixture and returns a copy made under the lock.
    // An unknown id gives an empty optional, which the start reports as "Game not found".
    ctx.sessions.get_session = [s = stored](const common::Uuid& id) {
      std::lock_guard lock(s->mutex);
      std::optional<GameSession> out;
      for (const auto& one : s->sessions)
        if (one.id == id) out = one;
      return out;
    };
    // Both ids must match, so a profile cannot be reached through another session.
    ctx.sessions.get_profile = [s = stored](const common::Uuid& sid, const common::Uuid& pid) {
      std::lock_guard lock(s->mutex);
      std::optional<GameProfile> out;
      for (const auto& one : s->profiles)
        if (one.session_id == sid && one.id == pid) out = one;
      return out;
    };
    // A session without profiles yields an empty list, the case in which a start without a chosen
    // profile has to refuse.
    ctx.sessions.list_profiles = [s = stored](const common::Uuid& sid) {
      std::lock_guard lock(s->mutex);
      std::vector<GameProfile> out;
      for (const auto& one : s->profiles)
        if (one.session_id == sid) out.push_back(one);
      return out;
    };
    // Captures the shared parts one by one, not the context itself, which would then hold a
    // reference to itself through its own member. The prepared link is ignored.
    ctx.activate = [b = backend, m = ctx.session_manager, d = ctx.dispatcher, e = ctx.event_tx](
                       GameSession s, GameProfile p, engine::session_runtime::PreparedLink) {
      return fake_activate(b, m, d, e, std::move(s), std::move(p));
    };
    ctx.stop_backend = [b = backend](GameSessionKind kind) { return fake_stop(b, kind); };
    ctx.tickers = ticks->factory(ticks);
    // Subscribed before any start, so the first "starting" event is not missed. It replaces the
    // receiver of a throwaway bus that the member was initialised with.
    events = ctx.event_tx.subscribe();
  }

  // Ends the runtime before the members go. Left to the destructor, `detection`, declared after
  // `rt`, would be destroyed first while tasks could still reach it through the context's plain
  // pointer.
  void TearDown() override { rt.reset(); }

  // A stored session with one profile; `waits` gives it window detection and a window rule.
  GameSession add_session(GameSessionKind kind, bool waits, std::string device = "") {
    GameSession s;
    s.id = common::Uuid::new_v4();
    s.kind = kind;
    // Numbered by the count before the insert: the first session is "Game 0", the next "Game 1".
    s.display_name = "Game " + std::to_string(stored->sessions.size());
    s.capabilities.window_detection = waits;
    if (waits) s.window_match = game_sessions::WindowMatchRule{"Game", std::nullopt};
    if (!device.empty()) {
      calibration::DeviceCalibrationEntry entry;
      // Only the id is filled in, so the entry brings a calibration without axes.
      entry.device_guid = device;
      s.device_calibration.push_back(entry);
    }
    GameProfile p;
    p.id = common::Uuid::new_v4();
    // The link by which get_profile and list_profiles find the profile.
    p.session_id = s.id;
    p.name = "Default";
    std::lock_guard lock(stored->mutex);
    stored->sessions.push_back(s);
    stored->profiles.push_back(p);
    // The caller gets a copy. A test that changes it afterwards must write it back to the stored
    // list, since a start looks the session up by id.
    return s;
  }

  template <class T>
  T run(runtime::Task<T> body) {
    // Blocks the test thread until the task ends, for at most 10 s, so a sequence that hangs shows
    // up as a failed expectation here.
    auto r = rt->spawn(std::move(body)).wait_for(10s);
    EXPECT_TRUE(r.has_value());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  common::Result<GameSessionStatus, engine::session_runtime::StartFailure> start(
      const GameSession& s) {
    // Names no profile; add_session() stores exactly one for each session, so there is nothing to
    // choose between.
    return run(engine::session_runtime::start_game_session(ctx, s.id, std::nullopt));
  }
  GameSessionStatus stop() { return run(engine::session_runtime::stop_game_session_inner(ctx)); }
  GameSessionStatus status() { return run(ctx.session_manager->status()); }

  // Waits (bounded) until the status reaches `state`.
  bool reaches(GameSessionState state) {
    // Each poll runs a status task of its own to completion.
    return engine_test::eventually([&] { return status().state == state; }, 10s);
  }

  // The session event names received so far, in order.
  std::vector<std::string> event_names() {
    // Reading drains the queue: a second call returns only what came since the first. Events of
    // other types are taken out too and dropped without a name.
    std::vector<std::string> out;
    while (auto e = events.try_recv()) {
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, engine::core::events::GameSessionStarting>)
              out.push_back("starting");
            if constexpr (std::is_same_v<V, engine::core::events::GameSessionWaitingForWindow>)
              out.push_back("waiting");
            if constexpr (std::is_same_v<V, engine::core::events::GameSessionActive>)
              out.push_back("active");
            if constexpr (std::is_same_v<V, engine::core::events::GameSessionStopped>)
              out.push_back("stopped");
            if constexpr (std::is_same_v<V, engine::core::events::GameSessionError>)
              out.push_back("error");
          },
          *e);
    }
    return out;
  }

  testing_support::TempDir dir;
  std::unique_ptr<runtime::Runtime> rt;
  // The context points straight at this member. Tests play the window tracker by writing the
  // detected game into it.
  input_keyboard::sender::GameDetection detection;
  std::shared_ptr<Stored> stored = std::make_shared<Stored>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>();
  // The parts given one by one: the context shares this bus and this sequence lock only.
  SessionContext ctx{engine::EngineBasics(engine::core::EventBus::create()),
                     engine::TswLink{},
                     engine::Stores{},
                     engine::InputRoad{},
                     engine::Sessions{},
                     engine::TaskSlots{}};
  engine::core::EventReceiver events{engine::core::EventBus::create().subscribe()};
};

// The cases share one fixture, so each ends with a stop that must bring back NoSession before the
// next begins.
TEST_F(SequenceTest, StartPathsEndInTheirStatesWithTheirEvents) {
  struct Case {
    const char* name;
    bool waits;
    games::Detected seen;
    bool fail;
    GameSessionState state;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"no window detection",
       false,
       games::Detected::None,
       false,
       GameSessionState::Active,
       {"starting", "active"}},
      {"window already seen",
       true,
       games::detected(games::Game::RunningTrain),
       false,
       GameSessionState::Active,
       {"starting", "active"}},
      {"several games seen",
       true,
       games::Detected::Multiple,
       false,
       GameSessionState::Active,
       {"starting", "active"}},
      {"window not seen",
       true,
       games::Detected::None,
       false,
       GameSessionState::WaitingForWindow,
       {"starting", "waiting"}},
      {"another game seen",
       true,
       games::detected(games::Game::Tsw6),
       false,
       GameSessionState::WaitingForWindow,
       {"starting", "waiting"}},
      {"activation fails",
       false,
       games::Detected::None,
       true,
       GameSessionState::Error,
       {"starting", "error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = add_session(GameSessionKind::RunningTrain, c.waits);
    // Has to be set before the start, which decides on it whether to activate at once or to wait.
    // No tick is sent in this test.
    detection.detected_game = static_cast<std::uint8_t>(c.seen);
    backend->fail = c.fail;
    auto result = start(s);
    EXPECT_EQ(status().state, c.state);
    EXPECT_EQ(result.has_value(), !c.fail);
    if (c.fail) {
      EXPECT_EQ(result.error().text(), "Runtime session error: io error: port in use");
      // The stored status carries the same text as the returned error, so a client that only reads
      // the status learns the cause.
      EXPECT_EQ(status().error, result.error().text());
    } else {
      EXPECT_EQ(result->state, c.state);
    }
    if (c.state == GameSessionState::WaitingForWindow) {
      EXPECT_EQ(status().window->message, "Waiting for " + s.display_name + " window");
    }
    // Compares the whole list, so an extra "waiting" before "active" would fail too. It also
    // empties the queue for the check after the stop.
    EXPECT_EQ(event_names(), c.events);
    // Holds for the Error state as well: a failed activation still counts as a session, and
    // stopping it publishes "stopped".
    EXPECT_EQ(stop().state, GameSessionState::NoSession);
    EXPECT_EQ(event_names(), std::vector<std::string>{"stopped"});
    backend->fail = false;
  }
}

TEST_F(SequenceTest, StopWithoutSessionChangesNothing) {
  // An arbitrary non-zero mark. A real stop resets the target to 0, so a 7 that survives shows the
  // cleanup did not run.
  detection.target_game = 7;
  auto before = status();
  EXPECT_EQ(stop(), before);
  EXPECT_EQ(detection.target_game.load(), 7);
  EXPECT_TRUE(event_names().empty());
}

// A start that cannot begin (no such session, no such profile, no profile at all) refuses
// before it stops anything: the running session runs on untouched.
TEST_F(SequenceTest, StartThatCannotBeginLeavesTheRunningSessionRunning) {
  auto s = add_session(GameSessionKind::RunningTrain, false);
  // One unknown id serves as both the missing session and the missing profile.
  auto missing = common::Uuid::new_v4();
  GameSession bare;
  bare.id = common::Uuid::new_v4();
  bare.display_name = "Bare Game";
  // Stored without a profile, unlike those from add_session(), so the lookup succeeds and the
  // start fails at choosing a profile.
  stored->sessions.push_back(bare);
  struct Case {
    const char* name;
    common::Uuid session;
    std::optional<common::Uuid> profile;
    std::string error;
  };
  const Case cases[] = {
      {"unknown session", missing, std::nullopt,
       "Runtime session error: Game not found: " + missing.to_string()},
      {"unknown profile", s.id, missing,
       "Runtime session error: Game Profile not found: " + missing.to_string()},
      {"no profile", bare.id, std::nullopt,
       "Runtime session error: Game Bare Game has no Game Profiles"},
  };

  // With nothing running, the same refusals leave no session.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(engine::session_runtime::start_game_session(ctx, c.session, c.profile));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(status().state, GameSessionState::NoSession);
  }

  // Its kind has an output target of its own, DerailValley, so a refused start that touched the
  // dispatcher would show.
  auto running = add_session(GameSessionKind::DerailValley, false);
  ASSERT_TRUE(start(running));
  const auto before = status();
  ASSERT_EQ(before.state, GameSessionState::Active);
  const auto target = detection.target_game.load();
  (void)event_names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(engine::session_runtime::start_game_session(ctx, c.session, c.profile));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    // Compares the whole status as text, not just its state, so a replaced or rewritten status
    // would be noticed.
    EXPECT_EQ(status().to_json_text(), before.to_json_text());
    EXPECT_EQ(ctx.dispatcher->output_target(), dispatcher::OutputTarget::DerailValley);
    EXPECT_EQ(detection.target_game.load(), target);
    // The one activation is that of the running session; a restart would make it 2.
    EXPECT_EQ(backend->activations.load(), 1);
    std::lock_guard lock(backend->mutex);
    EXPECT_TRUE(backend->stops.empty());
  }
  // The queue was emptied before the loop, so the refusals published nothing, not even "starting".
  EXPECT_TRUE(event_names().empty());
}

// The session brings a window title, a device and a broken virtual input, so the start has
// something to undo in each place when reading the input fails. It ends in NoSession without
// events, unlike a failed activation, which ends in Error.
TEST_F(SequenceTest, FailedStartRestoresKeyboardTargetCalibrationsAndRules) {
  auto s = add_session(GameSessionKind::Custom, false, "sdl:pad");
  s.window_match = game_sessions::WindowMatchRule{"My Game", std::nullopt};
  // A JSON string where a definition is expected, so the reader must reject it.
  s.virtual_inputs = {nlohmann::json("not a definition")};
  stored->sessions.back() = s;
  detection.target_game = 0;
  // Taken before the start to compare the full list, which shows both that "sdl:pad" is gone and
  // that the file's record is intact.
  auto calibrations_before = ctx.calibrations->list();

  auto r = start(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Runtime session error: "));
  EXPECT_EQ(status().state, GameSessionState::NoSession);
  EXPECT_EQ(detection.target_game.load(), 0);
  EXPECT_EQ(detection.custom_title(), std::nullopt);
  EXPECT_EQ(ctx.calibrations->list(), calibrations_before);
  // The rules sit behind an async mutex that has to be awaited, so the check runs as a small task
  // of its own.
  EXPECT_TRUE(run([](auto rules) -> runtime::Task<bool> {
    auto guard = co_await rules->mutex.lock();
    co_return rules->value.rules().empty();
  }(ctx.input_rules)));
  EXPECT_TRUE(event_names().empty());
}

// The start's error keeps what kind of rule failed, not only the reader's detail.
TEST_F(SequenceTest, ARuleThatCannotBeInstalledNamesItsKindInTheStartError) {
  // Valid by itself. The "input rule" case needs it to get past the virtual inputs, and the "rule
  // check" case uses it twice: each copy reads well, and only the check of the whole set finds the
  // id 'vb' repeated.
  const nlohmann::json button = {{"id", "vb"}, {"name", "vb"}, {"type", "button"}};
  const struct {
    const char* name;
    std::vector<nlohmann::json> virtual_inputs;
    std::vector<nlohmann::json> input_rules;
    // Only the start of the message is compared, because the detail behind it comes from the
    // reader.
    const char* prefix;
  } cases[] = {
      {"virtual input",
       {nlohmann::json("not a definition")},
       {},
       "Runtime session error: invalid virtual input definition: "},
      {"input rule",
       {button},
       {nlohmann::json{{"id", "r"}, {"name", "r"}}},
       "Runtime session error: invalid input rule: "},
      {"rule check",
       {button, button},
       {},
       "Runtime session error: Schema validation failed: duplicate virtual input id 'vb'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = add_session(GameSessionKind::RunningTrain, false);
    s.virtual_inputs = c.virtual_inputs;
    s.input_rules = c.input_rules;
    {
      // Writes the changed copy back over the entry that add_session() just appended; the start
      // reads the stored one.
      std::lock_guard lock(stored->mutex);
      stored->sessions.back() = s;
    }
    auto r = start(s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << r.error().text();
  }
}

TEST_F(SequenceTest, SessionCalibrationsOverrideFileCalibrationsAndStopPutsThemBack) {
  auto plain = add_session(GameSessionKind::RunningTrain, false);
  ASSERT_TRUE(start(plain));
  ASSERT_EQ(ctx.calibrations->list().size(), 1u);
  // With no device in the session, the file's record stays in force.
  EXPECT_EQ(ctx.calibrations->get("raildriver:05f3:00d2")->axes.at("0").min, 0.1f);

  // Names the same device as the file's record, so the two compete for one entry instead of
  // sitting side by side.
  auto own = add_session(GameSessionKind::RunningTrain, false, "raildriver:05f3:00d2");
  ASSERT_TRUE(start(own));
  // The session's entry has no axes, so an empty map proves that it replaced the file's record,
  // which has axis "0".
  EXPECT_TRUE(ctx.calibrations->get("raildriver:05f3:00d2")->axes.empty());

  stop();
  // The minimum of 0.1 can only come from the file's record, so the stop restored its content and
  // not merely an entry with that id.
  EXPECT_EQ(ctx.calibrations->get("raildriver:05f3:00d2")->axes.at("0").min, 0.1f);
}

TEST_F(SequenceTest, WaitingSessionActivatesOnTheTickAfterItsWindowAppears) {
  auto s = add_session(GameSessionKind::RunningTrain, true);
  detection.detected_game = static_cast<std::uint8_t>(games::Detected::None);
  ASSERT_TRUE(start(s));
  // A waiting session already announces which game it is looking for, before any window is seen.
  EXPECT_EQ(detection.target_game.load(), engine::session_runtime::detected_counterpart(s.kind));
  // The first check ran at once and saw nothing; no time passes, nothing happens.
  ASSERT_TRUE(engine_test::eventually([&] { return ticks->newest_settled(); }, 10s));
  EXPECT_EQ(status().state, GameSessionState::WaitingForWindow);

  // Changed before the tick is sent, since the wait task looks at it when the tick arrives.
  detection.detected_game = static_cast<std::uint8_t>(games::detected(games::Game::RunningTrain));
  ticks->advance_second();
  ASSERT_TRUE(reaches(GameSessionState::Active));
  EXPECT_EQ(backend->activations.load(), 1);
  EXPECT_EQ(ctx.dispatcher->output_target(), dispatcher::OutputTarget::RunningTrain);
  // The wait task stores the active status before it publishes the event.
  std::vector<std::string> names;
  (void)engine_test::eventually(
      [&] {
        // event_names() drains the queue, so the parts have to be collected: one poll may bring
        // "starting" and "waiting", a later one "active".
        auto more = event_names();
        names.insert(names.end(), more.begin(), more.end());
        return names.size() >= 3;
      },
      10s);
  EXPECT_EQ(names, (std::vector<std::string>{"starting", "waiting", "active"}));
}

// The window picker stores a custom game's executable, often without any title text: the
// started session's rule finds the window by the process that owns it.
TEST_F(SequenceTest, ACustomSessionFindsItsWindowByTheRulesExecutable) {
  platform::fake::FakeWindowSystem windows;
  input_keyboard::sender::TrackedWindow tracked;
  auto add = [&](platform::WindowHandle handle, std::string title, platform::ProcessInfo owner) {
    windows.add({.handle = handle, .class_name = "c", .title = std::move(title), .process = owner});
  };
  // A browser tab and an editor that name the game, and the game itself under another title.
  add(0x10, "Picked Game - Mozilla Firefox",
      {41, "firefox-esr", "firefox-esr", "/usr/bin/firefox-esr"});
  // Carries the executable's name in its title while belonging to another process. A rule that
  // compared the executable with titles would wrongly pick it.
  add(0x11, "Game.exe - notes", {42, "gedit", "gedit", "/usr/bin/gedit"});
  add(0x20, "Picked Game", {43, "Game.exe", "Game.exe", "/opt/games/Game.exe"});
  add(0x30, "Wine Game", {44, "wine64-preloader", "Other.exe", "/usr/bin/wine64-preloader"});
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> executable;
    // The handle expected as the candidate; 0 means that no window fits.
    platform::WindowHandle found;
  };
  // Title and executable must fit the same window: "Notes" with "Game.exe" finds nothing, since
  // 0x11 has the word but is owned by gedit, and 0x20 has the owner but not the word. "Picked
  // Game" alone must give 0x20, although 0x10 was added earlier and its title begins with the same
  // text.
  const Case cases[] = {
      {"executable only", std::nullopt, "Game.exe", 0x20},
      {"executable in another case, with blanks", std::nullopt, "  game.EXE ", 0x20},
      {"executable and title", "Picked", "Game.exe", 0x20},
      {"a title that the executable's window lacks", "Notes", "Game.exe", 0},
      {"empty title text with an executable", "", "Game.exe", 0x20},
      {"a Windows program under Wine by its own name", std::nullopt, "Other.exe", 0x30},
      {"title only", "Picked Game", std::nullopt, 0x20},
      {"an executable that runs nowhere", std::nullopt, "Absent.exe", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without window detection the start does not wait, so the rule is installed even in the cases
    // where no window fits.
    auto s = add_session(GameSessionKind::Custom, false);
    s.window_match = game_sessions::WindowMatchRule{c.title, c.executable};
    stored->sessions.back() = s;
    ASSERT_TRUE(start(s));
    // The rule says whose it is, so that a warning can name the game as the user named it.
    EXPECT_EQ(detection.custom_window_match().session, s.id);
    EXPECT_EQ(detection.custom_window_match().name, s.display_name);
    // One tracker pass, run directly by the test, turns the installed rule into a candidate, a
    // detected game and the tracked handle.
    const auto pass = input_keyboard::sender::window_tracker_pass(windows, detection, tracked);
    EXPECT_EQ(pass.candidates[games::Game::Custom].handle, c.found);
    EXPECT_EQ(pass.detected,
              c.found ? games::detected(games::Game::Custom) : games::Detected::None);
    EXPECT_EQ(tracked.load(), c.found);
    stop();
    // The same windows are still there, so finding nothing now can only come from the rule being
    // gone.
    EXPECT_EQ(input_keyboard::sender::window_tracker_pass(windows, detection, tracked).detected,
              games::Detected::None)
        << "the stop clears the rule";
  }
}

TEST_F(SequenceTest, StoppedOrReplacedWaitNeverActivates) {
  auto first = add_session(GameSessionKind::RunningTrain, true);
  auto second = add_session(GameSessionKind::DerailValley, true);
  ASSERT_TRUE(start(first));
  // Run before the second start aborts it, so that the newest ticker is the second session's.
  ASSERT_TRUE(engine_test::eventually([&] { return ticks->made() == 1; }, 10s));
  ASSERT_TRUE(start(second));
  ASSERT_TRUE(engine_test::eventually([&] { return ticks->made() == 2; }, 10s));
  // The first session's game shows up: its wait task is gone, the second does not match.
  detection.detected_game = static_cast<std::uint8_t>(games::detected(games::Game::RunningTrain));
  // Goes to the tickers of both sessions, but settling is judged by the newest, the second
  // session's: one tick sent, so three calls.
  ticks->advance_second();
  ASSERT_TRUE(engine_test::eventually([&] { return ticks->newest_settled(); }, 10s));
  EXPECT_EQ(status().state, GameSessionState::WaitingForWindow);
  EXPECT_EQ(status().session->id, second.id);

  stop();
  // Several games seen at once satisfies a wait, as the start test shows, so a wait task that
  // survived the stop would activate here.
  detection.detected_game = static_cast<std::uint8_t>(games::Detected::Multiple);
  ticks->advance_second();
  // After the stop the newest line settles by closing, which shows that the task has ended and not
  // merely that it is idle.
  ASSERT_TRUE(engine_test::eventually([&] { return ticks->newest_settled(); }, 10s));
  EXPECT_EQ(status().state, GameSessionState::NoSession);
  EXPECT_EQ(backend->activations.load(), 0);
}

TEST_F(SequenceTest, StopDuringAnActivationUndoesWhatItStarted) {
  auto s = add_session(GameSessionKind::Tsw6, true);
  ASSERT_TRUE(start(s));
  // Set before the game appears, so the activation that follows is sure to get stuck.
  backend->hang = true;
  detection.detected_game = static_cast<std::uint8_t>(games::detected(games::Game::Tsw6));
  ticks->advance_second();
  ASSERT_TRUE(engine_test::eventually([&] { return backend->entered.load(); }, 10s));

  // Returns within the 10 s of run() although the activation sleeps for 60 s, so the stop aborts
  // it instead of waiting for it.
  EXPECT_EQ(stop().state, GameSessionState::NoSession);
  std::lock_guard lock(backend->mutex);
  // The activation never reached Active, yet the back end is told to stop exactly once, because it
  // may have started something by then.
  EXPECT_EQ(backend->stops, std::vector<GameSessionKind>{GameSessionKind::Tsw6});
}

// The back end's stop waits for tasks and for the game, which may take long; keys held for the
// game do not wait with it.
TEST_F(SequenceTest, AStopReleasesHeldKeysBeforeItWaitsForTheBackEnd) {
  auto window = std::make_shared<input_keyboard::sender::TrackedWindow>();
  // Gives the key sender a window to send to.
  window->exchange(0x42);
  input_keyboard::action_map::KeyboardActionMap keys;
  // With Hold the key stays down from the press until a release, which is what the stop has to
  // supply.
  keys.emplace("horn", input_keyboard::action_map::KeyAction{
                           input_keyboard::KeyChord{{}, input_keyboard::KeyCode::KeyH},
                           std::nullopt, 8.0f, input_keyboard::KeyboardButtonBehavior::Hold});
  ctx.dispatcher->with_key_senders(
      std::make_shared<const input_keyboard::sender::KeySender>(input_keyboard::sender::KeySender{
          std::make_shared<platform::fake::FakeKeyInjector>(), window}),
      std::make_shared<const input_keyboard::action_map::KeyboardActionMap>(std::move(keys)));
  auto s = add_session(GameSessionKind::RunningTrain, false);
  ASSERT_TRUE(start(s));
  // A target whose sender holds keys down.
  ctx.dispatcher->set_output_target(dispatcher::OutputTarget::Tsw6PostMessage);
  // A value of 1.0 is the press. No 0.0 follows, so only the stop can let the key go.
  mapper::OutputAction horn;
  horn.action_id = "horn";
  horn.value = 1.0;
  ctx.dispatcher->dispatch_output(horn);
  ASSERT_TRUE(ctx.dispatcher->is_held("horn"));

  backend->stop_hangs = true;
  // Spawned instead of run(), which would block on the hanging back end until its time limit.
  auto stopping = rt->spawn(engine::session_runtime::stop_game_session_inner(ctx));
  EXPECT_TRUE(engine_test::eventually([&] { return !ctx.dispatcher->is_held("horn"); }, 10s))
      << "the key stays down while the back end stops";
  // Still running after the key came up, so the release did not wait for the back end.
  EXPECT_FALSE(stopping.is_finished());
  // Ends the 60 s sleep early; the wait after it keeps the task from running on past the test.
  stopping.abort();
  (void)stopping.wait_for(10s);
}

TEST_F(SequenceTest, ConcurrentStartsAndStopsEndConsistent) {
  // Each has a device of its own, so the calibrations left at the end show which session they
  // belong to. Only the last waits for a window, and none is detected, so it cannot become active.
  std::vector<GameSession> sessions = {
      add_session(GameSessionKind::RunningTrain, false, "sdl:a"),
      add_session(GameSessionKind::DerailValley, false, "sdl:b"),
      add_session(GameSessionKind::Custom, true, "sdl:c"),
  };
  detection.detected_game = static_cast<std::uint8_t>(games::Detected::None);
  std::vector<runtime::JoinHandle<void>> tasks;
  for (int t = 0; t < 6; ++t) {
    // The lambda captures nothing and takes its data by value: the lambda object is gone after
    // this statement, while the parameters live on in the coroutine frame. The copied contexts
    // share the same state and sequence lock.
    tasks.push_back(rt->spawn(
        [](SessionContext ctx, std::vector<GameSession> sessions, int seed) -> runtime::Task<void> {
          // Seeds 1 to 6 give each task the same picks in every run; only the interleaving of the
          // 90 steps varies.
          std::minstd_rand rng(seed);
          for (int i = 0; i < 15; ++i) {
            // 0 to 2 start the session of that index, 3 stops, so about one step in four is a
            // stop.
            const auto pick = rng() % 4;
            if (pick == 3) {
              (void)co_await engine::session_runtime::stop_game_session_inner(ctx);
            } else {
              (void)co_await engine::session_runtime::start_game_session(ctx, sessions[pick].id,
                                                                         std::nullopt);
            }
          }
        }(ctx, sessions, t + 1)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.wait_for(20s));

  // Which session is last depends on the interleaving, so the checks ask only that target,
  // calibrations and dispatcher agree with the status that remains.
  auto final = status();
  if (final.state == GameSessionState::NoSession) {
    EXPECT_EQ(detection.target_game.load(), 0);
    EXPECT_EQ(ctx.dispatcher->output_target(), dispatcher::OutputTarget::None);
    EXPECT_EQ(ctx.calibrations->list().size(), 1u);
  } else {
    ASSERT_TRUE(final.session);
    const auto& s = *final.session;
    EXPECT_EQ(detection.target_game.load(), engine::session_runtime::detected_counterpart(s.kind));
    const auto guid = s.device_calibration.front().device_guid;
    EXPECT_TRUE(ctx.calibrations->get(guid).has_value());
    // The file's record plus the device of the remaining session. A third entry would be a
    // leftover of a replaced one.
    EXPECT_EQ(ctx.calibrations->list().size(), 2u);
    if (final.state == GameSessionState::Active) {
      EXPECT_EQ(ctx.dispatcher->output_target(), target_of(s.kind));
    } else {
      EXPECT_EQ(final.state, GameSessionState::WaitingForWindow);
      // A waiting session must not send to the target of the session it replaced.
      EXPECT_EQ(ctx.dispatcher->output_target(), dispatcher::OutputTarget::None);
    }
  }
  stop();
  EXPECT_EQ(detection.target_game.load(), 0);
}

}  // namespace

namespace {

// Feeds recorded button events through a real mapper and checks both the reported events and the
// dispatcher's held state.
TEST_F(SequenceTest, ReplayedReleasesAreReportedThenDispatchedInOrder) {
  game_sessions::GameProfile profile;
  game_sessions::GameProfileControl horn;
  // The same id is the binding's target below; that match ties the virtual button to this control.
  horn.id = "running_train_horn";
  horn.key = game_sessions::KeyChord{{}, input_keyboard::KeyCode::KeyH};
  horn.behavior = input_keyboard::KeyboardButtonBehavior::Hold;
  profile.controls.push_back(horn);
  profile.bindings = nlohmann::json::parse(
      R"([{"source": {"device": "virtual", "virtual_button": "vb"},
           "target": "running_train_horn", "mode": {"type": "momentary"}}])");
  auto refreshed =
      run(engine::bridge_tasks::refresh_mapper_for_profile(ctx.mapper, ctx.dispatcher, profile));
  ASSERT_TRUE(refreshed) << refreshed.error();

  // Nothing to replay: the mapper is not even locked.
  auto held = ctx.mapper->mutex.try_lock();
  // The lock is kept during the empty replay. A replay that tried to take it would block, and
  // run() would fail after 10 s.
  ASSERT_TRUE(held);
  run(engine::session_runtime::replay_input_events(ctx, {}));
  // Released by hand, as the next replay does need the mapper.
  held.reset();

  ctx.dispatcher->set_output_target(dispatcher::OutputTarget::RunningTrain);
  // Press, release, then a button without a binding: the first two must be reported as 1.0 and
  // 0.0, the third must add nothing.
  run(engine::session_runtime::replay_input_events(
      ctx, {mapper::event::VirtualButton{"vb", true}, mapper::event::VirtualButton{"vb", false},
            mapper::event::VirtualButton{"unbound", false}}));
  std::vector<double> reported;
  // Reads the queue directly, because event_names() would discard the BindingTriggered events.
  while (auto e = events.try_recv()) {
    if (auto* b = std::get_if<engine::core::events::BindingTriggered>(&*e)) {
      EXPECT_EQ(b->action, "running_train_horn");
      reported.push_back(b->value.get<double>());
    }
  }
  EXPECT_EQ(reported, (std::vector<double>{1.0, 0.0}));
  // The release reached the dispatcher after the press: nothing stays held.
  EXPECT_FALSE(ctx.dispatcher->is_held("running_train_horn"));
}

}  // namespace
