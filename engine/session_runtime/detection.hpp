// Which sessions' games the window tracker sees, and the visible top-level windows with the
// processes that own them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "game_sessions/records.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "platform/windows.hpp"

namespace engine::session_runtime {

// The tracker's code (games::Detected) that stands for a session kind.
std::uint8_t detected_counterpart(game_sessions::GameSessionKind kind);

// True when the tracker reports the kind's game or windows of several games ("multiple").
bool detected_game_matches(game_sessions::GameSessionKind kind, std::uint8_t detected);
// The same on one reading of the process's tracker.
bool detected_game_matches(game_sessions::GameSessionKind kind);

// How the tracker finds a custom session's window: its window rule, naming the session; nothing
// for a session of another game or without a rule.
input_keyboard::sender::CustomWindowMatch custom_window_match_of(
    const game_sessions::GameSession& session);
// The rules of every custom session of the library, for the tracker to look for.
std::vector<input_keyboard::sender::CustomWindowMatch> session_window_rules(
    const game_sessions::GameSessionLibrary& library);

struct SessionDetection {
  common::Uuid session_id;
  game_sessions::GameSessionKind kind = game_sessions::GameSessionKind::Custom;
  std::string display_name;
  bool detected = false;
  std::string status;  // "running_now" or "not_detected"
  friend bool operator==(const SessionDetection&, const SessionDetection&) = default;
};

struct GameDetectionState {
  std::string active_game;
  std::vector<std::string> running_games;
  std::vector<SessionDetection> sessions;

  // {"active_game", "running_games", "sessions": [{"session_id", "kind", "display_name",
  // "detected", "status"}]}
  nlohmann::ordered_json to_json() const;
};

// One tracker reading matched against every session, in the order given. With several games
// found (`detected` "multiple"), a session's game runs when it is among `found_games` (the
// tracker's bits, one per game code), or, when that is 0, whatever its game. A custom session
// runs while its window rule finds a window: when it is among `found_sessions`.
GameDetectionState detect_game_windows_state(
    const std::vector<game_sessions::GameSession>& sessions, std::uint8_t detected,
    std::uint16_t found_games = 0, const std::vector<common::Uuid>& found_sessions = {});
GameDetectionState detect_game_windows_state(
    const std::vector<game_sessions::GameSession>& sessions);

struct ActiveGameProcess {
  std::string window_title;
  std::optional<std::string> executable_name;
  std::optional<std::string> executable_path;
  std::uint32_t pid = 0;
  friend bool operator==(const ActiveGameProcess&, const ActiveGameProcess&) = default;
};

// {"pid", "executable_name", "executable_path", "window_title"} per row.
nlohmann::ordered_json to_json(const std::vector<ActiveGameProcess>& rows);

// Adds the window to `rows` when it is visible, has a title that is not only blanks and names
// its process, other than this program's own; the executable is the one the window system reads
// for that process.
void collect_top_level_window(platform::WindowSystem& windows, platform::WindowHandle window,
                              std::vector<ActiveGameProcess>& rows);

// Every visible titled top-level window, ordered by executable name (none first), then title,
// as bytes.
std::vector<ActiveGameProcess> list_active_game_processes(platform::WindowSystem& windows);

}  // namespace engine::session_runtime
