/*
 * Opens the engine's stores from folders below one base folder and returns them in a single Stores
 * value. A folder helper tries the normal open first; if that fails, it logs a warning and returns
 * a fallback store on the same folder, so a damaged folder does not stop start-up here. stores()
 * calls the helpers in turn and wraps the curve presets and the settings in async locks for the
 * tasks that share them.
 */
#include "engine/startup/builders.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/store.hpp"
#include "mapper/curve_presets.hpp"
#include "profiles/game/stock.hpp"
#include "profiles/library.hpp"

namespace engine::startup {
namespace {

namespace fs = std::filesystem;

// The start-up tests look for this target and the exact message texts below, so changed wording
// has to be changed there too.
constexpr const char* kStoresTarget = "engine";

std::shared_ptr<calibration::CalibrationStore> open_calibrations(const fs::path& folder) {
  if (auto loaded = calibration::load_calibrations(folder)) {
    return std::make_shared<calibration::CalibrationStore>(std::move(loaded).value());
  } else {
    // `loaded` is still in scope in the else branch, which is how its error can be logged here.
    LOG_WARN(kStoresTarget, "failed to load calibrations; starting empty",
             {{"error", loaded.error().message()}});
  }
  return std::make_shared<calibration::CalibrationStore>(folder);
}

std::shared_ptr<profiles::library::ProfileLibrary> open_profile_library(const fs::path& folder) {
  if (auto opened = profiles::library::open_library(folder)) {
    LOG_INFO(kStoresTarget, "profile library opened at " + folder.string());
    return std::move(opened).value();
  } else {
    LOG_WARN(kStoresTarget, "failed to open profile library; falling back to empty library",
             {{"error", opened.error().to_string()}});
  }
  return profiles::library::empty_library(folder);
}

std::shared_ptr<game_sessions::GameSessionStore> open_session_library(const fs::path& folder) {
  if (auto opened = game_sessions::open_store(folder)) {
    LOG_INFO(kStoresTarget, "game session library opened at " + folder.string());
    return std::move(opened).value();
  } else {
    LOG_WARN(kStoresTarget, "failed to open game session library; falling back to empty library",
             {{"error", opened.error().to_string()}});
  }
  return game_sessions::empty_store(folder);
}

// The game files below the profile library folder, with the stock files installed; else the
// same folders as they are.
std::shared_ptr<profiles::game::GameProfileStore> open_game_profiles(const fs::path& folder) {
  if (auto opened = profiles::game::install_stock_games(folder)) {
    LOG_INFO(kStoresTarget, "game profile storage opened at " + folder.string());
    return std::make_shared<profiles::game::GameProfileStore>(*opened);
  } else {
    LOG_WARN(kStoresTarget, "failed to open game profile storage; falling back to empty storage",
             {{"error", opened.error().to_string()}});
  }
  return std::make_shared<profiles::game::GameProfileStore>(profiles::game::game_folders(folder));
}

}  // namespace

Stores stores(const fs::path& base, settings::Settings config) {
  Stores stores;
  stores.calibrations = open_calibrations(base / "calibrations");
  stores.profile_library = open_profile_library(base / "profiles");
  stores.game_session_library = open_session_library(base / "game_sessions");
  // Takes the root from the library, so this line has to follow the one that sets profile_library.
  // It works for the fallback library too.
  stores.game_profile_store = open_game_profiles(stores.profile_library->root());
  stores.curve_presets = core::make_async_lock<mapper::CurvePresetStore>(
      mapper::load_curve_presets(base / "curves" / "presets.json"));
  stores.settings = core::make_async_lock<settings::Settings>(std::move(config));
  return stores;
}

}  // namespace engine::startup
