// The mapper refresh for the active hardware layout: the layout's bindings are turned into
// mapper bindings, resolved against a target index (catalog actions, one train-specific entry,
// the profile's aliases), compiled and hot-swapped in, and the dispatcher gets the catalog's
// keyboard action map. Every refresh rebuilds both from scratch; nothing is patched in place.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "engine/core/error.hpp"
#include "engine/core/shared.hpp"
#include "game_sessions/records.hpp"
#include "input_keyboard/action_map.hpp"
#include "mapper/mapper.hpp"
#include "mapper/mode.hpp"
#include "mapper/profile.hpp"
#include "profiles/binding.hpp"
#include "profiles/profile.hpp"
#include "runtime/runtime.hpp"
#include "tsw_discovery/service.hpp"

namespace profiles::library {
class ProfileLibrary;
}
namespace dispatcher {
class Dispatcher;
}

namespace engine::bridge_tasks {

inline constexpr std::string_view kLogTarget = "mapper";

using input_keyboard::action_map::KeyboardActionMap;
using mapper::profile::MapperBinding;
// Name to resolved action name; inserting a name already present replaces its value.
using TargetIndex = mapper::profile::TargetIndex;
// Alias name to action name.
using AliasMap = std::map<std::string, std::string>;

// Every catalog control and split target that the action map holds, each naming itself
// ("power" -> "power", "power_increase" -> "power_increase").
TargetIndex catalog_target_index(const KeyboardActionMap& actions);
// The same against the built-in catalog's action map.
TargetIndex catalog_target_index();

// The one train-specific entry: an object class holding "RVM_MITT_OBB_1020" (case-sensitive,
// anywhere) drives the tap changer with the power handle.
void add_loco_specific_targets(TargetIndex& index, const std::optional<std::string>& object_class);

// The profile's aliases as action names. An endpoint-only alias maps to itself when an action
// of that name exists, else to a fallback without "/", else to nothing.
AliasMap profile_alias_map(const profiles::Profile& profile, const KeyboardActionMap& actions);
AliasMap profile_alias_map(const profiles::Profile& profile);

// What a controller profile's bindings resolve against: the catalog, the train-specific entry
// when the object class is known, then the profile's aliases over both.
TargetIndex layout_target_index(const profiles::Profile& profile, const KeyboardActionMap& actions,
                                const std::optional<std::string>& object_class);

// The runtime mode of one stored binding; spring_mode takes its keys from the action map's
// axis entry for the binding's target, or the target itself.
mapper::mode::CompiledMode convert_binding_mode(const profiles::Binding& binding,
                                                const KeyboardActionMap& actions);

// One mapper binding per stored binding, in list order: the resolution name (control, else
// target), the endpoint of the profile control of that id, the id (stored, else the 1-based
// position) and the mode. Never fails.
std::vector<MapperBinding> convert_profile_bindings(const profiles::Profile& profile,
                                                    const KeyboardActionMap& actions);
std::vector<MapperBinding> convert_profile_bindings(const profiles::Profile& profile);

// The name the mapper refresh, the change of train and the emergency brake know this step by.
inline std::vector<MapperBinding> resolve_bindings(const profiles::Profile& profile,
                                                   const KeyboardActionMap& actions) {
  return convert_profile_bindings(profile, actions);
}
inline std::vector<MapperBinding> resolve_bindings(const profiles::Profile& profile) {
  return convert_profile_bindings(profile);
}

// The bindings of a session game profile, read from its free-form `bindings` value (an array,
// or an object's "bindings" member; anything else reads as none) and converted as a controller
// profile's are. A spring_mode binding on an axis control presses that control's own targets.
common::Result<std::vector<MapperBinding>, std::string> convert_game_profile_bindings(
    const game_sessions::GameProfile& profile, const KeyboardActionMap& actions);

// Every control names itself; an axis control with keys also resolves "<id>_increase" and
// "<id>_decrease" (and its target names) to its increase and decrease targets.
TargetIndex build_target_index(const game_sessions::GameProfile& profile);

// The keys of the profile's controls, used by the dispatcher in place of the catalog's map
// while the profile drives a session. Fails on the first control without its chord(s).
common::Result<KeyboardActionMap, std::string> game_profile_keyboard_outputs(
    const game_sessions::GameProfile& profile);

struct EmergencyBrakeTarget {
  std::string action;
  std::optional<std::string> endpoint;
  bool direct = false;  // the binding's output mode is not keyboard
  friend bool operator==(const EmergencyBrakeTarget&, const EmergencyBrakeTarget&) = default;
};

// The catalog's emergency brake, for a layout that binds none.
EmergencyBrakeTarget emergency_brake_target();

// Rebuilds the mapper from a session game profile and gives the dispatcher the profile's keys.
// Unreadable bindings or a control without chords fail before anything changes.
runtime::Task<common::Result<void, std::string>> refresh_mapper_for_profile(
    engine::core::AsyncMutex<mapper::Mapper> mapper,
    std::shared_ptr<dispatcher::Dispatcher> dispatcher, game_sessions::GameProfile profile);

// Rebuilds the mapper from the library's active hardware layout (an empty set when there is
// none) and installs the catalog's keyboard action map in the dispatcher. An explicit object
// class wins over the snapshot's. A failed profile load is returned and changes nothing.
runtime::Task<common::Result<void, engine::core::Error>> refresh_mapper_for_active_layout(
    std::optional<std::string> object_class,
    std::optional<tsw_discovery::service::DiscoveryResult> snapshot,
    std::shared_ptr<profiles::library::ProfileLibrary> library,
    engine::core::AsyncMutex<mapper::Mapper> mapper,
    std::shared_ptr<dispatcher::Dispatcher> dispatcher);

// One profile library entry as the start-up layout pick sees it, in index order.
struct LayoutCandidate {
  common::Uuid id;
  common::UtcTime modified_at;
};

// The qualifying entry (its profile loads and has at least one binding) with the latest
// modified_at; on a tie the later entry in the index. `usable` answers whether a profile
// qualifies; a profile that fails to load simply does not.
std::optional<common::Uuid> pick_startup_layout(
    const std::vector<LayoutCandidate>& entries,
    const std::function<bool(const common::Uuid&)>& usable);

// "horn_low" -> "Horn Low": underscores become spaces, words split at Unicode white space,
// the first character of each word upper-cased (full mapping), joined by single spaces.
std::string humanize_action_id(std::string_view action_id);

// Whether the profile can serve as a hardware layout: it loads, with the library's upgrade of an
// old document, and holds at least one binding; a failed load only disqualifies it.
bool usable_layout(const profiles::library::ProfileLibrary& library, const common::Uuid& id);

// The start-up pick over the library's entries (see the overload above),
// among the profiles that are usable layouts.
std::optional<common::Uuid> pick_startup_layout(const profiles::library::ProfileLibrary& library);

}  // namespace engine::bridge_tasks
