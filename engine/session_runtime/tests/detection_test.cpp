/*
 * Checks how the window tracker's one-byte value becomes the state of stored sessions, and how
 * open windows become a list of running programs. The first test gives the value straight to the
 * matching rule; the next ones add stored sessions, then a mask of the games found, then the ids
 * of sessions whose own window was found, and compare names, statuses and JSON text. The last test
 * fills a fake window system and reads the list made from it. No state is shared between the
 * tests.
 */
#include "engine/session_runtime/detection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "input_keyboard/window_tracker.hpp"
#include "platform/fake/fake_windows.hpp"

namespace {

using engine::session_runtime::ActiveGameProcess;
using engine::session_runtime::detect_game_windows_state;
using engine::session_runtime::detected_game_matches;
using engine::session_runtime::list_active_game_processes;
using game_sessions::GameSessionKind;

// The functions under test take the tracker's value as a plain byte; the same number serves as the
// bit position in the masks further down.
std::uint8_t code(games::Detected g) { return static_cast<std::uint8_t>(g); }

TEST(WindowMatchRule, TrackerValueAgainstSessionKind) {
  struct Row {
    GameSessionKind kind;
    games::Detected seen;
    bool matches;
  };
  // Multiple matches Custom and Run8 alike, because the value alone cannot say which games are
  // open. Unknown and None are no game, so the sessions tried against them do not match.
  const Row rows[] = {
      {GameSessionKind::Tsw6, games::detected(games::Game::Tsw6), true},
      {GameSessionKind::Tsw6, games::detected(games::Game::RunningTrain), false},
      {GameSessionKind::Tsw6, games::Detected::Unknown, false},
      {GameSessionKind::Tsw6, games::Detected::None, false},
      {GameSessionKind::RunningTrain, games::detected(games::Game::RunningTrain), true},
      {GameSessionKind::SimRail, games::detected(games::Game::SimRail), true},
      {GameSessionKind::SimRail, games::detected(games::Game::DerailValley), false},
      {GameSessionKind::DerailValley, games::detected(games::Game::DerailValley), true},
      {GameSessionKind::TrainSimulatorClassic, games::detected(games::Game::TrainSimulatorClassic),
       true},
      {GameSessionKind::Run8, games::detected(games::Game::Run8), true},
      {GameSessionKind::OpenRails, games::detected(games::Game::OpenRails), true},
      {GameSessionKind::OpenRails, games::detected(games::Game::Tsw6), false},
      {GameSessionKind::Custom, games::detected(games::Game::Custom), true},
      {GameSessionKind::Custom, games::Detected::None, false},
      {GameSessionKind::Custom, games::Detected::Multiple, true},
      {GameSessionKind::Run8, games::Detected::Multiple, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(engine::session_runtime::detected_game_matches(row.kind, code(row.seen)), row.matches)
        << game_sessions::name_of(row.kind) << " seeing "
        << input_keyboard::sender::detected_game_name(code(row.seen));
  }
}

// A new random id per session keeps two sessions of the same kind apart, so a test that needs an
// id takes it from the session it stored.
game_sessions::GameSession detected_session_of(GameSessionKind kind, std::string name) {
  game_sessions::GameSession s;
  s.id = common::Uuid::new_v4();
  s.kind = kind;
  s.display_name = std::move(name);
  return s;
}

TEST(DetectionState, EveryTrackerValueAgainstStoredSessions) {
  std::vector<game_sessions::GameSession> sessions = {
      detected_session_of(GameSessionKind::SimRail, "SimRail"),
      detected_session_of(GameSessionKind::Tsw6, "TSW")};
  struct Row {
    games::Detected seen;
    const char* active_game;
    std::vector<std::string> running;
    std::vector<bool> detected;
  };
  // The names expected when several games are seen and no mask says which: every game counts as
  // running, in this order.
  const std::vector<std::string> all = {
      "tsw6", "running_train", "simrail", "derail_valley", "train_simulator_classic",
      "run8", "open_rails",    "custom"};
  // The flags in the last column follow the order of the sessions above: SimRail first, then Train
  // Sim World. Seeing SimRail alone thus gives true, false.
  const Row rows[] = {
      {games::Detected::Unknown, "unknown", {}, {false, false}},
      {games::Detected::None, "none", {}, {false, false}},
      {games::detected(games::Game::SimRail), "simrail", {"simrail"}, {true, false}},
      {games::Detected::Multiple, "multiple", all, {true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.active_game);
    auto state = engine::session_runtime::detect_game_windows_state(sessions, code(row.seen));
    EXPECT_EQ(state.active_game, row.active_game);
    EXPECT_EQ(state.running_games, row.running);
    // Stops the test here on a wrong size, since the loop below indexes two entries.
    ASSERT_EQ(state.sessions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(state.sessions[i].session_id, sessions[i].id);
      EXPECT_EQ(state.sessions[i].detected, row.detected[i]);
      EXPECT_EQ(state.sessions[i].status, row.detected[i] ? "running_now" : "not_detected");
    }
  }
  // Comparing the dumped text fixes the order of the members and their spelling too: the session's
  // kind reads "sim_rail", while the same game reads "simrail" among the running games.
  auto simrail = engine::session_runtime::detect_game_windows_state(
                     sessions, code(games::detected(games::Game::SimRail)))
                     .to_json();
  EXPECT_EQ(
      simrail["sessions"][0].dump(),
      R"({"session_id":")" + sessions[0].id.to_string() +
          R"(","kind":"sim_rail","display_name":"SimRail","detected":true,"status":"running_now"})");
  // With no stored session the game seen is still reported, and the sessions are an empty array,
  // not null.
  EXPECT_EQ(engine::session_runtime::detect_game_windows_state(
                {}, code(games::detected(games::Game::Tsw6)))
                .to_json()
                .dump(),
            R"({"active_game":"tsw6","running_games":["tsw6"],"sessions":[]})");
}

// Several games: a session runs only when the tracker found its own game among them.
TEST(DetectionState, SeveralGamesCountOnlyThoseFound) {
  std::vector<game_sessions::GameSession> sessions = {
      detected_session_of(GameSessionKind::SimRail, "SimRail"),
      detected_session_of(GameSessionKind::Tsw6, "TSW"),
      detected_session_of(GameSessionKind::OpenRails, "OR")};
  // One bit per game, at the position given by its code. The cast brings the shifted int back to
  // the mask's 16 bits.
  const auto bit = [](games::Detected g) { return std::uint16_t(1u << code(g)); };
  auto state = engine::session_runtime::detect_game_windows_state(
      sessions, code(games::Detected::Multiple),
      bit(games::detected(games::Game::OpenRails)) | bit(games::detected(games::Game::Tsw6)));
  EXPECT_EQ(state.active_game, "multiple");
  // A mask carries no order of its own; the names come out in the order of the full list in the
  // test above, tsw6 before open_rails.
  EXPECT_EQ(state.running_games, (std::vector<std::string>{"tsw6", "open_rails"}));
  std::vector<std::string> statuses;
  for (const auto& s : state.sessions) statuses.push_back(s.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"not_detected", "running_now", "running_now"}));
}

// A custom session runs while its own window rule finds a window, launched or not, whatever game
// the tracker reports.
TEST(DetectionState, ACustomSessionRunsWhileItsWindowRuleFindsAWindow) {
  const std::vector<game_sessions::GameSession> sessions = {
      detected_session_of(GameSessionKind::Custom, "Zusi"),
      detected_session_of(GameSessionKind::Custom, "Loksim"),
      detected_session_of(GameSessionKind::Tsw6, "TSW")};
  const auto zusi = sessions[0].id;
  const auto loksim = sessions[1].id;
  // The mask can only say that some custom game was found. With two custom sessions stored, the
  // list of session ids has to say which one.
  const std::uint16_t custom_bit = 1u << code(games::detected(games::Game::Custom));
  struct Row {
    const char* what;
    games::Detected seen;
    std::uint16_t found_games;
    std::vector<common::Uuid> found_sessions;
    std::vector<std::string> statuses;
  } rows[] = {
      {"its window open, nothing launched",
       games::Detected::None,
       0,
       {zusi},
       {"running_now", "not_detected", "not_detected"}},
      {"the other one launched and found",
       games::detected(games::Game::Custom),
       custom_bit,
       {loksim},
       {"not_detected", "running_now", "not_detected"}},
      {"beside Train Sim World",
       games::detected(games::Game::Tsw6),
       0,
       {zusi, loksim},
       {"running_now", "running_now", "running_now"}},
      {"several games, without its window",
       games::Detected::Multiple,
       0,
       {},
       {"not_detected", "not_detected", "running_now"}},
  };
  for (const auto& row : rows) {
    auto state =
        detect_game_windows_state(sessions, code(row.seen), row.found_games, row.found_sessions);
    std::vector<std::string> statuses;
    for (const auto& s : state.sessions) statuses.push_back(s.status);
    EXPECT_EQ(statuses, row.statuses) << row.what;
  }
}

TEST(ActiveProcesses, VisibleTitledWindowsSortedByExecutableThenTitle) {
  platform::fake::FakeWindowSystem windows;
  // Only the process id and the path differ between windows, and the executable names expected
  // below are the last part of that path.
  auto proc = [](std::int64_t pid, std::string path) {
    return platform::ProcessInfo{pid, "", "", std::move(path)};
  };
  // The spaces around this title must be gone from the result.
  windows.add({1, "c", "  Train Sim World 6  ", true, 0,
               proc(10, "/games/TS2Prototype-Win64-Shipping.exe")});
  windows.add({2, "c", "\t \n", true, 0, proc(11, "/a")});     // blank title
  windows.add({3, "c", "Hidden", false, 0, proc(12, "/b")});   // not visible
  windows.add({4, "c", "No process", true, 0, std::nullopt});  // no process id
  windows.add({5, "c", "zeta", true, 0, proc(20, "/usr/bin/Xterm")});
  // Shares process 20 with the window before it, and both are expected: the list has a row per
  // window, not per process. Added after "zeta", it also shows that the titles are sorted.
  windows.add({6, "c", "Alpha", true, 0, proc(20, "/usr/bin/Xterm")});
  windows.add({7, "c", "Kestrelink", true, 0, proc(30, "")});  // its path cannot be read
  // Neither the title nor the path is valid UTF-8. Each bad byte is expected back as the
  // replacement character, the bytes EF BF BD.
  windows.add({8, "c", "Bad \xff title", true, 0, proc(40, "/opt/aa/bad\xfe")});
  // Has the same title as window 7, which stays in the list, so it is the process id that leaves
  // this one out.
  windows.add({9, "c", "Kestrelink", true, 0, proc(::getpid(), "/usr/bin/kestrelink")});  // ours
  auto rows = engine::session_runtime::list_active_game_processes(windows);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : rows) got.emplace_back(r.executable_name.value_or("-"), r.window_title);
  // A row without an executable name comes first. The others follow by byte value, upper case
  // before lower: T (0x54), X (0x58), b (0x62). An order that ignored case would put "bad" ahead
  // of both.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"-", "Kestrelink"},
      {"TS2Prototype-Win64-Shipping.exe", "Train Sim World 6"},
      {"Xterm", "Alpha"},
      {"Xterm", "zeta"},
      {"bad\xEF\xBF\xBD", "Bad \xEF\xBF\xBD title"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(engine::session_runtime::to_json(rows)[1].dump(),
            R"({"pid":10,"executable_name":"TS2Prototype-Win64-Shipping.exe",)"
            R"("executable_path":"/games/TS2Prototype-Win64-Shipping.exe",)"
            R"("window_title":"Train Sim World 6"})");
  // A path that cannot be read gives null for both the name and the path, and the window keeps its
  // row.
  EXPECT_EQ(
      engine::session_runtime::to_json(rows)[0].dump(),
      R"({"pid":30,"executable_name":null,"executable_path":null,"window_title":"Kestrelink"})");
}

}  // namespace
