// Mapping blueprints: the free JSON layout of a session game profile's controls in sections
// ("tabs"), groups and blueprint controls, and the edits of that layout together with the
// profile's own control list. The edits here change a profile value in memory; the store
// operations read the profile file, run one of them and save the result.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

struct BlueprintSectionDraft {
  std::string name;
  std::optional<std::string> id;  // generated when absent
};

struct BlueprintControlDraft {
  std::optional<std::string> id;  // generated when absent
  std::string name;
  GameProfileControlType control_type = GameProfileControlType::Button;
  std::optional<KeyChord> key;
  std::optional<AxisKeys> keys;
  std::optional<KeyboardButtonBehavior> behavior;
  std::optional<std::string> endpoint;
};

// Lower-case ASCII letters, digits and "-" kept, every other character one "_", runs of "_"
// folded and none at either end; "game_session" when nothing is left.
std::string slug_name(std::string_view name);

// The slug cut to at most `most` bytes (all ASCII, so every byte is one character), with no "_"
// left at its end: the part of a new folder, file or id name that gives way to the stamp after it.
std::string slug_name(std::string_view name, std::size_t most);

// "{prefix}_{slug of name}_{milliseconds since the epoch}", the slug cut so that the id stays
// within the bound on ids a user gives.
std::string new_blueprint_item_id(std::string_view prefix, std::string_view name,
                                  const common::Clock& clock = common::SystemClock::instance());

// The array under `key`, created empty when absent (a null `object` becomes an object);
// InvalidData "blueprint {key} must be an array" when the key holds something else.
common::Result<nlohmann::json*, Error> blueprint_array(nlohmann::json& object,
                                                       std::string_view key);

// The group of the section, appended ("Main" for "main", else named after its id) when the
// section has none with that id; InvalidData "blueprint section '{}' not found".
common::Result<nlohmann::json*, Error> find_or_create_group(nlohmann::json& blueprint,
                                                            std::string_view section_id,
                                                            std::string_view group_id);

// The first blueprint control with the id in section, group and array order; null when none.
common::Result<nlohmann::json*, Error> find_blueprint_control(nlohmann::json& blueprint,
                                                              std::string_view control_id);

// Sets "endpoint", or removes it when there is none.
void write_blueprint_control_endpoint(nlohmann::json& blueprint_control,
                                      const std::optional<std::string>& endpoint);

// The keys (and, for an axis with keys, the targets) of the profile control, written into
// "output", or into "first" and "second".
common::Result<void, Error> write_blueprint_control_keys(nlohmann::json& blueprint_control,
                                                         const GameProfileControl& control);

// Blank id, blank name, a button without key, an axis without keys or with a blank target.
common::Result<void, Error> validate_profile_control(const GameProfileControl& control);

// The listed elements first, in list order, then the rest as they were; InvalidData
// "{kind_word} '{id}' not found" for an id that no remaining element has.
common::Result<void, Error> reorder_by_ids(nlohmann::json& array,
                                           const std::vector<std::string>& ids,
                                           std::string_view kind_word);

// The profile's blueprint, installing the default one (no sections) when it has none.
nlohmann::json& ensure_mapping_blueprint(GameProfile& profile);

// InvalidData "endpoint '{}' is not supported by this Game" for an endpoint outside the
// catalog; no endpoint passes.
common::Result<void, Error> check_endpoint_supported(EndpointCatalogKind catalog,
                                                     const std::optional<std::string>& endpoint);

// Whether the blueprint changed when every profile control's endpoint and keys were written
// into its blueprint control; a control without one counts as a change.
common::Result<bool, Error> sync_blueprint_with_controls(
    nlohmann::json& blueprint, const std::vector<GameProfileControl>& controls);

// The edits of one profile value. Each works on the caller's copy and may have changed it
// when it fails; the caller then drops the copy.
namespace blueprint_edit {

common::Result<void, Error> add_section(
    GameProfile& profile, const BlueprintSectionDraft& draft,
    const common::Clock& clock = common::SystemClock::instance());
common::Result<void, Error> remove_section(GameProfile& profile, std::string_view section_id);
common::Result<void, Error> reorder_sections(GameProfile& profile,
                                             const std::vector<std::string>& ids);
// No group id: the group "main".
common::Result<void, Error> add_control(
    GameProfile& profile, std::string_view section_id, const std::optional<std::string>& group_id,
    const BlueprintControlDraft& draft,
    const common::Clock& clock = common::SystemClock::instance());
common::Result<void, Error> remove_control(GameProfile& profile, std::string_view control_id);
common::Result<void, Error> reorder_controls(GameProfile& profile, std::string_view section_id,
                                             const std::optional<std::string>& group_id,
                                             const std::vector<std::string>& ids);
common::Result<void, Error> set_endpoint(GameProfile& profile, std::string_view control_id,
                                         const std::optional<std::string>& endpoint);
common::Result<void, Error> set_key_assignment(
    GameProfile& profile, std::string_view control_id, const std::optional<KeyChord>& key,
    const std::optional<KeyboardButtonBehavior>& behavior, const std::optional<AxisKeys>& keys);

}  // namespace blueprint_edit
}  // namespace game_sessions
