#include "engine/settings/data_folders.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "logging/logging.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_folder.hpp"

namespace engine::settings {
namespace {

namespace fs = std::filesystem;

struct Bases {
  fs::path roaming;
  fs::path local;
};

// The roaming and local bases; absent when any of the profile, roaming or local folders is.
std::optional<Bases> resolve_bases() {
  auto k = platform::known_folders();
  if (!k.user_profile || !k.roaming_app_data || !k.local_app_data) return std::nullopt;
  return Bases{*k.roaming_app_data / kProductFolder, *k.local_app_data / kProductFolder};
}

std::optional<fs::path> local_sub(const char* name) {
  auto b = resolve_bases();
  if (!b) return std::nullopt;
  return b->local / name;
}

// "A query of its attributes succeeds", whatever kind of entry it is.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

std::optional<fs::path> config_dir() {
  auto b = resolve_bases();
  if (!b) return std::nullopt;
  return b->roaming / "config";
}

std::optional<fs::path> crashes_dir() { return local_sub("crashes"); }
std::optional<fs::path> cache_dir() { return local_sub("cache"); }
std::optional<fs::path> sounds_dir() { return local_sub("sounds"); }

common::Result<void, Error> data_layout() {
  auto b = resolve_bases();
  std::array<std::optional<fs::path>, 8> paths;
  if (b) {
    auto config = b->roaming / "config";
    paths = {config,          config / "profiles" / "user", config / "calibrations",
             config / "curves", b->local / "logs",          b->local / "crashes",
             b->local / "cache", b->local / "sounds"};
  }
  for (const auto& p : paths) {
    if (!p) return common::unexpected(Error::dir_unavailable());
    if (entry_exists(*p)) continue;
    std::error_code ec;
    fs::create_directories(*p, ec);
    if (ec) {
      LOG_ERROR("engine::settings", fmt::format("Failed to create dir {}: {}", p->string(),
                                                ec.message()));
      return common::unexpected(Error::io(ec));
    }
  }
  return {};
}

std::optional<fs::path> tsw6_api_key_path() {
  auto k = platform::known_folders();
  if (!k.user_profile || !k.documents) return std::nullopt;
  std::optional<fs::path> first;
  for (const char* game : {"TrainSimWorld6", "TrainSimWorld6WGDK", "TrainSimWorld6EGS"}) {
    auto candidate = *k.documents / "My Games" / game / "Saved" / "Config" / kApiKeyFileName;
    if (entry_exists(candidate)) return candidate;
    if (!first) first = candidate;
  }
  return first;
}

fs::path fallback_dir() {
  auto chosen = platform::private_folder(platform::private_folder_parent(), kProductFolder);
  for (const auto& refused : chosen.refused) {
    LOG_WARN("engine::settings", "refused a folder for the program's files",
             {{"folder", refused}});
  }
  if (chosen.path) return *chosen.path;
  LOG_ERROR("engine::settings",
            "no private folder could be made for the program's files; nothing is kept");
  return fs::path("/dev/null") / kProductFolder;
}

}  // namespace engine::settings
