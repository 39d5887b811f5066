/*
 * Turns calls on the controller profile library into answers: a library error becomes failure
 * text, a success becomes JSON or null. Update and delete also compare the id with the active
 * hardware layout's and, on a match, end in refresh_after_layout_change, so their answer waits for
 * the mapper. Two locks are in play: rename and update hold the edit lock around the library call,
 * while the refresh holds the session sequence lock as it checks the session state and swaps the
 * map. Update gives up the first before it waits for the second.
 */
#include "engine/commands/game/profiles.hpp"

#include "codec/codec.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/commands/user_paths.hpp"
#include "engine/session_status/status.hpp"
#include "profiles/library.hpp"
#include "tsw_discovery/service.hpp"

namespace engine::commands::game {

namespace {

Answer profile_failure(const profiles::ProfileError& error) { return failure(error.to_string()); }

// The text is passed as the caller typed it, since a refused conversion leaves no path to name in
// the error.
Answer path_failure(const std::string& text, const common::IoError& error) {
  return profile_failure(profiles::ProfileError::io(text, error));
}

bool is_active_layout(ProfileCommandParts e, const common::Uuid& id) {
  return e.profile_library->get_active_hardware_layout_id() == id;
}

// A session from its start to its stop, whose own profile's map drives the mapper once it is
// active.
runtime::Task<bool> session_runs(ProfileCommandParts e) {
  using State = session_status::GameSessionState;
  // Starting and WaitingForWindow count as running although the session's map may not drive the
  // mapper yet; a rebuild in those states would interfere with the start under way.
  const auto state = (co_await e.session_manager->status()).state;
  co_return state == State::Starting || state == State::WaitingForWindow || state == State::Active;
}

}  // namespace

runtime::Task<Answer> refresh_after_layout_change(ProfileCommandParts e) {
  // Under the session sequence lock, so that a start cannot activate between the look at the
  // state and the swap.
  auto serial = co_await e.session_sequence->mutex.lock();
  // The choice is stored; the running session keeps its own profile's keys and bindings.
  if (co_await session_runs(e)) co_return null_answer();
  // Taken only once the lock is held, so the rebuild uses the train identified now and not the one
  // from before the wait.
  auto snapshot = e.discovery->snapshot();
  auto refreshed = co_await bridge_tasks::refresh_mapper_for_active_layout(
      std::nullopt, std::move(snapshot), e.profile_library, e.mapper, e.dispatcher);
  // The library change that led here is already stored and is not undone, so this failure tells of
  // the mapper alone.
  if (!refreshed) co_return failure(refreshed.error().text());
  co_return null_answer();
}

runtime::Task<Answer> list_profiles(ProfileCommandParts e) {
  co_return codec::to_json_text(e.profile_library->list_profiles());
}

// An unknown id and an unreadable profile give different answers: the entry lookup yields null,
// while a listed profile whose document fails to load yields the library's error text.
runtime::Task<Answer> get_profile(ProfileCommandParts e, common::Uuid id) {
  if (!e.profile_library->find_profile_entry(id)) co_return null_answer();
  auto loaded = e.profile_library->load_profile(id);
  if (!loaded) co_return profile_failure(loaded.error());
  co_return profiles::profile_to_json_text(*loaded, codec::JsonLayout::Compact);
}

runtime::Task<Answer> create_profile(ProfileCommandParts e, std::string name,
                                     std::optional<common::Uuid> base) {
  // An absent base goes to the library as it is; the answer is the record the library returns, so
  // the caller learns the new profile from it.
  auto created = e.profile_library->create_profile(std::move(name), base);
  if (!created) co_return profile_failure(created.error());
  co_return codec::to_json_text(*created);
}

runtime::Task<Answer> duplicate_profile(ProfileCommandParts e, common::Uuid source,
                                        std::string name) {
  auto created = e.profile_library->duplicate_profile(source, std::move(name));
  if (!created) co_return profile_failure(created.error());
  co_return codec::to_json_text(*created);
}

// Holds the edit lock until it returns, so a concurrent update_profile cannot store its document
// between the read and the write and have it overwritten with older content.
runtime::Task<Answer> rename_profile(ProfileCommandParts e, common::Uuid id, std::string name) {
  // The library reads the file, renames the document and writes it back.
  auto edit = co_await e.profile_edits->lock();
  if (auto renamed = e.profile_library->rename_profile(id, std::move(name)); !renamed) {
    co_return profile_failure(renamed.error());
  }
  co_return null_answer();
}

runtime::Task<Answer> update_profile(ProfileCommandParts e, common::Uuid id,
                                     profiles::Profile profile) {
  {
    // The inner block ends the edit lock before the refresh below, which may wait a long time for
    // a session start or stop to give up the sequence lock. Other edits can go on meanwhile, and
    // no order between the two locks has to be kept.
    auto edit = co_await e.profile_edits->lock();
    if (auto updated = e.profile_library->update_profile(id, std::move(profile)); !updated) {
      co_return profile_failure(updated.error());
    }
  }
  // Asked after the store, so a layout chosen while the call waited for the edit lock is the one
  // compared.
  if (!is_active_layout(e, id)) co_return null_answer();
  co_return co_await refresh_after_layout_change(e);
}

runtime::Task<Answer> delete_profile(ProfileCommandParts e, common::Uuid id) {
  // Read before the deletion, which clears it.
  const bool was_layout = is_active_layout(e, id);
  if (auto deleted = e.profile_library->delete_profile(id); !deleted) {
    co_return profile_failure(deleted.error());
  }
  if (!was_layout) co_return null_answer();
  // With the layout gone, the refresh finds none active and leaves the mapper empty, unless a
  // running session keeps its own map.
  co_return co_await refresh_after_layout_change(e);
}

runtime::Task<Answer> import_profile(ProfileCommandParts e, std::string file_path) {
  auto path = user_file_path(file_path);
  // The path is resolved before the library is touched, so a refused one imports nothing.
  if (!path) co_return path_failure(file_path, path.error());
  auto imported = e.profile_library->import_profile(*path);
  if (!imported) co_return profile_failure(imported.error());
  co_return codec::to_json_text(*imported);
}

runtime::Task<Answer> export_profile(ProfileCommandParts e, common::Uuid id,
                                     std::string file_path) {
  auto path = user_write_path(file_path);
  if (!path) co_return path_failure(file_path, path.error());
  if (auto exported = e.profile_library->export_profile(id, *path); !exported) {
    co_return profile_failure(exported.error());
  }
  co_return null_answer();
}

}  // namespace engine::commands::game
