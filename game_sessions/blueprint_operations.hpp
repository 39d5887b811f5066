// The blueprint edits of a stored session game profile: each reads the profile file afresh,
// edits that copy and saves it through the store (validation, write, reload), all under the
// store's write lock. A failure before the save writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "game_sessions/blueprint.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/store.hpp"

namespace game_sessions {

using ProfileEditResult = common::Result<GameProfileSummary, Error>;

// The lengths of the draft's name and of its id, if given, are checked before the profile is read.
// The clock serves the id generated for a draft without one.
ProfileEditResult add_blueprint_section(
    GameSessionStore& store, const common::Uuid& session_id, const common::Uuid& profile_id,
    const BlueprintSectionDraft& draft,
    const common::Clock& clock = common::SystemClock::instance());
// Takes the section's id, not its display name.
ProfileEditResult remove_blueprint_section(GameSessionStore& store, const common::Uuid& session_id,
                                           const common::Uuid& profile_id,
                                           std::string_view section_id);
// The list may be partial, by the rule of reorder_by_ids: sections a, b, c with the list {c}
// become c, a, b. A repeated id fails, as no remaining element has it the second time.
ProfileEditResult reorder_blueprint_sections(GameSessionStore& store,
                                             const common::Uuid& session_id,
                                             const common::Uuid& profile_id,
                                             const std::vector<std::string>& section_ids);
// Refuses an endpoint outside the session's endpoint catalog.
ProfileEditResult add_blueprint_control(
    GameSessionStore& store, const common::Uuid& session_id, const common::Uuid& profile_id,
    std::string_view section_id, const std::optional<std::string>& group_id,
    const BlueprintControlDraft& draft,
    const common::Clock& clock = common::SystemClock::instance());
// No section or group is given, so the id alone has to identify the control within the whole
// blueprint.
ProfileEditResult remove_blueprint_control(GameSessionStore& store, const common::Uuid& session_id,
                                           const common::Uuid& profile_id,
                                           std::string_view control_id);
// The section and group pick the one list whose order changes; control_ids are ids from that list.
ProfileEditResult reorder_blueprint_controls(GameSessionStore& store,
                                             const common::Uuid& session_id,
                                             const common::Uuid& profile_id,
                                             std::string_view section_id,
                                             const std::optional<std::string>& group_id,
                                             const std::vector<std::string>& control_ids);
// Passing no endpoint removes the binding. The session must exist in either case, and an endpoint
// outside its catalog is refused before the profile is read.
ProfileEditResult set_blueprint_control_endpoint(GameSessionStore& store,
                                                 const common::Uuid& session_id,
                                                 const common::Uuid& profile_id,
                                                 std::string_view control_id,
                                                 const std::optional<std::string>& endpoint);
// key is meant for a button and keys for an axis; validate_profile_control refuses a button
// without key and an axis without keys.
ProfileEditResult set_key_assignment(GameSessionStore& store, const common::Uuid& session_id,
                                     const common::Uuid& profile_id, std::string_view control_id,
                                     const std::optional<KeyChord>& key,
                                     const std::optional<KeyboardButtonBehavior>& behavior,
                                     const std::optional<AxisKeys>& keys);

}  // namespace game_sessions
