// The runtime game monitor: on each of the game window tracker's notices it reads which
// supported game the tracker sees and which custom sessions' windows it found and, whenever that
// changes, tells the interface which game is active, which sessions' games run, and while
// several games run, warns naming them (once on entering "multiple" and again whenever the games
// found change). It only reports.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/uuid.hpp"
#include "engine/core/events.hpp"
#include "games/games.hpp"

namespace engine::startup {

// What the game window tracker reports: a game of the table, unknown, none or multiple.
using games::Detected;

// "unknown", "none", "tsw6", "running_train", "simrail", ...
std::string_view runtime_game_name(Detected game);
// The "running_games" list of the game; "multiple" always lists all seven games.
std::vector<std::string> running_games_for(Detected game);
// The runtime_game_changed payload of the game.
core::events::RuntimeGameChanged runtime_game_changed_for(Detected game);

// The part of a game session that detection looks at.
struct DetectableSession {
  common::Uuid id;
  std::string kind;  // the session's game kind name: "tsw6", "sim_rail", "custom", ...
  std::string display_name;
};

// What the tracker's last pass found: bit (1 << detection code) for each game whose window it
// found, the session whose rule finds the custom game, with its name when the rule was set, and
// every custom session whose window rule found a window.
struct FoundGames {
  std::uint16_t bits = 0;
  std::optional<common::Uuid> custom_session;
  std::string custom_name;
  std::vector<common::Uuid> sessions;
};

// Whether a session's game counts as running: a custom session's while its window rule finds a
// window, launched or not; any other's while the tracker reports its game or "multiple".
bool session_detected(const DetectableSession& session, Detected game, const FoundGames& found);

// The found games as the user reads them, in the table's order: a game by its name, the custom
// game by its session's name in the library (else the name kept with the rule).
std::vector<std::string> found_game_names(const FoundGames& found,
                                          const std::vector<DetectableSession>& sessions);

// The multiple-games warning, naming the games that run.
core::events::Notification multiple_games_notification(std::vector<std::string> games);

// The monitor's state between cycles. The reader and the finder are called once per cycle and
// must not wait; the lister copies the library's sessions and is called only when something
// changed.
class RuntimeGameMonitor {
 public:
  using GameReader = std::function<Detected()>;
  using SessionLister = std::function<std::vector<DetectableSession>()>;
  using FoundReader = std::function<FoundGames()>;

  RuntimeGameMonitor(GameReader reader, SessionLister lister, FoundReader found = {})
      : reader_(std::move(reader)), lister_(std::move(lister)), found_(std::move(found)) {}

  // One cycle: the events to publish in order; empty when the game did not change.
  std::vector<core::EngineEvent> cycle();

 private:
  GameReader reader_;
  SessionLister lister_;
  FoundReader found_;
  Detected last_ = Detected::Unknown;
  std::vector<common::Uuid> last_sessions_;
  bool multiple_notified_ = false;
  // The games the warning in force names, as the tracker found them.
  std::uint16_t notified_bits_ = 0;
  std::optional<common::Uuid> notified_custom_;
};

}  // namespace engine::startup
