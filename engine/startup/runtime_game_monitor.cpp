#include "engine/startup/runtime_game_monitor.hpp"

namespace engine::startup {
std::string_view runtime_game_name(Detected game) { return games::detected_name(game); }

std::vector<std::string> running_games_for(Detected game) {
  std::vector<std::string> out;
  if (game == Detected::Multiple) {
    // Every supported game, whichever are really open.
    for (const games::GameRow& row : games::supported_games()) out.emplace_back(row.key);
  } else if (const games::GameRow* row = games::game_of(game);
             row && row->game != games::Game::Custom) {
    out.emplace_back(row->key);
  }
  return out;
}

core::events::RuntimeGameChanged runtime_game_changed_for(Detected game) {
  core::events::RuntimeGameChanged e;
  e.active_game = std::string(runtime_game_name(game));
  e.running_games = running_games_for(game);
  if (const games::GameRow* row = games::game_of(game)) {
    e.dashboard_available = row->dashboard_available;
    e.keyboard_output = std::string(row->runtime_output);
    if (!row->runtime_warning.empty()) e.warning = std::string(row->runtime_warning);
  } else if (game == Detected::Multiple) {
    e.keyboard_output = "blocked";
    e.warning = "Multiple supported games are running. Close one game to enable controller output.";
  } else {
    e.keyboard_output = "none";
  }
  return e;
}

bool session_detected(std::string_view kind, Detected game) {
  if (kind == games::row(games::Game::Custom).stored_name) return false;
  if (game == Detected::Multiple) return true;
  const games::GameRow* row = games::game_of(game);
  return row && row->game != games::Game::Custom && kind == row->stored_name;
}

std::vector<core::EngineEvent> RuntimeGameMonitor::cycle() {
  const Detected g = reader_();
  if (g == last_) return {};

  std::vector<core::EngineEvent> out;
  out.reserve(3);
  out.emplace_back(runtime_game_changed_for(g));

  core::events::GameDetectionChanged detection;
  detection.active_game = std::string(runtime_game_name(g));
  detection.running_games = running_games_for(g);
  for (auto& s : lister_()) {
    bool detected = session_detected(s.kind, g);
    detection.sessions.push_back(
        core::GameDetectionEntry{s.id, std::move(s.kind), std::move(s.display_name), detected});
  }
  out.emplace_back(std::move(detection));

  if (g == Detected::Multiple) {
    if (!multiple_notified_) {
      multiple_notified_ = true;
      core::events::Notification n;
      n.kind = core::NotificationKind::Warning;
      n.title = "Multiple games detected";
      n.message =
          "Close either Train Sim World or Running Train before launching a session for "
          "controller output.";
      out.emplace_back(std::move(n));
    }
  } else {
    multiple_notified_ = false;
  }
  last_ = g;
  return out;
}

}  // namespace engine::startup
