/*
 * Moves profiles between the engine and the user's files or the caller's bytes. The session
 * commands work on game_session_library and word their errors through game_profile_error_text. The
 * others work on the folders of game_profile_store and word theirs through exchange_failure. A
 * command returns at its first failing step. None of these coroutines awaits anything, so once
 * started each runs its file work through to the end without suspending.
 */
#include "engine/commands/game/exchange.hpp"

#include <string_view>

#include "codec/codec.hpp"
#include "common/atomic_file.hpp"
#include "engine/commands/game/conventions.hpp"
#include "engine/commands/game/ids.hpp"
#include "engine/commands/user_paths.hpp"
#include "game_sessions/exchange.hpp"
#include "game_sessions/json_forms.hpp"
#include "profiles/game/result_forms.hpp"
#include "profiles/game/store.hpp"
#include "profiles/library.hpp"

namespace engine::commands::game {

namespace {

Answer exchange_failure(const profiles::ProfileError& error) { return failure(error.to_string()); }

// Wraps a refused path in a profile error together with the text the user gave, so it is worded by
// the same route as a failure of the store.
Answer exchange_path_failure(std::string_view text, const common::IoError& error) {
  return exchange_failure(profiles::ProfileError::io(std::string(text), error));
}

const profiles::game::GameFolders& folders(GameCommandParts e) {
  return e.game_profile_store->folders();
}

// The JSON array of the text's bytes.
std::string byte_array(std::string_view text) {
  std::string out;
  // A byte needs at most three digits and a comma, and the brackets add two. The text "A" with a
  // line feed becomes [65,10], 7 characters out of the 10 reserved.
  out.reserve(text.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The comma goes before each number but the first, so an empty text gives [].
    if (i > 0) out.push_back(',');
    // Where char is signed, the byte 0xC3 would print as -61 without the cast; with it the number
    // is 195.
    out += std::to_string(static_cast<unsigned char>(text[i]));
  }
  out.push_back(']');
  return out;
}

common::Result<std::string, std::string> export_text(
    GameCommandParts e, std::string_view session_text, std::string_view profile_text,
    const std::optional<GameProfileExportArgument>& options) {
  // Both session export commands come through here, so they produce the same text for the same ids
  // and options.
  auto ids = parse_profile_ids(session_text, profile_text);
  if (!ids) return common::unexpected(std::move(ids.error()));
  auto text = game_sessions::export_profile(*e.game_session_library, ids->session, ids->profile,
                                            GameProfileExportArgument::from_command_arg(options));
  if (!text) return common::unexpected(game_profile_error_text(text.error()));
  // Moves the string out of the result, which is about to be destroyed, to spare a copy of the
  // whole export.
  return std::move(*text);
}

Answer import_into(GameCommandParts e, std::string_view session_text,
                   const std::vector<std::uint8_t>& data,
                   game_sessions::GameProfileImportOptions options) {
  auto id = parse_uuid(session_text);
  if (!id) return failure(std::move(id.error()));
  // The view borrows the caller's buffer, which must outlive the import call. It carries its
  // length, so a zero byte does not end it early.
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  auto imported = game_sessions::import_profile(*e.game_session_library, *id, bytes, options);
  if (!imported) return failure(game_profile_error_text(imported.error()));
  // Reached only when the import succeeded; a bad id or a refused import returns above without
  // publishing the list.
  return announce_stored_change(e, game_sessions::to_json_text(*imported));
}

}  // namespace

runtime::Task<Answer> export_game_profile(GameCommandParts e, std::string session_id,
                                          std::string profile_id,
                                          std::optional<GameProfileExportArgument> options) {
  auto text = export_text(e, session_id, profile_id, options);
  if (!text) co_return failure(std::move(text.error()));
  // The caller gets the bytes of the export as numbers, not as a JSON string or object.
  co_return byte_array(*text);
}

runtime::Task<Answer> save_game_profile_export(GameCommandParts e, std::string session_id,
                                               std::string profile_id, std::string file_path,
                                               std::optional<GameProfileExportArgument> options) {
  // The text is complete before the path is looked at. A failed export therefore leaves an
  // existing file as it was, and when both the profile and the path are bad, the profile's error
  // is the one reported.
  auto text = export_text(e, session_id, profile_id, options);
  if (!text) co_return failure(std::move(text.error()));
  auto path = user_file_path(file_path);
  // Session commands answer with the bare reason, whereas the commands further down wrap it
  // through exchange_path_failure.
  if (!path) co_return failure(std::move(path.error().reason));
  // Created or cut to nothing, never through a temporary: the user chose this very file.
  if (auto written = common::write_file_replacing(*path, *text); !written) {
    co_return failure(std::move(written.error().reason));
  }
  co_return null_answer();
}

runtime::Task<Answer> import_game_profile(
    GameCommandParts e, std::string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options) {
  // The vector is a parameter of this coroutine, so it outlives the view that import_into takes of
  // it.
  co_return import_into(e, session_id, data, import_options_of(options));
}

runtime::Task<Answer> import_game_profile_clear_endpoints(
    GameCommandParts e, std::string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options) {
  auto chosen = import_options_of(options);
  // Set after the options are read, so it wins even if the caller passed false. The other options
  // keep the caller's values or their defaults.
  chosen.clear_unsupported_endpoints = true;
  co_return import_into(e, session_id, data, chosen);
}

runtime::Task<Answer> export_ready_game_profile(GameCommandParts e, common::Uuid id,
                                                std::string file_path,
                                                bool include_controller_profile) {
  // A file to be written goes through user_write_path and one to be read through user_file_path.
  // The check comes first, so a refused path ends the command before any profile is looked up.
  auto path = user_write_path(file_path);
  if (!path) co_return exchange_path_failure(file_path, path.error());
  // Needs the profile library besides the game folders, because the controller profile can be
  // exported along with the game profile.
  if (auto done = profiles::game::export_ready_game_profile(folders(e), id, *e.profile_library,
                                                            *path, include_controller_profile);
      !done) {
    co_return exchange_failure(done.error());
  }
  co_return null_answer();
}

runtime::Task<Answer> import_ready_game_profile(
    GameCommandParts e, std::string file_path,
    profiles::game::ReadyGameProfileImportOptions options) {
  auto path = user_file_path(file_path);
  if (!path) co_return exchange_path_failure(file_path, path.error());
  // The options go on as given; this command has no defaults of its own, unlike the session
  // import.
  auto imported =
      profiles::game::import_ready_game_profile(folders(e), *path, *e.profile_library, options);
  if (!imported) co_return exchange_failure(imported.error());
  co_return profiles::game::answer_text(*imported);
}

runtime::Task<Answer> list_game_definitions(GameCommandParts e) {
  auto list = profiles::game::list_game_definitions(folders(e));
  if (!list) co_return exchange_failure(list.error());
  co_return profiles::game::answer_text(*list);
}

runtime::Task<Answer> get_game_definition(GameCommandParts e, std::string id) {
  // A game definition is found by a text id, passed on unparsed, while mapping profiles are found
  // by a UUID that arrives already parsed.
  auto found = profiles::game::get_game_definition(folders(e), id);
  if (!found) co_return exchange_failure(found.error());
  co_return profiles::game::answer_text(*found);
}

runtime::Task<Answer> list_mapping_profiles(GameCommandParts e) {
  auto list = profiles::game::list_mapping_profiles(folders(e));
  if (!list) co_return exchange_failure(list.error());
  co_return profiles::game::answer_text(*list);
}

runtime::Task<Answer> get_mapping_profile(GameCommandParts e, common::Uuid id) {
  // An id that cannot be loaded ends in the error branch, not in a null answer.
  auto found = profiles::game::get_mapping_profile(folders(e), id);
  if (!found) co_return exchange_failure(found.error());
  co_return profiles::game::answer_text(*found);
}

runtime::Task<Answer> export_game_blueprint(GameCommandParts e, std::string game_definition_id,
                                            std::string file_path) {
  auto path = user_write_path(file_path);
  if (!path) co_return exchange_path_failure(file_path, path.error());
  // The result is scoped to the if statement and matters only for its error, as a successful
  // export answers null.
  if (auto done = profiles::game::export_game_blueprint(folders(e), game_definition_id, *path);
      !done) {
    co_return exchange_failure(done.error());
  }
  co_return null_answer();
}

runtime::Task<Answer> import_game_blueprint(GameCommandParts e, std::string file_path) {
  auto path = user_file_path(file_path);
  if (!path) co_return exchange_path_failure(file_path, path.error());
  // An import answers with what was imported, so the caller need not ask for it in a second
  // command.
  auto imported = profiles::game::import_game_blueprint(folders(e), *path);
  if (!imported) co_return exchange_failure(imported.error());
  co_return profiles::game::answer_text(*imported);
}

runtime::Task<Answer> export_mapping_profile(GameCommandParts e, common::Uuid id,
                                             std::string file_path) {
  auto path = user_write_path(file_path);
  if (!path) co_return exchange_path_failure(file_path, path.error());
  if (auto done = profiles::game::export_mapping_profile(folders(e), id, *path); !done) {
    co_return exchange_failure(done.error());
  }
  co_return null_answer();
}

runtime::Task<Answer> import_mapping_profile(GameCommandParts e, std::string file_path) {
  auto path = user_file_path(file_path);
  if (!path) co_return exchange_path_failure(file_path, path.error());
  // Unlike the import into a session, this takes a path instead of bytes and needs no session id.
  auto imported = profiles::game::import_mapping_profile(folders(e), *path);
  if (!imported) co_return exchange_failure(imported.error());
  co_return profiles::game::answer_text(*imported);
}

}  // namespace engine::commands::game
