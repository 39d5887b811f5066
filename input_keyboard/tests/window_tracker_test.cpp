/*
 * Checks what one tracker pass finds on a fake desktop, and when the tracker thread runs such
 * passes. The first fixture calls the pass directly with its own windows, detection state and
 * tracked handle, so a test edits the windows, passes again and compares results, stored state,
 * listener calls and log records. State carries over between the passes of one test, which is how
 * changes are told from repeats. The second fixture starts a real thread on the same kind of fake
 * desktop and waits for its effects, with timings chosen so that a look for the wrong reason would
 * show.
 */
#include "input_keyboard/window_tracker.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/fake/fake_windows.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"

namespace {

using namespace input_keyboard::sender;
using games::Detected;
using platform::ProcessInfo;
using platform::fake::FakeWindow;
using testing_support::eventually;

// Fills just the pid and the two short names. The executable path stays unset, so rules that name
// an executable are matched here by these names alone.
ProcessInfo process(std::int64_t pid, std::string executable, std::string command = {}) {
  ProcessInfo p;
  p.pid = pid;
  p.executable = std::move(executable);
  p.command = std::move(command);
  return p;
}

// GoogleTest builds a new fixture for each test, so a test starts with no windows and a detection
// state that no pass has touched yet.
class WindowTrackerTest : public ::testing::Test {
 protected:
  PassResult pass() { return window_tracker_pass(windows_, detection_, tracked_); }
  // Without an owner the window counts as one whose process cannot be told, and then the title
  // alone decides. Tests about browsers and Wine programs pass an owner.
  void add(platform::WindowHandle handle, std::string title, bool visible = true,
           std::optional<ProcessInfo> owner = std::nullopt) {
    windows_.add({.handle = handle,
                  .class_name = "Window",
                  .title = std::move(title),
                  .visible = visible,
                  .process = std::move(owner)});
  }
  // The top window is invisible, so it is missing from the list that the title probes search. A
  // match therefore shows that the separate lookup by window class found it. The optional child is
  // the window that this lookup prefers to its parent.
  void add_train_sim_world(bool with_child = true) {
    windows_.add({.handle = 100,
                  .class_name = "UnrealWindow",
                  .title = "Train Sim World 6",
                  .visible = false});
    if (with_child) windows_.add({.handle = 101, .class_name = "SDL_app", .parent = 100});
  }
  // Reads the code stored in the shared state, which other threads would see, and not the value
  // returned by the pass.
  Detected detected() const { return static_cast<Detected>(detection_.detected_game.load()); }
  void prefer(Detected game) { detection_.target_game = static_cast<std::uint8_t>(game); }

  platform::fake::FakeWindowSystem windows_;
  GameDetection detection_;
  TrackedWindow tracked_;
};

TEST_F(WindowTrackerTest, TrainSimWorldAloneUsesItsSdlChildAndLogsBoth) {
  testing_support::LogCapture logs;
  add_train_sim_world();
  const auto r = pass();
  EXPECT_EQ(r.detected, games::detected(games::Game::Tsw6));
  EXPECT_EQ(detected(), games::detected(games::Game::Tsw6));
  // The child's handle is tracked, while the title logged below is that of its parent: the child
  // has none.
  EXPECT_EQ(tracked_.load(), 101u);
  const auto records = logs.records();
  // The order is fixed by the pass, which logs the acquired window before the change of the
  // detected game.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "game window acquired for DirectProcess injection");
  EXPECT_EQ(records[0].field("hwnd"), "101");
  EXPECT_EQ(records[0].field("detected_game"), "tsw6");
  EXPECT_EQ(records[0].field("target_game"), "unknown");
  EXPECT_EQ(records[0].field("title"), "Train Sim World 6");
  EXPECT_EQ(records[1].message, "runtime game detection changed");
  EXPECT_EQ(records[1].field("detected_game"), "tsw6");
  EXPECT_EQ(records[1].field("tsw_hwnd"), "101");
  EXPECT_EQ(records[1].field("simrail_hwnd"), "0");
}

// Nine passes are made while the listener is registered, and five of them change something. The
// other four must stay silent.
TEST_F(WindowTrackerTest, APassTellsTheGameListenersOnlyWhenWhatItFoundChanges) {
  std::vector<Detected> heard;
  const auto id = detection_.game_changes.add([&] { heard.push_back(detected()); });
  pass();  // unknown to none
  pass();
  add_train_sim_world();
  pass();
  pass();
  // A second game beside Train Sim World turns the result into multiple. The third game added
  // below leaves that code as it is and changes just the set of found games, which has to be
  // enough for a call.
  add(30, "SimRail");
  pass();
  // Still several games, but not the same ones.
  add(31, "Open Rails");
  pass();
  pass();
  windows_.clear();
  pass();
  detection_.game_changes.remove(id);
  // This pass does change the result, from none back to Train Sim World, but the listener is gone
  // and the list below must not grow.
  add_train_sim_world();
  pass();
  EXPECT_EQ(heard, (std::vector<Detected>{games::Detected::None, games::detected(games::Game::Tsw6),
                                          games::Detected::Multiple, games::Detected::Multiple,
                                          games::Detected::None}));
}

// Walks down the order of choice: with no SDL_app child the top window 100 is taken, with an
// UnrealWindow child that child 102 is. A window of the right class with another title is no match
// at all.
TEST_F(WindowTrackerTest, TrainSimWorldProbeFallsBackToTheTopLevelWindow) {
  add_train_sim_world(false);
  EXPECT_EQ(pass().candidates[games::Game::Tsw6].handle, 100u);
  windows_.add({.handle = 102, .class_name = "UnrealWindow", .parent = 100});
  EXPECT_EQ(pass().candidates[games::Game::Tsw6].handle, 102u);
  windows_.clear();
  windows_.add({.handle = 100, .class_name = "UnrealWindow", .title = "Unreal Editor"});
  EXPECT_EQ(pass().detected, games::Detected::None);
}

TEST_F(WindowTrackerTest, TwoGamesAreMultipleUnlessOneIsPreferred) {
  add_train_sim_world();
  add(200, "SimRail");
  EXPECT_EQ(pass().detected, games::Detected::Multiple);
  // Each found game sets the bit numbered by its detection code, so the mask still tells which
  // games there are when the detected code says just multiple.
  EXPECT_EQ(detection_.found_games.load(),
            (1u << unsigned(games::detected(games::Game::Tsw6))) |
                (1u << unsigned(games::detected(games::Game::SimRail))))
      << "which games the pass found";
  // Multiple has no candidate of its own, so without a preference no window is tracked and keys
  // have no target.
  EXPECT_EQ(tracked_.load(), 0u);
  // The preference settles which window is tracked. It does not alter what was detected, which
  // stays multiple.
  prefer(games::detected(games::Game::Tsw6));
  EXPECT_EQ(pass().detected, games::Detected::Multiple);
  EXPECT_EQ(tracked_.load(), 101u);
  // "none" and "multiple" as preferences mean no preference.
  prefer(games::Detected::Multiple);
  pass();
  EXPECT_EQ(tracked_.load(), 0u);
}

// SimRail is preferred but has no window, so the choice falls back to the one detected game and
// its window 300.
TEST_F(WindowTrackerTest, PreferenceWinsOnlyWhenItsWindowIsFound) {
  add(300, "Run 8 v3");
  prefer(games::detected(games::Game::SimRail));
  EXPECT_EQ(pass().detected, games::detected(games::Game::Run8));
  EXPECT_EQ(tracked_.load(), 300u);
}

// One window per case, named to hit a game's title, its fallback, or neither. The lower-case
// "simrail" finds nothing because titles are compared with regard to case. The last title contains
// the texts of two games, so a single window becomes the candidate of both and the result is
// multiple.
TEST_F(WindowTrackerTest, TitleProbesAndTheirFallbacks) {
  const struct {
    const char* title;
    Detected game;
  } cases[] = {{"RunningTrain", games::detected(games::Game::RunningTrain)},
               {"SimRail - The Railway Simulator", games::detected(games::Game::SimRail)},
               {"Derail Valley", games::detected(games::Game::DerailValley)},
               {"Train Simulator Classic", games::detected(games::Game::TrainSimulatorClassic)},
               {"RailWorks", games::detected(games::Game::TrainSimulatorClassic)},
               {"Run8", games::detected(games::Game::Run8)},
               {"Open Rails 1.5", games::detected(games::Game::OpenRails)},
               {"simrail", games::Detected::None},
               {"Run 8 and Train Simulator", games::Detected::Multiple}};
  for (const auto& c : cases) {
    // The windows of the case before must go, or two cases together would give multiple.
    windows_.clear();
    add(400, c.title);
    EXPECT_EQ(pass().detected, c.game) << c.title;
  }
}

TEST_F(WindowTrackerTest, InvisibleAndUntitledWindowsNeverMatchTitles) {
  add(500, "SimRail", false);
  add(501, "");
  EXPECT_EQ(pass().detected, games::Detected::None);
  // An empty text is contained in any title, so a blank matcher has to switch the custom probe off
  // instead of being searched for.
  detection_.set_custom_window_matcher("");
  EXPECT_EQ(pass().candidates[games::Game::Custom].handle, 0u);
}

TEST_F(WindowTrackerTest, CustomTitleIsTrimmedAndClearedByBlanks) {
  add(600, "My Game v1.2");
  // The blanks around the name include one outside ASCII at the end, so trimming spaces and tabs
  // alone would leave it and the title would not match.
  detection_.set_custom_window_matcher("\t My Game \xE2\x80\x83");
  EXPECT_EQ(detection_.custom_title(), "My Game");
  auto r = pass();
  EXPECT_EQ(r.detected, games::detected(games::Game::Custom));
  EXPECT_EQ(r.candidates[games::Game::Custom].handle, 600u);
  detection_.set_custom_window_matcher("   ");
  EXPECT_FALSE(detection_.custom_title());
  EXPECT_EQ(pass().candidates[games::Game::Custom].handle, 0u);
  // A matcher is set first so that the null title has something to clear.
  detection_.set_custom_window_matcher("My Game");
  detection_.set_custom_window_matcher(std::nullopt);
  EXPECT_EQ(pass().detected, games::Detected::None);
}

// Puts the number in the last byte of an otherwise zero id, so different numbers give different
// sessions and equal ones compare equal.
common::Uuid session_id(std::uint8_t n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = n;
  return common::Uuid(b);
}

// The values go in by position: title, executable, session, then the session's name. A change of
// the field order in the struct has to be followed here and in the rule written out by hand below.
CustomWindowMatch session_rule(std::uint8_t n, std::optional<std::string> title,
                               std::optional<std::string> executable = std::nullopt) {
  return {std::move(title), std::move(executable), session_id(n), "Session " + std::to_string(n)};
}

// Every custom session's rule is looked for, launched or not: its session is found while its
// window is open, and neither the detected game nor the window keys go to follow it. Each
// change of what was found tells the game listeners.
TEST_F(WindowTrackerTest, SessionWindowRulesFindTheirSessionsWithoutSteeringTheGame) {
  int heard = 0;
  const auto id = detection_.game_changes.add([&] { ++heard; });
  // Two of the four rules survive: the first is trimmed to "Zusi 3" and the second is kept for its
  // executable alone. The third has nothing left to check after trimming, and the last has no
  // session to report.
  detection_.set_session_window_rules(
      {session_rule(1, " Zusi 3 "),
       session_rule(2, std::nullopt, "Loksim3D.exe"),
       session_rule(3, "   "),
       {std::string("No session"), std::nullopt, std::nullopt, ""}});
  EXPECT_EQ(detection_.session_window_rules().size(), 2u) << "blank and unnamed rules are dropped";
  add(20, "RunningTrain");
  pass();
  EXPECT_TRUE(detection_.found_sessions().empty());
  // The pass above was heard already, as the detected game became RunningTrain. The counts below
  // are therefore relative to this one.
  const int before = heard;

  // The title rule accepts this window because neither of its process names is a known non-game.
  add(21, "Zusi 3 - Fahrplan", true, process(51, "wine64-preloader", "Zusi.exe"));
  auto r = pass();
  EXPECT_EQ(r.found_sessions, std::vector<common::Uuid>{session_id(1)});
  EXPECT_EQ(detection_.found_sessions(), std::vector<common::Uuid>{session_id(1)});
  EXPECT_EQ(r.detected, games::detected(games::Game::RunningTrain));
  EXPECT_EQ(tracked_.load(), 20u);
  EXPECT_EQ(heard, before + 1);
  pass();
  EXPECT_EQ(heard, before + 1) << "nothing changed";

  // The rule says "Loksim3D.exe" and the process "LOKSIM3D.EXE": file names are compared without
  // regard to ASCII case. The match comes from the command, since the executable is Wine's loader.
  add(22, "Loksim", true, process(52, "wine64-preloader", "LOKSIM3D.EXE"));
  add(23, "Zusi 3 - Mozilla Firefox", true, process(53, "firefox-esr", "firefox-esr"));
  EXPECT_EQ(pass().found_sessions, (std::vector<common::Uuid>{session_id(1), session_id(2)}));
  windows_.remove(21);
  EXPECT_EQ(pass().found_sessions, std::vector<common::Uuid>{session_id(2)})
      << "a browser tab named after the game is no game";
  // Three changes since the count was taken: session 1 found, session 2 found beside it, then
  // session 1 gone with window 21.
  EXPECT_EQ(heard, before + 3);

  // The launched custom session's own rule finds it too, and makes the custom game.
  detection_.set_custom_window_matcher(session_rule(4, "RunningTrain"));
  r = pass();
  EXPECT_EQ(r.found_sessions, (std::vector<common::Uuid>{session_id(4), session_id(2)}));
  EXPECT_EQ(r.detected, games::Detected::Multiple);
  detection_.game_changes.remove(id);
}

TEST_F(WindowTrackerTest, UnchangedPassLogsNothingAndClosingLogsOnlyTheChange) {
  add(700, "Derail Valley");
  pass();
  // Capturing starts after the first pass, so the records of finding the game are not among those
  // counted.
  testing_support::LogCapture logs;
  pass();
  EXPECT_TRUE(logs.records().empty());
  windows_.remove(700);
  pass();
  EXPECT_EQ(tracked_.load(), 0u);
  const auto records = logs.records();
  // One record, not two: losing the window stores 0 as the tracked handle, and a handle of 0 is
  // not logged as acquired.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "runtime game detection changed");
  EXPECT_EQ(records[0].field("detected_game"), "none");
}

TEST_F(WindowTrackerTest, FailingWindowQueriesFindNothing) {
  add(800, "SimRail");
  // The window exists, so finding nothing comes from the failing queries and not from an empty
  // desktop.
  windows_.set_failing(true);
  EXPECT_EQ(pass().detected, games::Detected::None);
  EXPECT_EQ(tracked_.load(), 0u);
}

TEST_F(WindowTrackerTest, BrowserTabNamedAfterTheGameIsPassedOver) {
  testing_support::LogCapture logs;
  // The browser window is added first, so a probe that stopped at the first matching title would
  // take 900 and not the game.
  add(900, "SimRail - Mozilla Firefox", true, process(41, "firefox-esr", "firefox-esr"));
  add(901, "SimRail", true, process(42, "wine64-preloader", "SimRail.exe"));
  auto r = pass();
  EXPECT_EQ(r.detected, games::detected(games::Game::SimRail));
  EXPECT_EQ(tracked_.load(), 901u);
  const auto records = logs.records();
  // Looked up by its message and not by position, because passing over the browser can leave a
  // debug record before it.
  auto acquired = std::find_if(records.begin(), records.end(), [](const auto& rec) {
    return rec.message == "game window acquired for DirectProcess injection";
  });
  ASSERT_NE(acquired, records.end());
  EXPECT_EQ(acquired->field("title"), "SimRail");
  EXPECT_EQ(acquired->field("pid"), "42");
  // The executable's name is logged when there is one. The command "SimRail.exe" would be used
  // just for an empty executable.
  EXPECT_EQ(acquired->field("process"), "wine64-preloader");

  // With only the browser there is no game.
  windows_.remove(901);
  EXPECT_EQ(pass().detected, games::Detected::None);
  // Where the owner cannot be told, the title decides.
  windows_.add({.handle = 902, .class_name = "Window", .title = "SimRail"});
  EXPECT_EQ(pass().candidates[games::Game::SimRail].handle, 902u);
}

TEST_F(WindowTrackerTest, ABrowserClassIsNoGameWhateverProcessItNames) {
  // A sandboxed browser names a process id of its own namespace: here that of a game.
  const auto game_process = process(42, "wine64-preloader", "SimRail.exe");
  // The process of 910 and 912 is that of a game and 911 has none, so the process check would let
  // all three through. The window class alone rules them out.
  windows_.add({.handle = 910,
                .class_name = "firefox",
                .title = "SimRail - Mozilla Firefox",
                .process = game_process});
  windows_.add({.handle = 911, .class_name = "chromium", .title = "Run 8 forum"});
  windows_.add({.handle = 912,
                .class_name = "google-chrome",
                .title = "Train Sim World 6",
                .process = game_process});
  EXPECT_EQ(pass().detected, games::Detected::None);
  // "simrail.exe" becomes "simrail" before the comparison and is not among the known non-games, so
  // having a class name does not count against a window.
  windows_.add(
      {.handle = 913, .class_name = "simrail.exe", .title = "SimRail", .process = game_process});
  auto r = pass();
  EXPECT_EQ(r.detected, games::detected(games::Game::SimRail));
  EXPECT_EQ(r.candidates[games::Game::SimRail].handle, 913u);
}

// Either name is enough to rule a process out, after lower-casing and dropping ".exe": "GeckoMain"
// and "Discord.exe" are caught by the command alone. Two empty names tell nothing and so rule
// nothing out. The last case falls to its pid, as its name is not in the list.
TEST(PlausibleGameProcess, KnownNonGamesAndThisProcessAreNot) {
  const struct {
    ProcessInfo process;
    bool plausible;
  } cases[] = {
      {process(10, "firefox-esr"), false},
      {process(10, "", "GeckoMain"), false},
      {process(10, "chrome", "chrome"), false},
      {process(10, "wine64-preloader", "Discord.exe"), false},
      {process(10, "steamwebhelper"), false},
      {process(10, "wine64-preloader", "SimRail.exe"), true},
      {process(10, "DerailValley.x86_64"), true},
      {process(10, "", ""), true},
      {process(::getpid(), "kestrelink"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plausible_game_process(c.process), c.plausible)
        << c.process.executable << "/" << c.process.command;
  }
}

TEST_F(WindowTrackerTest, TitlesAreReadUpTo511Utf16Units) {
  // 504 + 7 = 511 units, so the whole name just fits. One more letter in front, 505 + 7 = 512,
  // cuts the title to end in "SimRai".
  add(1000, std::string(504, 'x') + "SimRail");
  EXPECT_EQ(pass().candidates[games::Game::SimRail].handle, 1000u);
  windows_.clear();
  add(1001, std::string(505, 'x') + "SimRail");
  EXPECT_EQ(pass().candidates[games::Game::SimRail].handle, 0u);
  windows_.clear();
  // A character outside the BMP takes two units.
  add(1002, "\xF0\x9F\x9A\x82" + std::string(502, 'x') + "SimRail");
  EXPECT_EQ(pass().candidates[games::Game::SimRail].handle, 1002u);
  windows_.clear();
  add(1003, "\xF0\x9F\x9A\x82" + std::string(503, 'x') + "SimRail");
  EXPECT_EQ(pass().candidates[games::Game::SimRail].handle, 0u);
}

// The tracker thread on a fake desktop.
class WindowTrackerThreadTest : public ::testing::Test {
 protected:
  // The thread shares ownership of the windows and the tracked handle but holds a mere reference
  // to the detection, which this fixture has to keep alive.
  void start(TrackerTiming timing) {
    auto started = WindowTracker::start(windows, detection, tracked, timing);
    ASSERT_TRUE(started);
    tracker = std::move(*started);
  }
  std::uint8_t code(Detected game) { return static_cast<std::uint8_t>(game); }
  // Stopping joins the thread: nothing looks at the windows after it, not even for a change.
  void stop_and_expect_no_more_looks() {
    tracker.reset();
    // Read after the join, because a pass still under way could raise the count by itself.
    const auto enumerations = windows->enumerations();
    windows->add({.handle = 7, .class_name = "W", .title = "SimRail"});
    EXPECT_EQ(windows->enumerations(), enumerations);
  }

  std::shared_ptr<platform::fake::FakeWindowSystem> windows =
      std::make_shared<platform::fake::FakeWindowSystem>();
  std::shared_ptr<TrackedWindow> tracked = std::make_shared<TrackedWindow>();
  GameDetection detection;
  // Declared last so that it is destroyed first: its destructor joins the thread, which until then
  // uses the detection above.
  std::unique_ptr<WindowTracker> tracker;
};

TEST_F(WindowTrackerThreadTest, WithoutChangeNoticesFirstPassAtOnceThenEveryPeriodUntilStopped) {
  // Without notices the thread has just its period of 20 ms to go by. Replacing window 5 with 6 is
  // therefore noticed by a timed look.
  windows->set_change_notices(false);
  windows->add({.handle = 5, .class_name = "W", .title = "Open Rails"});
  start({.period = std::chrono::milliseconds(20)});
  EXPECT_TRUE(eventually([&] { return tracked->load() == 5; }));
  windows->clear();
  windows->add({.handle = 6, .class_name = "W", .title = "RailWorks"});
  EXPECT_TRUE(eventually([&] { return tracked->load() == 6; }));
  EXPECT_EQ(detection.detected_game.load(),
            code(games::detected(games::Game::TrainSimulatorClassic)));
  stop_and_expect_no_more_looks();
}

TEST_F(WindowTrackerThreadTest, WithChangeNoticesItLooksOnlyAfterAChangeAndOnceForABurst) {
  windows->add({.handle = 5, .class_name = "W", .title = "Open Rails"});
  // A settle time well above any stall of a loaded machine, so that the titles set one after
  // another below are one burst.
  const auto settle = std::chrono::milliseconds(500);
  start({.period = std::chrono::milliseconds(20),
         .settle = settle,
         .min_gap = std::chrono::milliseconds(50)});
  ASSERT_TRUE(eventually([&] { return tracker->passes() >= 1; }));
  // The pass counter is raised after the pass has finished, so its results can be read without
  // waiting again.
  EXPECT_EQ(tracked->load(), 5u);
  const auto first = tracker->passes();

  // A title set in several steps, as a starting game does: one pass once they have settled,
  // and none before (a look every period of 20 ms would come long before the settle time).
  const auto burst = std::chrono::steady_clock::now();
  for (const char* title : {"R", "Rail", "RailWo", "RailWorks"}) windows->set_title(5, title);
  ASSERT_TRUE(eventually([&] { return tracker->passes() > first; }));
  EXPECT_GE(std::chrono::steady_clock::now() - burst, settle)
      << "looked before the changes settled";
  // Four titles, one pass: the first change fixes the time of the pass and the next three neither
  // move it nor add another.
  EXPECT_EQ(tracker->passes(), first + 1);
  EXPECT_EQ(detection.detected_game.load(),
            code(games::detected(games::Game::TrainSimulatorClassic)));

  // The next change makes the next pass: the burst made one pass and no more.
  windows->remove(5);
  ASSERT_TRUE(eventually([&] { return tracker->passes() > first + 1; }));
  EXPECT_EQ(tracked->load(), 0u);
  EXPECT_EQ(tracker->passes(), first + 2);

  stop_and_expect_no_more_looks();
}

TEST_F(WindowTrackerThreadTest, PreferenceAndWindowRulesTakeEffectWithoutAWindowChange) {
  windows->add({.handle = 100, .class_name = "UnrealWindow", .title = "Train Sim World 6"});
  windows->add({.handle = 200, .class_name = "W", .title = "SimRail"});
  windows->add({.handle = 300, .class_name = "W", .title = "My Game"});
  // Notices that would come only after a second: what follows is the tracker's own doing.
  start({.period = std::chrono::milliseconds(20), .settle = std::chrono::seconds(1)});
  ASSERT_TRUE(eventually(
      [&] { return detection.detected_game.load() == code(games::Detected::Multiple); }));
  EXPECT_EQ(tracked->load(), 0u);
  // A new preference kicks the thread, which cuts its wait short and passes at once. The tracked
  // window goes from none, because of several games, to SimRail's.
  detection.target_game = code(games::detected(games::Game::SimRail));
  EXPECT_TRUE(eventually([&] { return tracked->load() == 200; }));
  // The custom game is preferred before it has a window, so this alone gives no target. The
  // matcher set next supplies window 300 and kicks the thread again.
  detection.target_game.store(code(games::detected(games::Game::Custom)));
  detection.set_custom_window_matcher("My Game");
  EXPECT_TRUE(eventually([&] { return tracked->load() == 300; }));
  detection.set_session_window_rules({session_rule(5, "SimRail")});
  EXPECT_TRUE(eventually(
      [&] { return detection.found_sessions() == std::vector<common::Uuid>{session_id(5)}; }));
}

TEST_F(WindowTrackerThreadTest, EndedChangeNoticesFallBackToThePeriod) {
  windows->add({.handle = 5, .class_name = "W", .title = "Open Rails"});
  start({.period = std::chrono::milliseconds(20)});
  // Exactly one pass is expected, since no window changes after the start and the period is not
  // used yet.
  ASSERT_TRUE(eventually([&] { return tracker->passes() == 1; }));
  windows->break_change_notices();
  const auto passes = tracker->passes();
  // Nothing changes on the desktop here, so further passes can come just from the end of the
  // notices and the period that takes over.
  EXPECT_TRUE(eventually([&] { return tracker->passes() >= passes + 3; }));
}

// Pins the stored codes to their names, including 11, the first code past the custom game, which
// must read as unknown and not run off the table.
TEST(DetectedGameNames, CodesAndNames) {
  EXPECT_EQ(detected_game_name(0), "unknown");
  EXPECT_EQ(detected_game_name(4), "multiple");
  EXPECT_EQ(detected_game_name(7), "train_simulator_classic");
  EXPECT_EQ(detected_game_name(10), "custom");
  EXPECT_EQ(detected_game_name(11), "unknown");
}

}  // namespace
