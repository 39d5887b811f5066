/*
 * Turns the detected game into engine events. A constant table gives each game its name, dashboard
 * support, keyboard output and warning, and the free functions derive event fields from it.
 * `cycle` reads the current game and, only when it differs from the last one handled, returns the
 * events for the caller to send, matching each listed session against the game.
 */
#include "engine/runtime_game_monitor.hpp"

namespace engine {
namespace {

struct Row {
  std::string_view name;
  bool dashboard_available;
  std::string_view keyboard_output;
  std::string_view warning;  // empty: none
};

// Indexed by the numeric value of `RuntimeGame`, so the rows must keep the enum's order, and a new
// enumerator needs its row at the same position.
constexpr Row kRows[] = {
    {"unknown", false, "none", ""},
    {"none", false, "none", ""},
    {"tsw6", true, "post_message", ""},
    {"running_train", false, "send_input", "Dashboard data is not available for Running Train."},
    {"simrail", false, "send_input",
     "SimRail sessions use keyboard output and the control monitor."},
    {"derail_valley", false, "send_input",
     "Derail Valley sessions use keyboard output and the control monitor."},
    {"train_simulator_classic", false, "raildriver_dll", ""},
    {"run8", false, "run8_udp", ""},
    {"open_rails", false, "open_rails_http", ""},
    {"custom", false, "none", ""},
    {"multiple", false, "blocked",
     "Multiple supported games are running. Close one game to enable controller output."},
};

const Row& row(RuntimeGame g) { return kRows[static_cast<std::size_t>(g)]; }

}  // namespace

std::string_view runtime_game_name(RuntimeGame game) { return row(game).name; }

// Empty when no supported game is known to run; a single game gives a list of one, such as
// {"simrail"}.
std::vector<std::string> running_games_for(RuntimeGame game) {
  switch (game) {
    case RuntimeGame::Unknown:
    case RuntimeGame::None:
    case RuntimeGame::Custom:
      return {};
    case RuntimeGame::Multiple:
      // Every supported game, whichever are really open.
      return {"tsw6", "running_train", "simrail", "derail_valley", "train_simulator_classic",
              "run8", "open_rails"};
    default:
      return {std::string(row(game).name)};
  }
}

events::RuntimeGameChanged runtime_game_changed_for(RuntimeGame game) {
  const Row& r = row(game);
  events::RuntimeGameChanged e;
  e.active_game = std::string(r.name);
  e.running_games = running_games_for(game);
  e.dashboard_available = r.dashboard_available;
  e.keyboard_output = std::string(r.keyboard_output);
  if (!r.warning.empty()) e.warning = std::string(r.warning);
  return e;
}

bool session_detected(std::string_view kind, RuntimeGame game) {
  // Tested before `Multiple`, so a custom session is not marked detected even while several games
  // run.
  if (kind == "custom") return false;
  if (game == RuntimeGame::Multiple) return true;
  switch (game) {
    case RuntimeGame::Tsw6:
      return kind == "tsw6";
    case RuntimeGame::RunningTrain:
      return kind == "running_train";
    case RuntimeGame::Simrail:
      // Session kinds have their own spelling: "sim_rail" here, while the table above calls the
      // game "simrail".
      return kind == "sim_rail";
    case RuntimeGame::DerailValley:
      return kind == "derail_valley";
    case RuntimeGame::TrainSimulatorClassic:
      return kind == "train_simulator_classic";
    case RuntimeGame::Run8:
      return kind == "run8";
    case RuntimeGame::OpenRails:
      return kind == "open_rails";
    default:
      return false;
  }
}

// A change from one game to another gives two events, and a change to `Multiple` can add the
// notification as a third. An unchanged game gives none, and the sessions are not listed at all.
std::vector<EngineEvent> RuntimeGameMonitor::cycle() {
  const RuntimeGame g = reader_();
  if (g == last_) return {};

  std::vector<EngineEvent> out;
  out.reserve(3);
  out.emplace_back(runtime_game_changed_for(g));

  events::GameDetectionChanged detection;
  detection.active_game = std::string(runtime_game_name(g));
  detection.running_games = running_games_for(g);
  for (auto& s : lister_()) {
    // Worked out before `s.kind` is moved into the entry below.
    bool detected = session_detected(s.kind, g);
    detection.sessions.push_back(
        GameDetectionEntry{s.id, std::move(s.kind), std::move(s.display_name), detected});
  }
  out.emplace_back(std::move(detection));

  if (g == RuntimeGame::Multiple) {
    if (!multiple_notified_) {
      multiple_notified_ = true;
      events::Notification n;
      n.kind = NotificationKind::Warning;
      n.title = "Multiple games detected";
      n.message =
          "Close either Train Sim World or Running Train before launching a session for "
          "controller output.";
      out.emplace_back(std::move(n));
    }
  } else {
    multiple_notified_ = false;
  }
  // Recorded last: should the lister throw, the change still counts as new in the next cycle.
  last_ = g;
  return out;
}

}  // namespace engine
