/*
 * Works out where the program's own files and the game's key file lie, starting from the
 * platform's known folders. The program's folders all hang off resolve_bases, so they are
 * available together or not at all, and fallback_dir serves when they are not. The key search is a
 * chain: steam_libraries feeds tsw6_documents_folders, tsw6_api_key_path tries the key file
 * candidates in each of those folders, and read_tsw6_api_key reads the one chosen.
 * mark_user_folders installs the listener that turns folders reported by such searches into marks,
 * so it belongs before them.
 */
#include "engine/settings/data_folders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "common/atomic_file.hpp"
#include "engine/core/phone_text.hpp"
#include "logging/logging.hpp"
#include "platform/found_paths.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_folder.hpp"
#include "tsc_client/search.hpp"
#include "tsw_client/client.hpp"

namespace engine::settings {
namespace {

namespace fs = std::filesystem;

// Both paths already end in the product folder, so callers append their sub-folder directly.
struct Bases {
  fs::path roaming;
  fs::path local;
};

// The roaming and local bases; absent when any of the profile, roaming or local folders is.
std::optional<Bases> resolve_bases() {
  auto k = platform::known_folders();
  // The profile folder is required although neither path is built from it.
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
  // The error_code form does not throw. Links are followed, so a dangling link counts as absent,
  // and so does an entry whose query fails, for instance for lack of permission.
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

namespace {

// Any kind not named here falls through to the Documents mark, so a new kind needs its own line.
std::string_view mark_of(platform::FoundPath kind) {
  if (kind == platform::FoundPath::SteamLibrary) return core::kSteamLibraryMark;
  if (kind == platform::FoundPath::PlugIn) return core::kPlugInMark;
  return core::kDocumentsMark;
}

void mark_found(platform::FoundPath kind, const fs::path& path) {
  core::add_marked_paths(core::MarkedPaths::Folders, {{path.string(), mark_of(kind)}});
}

// The last part of the folder's path, as written and where its links lead.
std::vector<std::string> last_parts(const fs::path& folder) {
  std::vector<std::string> parts;
  auto add = [&](fs::path p) {
    // A trailing slash leaves an empty file name: "/home/u/" is cut to "/home/u" and gives "u".
    // The root "/" has no last part even then and adds nothing.
    p = p.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    if (p.has_filename()) parts.push_back(p.filename().string());
  };
  add(folder);
  std::error_code ec;
  // A home "/home/u" that links to "/data/u7" gives both "u" and "u7". Without a link the same
  // name is listed twice.
  const auto resolved = fs::weakly_canonical(folder, ec);
  if (!ec) add(resolved);
  return parts;
}

}  // namespace

void mark_user_folders() {
  // Installed before the first folder lookup below, so that a folder reported from here on already
  // reaches mark_found.
  platform::set_found_path_listener(&mark_found);
  const auto k = platform::known_folders();
  std::vector<core::PathMark> paths;
  auto add = [&](const std::optional<fs::path>& folder, std::string_view mark) {
    if (folder) paths.push_back({folder->string(), mark});
  };
  add(k.user_profile, core::kHomeMark);
  if (auto b = resolve_bases()) {
    add(b->roaming, core::kConfigMark);
    add(b->local, core::kDataMark);
  }
  core::add_marked_paths(core::MarkedPaths::Folders, std::move(paths));
  // The home folder may be named differently from the login, so the names from both sources are
  // collected.
  std::vector<std::string> names = platform::login_names();
  if (k.user_profile)
    for (auto& part : last_parts(*k.user_profile)) names.push_back(std::move(part));
  core::add_account_names(std::move(names));
}

common::Result<void, core::Error> data_layout() {
  auto b = resolve_bases();
  // Without bases all eight entries stay empty, and the loop below then returns dir_unavailable at
  // the first one, before anything is created.
  std::array<std::optional<fs::path>, 8> paths;
  if (b) {
    auto config = b->roaming / "config";
    paths = {config,
             config / "profiles" / "user",
             config / "calibrations",
             config / "curves",
             b->local / "logs",
             b->local / "crashes",
             b->local / "cache",
             b->local / "sounds"};
  }
  for (const auto& p : paths) {
    if (!p) return common::unexpected(core::Error::dir_unavailable());
    if (entry_exists(*p)) continue;
    std::error_code ec;
    // Missing parents are made as well, so "profiles" needs no entry of its own. Folders made
    // before a failure are left in place.
    fs::create_directories(*p, ec);
    if (ec) {
      LOG_ERROR("engine::settings",
                fmt::format("Failed to create dir {}: {}", p->string(), ec.message()));
      return common::unexpected(core::Error::io(ec));
    }
  }
  return {};
}

namespace {

// Folders of one kind looked at per library; a Steam library holds a few hundred prefixes.
constexpr std::size_t kMaxPrefixes = 4096;

std::vector<fs::path> steam_libraries() {
  std::vector<fs::path> libraries;
  // The same library reached through a link or as a root and a listed folder counts once.
  auto add = [&](const fs::path& folder) {
    std::error_code ec;
    // A listed library that is gone or cannot be queried, such as one on an unmounted drive, is
    // skipped without an error.
    if (!fs::is_directory(folder, ec)) return;
    auto canonical = fs::weakly_canonical(folder, ec);
    // An unresolvable folder is kept as written rather than lost, though a second spelling of it
    // would then count separately.
    if (ec) canonical = folder;
    if (std::find(libraries.begin(), libraries.end(), canonical) == libraries.end())
      libraries.push_back(std::move(canonical));
  };
  // Read whatever its bytes, as the plug-in search reads it but for its check of UTF-8.
  const auto read = [](const std::string& file) -> std::optional<std::string> {
    auto text = common::read_file(file, tsc_client::kVdfReadLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
  for (const auto& root :
       tsc_client::steam_library_folders(tsc_client::read_search_environment(), read)) {
    // The root goes before its listed libraries, and this order carries through to the key file
    // search.
    add(root.root);
    for (const auto& folder : root.libraries) add(folder);
  }
  return libraries;
}

// Whether `path` lies in `folder` (both lexically normal).
bool lies_in(const fs::path& path, const fs::path& folder) {
  // Compared part by part, so "/a/lib2" is not taken to lie in "/a/lib", as a plain text prefix
  // test would have it: the relative path is "../lib2". An empty result means that no relative
  // path exists, and it must be ruled out before begin() is dereferenced.
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::vector<fs::path> tsw6_documents_folders() {
  std::vector<fs::path> folders;
  const auto k = platform::known_folders();
  if (k.documents) folders.push_back(*k.documents);
  for (const auto& library : steam_libraries()) {
    std::error_code ec;
    // A library without this folder sets ec, which skips the loop and moves on to the next
    // library.
    fs::directory_iterator it(library / "steamapps" / "compatdata", ec);
    std::vector<fs::path> prefixes;
    // n counts the entries looked at, not the prefixes found. An error while stepping ends this
    // library's scan but keeps what it has gathered.
    for (std::size_t n = 0; !ec && it != fs::directory_iterator() && n < kMaxPrefixes;
         it.increment(ec), ++n) {
      auto documents = it->path() / "pfx" / "drive_c" / "users" / "steamuser" / "Documents";
      std::error_code dir_ec;
      if (!fs::is_directory(documents, dir_ec)) continue;
      // One in the library reads as the library's mark; one that a link puts elsewhere is a
      // found folder of its own.
      const auto resolved = fs::weakly_canonical(documents, dir_ec);
      // The library was made canonical by steam_libraries, so both sides are compared with their
      // links resolved. The path is reported as found, not as resolved.
      if (!dir_ec && !lies_in(resolved, library))
        platform::found_path(platform::FoundPath::Documents, documents);
      prefixes.push_back(std::move(documents));
    }
    // Directory order carries no meaning; a fixed order keeps the choice the same every time.
    std::sort(prefixes.begin(), prefixes.end());
    // Sorted within one library only; the user's own Documents folder stays first and the
    // libraries keep their order.
    folders.insert(folders.end(), prefixes.begin(), prefixes.end());
  }
  return folders;
}

std::optional<fs::path> tsw6_api_key_path() {
  auto k = platform::known_folders();
  if (!k.user_profile) return std::nullopt;
  const auto folders = tsw6_documents_folders();
  if (folders.empty()) return std::nullopt;
  // All candidates of one Documents folder are tried before the next folder, so a key file in the
  // user's own Documents wins over one in a Proton prefix.
  for (const auto& documents : folders)
    for (const auto& candidate : tsw_client::api_key_file_candidates(documents))
      if (entry_exists(candidate)) return candidate;
  // No key file exists yet, so the path returned here names a missing file; callers must check for
  // it. The empty check above keeps front() valid.
  return tsw_client::api_key_file_candidates(folders.front()).front();
}

tsw_client::KeyFileRead read_tsw6_api_key() {
  const auto path = tsw6_api_key_path();
  if (!path) return {{}, common::unexpected(tsw_client::TswError::api_key_missing({}))};
  // Tested again because tsw6_api_key_path also returns a path when no file was found; the error
  // then names where the file was expected.
  if (!entry_exists(*path))
    return {*path, common::unexpected(tsw_client::TswError::api_key_missing(*path))};
  return {*path, tsw_client::read_api_key_file(*path)};
}

fs::path fallback_dir() {
  auto chosen = platform::private_folder(platform::private_folder_parent(), kProductFolder);
  // Refused folders are logged even when a later choice succeeded.
  for (const auto& refused : chosen.refused) {
    LOG_WARN("engine::settings", "refused a folder for the program's files", {{"folder", refused}});
  }
  if (chosen.path) return *chosen.path;
  LOG_ERROR("engine::settings",
            "no private folder could be made for the program's files; nothing is kept");
  // "/dev/null" is a device and not a folder, so nothing can be created beneath it.
  return fs::path("/dev/null") / kProductFolder;
}

}  // namespace engine::settings
