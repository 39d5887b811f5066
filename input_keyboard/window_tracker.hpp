// The game window tracker: the "tsw-window-tracker" thread looks for the windows of the
// supported simulators, decides which game is running (detected_game) and keeps the
// TrackedWindow that key senders post to on that game's window. It looks again when the window
// system reports a change (or every 2 seconds where it reports none) and when the session
// runtime changes what steers it: a preferred game (target_game) and a custom window rule.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "games/games.hpp"
#include "input_keyboard/error.hpp"
#include "input_keyboard/sender.hpp"
#include "platform/windows.hpp"

namespace input_keyboard::sender {

// The name of a detected game's code ("unknown", "none", "tsw6", ...); codes of no game and not
// none or multiple read as "unknown".
std::string_view detected_game_name(std::uint8_t code);

class GameDetection;

// Callbacks run one after another on the thread that calls notify, each until the id that add
// gave back is removed; removal waits for a call under way.
class ListenerList {
 public:
  std::uint64_t add(std::function<void()> on_change);
  void remove(std::uint64_t id);
  void notify();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
  std::uint64_t next_ = 1;
};

// An atomic game code that tells the trackers of its GameDetection when it is stored.
class TargetGame {
 public:
  explicit TargetGame(GameDetection& owner) : owner_(owner) {}
  TargetGame(const TargetGame&) = delete;
  TargetGame& operator=(const TargetGame&) = delete;
  std::uint8_t load() const { return value_.load(); }
  void store(std::uint8_t code);
  TargetGame& operator=(std::uint8_t code) {
    store(code);
    return *this;
  }

 private:
  GameDetection& owner_;
  std::atomic<std::uint8_t> value_{0};
};

// How the custom game's window is recognised: its title contains `title` and its process runs
// `executable` (a file name, compared without regard to ASCII case); an absent part is not
// checked, and with neither there is no custom game.
struct CustomWindowMatch {
  std::optional<std::string> title;
  std::optional<std::string> executable;
  // The session whose rule this is and its name when the rule was set; never matched, only for
  // naming the custom game to the user.
  std::optional<common::Uuid> session;
  std::string name;
  friend bool operator==(const CustomWindowMatch&, const CustomWindowMatch&) = default;
};

// What the tracker shares with the rest of the process.
class GameDetection {
 public:
  GameDetection() = default;
  GameDetection(const GameDetection&) = delete;
  GameDetection& operator=(const GameDetection&) = delete;

  // Written by the tracker once per pass.
  std::atomic<std::uint8_t> detected_game{0};
  // The games whose windows the last pass found, bit (1 << code) for each game's detection code;
  // written before detected_game, 0 until the first pass.
  std::atomic<std::uint16_t> found_games{0};
  // The session's game, whose window wins when found; 0 (or 1, 4) for no preference.
  TargetGame target_game{*this};

  // Trims Unicode white space from both parts; a part that is absent, or empty once trimmed,
  // is not checked.
  void set_custom_window_matcher(std::optional<std::string_view> title,
                                 std::optional<std::string_view> executable = std::nullopt);
  void set_custom_window_matcher(CustomWindowMatch match);
  CustomWindowMatch custom_window_match() const;
  std::optional<std::string> custom_title() const;

  // The window rules of the custom sessions, each naming its session: every pass looks for
  // them, so that a session reads as detected while its window is open, launched or not. They
  // steer neither the detected game nor the window that keys go to. Trimmed as above; a rule
  // without a session, or that checks nothing, is left out.
  void set_session_window_rules(std::vector<CustomWindowMatch> rules);
  std::vector<CustomWindowMatch> session_window_rules() const;
  // The sessions whose rule (or the custom window rule) found a window in the last pass, in
  // the order of the rules; written before detected_game.
  std::vector<common::Uuid> found_sessions() const;
  // Stores the pass's found sessions; true when they differ from the pass before.
  bool replace_found_sessions(std::vector<common::Uuid> found);

  // Run after every store of target_game or the custom window rule.
  std::uint64_t add_listener(std::function<void()> on_change) {
    return inputs_.add(std::move(on_change));
  }
  void remove_listener(std::uint64_t id) { inputs_.remove(id); }
  void notify_listeners() { inputs_.notify(); }

  // Run on the tracker's thread after a pass whose detected_game, found games or found sessions
  // differ from the pass before.
  ListenerList game_changes;

 private:
  mutable std::shared_mutex mutex_;
  CustomWindowMatch custom_;
  std::vector<CustomWindowMatch> session_rules_;
  std::vector<common::Uuid> found_sessions_;
  ListenerList inputs_;
};

// The process's one instance.
GameDetection& game_detection();
std::atomic<std::uint8_t>& detected_game();
TargetGame& target_game();
void set_custom_window_matcher(std::optional<std::string_view> title);

// A window found by one probe.
struct WindowMatch {
  platform::WindowHandle handle = 0;
  std::string title;
  std::optional<platform::ProcessInfo> process;
};

// The window each game's probe found, by game.
struct PassCandidates {
  std::array<WindowMatch, games::kGameCount> windows;

  WindowMatch& operator[](games::Game game) { return windows[static_cast<std::size_t>(game)]; }
  const WindowMatch& operator[](games::Game game) const {
    return windows[static_cast<std::size_t>(game)];
  }
};

// The found_games bits of the candidates that hold a window.
std::uint16_t found_games_of(const PassCandidates& candidates);

struct PassResult {
  games::Detected detected = games::Detected::None;
  PassCandidates candidates;
  // The sessions whose window the pass found (GameDetection::found_sessions).
  std::vector<common::Uuid> found_sessions;
  // The window stored in the TrackedWindow, 0 for none.
  platform::WindowHandle chosen = 0;
};

// False for processes that are known not to be games (web browsers, chat and streaming
// programs, launchers, terminals, editors) and for this process itself: a window of theirs
// whose title names a game must not receive the game's keys.
bool plausible_game_process(const platform::ProcessInfo& process);

// One pass of the tracker: probes the windows, stores the detected game, chooses the window
// and logs what changed.
PassResult window_tracker_pass(platform::WindowSystem& windows, GameDetection& detection,
                               TrackedWindow& tracked);

struct TrackerTiming {
  // Between passes where the window system gives no change notices.
  std::chrono::milliseconds period = std::chrono::seconds(2);
  // From a change notice to its pass, so that the notices of one change make one pass.
  std::chrono::milliseconds settle = std::chrono::milliseconds(50);
  // At least this between passes for change notices, so that a window whose title keeps
  // changing costs no more than that.
  std::chrono::milliseconds min_gap = std::chrono::seconds(1);
};

// The tracker thread: a pass at once, then one after each change of the windows (or every
// period where the window system reports none) and at once after each change of the detection's
// target game or custom window rule. Stops and joins when destroyed.
class WindowTracker {
 public:
  static common::Result<std::unique_ptr<WindowTracker>, Error> start(
      std::shared_ptr<platform::WindowSystem> windows, GameDetection& detection,
      std::shared_ptr<TrackedWindow> tracked, TrackerTiming timing = {});
  ~WindowTracker();
  WindowTracker(const WindowTracker&) = delete;
  WindowTracker& operator=(const WindowTracker&) = delete;

  // Passes completed so far.
  std::uint64_t passes() const { return passes_.load(); }

 private:
  WindowTracker(std::shared_ptr<platform::WindowSystem> windows, GameDetection& detection,
                std::shared_ptr<TrackedWindow> tracked, TrackerTiming timing);
  void run();
  // Wakes the thread for a pass at once.
  void kick();

  std::shared_ptr<platform::WindowSystem> windows_;
  GameDetection& detection_;
  std::shared_ptr<TrackedWindow> tracked_;
  TrackerTiming timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool kicked_ = false;
  // The thread's change notices while it has them, for kick() and stop to interrupt.
  platform::WindowChanges* changes_ = nullptr;
  std::uint64_t listener_ = 0;
  std::atomic<std::uint64_t> passes_{0};
  std::thread thread_;
};

// Starts the process's tracker on the process's GameDetection; it runs until the process
// ends. Gives the TrackedWindow it keeps up to date.
common::Result<std::shared_ptr<TrackedWindow>, Error> spawn_window_tracker(
    std::shared_ptr<platform::WindowSystem> windows);

// How many spawned trackers run, and a stop of every one spawned after the first `count` of
// them, joined: for a process that takes an engine down and goes on (a test of one), whose
// tracker would otherwise go on writing the process's GameDetection.
std::size_t spawned_window_trackers();
void stop_window_trackers_after(std::size_t count);

}  // namespace input_keyboard::sender
