/*
 * Keeps game definitions, mapping profiles and game profiles as JSON files under one root folder,
 * and writes, finds, lists and cross-checks them. There is no index or cache: each lookup or
 * listing goes through the folder on disk again. Files that cannot be read or parsed are logged
 * and skipped, while a folder that cannot be listed fails the call. Shared templates do the work
 * for the three record types, and the reference checks are built on the lookups.
 */
#include "profiles/game/store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "common/atomic_file.hpp"
#include "logging/logging.hpp"
#include "profiles/library.hpp"

namespace profiles::game {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGameStoreTarget = "profiles::game";

// Compares without regard to ASCII case: "a.JSON" and "a.b.json" pass, while ".json", "a.json.bak"
// and "json" do not.
bool has_json_extension(const fs::path& path) {
  // The extension follows the last dot; a name whose only dot leads has none.
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // The loop below reads four characters without a bounds check of its own, so this length test
  // must stay ahead of it.
  if (ext.size() != 4) return false;
  static constexpr std::string_view kJson = "json";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = ext[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kJson[i]) return false;
  }
  return true;
}

// Creates the parent folder first, so a write also works under a fresh root. A bare file name has
// an empty parent, which create_directories would report as an error, hence the test. The content
// is not validated here; that is left to the caller.
template <class T>
common::Result<void, ProfileError> write_record(const fs::path& path, const T& record) {
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return common::unexpected(ProfileError::io(parent, ec));
  }
  if (auto w = common::write_file_atomic(path, game_file_text(record)); !w) {
    return common::unexpected(ProfileError::io(path, w.error()));
  }
  return {};
}

// Removes the root by comparing whole path components, so root "lib" does not match
// "library/x.json". Root "lib" and file "lib/game_profiles/a.json" give "game_profiles/a.json"; a
// file outside the root comes back unchanged. The comparison is by text alone: links and ".." are
// not resolved.
fs::path relative_to_root(const fs::path& root, const fs::path& file) {
  // With both end iterators given, mismatch stops at the shorter path, so a file path with fewer
  // components than the root is not read past its end.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  // A trailing separator of the root shows as one empty last component.
  if (r != root.end() && !(std::next(r) == root.end() && r->empty())) return file;
  // `f` now stands at the first component after the root. For root "lib/" the mismatch is the
  // root's empty last component against "game_profiles", so nothing of the file's path is lost.
  fs::path relative;
  for (; f != file.end(); ++f) relative /= *f;
  return relative;
}

// For a skipped file this warning is the only trace, since the lookup or listing goes on without
// mentioning it.
void log_skipped(std::string_view message, const fs::path& file, const ProfileError& error) {
  LOG_WARN(kGameStoreTarget, std::string(message),
           {{"file", file.string()}, {"error", error.to_string()}});
}

// Declared without a body, so using read_or_skip with a record type that has no message of its own
// fails to compile.
template <class T>
struct Kind;
template <>
struct Kind<GameDefinition> {
  static constexpr const char* kSkip = "skipping invalid game definition";
};
template <>
struct Kind<MappingProfile> {
  static constexpr const char* kSkip = "skipping invalid mapping profile";
};
template <>
struct Kind<GameFileProfile> {
  static constexpr const char* kSkip = "skipping invalid game profile";
};

// The file's record, or nothing when it cannot be read or parsed (logged).
template <class T>
std::optional<T> read_or_skip(const fs::path& file) {
  auto record = read_game_file<T>(file);
  if (!record) {
    log_skipped(Kind<T>::kSkip, file, record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

// Stock files come before user files, each group sorted by path. As find_in takes the first match,
// a stock definition wins over a user definition with the same id. An error in either folder fails
// the whole list.
common::Result<std::vector<fs::path>, ProfileError> definition_files(const GameFolders& folders) {
  auto files = list_json_files(folders.game_definitions_stock);
  if (!files) return files;
  auto user = list_json_files(folders.game_definitions_user);
  if (!user) return user;
  files->insert(files->end(), user->begin(), user->end());
  return files;
}

// Reads and parses one file after another until an id matches, so the cost grows with the folder.
// It takes the listing's Result as it is, so callers can pass a folder error straight through. Id
// is a type of its own because definitions are sought by text and profiles by UUID. The match is
// not validated.
template <class T, class Id>
common::Result<std::optional<T>, ProfileError> find_in(
    const common::Result<std::vector<fs::path>, ProfileError>& files, const Id& id) {
  if (!files) return common::unexpected(files.error());
  for (const fs::path& file : *files) {
    auto record = read_or_skip<T>(file);
    if (record && record->id == id) return record;
  }
  // A successful but empty answer, so callers can tell "not found" from a failed listing. It also
  // covers a file that has the id but could not be parsed.
  return std::optional<T>();
}

std::optional<std::string> stock_id_of(const std::optional<StockMetadata>& stock) {
  if (!stock) return std::nullopt;
  return stock->id;
}

// The values are given by position and must follow the order in which GameDefinitionSummary
// declares its members. The description and the stock id have the same type, so swapping them
// would still compile.
GameDefinitionSummary summary_of(const GameDefinition& d, const fs::path& root,
                                 const fs::path& file) {
  return GameDefinitionSummary{d.id,
                               d.name,
                               d.description,
                               stock_id_of(d.stock),
                               d.source,
                               relative_to_root(root, file),
                               file_modified_at(file)};
}

MappingProfileSummary summary_of(const MappingProfile& p, const fs::path& root,
                                 const fs::path& file) {
  MappingProfileSummary s;
  s.id = p.id;
  s.name = p.name;
  s.game_definition_id = p.game_definition_id;
  s.stock_id = stock_id_of(p.stock);
  // Either mark is enough to protect a profile: stock metadata, or the Stock source without any
  // metadata.
  s.can_delete = !p.stock && p.source != ProfileSource::Stock;
  s.source = p.source;
  s.keyboard_preset = p.keyboard_preset;
  s.file_path = relative_to_root(root, file);
  s.modified_at = file_modified_at(file);
  return s;
}

GameProfileSummary summary_of(const GameFileProfile& p, const fs::path& root,
                              const fs::path& file) {
  GameProfileSummary s;
  s.id = p.id;
  s.name = p.name;
  s.description = p.description;
  s.game_definition_id = p.game_definition_id;
  s.controller_profile_id = p.controller_profile_id;
  s.mapping_profile_id = p.mapping_profile_id;
  s.stock_id = stock_id_of(p.stock);
  // Must stay the exact opposite of can_delete below: a profile marked as stock in either way is
  // reported as stock and not deletable, any other as deletable and not stock.
  s.is_stock = p.source == ProfileSource::Stock || p.stock.has_value();
  s.can_delete = !p.stock && p.source != ProfileSource::Stock;
  s.source = p.source;
  s.file_path = relative_to_root(root, file);
  s.modified_at = file_modified_at(file);
  return s;
}

// These overloads give the three checks one name, so load_summary can pick the right one by record
// type.
common::Result<void, ProfileError> validate(const GameDefinition& d) {
  return validate_game_definition(d);
}
common::Result<void, ProfileError> validate(const MappingProfile& p) {
  return validate_mapping_profile(p);
}
common::Result<void, ProfileError> validate(const GameFileProfile& p) {
  return validate_game_profile(p);
}

// Has three outcomes: an empty value when the file cannot be read or parsed, an error when it
// parses but breaks a content rule, and otherwise the summary. The summary type is taken from the
// matching summary_of overload, so a new record type needs overloads of both summary_of and
// validate, and a Kind message.
template <class T>
auto load_summary(const fs::path& root, const fs::path& file)
    -> common::Result<std::optional<decltype(summary_of(T{}, root, file))>, ProfileError> {
  using Summary = decltype(summary_of(T{}, root, file));
  auto record = read_or_skip<T>(file);
  if (!record) return std::optional<Summary>();
  if (auto valid = validate(*record); !valid) return common::unexpected(std::move(valid).error());
  return std::optional<Summary>(summary_of(*record, root, file));
}

// Unparsable files are merely left out, but one file that breaks a content rule fails the whole
// listing.
template <class T, class Summary>
common::Result<std::vector<Summary>, ProfileError> summaries(
    const fs::path& root, const common::Result<std::vector<fs::path>, ProfileError>& files) {
  if (!files) return common::unexpected(files.error());
  std::vector<Summary> out;
  for (const fs::path& file : *files) {
    auto summary = load_summary<T>(root, file);
    if (!summary) return common::unexpected(std::move(summary).error());
    // The outer Result has been checked above; this tests the optional inside it, which is empty
    // for a skipped file.
    if (*summary) out.push_back(std::move(**summary));
  }
  // Names compare byte by byte, so "Zebra" sorts before "apple". The stable sort keeps files with
  // equal names in their listing order, which for definitions puts stock before user.
  std::stable_sort(out.begin(), out.end(),
                   [](const Summary& a, const Summary& b) { return a.name < b.name; });
  return out;
}

common::Result<void, ProfileError> store_fail(std::string message) {
  return common::unexpected(ProfileError::schema_validation(std::move(message)));
}

}  // namespace

// Only joins paths and touches no disk, so the folders need not exist yet.
GameFolders game_folders(const fs::path& root) {
  return GameFolders{root, root / "game_profiles", root / "mapping_profiles",
                     root / "game_definitions" / "stock", root / "game_definitions" / "user"};
}

// Looks only at the folder's own entries, not at subfolders. A folder that does not exist gives an
// empty list, so lookups and listings work before anything has been stored.
common::Result<std::vector<fs::path>, ProfileError> list_json_files(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (ec || !fs::exists(st)) return std::vector<fs::path>();
  std::vector<fs::path> files;
  fs::directory_iterator it(folder, ec);
  // increment(ec) reports a failure through `ec`, where ++ would throw. The loop then ends and the
  // check after it discards the partial list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (has_json_extension(it->path())) files.push_back(it->path());
  }
  if (ec) return common::unexpected(ProfileError::io(folder, ec));
  // Directory order is unspecified; sorting makes it repeatable which file wins when two share an
  // id.
  std::sort(files.begin(), files.end());
  return files;
}

// Being an ordinary function and not a template, it can be handed over as a callback, as the stock
// installer does with all three writers.
common::Result<void, ProfileError> write_game_definition_file(const fs::path& path,
                                                              const GameDefinition& record) {
  return write_record(path, record);
}
common::Result<void, ProfileError> write_game_profile_file(const fs::path& path,
                                                           const GameFileProfile& record) {
  return write_record(path, record);
}
common::Result<void, ProfileError> write_mapping_profile_file(const fs::path& path,
                                                              const MappingProfile& record) {
  return write_record(path, record);
}

common::Result<std::optional<GameDefinition>, ProfileError> get_game_definition(
    const GameFolders& folders, std::string_view id) {
  return find_in<GameDefinition>(definition_files(folders), id);
}

// Does not look in the user folder, so a definition stored only there is reported as not found.
common::Result<std::optional<GameDefinition>, ProfileError> get_stock_game_definition(
    const GameFolders& folders, std::string_view id) {
  return find_in<GameDefinition>(list_json_files(folders.game_definitions_stock), id);
}

common::Result<std::optional<MappingProfile>, ProfileError> get_mapping_profile(
    const GameFolders& folders, const common::Uuid& id) {
  return find_in<MappingProfile>(list_json_files(folders.mapping_profiles), id);
}

common::Result<std::optional<GameFileProfile>, ProfileError> find_game_profile(
    const GameFolders& folders, const common::Uuid& id) {
  return find_in<GameFileProfile>(list_json_files(folders.game_profiles), id);
}

// The paths are relative to the store's root, not to the definitions folder, so an entry reads
// like "game_definitions/stock/tsw6.json".
common::Result<std::vector<GameDefinitionSummary>, ProfileError> list_game_definitions(
    const GameFolders& folders) {
  return summaries<GameDefinition, GameDefinitionSummary>(folders.root, definition_files(folders));
}

common::Result<std::vector<MappingProfileSummary>, ProfileError> list_mapping_profiles(
    const GameFolders& folders) {
  return summaries<MappingProfile, MappingProfileSummary>(
      folders.root, list_json_files(folders.mapping_profiles));
}

common::Result<std::optional<GameProfileSummary>, ProfileError> load_game_profile_summary(
    const fs::path& root, const fs::path& file) {
  return load_summary<GameFileProfile>(root, file);
}

common::Result<std::optional<MappingProfileSummary>, ProfileError> load_mapping_profile_summary(
    const fs::path& root, const fs::path& file) {
  return load_summary<MappingProfile>(root, file);
}

// The profile's own content is checked before the disk is searched, so a malformed profile is
// reported as such and not as a missing reference.
common::Result<void, ProfileError> check_mapping_profile_references(const GameFolders& folders,
                                                                    const MappingProfile& profile) {
  if (auto valid = validate_mapping_profile(profile); !valid) return valid;
  auto definition = get_game_definition(folders, profile.game_definition_id);
  if (!definition) return common::unexpected(std::move(definition).error());
  // The outer Result says whether the search could run, the inner optional whether it found
  // anything; both need testing.
  if (!*definition) {
    return store_fail("mapping profile '" + profile.name +
                      "' references missing game definition '" + profile.game_definition_id + "'");
  }
  return {};
}

// Checks the profile's content, its definition, its controller profile and its mapping in that
// order, and the first failure decides the message. The controller profile is sought in the given
// library, the other two in the store's folders.
common::Result<void, ProfileError> check_game_profile_references(
    const GameFolders& folders, const library::ProfileLibrary& library,
    const GameFileProfile& profile) {
  if (auto valid = validate_game_profile(profile); !valid) return valid;
  auto definition = get_game_definition(folders, profile.game_definition_id);
  if (!definition) return common::unexpected(std::move(definition).error());
  if (!*definition) {
    return store_fail("game profile '" + profile.name + "' references missing game definition '" +
                      profile.game_definition_id + "'");
  }
  if (!library.find_profile_entry(profile.controller_profile_id)) {
    return store_fail("game profile '" + profile.name +
                      "' references missing controller profile '" +
                      profile.controller_profile_id.to_string() + "'");
  }
  auto mapping = get_mapping_profile(folders, profile.mapping_profile_id);
  if (!mapping) return common::unexpected(std::move(mapping).error());
  if (!*mapping) {
    return store_fail("game profile '" + profile.name + "' references missing mapping profile '" +
                      profile.mapping_profile_id.to_string() + "'");
  }
  // A mapping that exists may still belong to another game: a "tsw6" profile that names a mapping
  // for "running_train" is refused here. This must follow the test above, because it dereferences
  // the mapping.
  if ((*mapping)->game_definition_id != profile.game_definition_id) {
    return store_fail("mapping profile '" + (*mapping)->name + "' is for game definition '" +
                      (*mapping)->game_definition_id + "', not '" + profile.game_definition_id +
                      "'");
  }
  return {};
}

}  // namespace profiles::game
