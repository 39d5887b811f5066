/*
 * Tests the session manager and the JSON of its records. The manager tests run each coroutine to
 * its end on a small runtime before going on, so the steps happen strictly in order, and a
 * stepping clock makes the times predictable. They drive the manager through its setters and then
 * ask its queries and guards what they see. The JSON tests need no manager: they build records
 * directly and compare the codec's text with to_json_text, or check times, broken UTF-8 and game
 * ids against fixed texts.
 */
#include "engine/session_status/status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "codec/shape.hpp"
#include "runtime/runtime.hpp"

namespace {

using engine::session_status::GameSessionManager;
using engine::session_status::GameSessionState;
using engine::session_status::GameSessionStatus;
using game_sessions::GameSessionKind;
using namespace std::chrono_literals;

// 2026-03-01T18:04:05Z, moved on by 1.5 ms per reading.
struct StepClock {
  // Shared, so that the copy held by the manager and the one used in a test advance the same
  // count. With separate counters both would hand out the same times.
  std::shared_ptr<std::atomic<int>> readings = std::make_shared<std::atomic<int>>(0);
  common::UtcTime operator()() const {
    auto base = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 18h + 4min + 5s;
    // Reading n, counted from 0, gives the base plus n times 1.5 ms: the first is 18:04:05
    // exactly, the third 18:04:05.003. No two readings are equal, which lets the tests demand
    // strictly rising times.
    return common::UtcTime(base) + readings->fetch_add(1) * 1500us;
  }
};

// Sets one capability and the output backend to fixed values, so that the copies create makes of
// them can be recognised in the record and its JSON.
game_sessions::GameSession session_of(GameSessionKind kind, std::string name = "Game") {
  game_sessions::GameSession s;
  s.id = common::Uuid::new_v4();
  s.kind = kind;
  s.display_name = std::move(name);
  s.capabilities.window_detection = true;
  s.output_backend = game_sessions::OutputBackend::SendInput;
  return s;
}

// Carries the id of the given session, so the pair belongs together as in a real start.
game_sessions::GameProfile profile_of(const game_sessions::GameSession& s) {
  game_sessions::GameProfile p;
  p.id = common::Uuid::new_v4();
  p.session_id = s.id;
  p.name = "Default";
  return p;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { rt = std::move(*runtime::Runtime::create(2)); }

  template <class T>
  T run(boost::asio::awaitable<T> body) {
    // Blocks the test thread until the coroutine has ended. References passed into the coroutine
    // therefore stay valid for as long as it runs.
    auto r = rt->spawn(std::move(body)).wait();
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  // What the manager answers after a step. The rows of the transition test fill it by position, so
  // the order of the members matters.
  struct Probe {
    GameSessionState state;
    bool tsw_active;
    bool waiting_for_own;
    bool waiting_for_other;
    bool holds_id;
  };
  Probe probe(const common::Uuid& id) {
    // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
    // parameters in its frame while captures would stay in the temporary lambda. Each question
    // takes the lock anew; the answers fit together only because no other task changes the manager
    // meanwhile.
    return run([](GameSessionManager& m, common::Uuid id) -> boost::asio::awaitable<Probe> {
      auto status = co_await m.status();
      auto current = co_await m.current_session_id();
      // A fresh random id stands for some other session. The last comparison is false when the
      // manager holds no session, since an empty optional equals no id.
      co_return Probe{status.state, co_await m.is_tsw_session_active(),
                      co_await m.is_waiting_for_window(id),
                      co_await m.is_waiting_for_window(common::Uuid::new_v4()), current == id};
    }(manager, id));
  }

  std::unique_ptr<runtime::Runtime> rt;
  StepClock clock;
  // Takes a copy of clock, so clock has to be declared first. Constructing the manager uses
  // reading 0, and later readings in a test start at 1.
  GameSessionManager manager{clock};
};

// The creation time is the clock's first reading, hence a time without a fraction.
TEST_F(ManagerTest, FreshManagerHoldsNoSessionWithOnlyItsCreationTime) {
  auto status = run(manager.status());
  auto j = nlohmann::json::parse(status.to_json_text());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // nlohmann::json sorts; the text keeps the written order.
  EXPECT_EQ(status.to_json_text().rfind("{\"state\":\"no_session\",\"session\":null,", 0), 0u);
  // Absent values are written as null rather than left out, so the count is ten even with no
  // session.
  EXPECT_EQ(keys.size(), 10u);
  for (const auto& key : keys) {
    if (key == "state")
      EXPECT_EQ(j[key], "no_session");
    else if (key == "state_changed_at")
      EXPECT_EQ(j[key], "2026-03-01T18:04:05Z");
    else
      EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_FALSE(run(manager.current_session_id()).has_value());
}

// Each row: the transition applied to the record left by the previous row, and what the
// guards and the record show afterwards.
TEST_F(ManagerTest, TransitionsOfATswSessionAndTheirGuards) {
  auto s = session_of(GameSessionKind::Tsw6, "Train Sim World 6");
  auto p = profile_of(s);
  struct Row {
    const char* name;
    std::function<boost::asio::awaitable<GameSessionStatus>()> step;
    Probe expected;
  };
  // The steps are stored as lambdas and run only in the loop below, one after the other, so each
  // clock reading falls into the row that needs it. Reordering the rows changes the record that
  // the stopping rows start from.
  std::vector<Row> rows = {
      {"starting",
       [&] { return manager.set_starting(s, p); },
       {GameSessionState::Starting, false, false, false, true}},
      {"waiting",
       [&] { return manager.set_waiting_for_window(s, p, "Waiting for x window"); },
       {GameSessionState::WaitingForWindow, false, true, false, true}},
      {"active",
       [&] {
         // The argument clock() is read before create reads the clock for the change time. After
         // readings 0 to 2 went to the constructor and the first two rows, the session starts at
         // 4.5 ms and the state changes at 6 ms.
         return manager.replace_status(GameSessionStatus::create(
             GameSessionState::Active, s, p,
             engine::session_status::SessionWindowStatus{true, "tsw6", std::nullopt}, clock(),
             std::nullopt, clock));
       },
       {GameSessionState::Active, true, false, false, true}},
      {"stopping",
       [&] { return manager.set_stopping(); },
       {GameSessionState::Stopping, false, false, false, true}},
      {"error",
       [&] { return manager.set_error(s, p, "boom"); },
       {GameSessionState::Error, false, false, false, true}},
      {"stopping after error",
       [&] { return manager.set_stopping(); },
       {GameSessionState::Stopping, false, false, false, true}},
      {"stopped",
       [&] { return manager.replace_status(GameSessionStatus::no_session(clock)); },
       {GameSessionState::NoSession, false, false, false, false}},
  };
  // The default time lies far before the clock's base in 2026, so the first row passes the
  // comparison too.
  common::UtcTime last{};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto stored = run(row.step());
    auto p2 = probe(s.id);
    EXPECT_EQ(p2.state, row.expected.state);
    EXPECT_EQ(p2.tsw_active, row.expected.tsw_active);
    EXPECT_EQ(p2.waiting_for_own, row.expected.waiting_for_own);
    EXPECT_EQ(p2.waiting_for_other, row.expected.waiting_for_other);
    EXPECT_EQ(p2.holds_id, row.expected.holds_id);
    // Strictly later, since each step reads the clock at least once for its new record. A setter
    // that kept the old time would fail here.
    EXPECT_GT(stored.state_changed_at, last);
    last = stored.state_changed_at;
    // Holds in both directions: the last row clears the session, and the copied fields have to
    // vanish with it.
    EXPECT_EQ(stored.session.has_value(), stored.capabilities.has_value());
    EXPECT_EQ(stored.session.has_value(), stored.output_backend.has_value());
    // The record returned by the setter is the one now stored, compared field by field.
    EXPECT_EQ(stored, run(manager.status()));
  }
}

// Follows the two fields that come and go: the start time appears with Active, survives stopping
// and is lost on an error, while the error text is cleared by the next stop.
TEST_F(ManagerTest, StartTimeAndErrorFollowTheStates) {
  auto s = session_of(GameSessionKind::Tsw6);
  auto p = profile_of(s);
  EXPECT_FALSE(run(manager.set_starting(s, p)).started_at);
  EXPECT_FALSE(run(manager.set_waiting_for_window(s, p, "w")).started_at);
  auto started = clock();
  // No clock is passed, so the change time is the real one; only the start time comes from the
  // stepping clock, and only that is compared.
  run(manager.replace_status(GameSessionStatus::create(GameSessionState::Active, s, p, std::nullopt,
                                                       started, std::nullopt)));
  auto stopping = run(manager.set_stopping());
  // set_stopping works on a copy of the stored record, which is why the start time is still there.
  EXPECT_EQ(stopping.started_at, started);

  auto error = run(manager.set_error(s, p, "activation failed"));
  // set_error builds its record anew, without start time or window, even though the session had
  // been active.
  EXPECT_FALSE(error.started_at);
  EXPECT_EQ(error.error, "activation failed");
  EXPECT_FALSE(error.window);
  auto after_error = run(manager.set_stopping());
  EXPECT_FALSE(after_error.error);
  // Session, profile and the missing window come through the stop unchanged; only state, time and
  // error may differ.
  EXPECT_EQ(after_error.session, error.session);
  EXPECT_EQ(after_error.profile, error.profile);
  EXPECT_EQ(after_error.window, error.window);
}

TEST_F(ManagerTest, ActiveSessionOfAnotherKindIsNoTswSession) {
  for (auto kind :
       {GameSessionKind::RunningTrain, GameSessionKind::OpenRails, GameSessionKind::Custom}) {
    auto s = session_of(kind);
    // The state is Active and a session is present, so the kind alone has to make the answer
    // false.
    run(manager.replace_status(GameSessionStatus::create(GameSessionState::Active, s, profile_of(s),
                                                         std::nullopt, clock(), std::nullopt)));
    EXPECT_FALSE(run(manager.is_tsw_session_active())) << game_sessions::name_of(kind);
  }
}

// The same session kind shows up under two names: the window carries the tracker's simrail, the
// session the stored sim_rail. Comparing the dumped text rather than the parsed values also fixes
// the order of the window's keys.
TEST_F(ManagerTest, WaitingRecordNamesTheTrackersGameAndIsWrittenInOrder) {
  auto s = session_of(GameSessionKind::SimRail, "SimRail");
  auto status = run(manager.set_waiting_for_window(s, profile_of(s), "Waiting for SimRail window"));
  auto j = status.to_json();
  EXPECT_EQ(j["window"].dump(),
            R"({"detected":false,"game_id":"simrail","message":"Waiting for SimRail window"})");
  EXPECT_EQ(j["session"]["kind"], "sim_rail");
  EXPECT_EQ(j["state"], "waiting_for_window");
  EXPECT_EQ(j["output_backend"], "send_input");
  EXPECT_EQ(j["capabilities"]["window_detection"], true);
  EXPECT_TRUE(j["started_at"].is_null());
}

TEST_F(ManagerTest, TswGuards) {
  using engine::session_status::require_active_tsw_session;
  using engine::session_status::require_active_tsw_session_message;
  struct Case {
    const char* name;
    std::optional<GameSessionState> state;  // none: no session
    GameSessionKind kind;
    bool passes;
  };
  // All but the last row must be refused: one for lacking a session, three for the state and one
  // for the kind.
  const Case cases[] = {
      {"no session", std::nullopt, GameSessionKind::Tsw6, false},
      {"starting", GameSessionState::Starting, GameSessionKind::Tsw6, false},
      {"waiting for its window", GameSessionState::WaitingForWindow, GameSessionKind::Tsw6, false},
      {"error", GameSessionState::Error, GameSessionKind::Tsw6, false},
      {"another game active", GameSessionState::Active, GameSessionKind::OpenRails, false},
      {"active", GameSessionState::Active, GameSessionKind::Tsw6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a state the row's kind is not used, as there is no session to carry it.
    if (c.state) {
      auto s = session_of(c.kind);
      run(manager.replace_status(GameSessionStatus::create(*c.state, s, profile_of(s), std::nullopt,
                                                           clock(), std::nullopt)));
    } else {
      run(manager.replace_status(GameSessionStatus::no_session()));
    }
    auto checked = run(engine::session_status::require_active_tsw_session(manager));
    auto message = run(engine::session_status::require_active_tsw_session_message(manager));
    EXPECT_EQ(checked.has_value(), c.passes);
    EXPECT_EQ(message.has_value(), c.passes);
    // The error may be read only when the result failed, so the passing row stops at the two
    // checks above.
    if (!c.passes) {
      EXPECT_EQ(checked.error().kind(), engine::core::ErrorKind::NoActiveTswSession);
      EXPECT_EQ(checked.error().text(), "No active TSW session");
      EXPECT_EQ(message.error(), "No active TSW session");
    }
  }
}

// The page's declaration comes from the description; what goes out is to_json's text.
TEST(StatusJson, TheDescriptionWritesWhatToJsonWrites) {
  using engine::session_status::SessionWindowStatus;
  StepClock clock;
  // Quotes, a non-ASCII letter and a control character make both writers show how they escape
  // text; a plain name would hide a difference.
  auto s = session_of(GameSessionKind::SimRail, "Sim \"Rail\" \u00e9\x01");
  // Leaves one member of the nested rule empty, so an absent value inside a nested record is
  // compared as well.
  s.window_match = game_sessions::WindowMatchRule{"SimRail", std::nullopt};
  auto p = profile_of(s);
  // Takes the record by value and clears the profile in that copy. create requires a profile, so
  // this is how a record with a session but no profile is made.
  auto without_profile = [](GameSessionStatus status) {
    status.profile.reset();
    return status;
  };
  const SessionWindowStatus waiting{false, "simrail", "Waiting for SimRail window"};
  const SessionWindowStatus found{true, "simrail", std::nullopt};
  struct Row {
    const char* name;
    GameSessionStatus status;
  };
  // Between them the rows have each optional field both present and absent, and every state
  // occurs.
  const Row rows[] = {
      {"no session", GameSessionStatus::no_session(clock)},
      {"starting", GameSessionStatus::create(GameSessionState::Starting, s, p, std::nullopt,
                                             std::nullopt, std::nullopt, clock)},
      {"starting without profile",
       without_profile(GameSessionStatus::create(GameSessionState::Starting, s, p, std::nullopt,
                                                 std::nullopt, std::nullopt, clock))},
      {"waiting for the window",
       GameSessionStatus::create(GameSessionState::WaitingForWindow, s, p, waiting, std::nullopt,
                                 std::nullopt, clock)},
      {"active", GameSessionStatus::create(GameSessionState::Active, s, p, found, clock(),
                                           std::nullopt, clock)},
      {"active without profile",
       without_profile(GameSessionStatus::create(GameSessionState::Active, s, p, found, clock(),
                                                 std::nullopt, clock))},
      {"stopping", GameSessionStatus::create(GameSessionState::Stopping, s, p, found, clock(),
                                             std::nullopt, clock)},
      {"error", GameSessionStatus::create(GameSessionState::Error, s, p, std::nullopt, std::nullopt,
                                          "failed: \"x\"\n\u00e9", clock)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string described = codec::to_json_text(row.status);
    // Compares texts, not parsed values, so key order, spacing and escapes have to agree too.
    EXPECT_EQ(described, row.status.to_json_text());
    // An empty answer means that the parsed text has the shape derived from the description.
    EXPECT_EQ(codec::shape_mismatch(&codec::shape_of<GameSessionStatus>,
                                    nlohmann::json::parse(described)),
              std::nullopt);
  }
}

TEST(StatusJson, TimesUseTheFewestExactFractionDigits) {
  auto base =
      common::UtcTime(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 18h + 4min + 5s);
  struct Row {
    std::chrono::nanoseconds offset;
    const char* text;
  };
  // The fraction grows in groups of three digits: none for a whole second, three for 123 ms, six
  // for 5 us. 123456700 ns needs nine, so its last two zeros are written.
  for (auto row : {Row{0ns, "2026-03-01T18:04:05Z"}, Row{123ms, "2026-03-01T18:04:05.123Z"},
                   Row{123456700ns, "2026-03-01T18:04:05.123456700Z"},
                   Row{5us, "2026-03-01T18:04:05.000005Z"}}) {
    // The clock is called once, inside no_session, while the captured base and row are still
    // alive.
    auto status = GameSessionStatus::no_session([&] { return base + row.offset; });
    EXPECT_EQ(status.to_json()["state_changed_at"], row.text);
  }
}

// An error text may carry a path or a window title that is not UTF-8; the status is still
// written, with the bad bytes replaced, rather than failing the event that carries it.
TEST(StatusJson, AnErrorTextThatIsNotUtf8IsWrittenWithTheBadBytesReplaced) {
  auto status = GameSessionStatus::no_session();
  // The two bytes ff and fe cannot occur in UTF-8. The slash ends the second escape, as it is no
  // hex digit.
  status.error = "cannot open /games/\xff\xfe/plugin.so";
  std::string text;
  ASSERT_NO_THROW(text = status.to_json_text());
  // Each bad byte becomes one replacement character and the rest of the path is kept. That the
  // text parses at all shows it is valid JSON again.
  EXPECT_EQ(nlohmann::json::parse(text)["error"], "cannot open /games/\uFFFD\uFFFD/plugin.so");
}

TEST(StatusJson, GameIdsOfEveryKind) {
  struct Row {
    GameSessionKind kind;
    const char* id;
  };
  // The SimRail row is the one where the id is not simply the snake-case form of the enumerator,
  // so it catches a lookup that returns the stored name.
  for (auto row :
       {Row{GameSessionKind::Tsw6, "tsw6"}, Row{GameSessionKind::RunningTrain, "running_train"},
        Row{GameSessionKind::SimRail, "simrail"},
        Row{GameSessionKind::DerailValley, "derail_valley"},
        Row{GameSessionKind::TrainSimulatorClassic, "train_simulator_classic"},
        Row{GameSessionKind::Run8, "run8"}, Row{GameSessionKind::OpenRails, "open_rails"},
        Row{GameSessionKind::Custom, "custom"}}) {
    EXPECT_EQ(engine::session_status::game_id_of(row.kind), row.id);
  }
}

}  // namespace
