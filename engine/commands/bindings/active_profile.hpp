// The active profile and hardware layout markers of the profile library, the canonical control
// catalog, and the preview of how a layout's controls resolve on the identified train. None of
// these touches the mapper or a running session.
#pragma once

#include <optional>
#include <string>

#include "common/uuid.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/bindings/parts.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::bindings {

// Absent clears the active profile. Publishes active_profile_changed itself; the library's own
// notice brings a second one.
runtime::Task<Answer> set_active_profile(BindingCommandParts engine,
                                         std::optional<common::Uuid> id);
// The UUID text, or null; not checked against the library's entries.
runtime::Task<Answer> get_active_profile_id(BindingCommandParts engine);
runtime::Task<Answer> get_active_hardware_layout_id(BindingCommandParts engine);
// Saves the choice, rebuilds the mapper from it and announces active_hardware_layout_changed.
// A failed refresh answers its error; the choice stays saved and nothing is announced.
runtime::Task<Answer> set_active_hardware_layout(BindingCommandParts engine, common::Uuid id);
// The library's findings for the layout, as issue objects; never fails.
runtime::Task<Answer> analyze_hardware_layout(BindingCommandParts engine, common::Uuid id);
runtime::Task<Answer> list_canonical_controls(BindingCommandParts engine);
// {"layout_id", "adapter_id": null, "object_class", "controls": [...]}
runtime::Task<Answer> preview_control_resolution(BindingCommandParts engine, common::Uuid layout_id,
                                                 std::optional<std::string> object_class);

}  // namespace engine::commands::bindings
