/*
 * Turns each blueprint edit into one read, change and write of the stored profile. The public
 * functions wrap the matching blueprint_edit call in a lambda and hand it to edit_profile, which
 * loads a copy, runs the lambda on it and saves the copy if the lambda succeeds. Name lengths need
 * no stored data and are checked before the lock; the endpoint check reads the session, so it runs
 * under the lock, ahead of the load.
 */
#include "game_sessions/blueprint_operations.hpp"

#include <utility>

#include "game_sessions/validation.hpp"

namespace game_sessions {

namespace {

// Load, edit and save under the write lock, so that an overlapping edit waits for this one.
template <class Edit>
ProfileEditResult edit_profile(GameSessionStore& store, const common::Uuid& session_id,
                               const common::Uuid& profile_id, Edit&& edit) {
  // Held until the return expression has run, so the save is covered too. Loading before locking
  // would let two edits start from the same copy, and the later save would undo the earlier one.
  auto lock = store.lock_writes();
  auto profile = load_profile(store, session_id, profile_id);
  if (!profile) return common::unexpected(std::move(profile).error());
  // A failed edit may leave the copy half changed; returning here drops it and leaves the stored
  // profile as it was.
  if (auto edited = std::forward<Edit>(edit)(*profile); !edited) {
    return common::unexpected(std::move(edited).error());
  }
  return save_profile(store, session_id, profile_id, std::move(*profile));
}

// The session's catalog must hold the endpoint; no endpoint passes.
common::Result<void, Error> check_session_endpoint(const GameSessionStore& store,
                                                   const common::Uuid& session_id,
                                                   const std::optional<std::string>& endpoint) {
  // The session is looked up even without an endpoint, so clearing an endpoint in an unknown
  // session fails with session_not_found.
  auto session = get_session(store, session_id);
  if (!session) return common::unexpected(Error::session_not_found(session_id));
  return check_endpoint_supported(session->session.capabilities.endpoint_catalog, endpoint);
}

// The draft's name and the id it gives, when it gives one, within the name bound.
common::Result<void, Error> check_draft_names(std::string_view what, std::string_view name,
                                              const std::optional<std::string>& id) {
  // With "Blueprint section" as what, the labels are "Blueprint section name" and "Blueprint
  // section id". When both texts are too long, the name's error is the one returned.
  if (auto ok = check_name_length(std::string(what) + " name", name); !ok) return ok;
  // An absent id needs no check, since new_blueprint_item_id cuts its slug to keep generated ids
  // within the bound.
  if (id) return check_name_length(std::string(what) + " id", *id);
  return {};
}

}  // namespace

ProfileEditResult add_blueprint_section(GameSessionStore& store, const common::Uuid& session_id,
                                        const common::Uuid& profile_id,
                                        const BlueprintSectionDraft& draft,
                                        const common::Clock& clock) {
  // Runs before the lock and the load, so an overlong name is reported even when the profile does
  // not exist.
  if (auto named = check_draft_names("Blueprint section", draft.name, draft.id); !named) {
    return common::unexpected(std::move(named).error());
  }
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::add_section(profile, draft, clock);
  });
}

ProfileEditResult remove_blueprint_section(GameSessionStore& store, const common::Uuid& session_id,
                                           const common::Uuid& profile_id,
                                           std::string_view section_id) {
  // Capturing by reference is enough because edit_profile runs the lambda before it returns.
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::remove_section(profile, section_id);
  });
}

ProfileEditResult reorder_blueprint_sections(GameSessionStore& store,
                                             const common::Uuid& session_id,
                                             const common::Uuid& profile_id,
                                             const std::vector<std::string>& section_ids) {
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::reorder_sections(profile, section_ids);
  });
}

ProfileEditResult add_blueprint_control(GameSessionStore& store, const common::Uuid& session_id,
                                        const common::Uuid& profile_id, std::string_view section_id,
                                        const std::optional<std::string>& group_id,
                                        const BlueprintControlDraft& draft,
                                        const common::Clock& clock) {
  if (auto named = check_draft_names("Blueprint control", draft.name, draft.id); !named) {
    return common::unexpected(std::move(named).error());
  }
  // Spans the endpoint check and the save, so no other holder of this lock can change the session
  // in between. edit_profile locks again on the same thread while this lock is held, so
  // lock_writes must allow nesting.
  auto lock = store.lock_writes();
  // A stored endpoint that the session does not support would make the profile's own export
  // refused by its import, so it is refused here as it is when set.
  if (auto supported = check_session_endpoint(store, session_id, draft.endpoint); !supported) {
    return common::unexpected(std::move(supported).error());
  }
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::add_control(profile, section_id, group_id, draft, clock);
  });
}

ProfileEditResult remove_blueprint_control(GameSessionStore& store, const common::Uuid& session_id,
                                           const common::Uuid& profile_id,
                                           std::string_view control_id) {
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::remove_control(profile, control_id);
  });
}

ProfileEditResult reorder_blueprint_controls(GameSessionStore& store,
                                             const common::Uuid& session_id,
                                             const common::Uuid& profile_id,
                                             std::string_view section_id,
                                             const std::optional<std::string>& group_id,
                                             const std::vector<std::string>& control_ids) {
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::reorder_controls(profile, section_id, group_id, control_ids);
  });
}

ProfileEditResult set_blueprint_control_endpoint(GameSessionStore& store,
                                                 const common::Uuid& session_id,
                                                 const common::Uuid& profile_id,
                                                 std::string_view control_id,
                                                 const std::optional<std::string>& endpoint) {
  auto lock = store.lock_writes();
  // Comes ahead of the load, so an unsupported endpoint is reported even when the profile is
  // missing as well.
  if (auto supported = check_session_endpoint(store, session_id, endpoint); !supported) {
    return common::unexpected(std::move(supported).error());
  }
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::set_endpoint(profile, control_id, endpoint);
  });
}

ProfileEditResult set_key_assignment(GameSessionStore& store, const common::Uuid& session_id,
                                     const common::Uuid& profile_id, std::string_view control_id,
                                     const std::optional<KeyChord>& key,
                                     const std::optional<KeyboardButtonBehavior>& behavior,
                                     const std::optional<AxisKeys>& keys) {
  // The qualifier picks the edit of the profile value, which shares this function's name. No
  // endpoint is passed, so the catalog is not consulted and the lock inside edit_profile suffices.
  return edit_profile(store, session_id, profile_id, [&](GameProfile& profile) {
    return blueprint_edit::set_key_assignment(profile, control_id, key, behavior, keys);
  });
}

}  // namespace game_sessions
