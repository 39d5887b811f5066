/*
 * Turns what the window tracker reports into events for the interface. The free functions
 * translate one detected game, or the set of games found, into payloads, names and a warning text.
 * RuntimeGameMonitor::cycle compares the current reading with the one it remembers, returns early
 * when nothing differs, and otherwise builds the events in a fixed order: game change, session
 * detection, warning.
 */
#include "engine/startup/runtime_game_monitor.hpp"

#include <algorithm>

namespace engine::startup {
std::string_view runtime_game_name(Detected game) { return games::detected_name(game); }

std::vector<std::string> running_games_for(Detected game) {
  std::vector<std::string> out;
  if (game == Detected::Multiple) {
    // Every supported game, whichever are really open.
    for (const games::GameRow& row : games::supported_games()) out.emplace_back(row.key);
  } else if (const games::GameRow* row = games::game_of(game);
             row && row->game != games::Game::Custom) {
    // A custom game has a table row but is left out, so its list is empty, as it is for a value
    // without a row.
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

bool session_detected(const DetectableSession& session, Detected game, const FoundGames& found) {
  if (session.kind == games::row(games::Game::Custom).stored_name) {
    // Custom sessions are matched by id before the game is looked at, so even "multiple" does not
    // mark one as running unless its own window was found.
    return std::find(found.sessions.begin(), found.sessions.end(), session.id) !=
           found.sessions.end();
  }
  if (game == Detected::Multiple) return true;
  const games::GameRow* row = games::game_of(game);
  return row && row->game != games::Game::Custom && session.kind == row->stored_name;
}

std::vector<std::string> found_game_names(const FoundGames& found,
                                          const std::vector<DetectableSession>& sessions) {
  std::vector<std::string> names;
  for (const games::GameRow& row : games::kGames) {
    // The shift binds tighter than the mask, so this tests one bit per row: bits of 5 (binary 101)
    // select the rows with detection codes 0 and 2.
    if ((found.bits >> row.detection_code & 1u) == 0) continue;
    if (row.game != games::Game::Custom) {
      names.emplace_back(row.name);
      continue;
    }
    // Without a custom_session nothing matches, and the name kept with the rule is used, or the
    // row's session name when that is empty.
    const auto listed = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) {
      return found.custom_session && s.id == *found.custom_session;
    });
    if (listed != sessions.end()) {
      names.push_back(listed->display_name);
    } else {
      names.push_back(found.custom_name.empty() ? std::string(row.session_name())
                                                : found.custom_name);
    }
  }
  return names;
}

core::events::Notification multiple_games_notification(std::vector<std::string> games) {
  core::events::Notification n;
  n.kind = core::NotificationKind::Warning;
  n.title = "Multiple games detected";
  n.code = "multiple_games";
  if (games.size() < 2) {
    // The pass that found them is already gone; the next one reports what is left.
    n.message = "Close all but one game before launching a session for controller output.";
    return n;
  }
  // The last name is joined with " or " and the others with commas: A, B and C give "A, B or C",
  // while two names give "A or B".
  std::string list = games.front();
  for (std::size_t i = 1; i < games.size(); ++i) {
    list += (i + 1 == games.size() ? " or " : ", ") + games[i];
  }
  n.message = "Close either " + list + " before launching a session for controller output.";
  n.games = std::move(games);
  return n;
}

std::vector<core::EngineEvent> RuntimeGameMonitor::cycle() {
  const Detected g = reader_();
  FoundGames found = found_ ? found_() : FoundGames{};
  const bool game_changed = g != last_;
  // The comparison depends on order: the same ids in another order count as a change.
  const bool sessions_changed = found.sessions != last_sessions_;
  // While several games run the warning names them: another set of them is told anew.
  const bool notify =
      g == Detected::Multiple && (!multiple_notified_ || found.bits != notified_bits_ ||
                                  found.custom_session != notified_custom_);
  // The remembered game starts as Unknown with no sessions, so a first cycle that reads just that
  // publishes nothing.
  if (!game_changed && !sessions_changed && !notify) return {};

  std::vector<core::EngineEvent> out;
  out.reserve(3);
  if (game_changed) out.emplace_back(runtime_game_changed_for(g));

  std::vector<DetectableSession> sessions = lister_();
  std::vector<std::string> names;
  // Must run before the loop below, which moves the display names out of `sessions`.
  if (notify) names = found_game_names(found, sessions);

  if (game_changed || sessions_changed) {
    core::events::GameDetectionChanged detection;
    detection.active_game = std::string(runtime_game_name(g));
    detection.running_games = running_games_for(g);
    for (auto& s : sessions) {
      // Evaluated before the next statement moves s.kind, which the check compares.
      const bool detected = session_detected(s, g, found);
      detection.sessions.push_back(
          core::GameDetectionEntry{s.id, std::move(s.kind), std::move(s.display_name), detected});
    }
    out.emplace_back(std::move(detection));
  }

  if (notify) {
    out.emplace_back(multiple_games_notification(std::move(names)));
    notified_bits_ = found.bits;
    notified_custom_ = found.custom_session;
  }
  // Leaving "multiple" clears the flag, so entering it again warns even when the same games are
  // found.
  multiple_notified_ = g == Detected::Multiple;
  last_ = g;
  // Moved last, because session_detected still reads found.sessions above.
  last_sessions_ = std::move(found.sessions);
  return out;
}

}  // namespace engine::startup
