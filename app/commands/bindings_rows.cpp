#include "app/commands/row.hpp"
#include "engine/commands/bindings/active_profile.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/bindings/learn.hpp"

namespace app::commands {

namespace bindings = engine::commands::bindings;
using common::Uuid;

namespace {
constexpr Row kBindingsRows[] = {
    {"set_active_profile", kBindings, &run<&bindings::set_active_profile, Opt<Uuid, "id">>,
     kDesktopOnly},
    {"get_active_profile_id", kBindings, &run<&bindings::get_active_profile_id>,
     companion(&cp::run<&bindings::get_active_profile_id>)},
    {"set_active_hardware_layout", kBindings,
     &run<&bindings::set_active_hardware_layout, Arg<Uuid, "id">>, kDesktopOnly},
    {"get_active_hardware_layout_id", kBindings, &run<&bindings::get_active_hardware_layout_id>,
     companion(&cp::run<&bindings::get_active_hardware_layout_id>)},
    {"list_canonical_controls", kBindings, &run<&bindings::list_canonical_controls>,
     companion(&cp::run<&bindings::list_canonical_controls>)},
    {"preview_control_resolution", kBindings,
     &run<&bindings::preview_control_resolution, Arg<Uuid, "layoutId">,
          Opt<std::string, "objectClass">>,
     companion(&cp::run<&bindings::preview_control_resolution, cp::Id<"layoutId", "layout_id">,
                        cp::Opt<std::string, "objectClass", "object_class">>)},
    {"analyze_hardware_layout", kBindings,
     &run<&bindings::analyze_hardware_layout, Arg<Uuid, "id">>,
     companion(&cp::run<&bindings::analyze_hardware_layout, cp::Id<"id">>)},
    {"add_binding", kBindings,
     &run<&bindings::add_binding, Arg<Uuid, "profileId">, Arg<profiles::Binding, "binding">>,
     kDesktopOnly},
    {"delete_binding", kBindings,
     &run<&bindings::delete_binding, Arg<Uuid, "profileId">, Arg<std::uint32_t, "bindingId">>,
     kDesktopOnly},
    {"suggest_binding_mode", kBindings,
     &run<&bindings::suggest_binding_mode, Arg<std::string, "controlId">,
          Arg<engine::live_devices::DetectedInput, "source">>,
     companion(&cp::run<&companion::commands::suggest_mode_for_detected_input,
                        cp::Req<std::string, "controlId", "control_id">,
                        cp::Req<engine::live_devices::DetectedInput, "source">>)},
    {"start_learn_mode", kBindings,
     &run<&bindings::start_learn_mode, Arg<std::uint32_t, "windowMs">>, kDesktopOnly},
    {"poll_learn_commit", kBindings,
     &run<&bindings::poll_learn_commit, Arg<std::string, "session">>, kDesktopOnly},
    {"poll_learn_result", kBindings,
     &run<&bindings::poll_learn_result, Arg<std::string, "session">>, kDesktopOnly},
    {"update_binding", kBindings,
     &run<&bindings::update_binding, Arg<Uuid, "profileId">, Arg<std::uint32_t, "bindingId">,
          Arg<profiles::Binding, "binding">>,
     kDesktopOnly},
};
}  // namespace

std::span<const Row> bindings_rows() { return kBindingsRows; }

}  // namespace app::commands
