// The games the program drives, in one table: how each is named by sessions, detection and the
// control catalog, the spellings a new session accepts, how its window is found, what a new
// session of it starts with, and what the runtime monitor says while it runs. Every other list
// of games reads this table; the stored names stay what session and game files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace games {

// The rows of the table, in its order. `Custom` is the user's own window: it has no title or
// catalog tab of its own and is never among the running games.
enum class Game : std::uint8_t {
  Tsw6,
  RunningTrain,
  SimRail,
  DerailValley,
  TrainSimulatorClassic,
  Run8,
  OpenRails,
  Custom,
};
inline constexpr std::size_t kGameCount = 8;
// The games that detection looks for by title and that "multiple" lists: all but Custom.
inline constexpr std::size_t kSupportedGameCount = kGameCount - 1;

// What a new session of a game starts with, by the stored names of the game files: the
// endpoint catalog (none, tsw_catalog, tsc_rail_driver, run8_udp, open_rails_http), the dashboard
// provider (tsw_dmi, control_monitor, tsc_control_monitor, run8_monitor, open_rails_dmi) and the
// output back end (post_message, send_input, rail_driver_dll, run8_udp, open_rails_http).
struct GameDefaults {
  bool window_detection = false;
  std::string_view catalog = "none";
  std::string_view dashboard = "control_monitor";
  std::string_view output = "post_message";
};

struct GameRow {
  Game game = Game::Custom;
  // "simrail": the game's name in detection, runtime events and `create` arguments.
  std::string_view key = {};
  // "sim_rail": the session kind's name in session files and events.
  std::string_view stored_name = {};
  // "SimRail", as the user reads it; the name of the game's stock session.
  std::string_view name = {};
  // Spellings besides `key` that a new session's kind accepts, e.g. "run-8".
  std::span<const std::string_view> slugs = {};
  // The control catalog's tab of the game; empty for the games that take the general tabs.
  std::string_view catalog_tab = {};
  // Detection: a visible window whose title contains `window_title`, else `window_title_fallback`.
  // Train Sim World has a probe of its own and Custom the user's matcher, so both leave it empty.
  std::string_view window_title = {};
  std::string_view window_title_fallback = {};
  // The one-byte code of the game in the window tracker's detection.
  std::uint8_t detection_code = 0;
  // What a new session of the game starts with.
  GameDefaults defaults = {};
  // What the runtime monitor reports while the game runs: whether its dashboard is available,
  // the keyboard output it names, and a warning (empty: none).
  bool dashboard_available = false;
  std::string_view runtime_output = {};
  std::string_view runtime_warning = {};
};

namespace detail {
inline constexpr std::string_view kRunningTrainSlugs[] = {"running-train"};
inline constexpr std::string_view kDerailValleySlugs[] = {"derail-valley"};
inline constexpr std::string_view kTscSlugs[] = {"train-simulator-classic", "tsc"};
inline constexpr std::string_view kRun8Slugs[] = {"run_8", "run-8"};
inline constexpr std::string_view kOpenRailsSlugs[] = {"open-rails"};
}  // namespace detail

inline constexpr GameRow kGames[kGameCount] = {
    {.game = Game::Tsw6,
     .key = "tsw6",
     .stored_name = "tsw6",
     .name = "Train Sim World 6",
     .detection_code = 2,
     .defaults = {true, "tsw_catalog", "tsw_dmi", "post_message"},
     .dashboard_available = true,
     .runtime_output = "post_message"},
    {.game = Game::RunningTrain,
     .key = "running_train",
     .stored_name = "running_train",
     .name = "Running Train",
     .slugs = detail::kRunningTrainSlugs,
     .catalog_tab = "running_train",
     .window_title = "RunningTrain",
     .detection_code = 3,
     .defaults = {false, "none", "control_monitor", "post_message"},
     .runtime_output = "send_input",
     .runtime_warning = "Dashboard data is not available for Running Train."},
    // The stored name keeps its underscore; the key, the tab and the spelling `create` takes
    // have none.
    {.game = Game::SimRail,
     .key = "simrail",
     .stored_name = "sim_rail",
     .name = "SimRail",
     .catalog_tab = "simrail",
     .window_title = "SimRail",
     .detection_code = 5,
     .defaults = {true, "none", "control_monitor", "post_message"},
     .runtime_output = "send_input",
     .runtime_warning = "SimRail sessions use keyboard output and the control monitor."},
    {.game = Game::DerailValley,
     .key = "derail_valley",
     .stored_name = "derail_valley",
     .name = "Derail Valley",
     .slugs = detail::kDerailValleySlugs,
     .catalog_tab = "derail_valley",
     .window_title = "Derail Valley",
     .detection_code = 6,
     .defaults = {true, "none", "control_monitor", "post_message"},
     .runtime_output = "send_input",
     .runtime_warning = "Derail Valley sessions use keyboard output and the control monitor."},
    {.game = Game::TrainSimulatorClassic,
     .key = "train_simulator_classic",
     .stored_name = "train_simulator_classic",
     .name = "Train Simulator Classic",
     .slugs = detail::kTscSlugs,
     .catalog_tab = "train_simulator_classic",
     .window_title = "Train Simulator",
     .window_title_fallback = "RailWorks",
     .detection_code = 7,
     .defaults = {true, "tsc_rail_driver", "tsc_control_monitor", "rail_driver_dll"},
     .runtime_output = "raildriver_dll"},
    {.game = Game::Run8,
     .key = "run8",
     .stored_name = "run8",
     .name = "Run 8",
     .slugs = detail::kRun8Slugs,
     .catalog_tab = "run8",
     .window_title = "Run 8",
     .window_title_fallback = "Run8",
     .detection_code = 8,
     .defaults = {false, "run8_udp", "run8_monitor", "run8_udp"},
     .runtime_output = "run8_udp"},
    {.game = Game::OpenRails,
     .key = "open_rails",
     .stored_name = "open_rails",
     .name = "Open Rails",
     .slugs = detail::kOpenRailsSlugs,
     .catalog_tab = "open_rails",
     .window_title = "Open Rails",
     .detection_code = 9,
     .defaults = {true, "open_rails_http", "open_rails_dmi", "open_rails_http"},
     .runtime_output = "open_rails_http"},
    {.game = Game::Custom,
     .key = "custom",
     .stored_name = "custom",
     .name = "Custom",
     .detection_code = 10,
     .runtime_output = "none"},
};

constexpr const GameRow& row(Game game) { return kGames[static_cast<std::size_t>(game)]; }

// The rows of the supported games, Custom left out.
constexpr std::span<const GameRow> supported_games() {
  return std::span<const GameRow>(kGames, kSupportedGameCount);
}

// The game of a detection code; none for the codes of no game (unknown, none, multiple).
const GameRow* game_of_detection_code(std::uint8_t code);

}  // namespace games
