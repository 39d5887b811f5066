#include "app/commands/row.hpp"
#include "engine/commands/bindings/active_profile.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/bindings/learn.hpp"

namespace app::commands {

namespace bindings = engine::commands::bindings;
using common::Uuid;

namespace {
constexpr Row kRows[] = {
    {"set_active_profile", kBindings, &run<&bindings::set_active_profile, Opt<Uuid, "id">>},
    {"get_active_profile_id", kBindings, &run<&bindings::get_active_profile_id>},
    {"set_active_hardware_layout", kBindings,
     &run<&bindings::set_active_hardware_layout, Arg<Uuid, "id">>},
    {"get_active_hardware_layout_id", kBindings, &run<&bindings::get_active_hardware_layout_id>},
    {"list_canonical_controls", kBindings, &run<&bindings::list_canonical_controls>},
    {"preview_control_resolution", kBindings,
     &run<&bindings::preview_control_resolution, Arg<Uuid, "layoutId">,
          Opt<std::string, "objectClass">>},
    {"analyze_hardware_layout", kBindings,
     &run<&bindings::analyze_hardware_layout, Arg<Uuid, "id">>},
    {"add_binding", kBindings,
     &run<&bindings::add_binding, Arg<Uuid, "profileId">, Arg<profiles::Binding, "binding">>},
    {"delete_binding", kBindings,
     &run<&bindings::delete_binding, Arg<Uuid, "profileId">, Arg<std::uint32_t, "bindingId">>},
    {"suggest_binding_mode", kBindings,
     &run<&bindings::suggest_binding_mode, Arg<std::string, "controlId">,
          Arg<engine::learn::DetectedInput, "source">>},
    {"start_learn_mode", kBindings,
     &run<&bindings::start_learn_mode, Arg<std::uint32_t, "windowMs">>},
    {"poll_learn_commit", kBindings,
     &run<&bindings::poll_learn_commit, Arg<std::string, "session">>},
    {"poll_learn_result", kBindings,
     &run<&bindings::poll_learn_result, Arg<std::string, "session">>},
    {"update_binding", kBindings,
     &run<&bindings::update_binding, Arg<Uuid, "profileId">, Arg<std::uint32_t, "bindingId">,
          Arg<profiles::Binding, "binding">>},
};
}  // namespace

std::span<const Row> bindings_rows() { return kRows; }

}  // namespace app::commands
