/*
 * Turns profile library calls into command answers: JSON text on success, the error's text on
 * failure. Both setters store the choice first and send their event last, so listeners never hear
 * of a choice the library refused; the layout setter also rebuilds the mapper in between. The
 * preview joins three sources on the control id: the canonical catalog, the requested layout and
 * the current discovery snapshot.
 */
#include "engine/commands/bindings/active_profile.hpp"

#include <algorithm>

#include "codec/codec.hpp"
#include "engine/commands/bindings/canonical_controls.hpp"
#include "engine/commands/game/profiles.hpp"
#include "profiles/library.hpp"
#include "profiles/profile_validation.hpp"
#include "tsw_discovery/service.hpp"

namespace engine::commands::bindings {

runtime::Task<Answer> set_active_profile(BindingCommandParts e, std::optional<common::Uuid> id) {
  if (auto set = e.profile_library->set_active_profile(id); !set) {
    co_return failure(set.error().to_string());
  }
  (void)e.event_tx.send(core::events::ActiveProfileChanged{id});
  co_return null_answer();
}

runtime::Task<Answer> get_active_profile_id(BindingCommandParts e) {
  co_return uuid_or_null(e.profile_library->get_active_profile_id());
}

runtime::Task<Answer> get_active_hardware_layout_id(BindingCommandParts e) {
  co_return uuid_or_null(e.profile_library->get_active_hardware_layout_id());
}

runtime::Task<Answer> set_active_hardware_layout(BindingCommandParts e, common::Uuid id) {
  if (auto set = e.profile_library->set_active_hardware_layout(id); !set) {
    co_return failure(set.error().to_string());
  }
  // The refresh is given no layout id, so the choice must already be stored when it runs; called
  // earlier, it would rebuild from the previous layout.
  if (auto refreshed = co_await game::refresh_after_layout_change(e); !refreshed) {
    co_return refreshed;
  }
  // Removed meanwhile: nothing to announce.
  if (auto entry = e.profile_library->find_profile_entry(id)) {
    (void)e.event_tx.send(core::events::ActiveHardwareLayoutChanged{id, entry->name});
  }
  co_return null_answer();
}

runtime::Task<Answer> analyze_hardware_layout(BindingCommandParts e, common::Uuid id) {
  co_return codec::to_json_text(e.profile_library->analyze_hardware_layout(id));
}

runtime::Task<Answer> list_canonical_controls(BindingCommandParts) {
  co_return canonical_controls_json(canonical_control_catalog());
}

// Writes one entry per catalog control, in catalog order. A layout that can't be loaded is a
// failure, but a missing snapshot is not: every control then has no endpoints and is not
// available.
runtime::Task<Answer> preview_control_resolution(BindingCommandParts e, common::Uuid layout_id,
                                                 std::optional<std::string> object_class) {
  auto layout = e.profile_library->load_profile(layout_id);
  if (!layout) co_return failure(layout.error().to_string());
  const auto snapshot = e.discovery->snapshot();
  // The caller's class wins over the snapshot's, even when it is an empty text. It changes only
  // the object_class shown: the endpoints below still come from the snapshot.
  const std::string shown_class = object_class ? *object_class
                                  : snapshot   ? snapshot->object_class
                                               : std::string();

  codec::JsonTextWriter w;
  w.begin_map();
  w.key("layout_id");
  w.text(layout_id.to_string());
  w.key("adapter_id");
  w.null();
  w.key("object_class");
  w.text(shown_class);
  w.key("controls");
  w.begin_list();
  for (const auto& control : canonical_control_catalog()) {
    // A control belongs to the layout either as an alias key or as the target of a binding; both
    // are compared as exact text.
    const bool in_layout =
        layout->aliases.contains(control.id) ||
        std::any_of(layout->bindings.begin(), layout->bindings.end(),
                    [&](const profiles::Binding& b) { return b.target == control.id; });
    std::vector<std::string> endpoints;
    bool fallback_used = false;
    if (snapshot) {
      auto role = std::find_if(snapshot->roles.begin(), snapshot->roles.end(),
                               [&](const auto& r) { return r.role == control.id; });
      if (role != snapshot->roles.end()) {
        // The fallback counts only when there are no candidates. Candidates A and B with fallback
        // C give [A, B] and fallback_used false; no candidates with fallback C gives [C] and true.
        if (!role->candidates.empty()) {
          endpoints = role->candidates;
        } else if (role->fallback) {
          endpoints.push_back(*role->fallback);
          fallback_used = true;
        }
      }
    }
    w.begin_map();
    w.key("control_id");
    w.text(control.id);
    w.key("display_name");
    w.text(control.display_name);
    w.key("available");
    w.boolean(in_layout && !endpoints.empty());
    w.key("endpoints");
    w.begin_list();
    for (const auto& endpoint : endpoints) w.text(endpoint);
    w.end_list();
    w.key("fallback_used");
    w.boolean(fallback_used);
    w.key("notes");
    w.begin_list();
    // At most one note per control: a control in the layout without endpoints gets the first, an
    // advanced control outside the layout gets the second, and any other gets an empty list.
    if (in_layout && endpoints.empty()) {
      w.text("'" + control.id +
             "' is present in the profile but was not found in the current locomotive");
    } else if (!in_layout && control.advanced) {
      w.text("Advanced control \u2014 bind manually if needed");
    }
    w.end_list();
    w.end_map();
  }
  w.end_list();
  w.end_map();
  co_return w.take();
}

}  // namespace engine::commands::bindings
