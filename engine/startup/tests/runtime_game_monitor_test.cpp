/*
 * Checks how a monitor turns successive readings of the running game into engine events, and
 * publishes nothing while the readings stay the same. The fixture feeds it through callbacks over
 * plain fields, so a test sets the fields, runs one cycle and inspects the events returned. The
 * monitor remembers the previous cycle, so the order of steps within a test matters. One further
 * test runs the monitor as a task on a real runtime and event bus, and a last table checks the
 * event built for each detection value without a monitor.
 */
#include "engine/startup/runtime_game_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/startup/start.hpp"

namespace {

using engine::startup::RuntimeGameMonitor;
using games::Detected;

// The number goes into the last byte and the rest stay zero, so equal numbers give equal ids:
// uuid_of(3) in a found list matches the custom session below, while uuid_of(7) and uuid_of(9)
// match no session in the library.
common::Uuid uuid_of(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return common::Uuid(b);
}

class MonitorTest : public ::testing::Test {
 protected:
  // The callbacks hold this and read the fields when called, so a field assigned in a test takes
  // effect at the next cycle. The monitor is declared before those fields, which get their values
  // only after it is constructed, so the callbacks must not run during its construction.
  RuntimeGameMonitor monitor_{[this] { return game_; },
                              [this] {
                                ++lists_;
                                return sessions_;
                              },
                              [this] { return found_; }};
  Detected game_ = Detected::Unknown;
  engine::startup::FoundGames found_;
  int lists_ = 0;
  // The tests index the detection event's sessions in this order: 0 is Train Sim World, 1 is
  // SimRail, 2 is the custom game. The kind "sim_rail" is spelled differently from the game name
  // "simrail" in the events.
  std::vector<engine::startup::DetectableSession> sessions_ = {
      {uuid_of(1), "tsw6", "Train Sim World"},
      {uuid_of(2), "sim_rail", "SimRail"},
      {uuid_of(3), "custom", "My game"},
  };

  // Runs exactly one cycle and returns only its events. Changes to found_ or sessions_ have to be
  // made before the call to count in that cycle.
  std::vector<engine::core::EngineEvent> step(Detected g) {
    game_ = g;
    return monitor_.cycle();
  }
};

TEST_F(MonitorTest, NothingWhileUnknownAndNothingWithoutAChange) {
  // Unknown is also what the monitor starts from, so a first reading of it is no change.
  EXPECT_TRUE(step(Detected::Unknown).empty());
  EXPECT_EQ(step(games::detected(games::Game::Tsw6)).size(), 2u);
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(step(games::detected(games::Game::Tsw6)).empty());
  // 62 cycles have run by now: one Unknown, one change to Tsw6 and 60 repeats. Only the change
  // called the session callback.
  EXPECT_EQ(lists_, 1) << "the library is read only on a change";
}

TEST_F(MonitorTest, EventPairPerChange) {
  auto events = step(games::detected(games::Game::Tsw6));
  ASSERT_EQ(events.size(), 2u);
  // std::get throws on another event type, so this also fixes the order: the game change comes
  // first, the detection event second.
  const auto& changed = std::get<engine::core::events::RuntimeGameChanged>(events[0]);
  EXPECT_EQ(changed.active_game, "tsw6");
  EXPECT_EQ(changed.running_games, std::vector<std::string>{"tsw6"});
  EXPECT_TRUE(changed.dashboard_available);
  EXPECT_EQ(changed.keyboard_output, "post_message");
  const auto& det = std::get<engine::core::events::GameDetectionChanged>(events[1]);
  ASSERT_EQ(det.sessions.size(), 3u);
  EXPECT_TRUE(det.sessions[0].detected);
  EXPECT_FALSE(det.sessions[1].detected);
  EXPECT_FALSE(det.sessions[2].detected);

  // None after a game is a change like any other and gives the same pair, with every session now
  // marked as not running.
  events = step(Detected::None);
  ASSERT_EQ(events.size(), 2u);
  const auto& none = std::get<engine::core::events::RuntimeGameChanged>(events[0]);
  EXPECT_EQ(none.active_game, "none");
  EXPECT_TRUE(none.running_games.empty());
  EXPECT_FALSE(none.dashboard_available);
  EXPECT_EQ(none.keyboard_output, "none");
  EXPECT_FALSE(none.warning);
  for (const auto& s : std::get<engine::core::events::GameDetectionChanged>(events[1]).sessions)
    EXPECT_FALSE(s.detected);
}

// Returns the first event of the type, or null if there is none. The pointer points into the
// vector, so it must not be used after events is assigned again.
template <class Event>
const Event* find_event(const std::vector<engine::core::EngineEvent>& events) {
  for (const auto& e : events) {
    if (const auto* found = std::get_if<Event>(&e)) return found;
  }
  return nullptr;
}

// A custom session runs while its window rule finds a window, launched or not, whatever game
// the tracker reports; a change of that alone is told by the detection event alone.
TEST_F(MonitorTest, ACustomSessionRunsWhileItsWindowIsFound) {
  using Detection = engine::core::events::GameDetectionChanged;
  auto events = step(games::detected(games::Game::SimRail));
  ASSERT_NE(find_event<Detection>(events), nullptr);
  EXPECT_TRUE(find_event<Detection>(events)->sessions[1].detected);
  EXPECT_FALSE(find_event<Detection>(events)->sessions[2].detected);

  // The game stays SimRail and only the found windows differ, so the detection event comes without
  // a game change.
  found_.sessions = {uuid_of(3)};
  events = step(games::detected(games::Game::SimRail));
  ASSERT_EQ(events.size(), 1u);
  const auto& det = std::get<Detection>(events[0]);
  EXPECT_EQ(det.active_game, "simrail");
  std::vector<bool> detected;
  for (const auto& s : det.sessions) detected.push_back(s.detected);
  // Session 1 is set by the reported game and session 2 by its window, so both can be true at
  // once.
  EXPECT_EQ(detected, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(step(games::detected(games::Game::SimRail)).empty());

  // The cases run in order on one monitor, so each must differ from the one before in game or
  // found windows; a repeat would give no detection event and stop the test. In the third case the
  // game is Custom but the window belongs to id 7, so session 3 stays undetected.
  struct Case {
    const char* what;
    Detected game;
    std::vector<common::Uuid> found;
    bool custom_runs;
  } cases[] = {
      {"no game but its window", Detected::None, {uuid_of(3)}, true},
      {"its window closed", Detected::None, {}, false},
      {"the custom game, found by another session's rule",
       games::detected(games::Game::Custom),
       {uuid_of(7)},
       false},
      {"several games without its window", Detected::Multiple, {}, false},
      {"several games and its window", Detected::Multiple, {uuid_of(3)}, true},
  };
  for (const Case& c : cases) {
    found_.sessions = c.found;
    events = step(c.game);
    const auto* changed = find_event<Detection>(events);
    ASSERT_NE(changed, nullptr) << c.what;
    EXPECT_EQ(changed->sessions[2].detected, c.custom_runs) << c.what;
  }
}

TEST_F(MonitorTest, MultipleNotifiesOncePerEntry) {
  auto events = step(Detected::Multiple);
  ASSERT_EQ(events.size(), 3u);
  const auto& changed = std::get<engine::core::events::RuntimeGameChanged>(events[0]);
  // Seven is every supported game except the custom one: for Multiple the list is fixed and does
  // not depend on found_, which this test leaves unfilled.
  EXPECT_EQ(changed.running_games.size(), 7u);
  EXPECT_EQ(changed.keyboard_output, "blocked");
  const auto& det = std::get<engine::core::events::GameDetectionChanged>(events[1]);
  EXPECT_TRUE(det.sessions[0].detected);
  EXPECT_TRUE(det.sessions[1].detected);
  EXPECT_FALSE(det.sessions[2].detected) << "the custom session's window was not found";
  const auto& note = std::get<engine::core::events::Notification>(events[2]);
  EXPECT_EQ(note.kind, engine::core::NotificationKind::Warning);
  EXPECT_EQ(note.title, "Multiple games detected");
  EXPECT_EQ(note.code, "multiple_games");
  EXPECT_FALSE(note.action);

  EXPECT_TRUE(step(Detected::Multiple).empty());
  // Leaving Multiple gives only the usual pair. It also makes the next Multiple a fresh entry,
  // which adds the notification as a third event.
  EXPECT_EQ(step(games::detected(games::Game::Tsw6)).size(), 2u);
  EXPECT_EQ(step(Detected::Multiple).size(), 3u) << "a second entry notifies again";
}

// Sets one bit per game at its detection code, so codes 1 and 3 would give binary 1010. The order
// of the arguments is lost, which is why the expected names below follow an order of their own. A
// code must be below 16 to fit the result.
std::uint16_t bits_of(std::initializer_list<games::Game> found) {
  std::uint16_t bits = 0;
  for (games::Game g : found) bits |= 1u << games::row(g).detection_code;
  return bits;
}

// The warning names the games whose windows the tracker found, the custom game by its session.
TEST_F(MonitorTest, MultipleNamesTheGamesThatRun) {
  using G = games::Game;
  const char* const tail = " before launching a session for controller output.";
  struct Case {
    const char* what;
    // In braces: the game bits, the custom session's id, its name at launch, and the sessions
    // whose windows were found. The library's name wins while the id is still there, so the first
    // case expects "My game"; id 9 is not in the library, so the second falls back to "Zusi 3".
    engine::startup::FoundGames found;
    std::vector<std::string> games;
    std::string message;
  } cases[] = {
      {"Train Sim World and a custom game, by its name in the library",
       {bits_of({G::Tsw6, G::Custom}), uuid_of(3), "My game at launch", {uuid_of(3)}},
       {"Train Sim World 6", "My game"},
       std::string("Close either Train Sim World 6 or My game") + tail},
      {"a custom game whose session is no longer in the library, by its name at launch",
       {bits_of({G::Custom, G::Tsw6}), uuid_of(9), "Zusi 3", {uuid_of(9)}},
       {"Train Sim World 6", "Zusi 3"},
       std::string("Close either Train Sim World 6 or Zusi 3") + tail},
      {"three games",
       {bits_of({G::OpenRails, G::SimRail, G::DerailValley}), std::nullopt, "", {}},
       {"SimRail", "Derail Valley", "Open Rails"},
       std::string("Close either SimRail, Derail Valley or Open Rails") + tail},
      {"a pass that no longer finds two",
       {bits_of({G::Run8}), std::nullopt, "", {}},
       {},
       std::string("Close all but one game") + tail},
  };
  for (const Case& c : cases) {
    found_ = c.found;
    auto events = step(Detected::Multiple);
    ASSERT_EQ(events.size(), 3u) << c.what;
    const auto& note = std::get<engine::core::events::Notification>(events[2]);
    EXPECT_EQ(note.title, "Multiple games detected") << c.what;
    EXPECT_EQ(note.code, "multiple_games") << c.what;
    EXPECT_EQ(note.games, c.games) << c.what;
    EXPECT_EQ(note.message, c.message) << c.what;
    // No case has Running Train's bit set, though the game change event lists it for Multiple. Its
    // absence shows that the message is built from the found bits and not from that list.
    EXPECT_EQ(note.message.find("Running Train"), std::string::npos) << c.what;
    // Resets the monitor, so that the next case enters Multiple anew and gives all three events.
    step(Detected::None);
  }
}

// While several games run, the warning names those that still do: one more closing is told by a
// new warning naming the rest, and fewer than two by the change of game, with no warning.
TEST_F(MonitorTest, WhileSeveralGamesRunTheWarningNamesThoseThatStillDo) {
  using G = games::Game;
  using Note = engine::core::events::Notification;
  using Changed = engine::core::events::RuntimeGameChanged;
  found_.bits = bits_of({G::Tsw6, G::SimRail, G::OpenRails});
  auto events = step(Detected::Multiple);
  ASSERT_NE(find_event<Note>(events), nullptr);
  EXPECT_EQ(find_event<Note>(events)->games,
            (std::vector<std::string>{"Train Sim World 6", "SimRail", "Open Rails"}));

  found_.bits = bits_of({G::Tsw6, G::OpenRails});
  events = step(Detected::Multiple);
  // SimRail's closing leaves the game at Multiple and the session flags as they were, since
  // Multiple marks both supported sessions as running whatever the bits say. Only the notification
  // is left to send.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_NE(find_event<Note>(events), nullptr);
  EXPECT_EQ(find_event<Note>(events)->code, "multiple_games");
  EXPECT_EQ(find_event<Note>(events)->games,
            (std::vector<std::string>{"Train Sim World 6", "Open Rails"}));
  EXPECT_TRUE(step(Detected::Multiple).empty());

  // With one game left the reading itself changes from Multiple to Open Rails, so this step takes
  // the path of an ordinary game change.
  found_.bits = bits_of({G::OpenRails});
  events = step(games::detected(G::OpenRails));
  EXPECT_EQ(find_event<Note>(events), nullptr);
  ASSERT_NE(find_event<Changed>(events), nullptr);
  EXPECT_EQ(find_event<Changed>(events)->active_game, "open_rails");
  EXPECT_FALSE(find_event<Changed>(events)->warning);
}

TEST_F(MonitorTest, EmptyLibraryGivesNoSessions) {
  sessions_.clear();
  auto events = step(games::detected(games::Game::OpenRails));
  // An empty library does not suppress the detection event; it still comes second, with an empty
  // list.
  EXPECT_TRUE(std::get<engine::core::events::GameDetectionChanged>(events[1]).sessions.empty());
}

// The task cycles at its start and then on each of the tracker's notices, not on a clock.
TEST(RuntimeGameMonitorTask, PublishesAtTheStartAndOnEachTrackerNotice) {
  input_keyboard::sender::ListenerList changes;
  auto rt = runtime::Runtime::create(2).value();
  auto bus = engine::core::EventBus::create();
  // Subscribed before the task is spawned, so that the event it publishes at its start is not
  // missed.
  auto rx = bus.subscribe();
  // Atomic because the task reads the game and counts the reads on the runtime's threads while the
  // test uses both from its own.
  std::atomic<Detected> game{games::detected(games::Game::Tsw6)};
  std::atomic<int> reads{0};
  RuntimeGameMonitor monitor(
      [&] {
        ++reads;
        return game.load();
      },
      [] { return std::vector<engine::startup::DetectableSession>{}; });
  auto task = rt->spawn(engine::startup::runtime_game_monitor(std::move(monitor), bus, changes));

  // Skips other events, such as the detection event that follows each game change. Each wait is
  // limited to 30 seconds, so a missing event fails the comparison with "no event" and does not
  // hang the test.
  auto next_game = [&]() -> std::string {
    for (;;) {
      auto event = rx.blocking_recv(std::chrono::seconds(30));
      if (!event) return "no event";
      if (auto* changed = std::get_if<engine::core::events::RuntimeGameChanged>(&*event))
        return changed->active_game;
    }
  };
  EXPECT_EQ(next_game(), "tsw6");
  // The value is stored before the notice; the other way round, the task could read the old game,
  // see no change and publish nothing.
  game = games::detected(games::Game::Run8);
  changes.notify();
  EXPECT_EQ(next_game(), "run8");
  // One read at the start and one for the single notice. A task that polled on a clock could read
  // more often.
  EXPECT_EQ(reads.load(), 2) << "the tracker's value is read once per notice";
  task.abort();
}

TEST(RuntimeGameTable, EveryRow) {
  struct Row {
    Detected game;
    const char* name;
    std::vector<std::string> running;
    bool dashboard;
    const char* output;
    // Kept as a pointer so that null can stand for an event without a warning, which the loop
    // checks separately from the text.
    const char* warning;  // null: none
  } rows[] = {
      {Detected::Unknown, "unknown", {}, false, "none", nullptr},
      {Detected::None, "none", {}, false, "none", nullptr},
      {games::detected(games::Game::Tsw6), "tsw6", {"tsw6"}, true, "post_message", nullptr},
      {games::detected(games::Game::RunningTrain),
       "running_train",
       {"running_train"},
       false,
       "send_input",
       "Dashboard data is not available for Running Train."},
      {games::detected(games::Game::SimRail),
       "simrail",
       {"simrail"},
       false,
       "send_input",
       "SimRail sessions use keyboard output and the control monitor."},
      {games::detected(games::Game::DerailValley),
       "derail_valley",
       {"derail_valley"},
       false,
       "send_input",
       "Derail Valley sessions use keyboard output and the control monitor."},
      {games::detected(games::Game::TrainSimulatorClassic),
       "train_simulator_classic",
       {"train_simulator_classic"},
       false,
       "raildriver_dll",
       nullptr},
      {games::detected(games::Game::Run8), "run8", {"run8"}, false, "run8_udp", nullptr},
      {games::detected(games::Game::OpenRails),
       "open_rails",
       {"open_rails"},
       false,
       "open_rails_http",
       nullptr},
      {games::detected(games::Game::Custom), "custom", {}, false, "none", nullptr},
      {Detected::Multiple,
       "multiple",
       {"tsw6", "running_train", "simrail", "derail_valley", "train_simulator_classic", "run8",
        "open_rails"},
       false,
       "blocked",
       "Multiple supported games are running. Close one game to enable controller output."},
  };
  for (const auto& r : rows) {
    auto e = engine::startup::runtime_game_changed_for(r.game);
    EXPECT_EQ(e.active_game, r.name);
    EXPECT_EQ(e.running_games, r.running) << r.name;
    EXPECT_EQ(e.dashboard_available, r.dashboard) << r.name;
    EXPECT_EQ(e.keyboard_output, r.output) << r.name;
    if (r.warning)
      EXPECT_EQ(e.warning, std::optional<std::string>(r.warning)) << r.name;
    else
      EXPECT_FALSE(e.warning) << r.name;
  }
}

}  // namespace
