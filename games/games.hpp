// The games the program drives, in one table: how each is named by sessions, detection and the
// control catalog, the spellings a new session accepts, how its window is found, what a new
// session of it starts with, what the runtime monitor says while it runs, which control ids
// are its own and where its stock session and profiles sort. Every other list of games reads
// this table; the stored names stay what session and game files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace games {

// The rows of the table, in its order. `Custom` is the user's own window: it has no title or
// catalog tab of its own, is never among the running games and stays last.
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
inline constexpr std::size_t kGameCount = static_cast<std::size_t>(Game::Custom) + 1;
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
  // The catalog's general tabs, which the library's stock profiles of the game take.
  std::span<const std::string_view> general_tabs = {};
  // Detection: a visible window whose title contains `window_title`, else `window_title_fallback`.
  // With `own_probe` the tracker looks for the game's window class first and then the title.
  // Custom has the user's matcher and leaves both empty.
  std::string_view window_title = {};
  std::string_view window_title_fallback = {};
  bool own_probe = false;
  // The one-byte code of the game in the window tracker's detection.
  std::uint8_t detection_code = 0;
  // What a new session of the game starts with.
  GameDefaults defaults = {};
  // What the runtime monitor reports while the game runs: whether its dashboard is available,
  // the keyboard output it names, and a warning (empty: none).
  bool dashboard_available = false;
  std::string_view runtime_output = {};
  std::string_view runtime_warning = {};
  // The start of the control ids of the game's keys, which only its own output receives.
  std::string_view control_prefix = {};
  // Whether Train Sim World's output refuses the keys of this game's controls.
  bool kept_from_tsw = false;
  // The key of the game's stock session, and the stock game profiles that sort first, in order.
  std::string_view stock_session = {};
  std::span<const std::string_view> ranked_stock_profiles = {};
  // The name the page gives a new session of the game; empty: `name`.
  std::string_view new_session_name = {};

  constexpr std::string_view session_name() const {
    return new_session_name.empty() ? name : new_session_name;
  }
};

namespace detail {
inline constexpr std::string_view kGeneralTabs[] = {"train", "other"};
inline constexpr std::string_view kTswProfiles[] = {"tsw-en", "tsw-de"};
inline constexpr std::string_view kRunningTrainProfiles[] = {"running-train"};
inline constexpr std::string_view kSimRailProfiles[] = {"simrail"};
inline constexpr std::string_view kDerailValleyProfiles[] = {"derail-valley"};
inline constexpr std::string_view kTscProfiles[] = {"train-simulator-classic"};
inline constexpr std::string_view kRun8Profiles[] = {"run8"};
inline constexpr std::string_view kOpenRailsProfiles[] = {"open-rails"};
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
     .general_tabs = detail::kGeneralTabs,
     .window_title = "Train Sim World",
     .own_probe = true,
     .detection_code = 2,
     .defaults = {true, "tsw_catalog", "tsw_dmi", "post_message"},
     .dashboard_available = true,
     .runtime_output = "post_message",
     .stock_session = "tsw6",
     .ranked_stock_profiles = detail::kTswProfiles},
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
     .runtime_warning = "Dashboard data is not available for Running Train.",
     .control_prefix = "running_train_",
     .kept_from_tsw = true,
     .stock_session = "running-train",
     .ranked_stock_profiles = detail::kRunningTrainProfiles},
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
     .runtime_warning = "SimRail sessions use keyboard output and the control monitor.",
     .control_prefix = "simrail_",
     .kept_from_tsw = true,
     .stock_session = "simrail",
     .ranked_stock_profiles = detail::kSimRailProfiles},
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
     .runtime_warning = "Derail Valley sessions use keyboard output and the control monitor.",
     .control_prefix = "dv_",
     .kept_from_tsw = true,
     .stock_session = "derail-valley",
     .ranked_stock_profiles = detail::kDerailValleyProfiles},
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
     .runtime_output = "raildriver_dll",
     .control_prefix = "tsc_",
     .stock_session = "train-simulator-classic",
     .ranked_stock_profiles = detail::kTscProfiles},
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
     .runtime_output = "run8_udp",
     .control_prefix = "run8_",
     .stock_session = "run8",
     .ranked_stock_profiles = detail::kRun8Profiles},
    {.game = Game::OpenRails,
     .key = "open_rails",
     .stored_name = "open_rails",
     .name = "Open Rails",
     .slugs = detail::kOpenRailsSlugs,
     .catalog_tab = "open_rails",
     .window_title = "Open Rails",
     .detection_code = 9,
     .defaults = {true, "open_rails_http", "open_rails_dmi", "open_rails_http"},
     .runtime_output = "open_rails_http",
     .control_prefix = "open_rails_",
     .stock_session = "open-rails",
     .ranked_stock_profiles = detail::kOpenRailsProfiles},
    {.game = Game::Custom,
     .key = "custom",
     .stored_name = "custom",
     .name = "Custom",
     .detection_code = 10,
     .runtime_output = "none",
     .new_session_name = "Custom Game"},
};

constexpr const GameRow& row(Game game) { return kGames[static_cast<std::size_t>(game)]; }

// The rows of the supported games, Custom left out.
constexpr std::span<const GameRow> supported_games() {
  return std::span<const GameRow>(kGames, kSupportedGameCount);
}

// What one pass of the window tracker found, as the byte it is kept in: a game's detection code,
// or one of these. Unknown is the value before the first pass.
enum class Detected : std::uint8_t { Unknown = 0, None = 1, Multiple = 4 };

constexpr Detected detected(Game game) { return Detected{row(game).detection_code}; }

// The game of a detection code; none for the codes of no game (unknown, none, multiple).
const GameRow* game_of_detection_code(std::uint8_t code);
inline const GameRow* game_of(Detected d) {
  return game_of_detection_code(static_cast<std::uint8_t>(d));
}

// The code as a value of the table: codes of neither a game nor none or multiple read as unknown.
Detected detected_of_code(std::uint8_t code);

// "unknown", "none", "multiple", or the game's key ("simrail").
std::string_view detected_name(Detected d);

}  // namespace games
