/*
 * Ties the names of the binding, hardware layout and learn commands to the engine functions that
 * carry them out. A row joins a function, an argument record and, for some commands, a phone
 * policy type. The command_args overload for a record pairs each argument key with a pointer to
 * the member it fills, and bindings_rows hands out the finished table as a span. Descriptors and
 * table are constexpr, so no setup call comes first and no mutable state is shared.
 */
#include "app/commands/row.hpp"
#include "engine/commands/bindings/active_profile.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/bindings/learn.hpp"

namespace app::commands {

namespace bindings = engine::commands::bindings;
using common::Uuid;
using std::string;

namespace {

// The optional keeps a call without an id distinct from one that carries any Uuid value;
// LayoutArgs holds a plain Uuid and has no such empty state.
struct ActiveProfileArgs {
  std::optional<Uuid> id;
};
// The pointer parameter has no name because only its type matters: it selects the overload for
// this record, and nothing is read through it.
constexpr auto command_args(const ActiveProfileArgs*) {
  return std::tuple{arg("id", &ActiveProfileArgs::id)};
}

struct LayoutArgs {
  Uuid id;
};
constexpr auto command_args(const LayoutArgs*) { return std::tuple{arg("id", &LayoutArgs::id)}; }

struct ResolutionArgs {
  Uuid layout_id;
  std::optional<string> object_class;
};
constexpr auto command_args(const ResolutionArgs*) {
  using A = ResolutionArgs;
  // Each key also has a snake_case spelling, so layout_id can stand in for layoutId. Dropping an
  // alias narrows what callers may send.
  return std::tuple{arg("layoutId", &A::layout_id).alias_after("layout_id"),
                    arg("objectClass", &A::object_class).alias_after("object_class")};
}

struct NewBindingArgs {
  Uuid profile_id;
  profiles::Binding binding;
};
constexpr auto command_args(const NewBindingArgs*) {
  return std::tuple{arg("profileId", &NewBindingArgs::profile_id),
                    arg("binding", &NewBindingArgs::binding)};
}

// Deletion addresses a binding by profile id plus number, the same pair BindingEditArgs uses for
// updates. The initialiser only keeps binding_id from being indeterminate; it does not reserve 0
// as an invalid number.
struct BindingArgs {
  Uuid profile_id;
  std::uint32_t binding_id = 0;
};
constexpr auto command_args(const BindingArgs*) {
  return std::tuple{arg("profileId", &BindingArgs::profile_id),
                    arg("bindingId", &BindingArgs::binding_id)};
}

struct SuggestArgs {
  string control_id;
  engine::live_devices::DetectedInput source;
};
constexpr auto command_args(const SuggestArgs*) {
  return std::tuple{arg("controlId", &SuggestArgs::control_id).alias_after("control_id"),
                    arg("source", &SuggestArgs::source)};
}

struct LearnArgs {
  std::uint32_t window_ms = 0;
};
constexpr auto command_args(const LearnArgs*) {
  return std::tuple{arg("windowMs", &LearnArgs::window_ms)};
}

// Shared by poll_learn_commit and poll_learn_result, so a changed key or type affects both polls.
struct LearnSessionArgs {
  string session;
};
constexpr auto command_args(const LearnSessionArgs*) {
  return std::tuple{arg("session", &LearnSessionArgs::session)};
}

struct BindingEditArgs {
  Uuid profile_id;
  std::uint32_t binding_id = 0;
  profiles::Binding binding;
};
constexpr auto command_args(const BindingEditArgs*) {
  using A = BindingEditArgs;
  return std::tuple{arg("profileId", &A::profile_id), arg("bindingId", &A::binding_id),
                    arg("binding", &A::binding)};
}

constexpr Row kBindingsRows[] = {
    row<&bindings::set_active_profile, ActiveProfileArgs>("set_active_profile", kBindings),
    row<&bindings::get_active_profile_id, NoArgs, Phone<>>("get_active_profile_id", kBindings),
    row<&bindings::set_active_hardware_layout, LayoutArgs>("set_active_hardware_layout", kBindings),
    row<&bindings::get_active_hardware_layout_id, NoArgs, Phone<>>("get_active_hardware_layout_id",
                                                                   kBindings),
    row<&bindings::list_canonical_controls, NoArgs, Phone<>>("list_canonical_controls", kBindings),
    row<&bindings::preview_control_resolution, ResolutionArgs, Phone<>>(
        "preview_control_resolution", kBindings),
    row<&bindings::analyze_hardware_layout, LayoutArgs, Phone<>>("analyze_hardware_layout",
                                                                 kBindings),
    row<&bindings::add_binding, NewBindingArgs>("add_binding", kBindings),
    row<&bindings::delete_binding, BindingArgs>("delete_binding", kBindings),
    row<&bindings::suggest_binding_mode, SuggestArgs,
        PhoneBy<&companion::commands::suggest_mode_for_detected_input>>("suggest_binding_mode",
                                                                        kBindings),
    row<&bindings::start_learn_mode, LearnArgs>("start_learn_mode", kBindings),
    row<&bindings::poll_learn_commit, LearnSessionArgs>("poll_learn_commit", kBindings),
    row<&bindings::poll_learn_result, LearnSessionArgs>("poll_learn_result", kBindings),
    row<&bindings::update_binding, BindingEditArgs>("update_binding", kBindings),
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole run and the caller frees
// nothing. Its length follows the array.
std::span<const Row> bindings_rows() { return kBindingsRows; }

}  // namespace app::commands
