/*
 * Finds the windows of known games on the desktop, publishes which games are open and picks the
 * one window that keys should go to. A pass collects candidates by window class, title and
 * process, reduces them to one detected code, and stores the results in the shared GameDetection
 * and TrackedWindow before it tells listeners and logs changes. WindowTracker runs passes on its
 * own thread: at the start, after settled window changes or else periodically, and at once when a
 * setting of the detection changes. Listeners of the detection carry such settings to the thread,
 * so a tracker must be unregistered before it is destroyed. The functions at the end keep the
 * process-wide trackers.
 */
#include "input_keyboard/window_tracker.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/unicode.hpp"
#include "games/games.hpp"
#include "logging/logging.hpp"
#include "runtime/panic.hpp"

namespace input_keyboard::sender {
namespace {

constexpr std::string_view kTrackerTarget = "input_keyboard";
// Counted in UTF-16 units, not bytes. A name that ends past this limit is cut and no longer
// matches.
constexpr std::size_t kTitleUnits = 511;

// Programs that show game names in their titles (a store page, a video, a chat, a folder)
// without being the game. Compared in ASCII lower case without ".exe".
constexpr std::string_view kNotGames[] = {
    // Web browsers.
    "firefox",
    "firefox-esr",
    "firefox-bin",
    "geckomain",
    "librewolf",
    "waterfox",
    "floorp",
    "icecat",
    "palemoon",
    "seamonkey",
    "chrome",
    "google-chrome",
    "google-chrome-stable",
    "chromium",
    "chromium-browser",
    "brave",
    "brave-browser",
    "opera",
    "vivaldi",
    "vivaldi-bin",
    "msedge",
    "microsoft-edge",
    "epiphany",
    "falkon",
    "konqueror",
    "midori",
    "qutebrowser",
    "yandex_browser",
    "thorium",
    // Launchers, chat and streaming.
    "steam",
    "steamwebhelper",
    "lutris",
    "heroic",
    "discord",
    "slack",
    "teams",
    "telegram-desktop",
    "signal-desktop",
    "element-desktop",
    "obs",
    "mpv",
    "vlc",
    "totem",
    // Terminals, editors and file managers.
    "xterm",
    "gnome-terminal-server",
    "konsole",
    "xfce4-terminal",
    "alacritty",
    "kitty",
    "terminator",
    "tilix",
    "wezterm-gui",
    "foot",
    "code",
    "codium",
    "gedit",
    "gnome-text-editor",
    "kate",
    "kwrite",
    "mousepad",
    "emacs",
    "gvim",
    "nautilus",
    "dolphin",
    "thunar",
    "nemo",
    "pcmanfm",
};

// Lower-casing comes first, so ".EXE" is dropped as well: "Discord.EXE" becomes "discord". Bytes
// outside ASCII stay as they are.
std::string normalised(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

// The whole name has to be equal, so "steam" does not rule out a program whose name merely begins
// with it. An empty name says nothing and is not held against a window.
bool is_not_game(std::string_view name) {
  if (name.empty()) return false;
  const std::string n = normalised(name);
  for (std::string_view known : kNotGames) {
    if (n == known) return true;
  }
  return false;
}

// Cuts a UTF-8 title to the first `units` UTF-16 code units, as a fixed title buffer would.
std::string cut_title(std::string title) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < title.size()) {
    const auto lead = static_cast<unsigned char>(title[i]);
    // The first byte of a character gives its length, and four-byte characters need two units in
    // UTF-16. The cut falls before a character that does not fit whole: with 510 units used, a
    // two-unit character is dropped and the title ends at 510.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t need = len == 4 ? 2 : 1;
    if (units + need > kTitleUnits) {
      title.resize(i);
      break;
    }
    units += need;
    i += len;
  }
  return title;
}

std::string read_title(platform::WindowSystem& windows, platform::WindowHandle w) {
  return cut_title(windows.window_title(w));
}

// Lives for one pass and is shared by its probes, so an owner is looked up at most once per window
// however many texts match. The flag is separate from the process because an owner that cannot be
// told is an answer too and must not be asked for again.
struct VisibleWindow {
  platform::WindowHandle handle;
  std::string title;
  // Looked up on the first title match.
  bool process_read = false;
  std::optional<platform::ProcessInfo> process;
};

// A browser's (or terminal's) WM_CLASS rules its window out whatever process id it names: a
// sandboxed browser reports an id of its own namespace, which may be any process here.
bool class_is_not_game(platform::WindowSystem& windows, platform::WindowHandle w) {
  const auto names = windows.window_class_names(w);
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& n) { return is_not_game(n); });
}

// Looks the game up by class and not in the list of visible windows, so it is found while
// invisible too. Just the one window that the lookup returns is considered, and a wrong title ends
// the probe. A handle of 0 in the result means no match.
WindowMatch probe_train_sim_world(platform::WindowSystem& windows) {
  const platform::WindowHandle top = windows.find_window("UnrealWindow");
  if (top == 0 || class_is_not_game(windows, top)) return {};
  std::string title = read_title(windows, top);
  if (title.find(games::row(games::Game::Tsw6).window_title) == std::string::npos) return {};
  // An SDL_app child is preferred, then an UnrealWindow child, and the top window serves when
  // there is neither.
  platform::WindowHandle chosen = windows.find_child_window(top, "SDL_app");
  if (chosen == 0) chosen = windows.find_child_window(top, "UnrealWindow");
  if (chosen == 0) chosen = top;
  // The handle may be a child's, but title and process are those of the top window, so the log
  // names the game.
  return {chosen, std::move(title), windows.window_process(top)};
}

// The first visible window whose title contains the text and whose owner may be a game.
// Windows whose owner cannot be told keep the plain title match.
WindowMatch probe_title(platform::WindowSystem& windows, std::vector<VisibleWindow>& visible,
                        std::string_view text) {
  for (auto& w : visible) {
    if (w.title.find(text) == std::string::npos) continue;
    if (!w.process_read) {
      w.process = windows.window_process(w.handle);
      w.process_read = true;
    }
    // A matching title with a known non-game behind it does not end the search. A later window
    // with the same text can still be the game.
    if (w.process && !plausible_game_process(*w.process)) {
      LOG_DEBUG(kTrackerTarget, "window title matches a game but its process is not one; skipped",
                {{"hwnd", static_cast<std::uint64_t>(w.handle)},
                 {"title", w.title},
                 {"pid", w.process->pid},
                 {"process",
                  w.process->executable.empty() ? w.process->command : w.process->executable}});
      continue;
    }
    return {w.handle, w.title, w.process};
  }
  return {};
}

// The sizes are compared first because std::equal with three iterators reads as many characters
// from the second range as the first has.
bool same_file_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The executable's base name, the last part of its path, or its own short name (a Windows
// program under Wine shows its .exe name there).
bool runs_executable(const platform::ProcessInfo& process, std::string_view executable) {
  const std::string_view path = process.executable_path;
  // A path without a slash is taken whole. An empty one gives an empty name, which the loop below
  // skips.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view path_name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::string_view name :
       {std::string_view(process.executable), path_name, std::string_view(process.command)}) {
    if (!name.empty() && same_file_name(name, executable)) return true;
  }
  return false;
}

// The first visible window that the custom rule matches. A window whose process is named by
// the rule is the game the user picked, even where its program is not one that is known as a
// game; never this process's own window.
WindowMatch probe_custom(platform::WindowSystem& windows, std::vector<VisibleWindow>& visible,
                         const CustomWindowMatch& match) {
  // A rule without an executable goes through the ordinary title probe, with its check against
  // known non-games. The title is read unchecked here, so callers must pass a rule that has at
  // least one part.
  if (!match.executable) return probe_title(windows, visible, *match.title);
  for (auto& w : visible) {
    if (match.title && w.title.find(*match.title) == std::string::npos) continue;
    if (!w.process_read) {
      w.process = windows.window_process(w.handle);
      w.process_read = true;
    }
    // An owner that cannot be told fails the rule here, unlike in a title probe, since nothing
    // shows that the named program runs the window.
    if (!w.process || w.process->pid == static_cast<std::int64_t>(::getpid())) continue;
    if (!runs_executable(*w.process, *match.executable)) continue;
    return {w.handle, w.title, w.process};
  }
  return {};
}

// The candidate of a detected game's code; none for unknown, none and multiple.
const WindowMatch* candidate_of(const PassCandidates& c, std::uint8_t code) {
  // A null result and a candidate with handle 0 are different answers: the code stands for no
  // game, or for a game without a window. Callers have to check both.
  const games::GameRow* row = games::game_of_detection_code(code);
  return row ? &c[row->game] : nullptr;
}

// The first game of the table that has a window, or multiple when several have.
games::Detected decide(const PassCandidates& c) {
  int found = 0;
  games::Detected first = games::Detected::None;
  for (const games::GameRow& row : games::kGames) {
    if (c[row.game].handle == 0) continue;
    // The count goes on after the first hit, since one further window of another game turns the
    // answer into multiple.
    if (found++ == 0) first = games::detected(row.game);
  }
  return found > 1 ? games::Detected::Multiple : first;
}

std::uint64_t h(const WindowMatch& m) { return static_cast<std::uint64_t>(m.handle); }

// Both parts trimmed of Unicode white space; one empty once trimmed is not checked.
CustomWindowMatch trimmed(CustomWindowMatch match) {
  auto trim = [](std::optional<std::string>& text) {
    if (!text) return;
    const std::string_view t = common::trim_white_space(*text);
    if (t.empty()) {
      text.reset();
    } else {
      // The trimmed view points into this very string, so a separate copy is made before the
      // assignment replaces it.
      text = std::string(t);
    }
  };
  trim(match.title);
  trim(match.executable);
  return match;
}

// Must hold before a rule is handed to probe_custom, which reads the title unchecked when there is
// no executable.
bool checks_something(const CustomWindowMatch& match) { return match.title || match.executable; }

}  // namespace

// Uses the detection code as the bit number: codes 7 and 10 together give 0x80 + 0x400 = 0x480.
// The 16 bits have room for codes up to 15.
std::uint16_t found_games_of(const PassCandidates& candidates) {
  std::uint16_t bits = 0;
  for (const games::GameRow& row : games::kGames) {
    if (candidates[row.game].handle != 0) bits |= 1u << row.detection_code;
  }
  return bits;
}

std::string_view detected_game_name(std::uint8_t code) {
  return games::detected_name(games::detected_of_code(code));
}

void TargetGame::store(std::uint8_t code) {
  // Stored before the listeners are told, so that the pass they bring about reads the new
  // preference.
  value_.store(code);
  owner_.notify_listeners();
}

void GameDetection::set_custom_window_matcher(std::optional<std::string_view> title,
                                              std::optional<std::string_view> executable) {
  CustomWindowMatch match;
  if (title) match.title = std::string(*title);
  if (executable) match.executable = std::string(*executable);
  set_custom_window_matcher(std::move(match));
}

// The listeners are told after the lock is released, so they can read the detection again without
// blocking on it. They are told even when the same rule is set once more.
void GameDetection::set_custom_window_matcher(CustomWindowMatch match) {
  match = trimmed(std::move(match));
  {
    std::unique_lock lock(mutex_);
    custom_ = std::move(match);
  }
  notify_listeners();
}

void GameDetection::set_session_window_rules(std::vector<CustomWindowMatch> rules) {
  std::vector<CustomWindowMatch> kept;
  for (auto& rule : rules) {
    rule = trimmed(std::move(rule));
    // Without a session there would be nothing to report when the window is found, and without a
    // title or executable nothing to look for.
    if (rule.session && checks_something(rule)) kept.push_back(std::move(rule));
  }
  {
    std::unique_lock lock(mutex_);
    // Equal rules in the same order change nothing, so they do not bring about another pass.
    if (kept == session_rules_) return;
    session_rules_ = std::move(kept);
  }
  notify_listeners();
}

std::vector<CustomWindowMatch> GameDetection::session_window_rules() const {
  std::shared_lock lock(mutex_);
  return session_rules_;
}

std::vector<common::Uuid> GameDetection::found_sessions() const {
  std::shared_lock lock(mutex_);
  return found_sessions_;
}

// Tells the pass whether the list differs from the one before. The order counts too, and the pass
// fills the list in a fixed order, the custom rule's session before those of the session rules.
bool GameDetection::replace_found_sessions(std::vector<common::Uuid> found) {
  std::unique_lock lock(mutex_);
  if (found == found_sessions_) return false;
  found_sessions_ = std::move(found);
  return true;
}

std::uint64_t ListenerList::add(std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  // Ids count upwards, so removing a listener does not give its id to the next one.
  const std::uint64_t id = next_++;
  listeners_.emplace_back(id, std::move(on_change));
  return id;
}

void ListenerList::remove(std::uint64_t id) {
  // Shares the mutex with notify, so removal waits for a running round of calls. Once it returns,
  // this list no longer calls the listener, and what the callback refers to may be destroyed. An
  // id that is not in the list removes nothing.
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& l) { return l.first == id; });
}

void ListenerList::notify() {
  std::lock_guard lock(mutex_);
  // The callbacks run with the list locked. They must not add to or remove from this same list.
  for (const auto& [id, on_change] : listeners_) on_change();
}

CustomWindowMatch GameDetection::custom_window_match() const {
  std::shared_lock lock(mutex_);
  return custom_;
}

std::optional<std::string> GameDetection::custom_title() const {
  std::shared_lock lock(mutex_);
  return custom_.title;
}

GameDetection& game_detection() {
  // Made on first use and not destroyed, so trackers stopped while the process exits can still
  // unregister from it.
  static GameDetection* detection = new GameDetection();
  return *detection;
}

std::atomic<std::uint8_t>& detected_game() { return game_detection().detected_game; }
TargetGame& target_game() { return game_detection().target_game; }
void set_custom_window_matcher(std::optional<std::string_view> title) {
  game_detection().set_custom_window_matcher(title);
}

// This process is ruled out by its id whatever it is called. Otherwise either name is enough to
// rule a process out, because under Wine the executable may be the loader while the command names
// the program.
bool plausible_game_process(const platform::ProcessInfo& process) {
  if (process.pid == static_cast<std::int64_t>(::getpid())) return false;
  return !is_not_game(process.executable) && !is_not_game(process.command);
}

// Runs on the calling thread and holds no lock of the detection across the window queries. What
// counts as a change is measured against the values that the pass before left in the detection and
// the tracked handle.
PassResult window_tracker_pass(platform::WindowSystem& windows, GameDetection& detection,
                               TrackedWindow& tracked) {
  PassResult r;
  r.candidates[games::Game::Tsw6] = probe_train_sim_world(windows);

  // One enumeration serves every title probe of the pass.
  std::vector<VisibleWindow> visible;
  for (platform::WindowHandle w : windows.top_level_windows()) {
    if (!windows.is_window_visible(w)) continue;
    std::string title = read_title(windows, w);
    // A window dropped here is out of reach for the title, custom and session probes alike.
    // Untitled ones are dropped because no text could be found in them.
    if (title.empty() || class_is_not_game(windows, w)) continue;
    visible.push_back({w, std::move(title), false, std::nullopt});
  }
  auto probe = [&](std::string_view text, std::string_view fallback = {}) {
    WindowMatch m = probe_title(windows, visible, text);
    // The fallback is tried after the main text has failed on the whole list, so a window with the
    // main title wins even when one with the fallback stands before it.
    if (m.handle == 0 && !fallback.empty()) m = probe_title(windows, visible, fallback);
    return m;
  };
  for (const games::GameRow& row : games::supported_games()) {
    // A row with a probe of its own is left alone, or the title probe would overwrite the
    // candidate found for it. A row without a title has to be skipped as well, since an empty text
    // is found in any title.
    if (!row.window_title.empty() && !row.own_probe) {
      r.candidates[row.game] = probe(row.window_title, row.window_title_fallback);
    }
  }
  auto found_session = [&](const std::optional<common::Uuid>& session) {
    // A session can be named by the custom rule and again by a session rule. It is listed once, at
    // its first place.
    if (session && std::find(r.found_sessions.begin(), r.found_sessions.end(), *session) ==
                       r.found_sessions.end()) {
      r.found_sessions.push_back(*session);
    }
  };
  if (const auto custom = detection.custom_window_match(); checks_something(custom)) {
    r.candidates[games::Game::Custom] = probe_custom(windows, visible, custom);
    if (r.candidates[games::Game::Custom].handle != 0) found_session(custom.session);
  }
  for (const CustomWindowMatch& rule : detection.session_window_rules()) {
    // The match goes into the found sessions and not into the candidates, so session rules affect
    // neither the detected game nor the tracked window.
    if (probe_custom(windows, visible, rule).handle != 0) found_session(rule.session);
  }

  r.detected = decide(r.candidates);
  const std::uint16_t found_games = found_games_of(r.candidates);
  // The exchange stores the new value and returns the old one in a single step, so no other reader
  // sees a gap between comparing and storing.
  const bool found_changed = detection.found_games.exchange(found_games) != found_games;
  const bool sessions_changed = detection.replace_found_sessions(r.found_sessions);
  const std::uint8_t previous =
      detection.detected_game.exchange(static_cast<std::uint8_t>(r.detected));

  // Read once, so that the choice and the log record agree even if the preference changes
  // meanwhile.
  const std::uint8_t target = detection.target_game.load();
  const WindowMatch* chosen = nullptr;
  // A preference counts while its game has a window. Otherwise the detected game decides, and for
  // none or multiple that gives no candidate, so 0 is stored below and keys lose their target.
  if (const WindowMatch* preferred = candidate_of(r.candidates, target);
      preferred && preferred->handle != 0) {
    chosen = preferred;
  } else {
    chosen = candidate_of(r.candidates, static_cast<std::uint8_t>(r.detected));
  }
  r.chosen = chosen ? chosen->handle : 0;

  const platform::WindowHandle replaced = tracked.exchange(r.chosen);
  // The same window found again is not logged. A handle other than 0 also implies that a candidate
  // was chosen, so it can be read without a check.
  if (r.chosen != 0 && r.chosen != replaced) {
    const auto& p = chosen->process;
    LOG_INFO(kTrackerTarget, "game window acquired for DirectProcess injection",
             {{"hwnd", static_cast<std::uint64_t>(r.chosen)},
              {"detected_game", detected_game_name(static_cast<std::uint8_t>(r.detected))},
              {"target_game", detected_game_name(target)},
              {"title", chosen->title},
              {"pid", p ? p->pid : std::int64_t{0}},
              {"process",
               p ? (p->executable.empty() ? p->command : p->executable) : std::string("unknown")}});
  }
  const bool game_changed = static_cast<std::uint8_t>(r.detected) != previous;
  // Comes after the games, the sessions and the tracked window have all been stored, so a listener
  // that reads them sees the results of this pass. A change in any of the three values is enough,
  // while the record below is for a new detected code.
  if (game_changed || found_changed || sessions_changed) detection.game_changes.notify();
  if (game_changed) {
    const auto& c = r.candidates;
    using G = games::Game;
    LOG_INFO(kTrackerTarget, "runtime game detection changed",
             {{"detected_game", detected_game_name(static_cast<std::uint8_t>(r.detected))},
              {"tsw_hwnd", h(c[G::Tsw6])},
              {"running_train_hwnd", h(c[G::RunningTrain])},
              {"simrail_hwnd", h(c[G::SimRail])},
              {"derail_valley_hwnd", h(c[G::DerailValley])},
              {"tsc_hwnd", h(c[G::TrainSimulatorClassic])},
              {"run8_hwnd", h(c[G::Run8])},
              {"open_rails_hwnd", h(c[G::OpenRails])},
              {"custom_hwnd", h(c[G::Custom])}});
  }
  return r;
}

WindowTracker::WindowTracker(std::shared_ptr<platform::WindowSystem> windows,
                             GameDetection& detection, std::shared_ptr<TrackedWindow> tracked,
                             TrackerTiming timing)
    : windows_(std::move(windows)),
      detection_(detection),
      tracked_(std::move(tracked)),
      timing_(timing) {}

common::Result<std::unique_ptr<WindowTracker>, Error> WindowTracker::start(
    std::shared_ptr<platform::WindowSystem> windows, GameDetection& detection,
    std::shared_ptr<TrackedWindow> tracked, TrackerTiming timing) {
  std::unique_ptr<WindowTracker> tracker(
      new WindowTracker(std::move(windows), detection, std::move(tracked), timing));
  // Registered before the thread exists. A change in between is not lost, because the kick leaves
  // its flag set for the loop to find.
  tracker->listener_ = detection.add_listener([t = tracker.get()] { t->kick(); });
  try {
    tracker->thread_ = std::thread([t = tracker.get()] {
      // An exception ends this thread only: the game is no longer tracked, nothing else stops.
      try {
        t->run();
      } catch (...) {
        runtime::report_panic(std::current_exception(), "the thread tsw-window-tracker");
      }
    });
  } catch (const std::system_error& e) {
    detection.remove_listener(tracker->listener_);
    return common::unexpected(
        Error{Error::Kind::TrackerSpawnFailed,
              e.what() + std::string(" (os error ") + std::to_string(e.code().value()) + ")"});
  }
  return tracker;
}

WindowTracker::~WindowTracker() {
  // The order matters. With the listener gone, no further kick can reach this object. Then the
  // stop flag is set and both kinds of wait are ended, and the join keeps the members alive until
  // the thread has left its loop.
  detection_.remove_listener(listener_);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (changes_) changes_->interrupt();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WindowTracker::kick() {
  {
    std::lock_guard lock(mutex_);
    // The flag stays set until the loop takes it, so a kick that arrives outside a wait still
    // brings a pass. The two wake-ups serve the two ways of waiting: the interrupt for change
    // notices, the condition variable for the period.
    kicked_ = true;
    if (changes_) changes_->interrupt();
  }
  wake_.notify_all();
}

void WindowTracker::run() {
  using Clock = std::chrono::steady_clock;
  using Wake = platform::WindowChanges::Wake;
  // Linux keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), std::string("tsw-window-tracker").substr(0, 15).c_str());
  // Watched before the first pass, so that no change after it goes unseen.
  std::unique_ptr<platform::WindowChanges> changes = windows_->watch_changes();
  std::unique_lock lock(mutex_);
  // The thread owns the object, and this pointer lets a kick or the destructor interrupt its wait.
  // It may be used with the mutex held and while it is not null.
  changes_ = changes.get();
  bool due = true;
  // When change notices want a pass; max() while none does.
  constexpr auto kNone = Clock::time_point::max();
  Clock::time_point pending = kNone;
  Clock::time_point last_pass{};
  while (!stop_) {
    if (due || kicked_) {
      due = false;
      kicked_ = false;  // before the pass, so that a kick during it brings another
      pending = kNone;
      // The pass runs unlocked, since the listeners it calls may change a setting and so come back
      // through kick, which takes this mutex.
      lock.unlock();
      window_tracker_pass(*windows_, detection_, *tracked_);
      ++passes_;
      last_pass = Clock::now();
      lock.lock();
      continue;
    }
    if (!changes) {
      // Ends early for a kick or a stop. A pass is due either way, but the loop looks at the stop
      // flag before making it.
      wake_.wait_for(lock, timing_.period, [this] { return stop_ || kicked_; });
      due = true;
      continue;
    }
    // Stays empty while no change is pending, so the wait has no time limit and an idle desktop
    // costs no passes.
    std::optional<std::chrono::milliseconds> timeout;
    if (pending != kNone) {
      // Rounded up, because a wait cut short would end before the pass is due: 0.4 ms left becomes
      // 1 ms and not 0. A time already past becomes zero.
      timeout = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(pending - Clock::now(), Clock::duration::zero()));
    }
    lock.unlock();
    const Wake wake = changes->wait(timeout);
    lock.lock();
    switch (wake) {
      case Wake::Changed:
        // The first change fixes the time, and later ones leave it alone. With a settle time of
        // 500 ms and a gap of 50 ms, a change 10 ms after the last pass is due at 510 ms, the
        // later of 510 and 50.
        if (pending == kNone)
          pending = std::max(Clock::now() + timing_.settle, last_pass + timing_.min_gap);
        break;
      case Wake::TimedOut:
      // Nothing to do for an interrupt: the top of the loop sees the stop or kick flag that came
      // with it.
      case Wake::Interrupted:
        break;
      case Wake::Broken:
        // Looked at every period from now on.
        LOG_WARN(kTrackerTarget,
                 "window change notices ended; looking at the windows periodically");
        // Cleared under the lock before the object is destroyed, so that a kick cannot interrupt
        // one that is gone. With the object reset, the loop takes the branch for the period from
        // then on.
        changes_ = nullptr;
        lock.unlock();
        changes.reset();
        lock.lock();
        due = true;
        break;
    }
    // Notices that keep coming do not put the pass off.
    if (pending != kNone && Clock::now() >= pending) due = true;
  }
  // Still under the lock, and before the notices object goes out of scope, so that a late kick
  // finds null.
  changes_ = nullptr;
}

namespace {

// The spawned trackers, oldest first; those left are stopped and joined at exit.
struct Spawned {
  std::mutex mutex;
  std::vector<std::unique_ptr<WindowTracker>> running;
};

Spawned& spawned() {
  // A local static is destroyed at normal exit, which destroys the trackers still in it and so
  // joins their threads.
  static Spawned trackers;
  return trackers;
}

}  // namespace

common::Result<std::shared_ptr<TrackedWindow>, Error> spawn_window_tracker(
    std::shared_ptr<platform::WindowSystem> windows) {
  auto tracked = std::make_shared<TrackedWindow>();
  // The tracker and the caller share the handle, and the first pass runs on the new thread. The
  // caller may therefore read it before any pass has stored a window.
  auto tracker = WindowTracker::start(std::move(windows), game_detection(), tracked);
  if (!tracker) return common::unexpected(tracker.error());
  auto& trackers = spawned();
  std::lock_guard lock(trackers.mutex);
  trackers.running.push_back(std::move(*tracker));
  return tracked;
}

// The count taken before a spawn is what stop_window_trackers_after needs to stop just the
// trackers that came later.
std::size_t spawned_window_trackers() {
  auto& trackers = spawned();
  std::lock_guard lock(trackers.mutex);
  return trackers.running.size();
}

void stop_window_trackers_after(std::size_t count) {
  std::vector<std::unique_ptr<WindowTracker>> stopping;
  {
    auto& trackers = spawned();
    std::lock_guard lock(trackers.mutex);
    // With three running and a count of 1, the second and third are moved out and the third is
    // joined first. A count that covers all of them stops none.
    if (count >= trackers.running.size()) return;
    const auto first = trackers.running.begin() + static_cast<std::ptrdiff_t>(count);
    std::move(first, trackers.running.end(), std::back_inserter(stopping));
    trackers.running.erase(first, trackers.running.end());
  }
  // Joined outside the lock, newest first.
  while (!stopping.empty()) stopping.pop_back();
}

}  // namespace input_keyboard::sender
