/*
 * Turns a press on a custom dashboard button into one output action and hands it to the
 * dispatcher. The command calls the dispatching function, which awaits the builder; the builder
 * normalises the value, resolves the control id through the session's profile and then the
 * keyboard catalog, and adds fixed settings for a momentary press. An id that resolves to nothing
 * still yields an action, just without a direct control.
 */
#include "engine/commands/connection/dashboard_action.hpp"

#include <algorithm>
#include <cmath>

#include "common/unicode.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/session_status/status.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "mapper/output_action.hpp"

namespace engine::commands::connection {

// Ids are compared exactly, so the caller trims first. The first match in profile order, then in
// catalog order, decides.
std::optional<std::string> dashboard_control_identifier(
    const std::optional<game_sessions::GameProfile>& profile, std::string_view id) {
  if (profile) {
    const auto it = std::find_if(profile->controls.begin(), profile->controls.end(),
                                 [&](const auto& c) { return c.id == id; });
    // A profile control without an endpoint does not end the search; its id is then tried in the
    // catalog.
    if (it != profile->controls.end() && it->endpoint) return it->endpoint;
  }
  for (const auto& tab : input_keyboard::action_map::control_catalog().tabs) {
    for (const auto& group : tab.groups) {
      for (const auto& control : group.controls) {
        // The control's own id is tested before those of its split targets.
        if (control.id == id) return control.input_identifier;
        for (const auto& split : control.split_targets) {
          if (split.id == id) return split.input_identifier;
        }
      }
    }
  }
  return std::nullopt;
}

runtime::Task<mapper::OutputAction> dashboard_control_output(ConnectionCommandParts e,
                                                             std::string action,
                                                             std::optional<double> value,
                                                             std::optional<std::string> control_id,
                                                             std::optional<std::uint32_t> hold_ms) {
  // NaN and infinities count as absent and give 1.0; std::clamp alone would pass NaN on. So 1.7
  // becomes 1.0, -0.2 becomes 0.0 and 0.4 stays.
  const double v = value && std::isfinite(*value) ? std::clamp(*value, 0.0, 1.0) : 1.0;
  std::optional<std::string> identifier;
  if (control_id) {
    // This is a view into control_id, a by-value parameter kept in the coroutine frame, so the
    // text outlives the co_await below.
    const std::string_view trimmed = common::trim_white_space(*control_id);
    if (!trimmed.empty()) {
      std::optional<game_sessions::GameProfile> profile;
      // Awaited just when there is an id to look up; an absent or blank id skips the session
      // status.
      profile = (co_await e.session_manager->status()).profile;
      identifier = dashboard_control_identifier(profile, trimmed);
    }
  }
  mapper::OutputAction out;
  out.action_id = common::SharedText(action);
  out.source_device = common::SharedText("dashboard:custom");
  // The id is passed on as received; trimming serves the lookup alone.
  if (control_id) out.canonical_control = common::SharedText(*control_id);
  if (identifier) out.direct_control = common::SharedText(*identifier);
  // A hold of 5 becomes 10 and 1000 becomes 250; without hold_ms the field keeps its default.
  if (hold_ms) out.hold_ms = std::clamp<std::uint32_t>(*hold_ms, 10, 250);
  out.value = v;
  out.momentary = true;
  out.priority = mapper::DispatchPriorityYaml::Interactive;
  out.sensitivity = 1.0f;
  out.accumulation_rate = 0.5f;
  co_return out;
}

runtime::Task<std::optional<dispatcher::DispatchRoute>> dispatch_dashboard_control_action(
    ConnectionCommandParts e, std::string action, std::optional<double> value,
    std::optional<std::string> control_id, std::optional<std::uint32_t> hold_ms) {
  const mapper::OutputAction out = co_await dashboard_control_output(
      e, std::move(action), value, std::move(control_id), hold_ms);
  co_return e.dispatcher->dispatch_output(out);
}

runtime::Task<Answer> send_dashboard_control_action(ConnectionCommandParts e, std::string action,
                                                    std::optional<double> value,
                                                    std::optional<std::string> control_id,
                                                    std::optional<std::uint32_t> hold_ms) {
  (void)co_await dispatch_dashboard_control_action(e, std::move(action), value,
                                                   std::move(control_id), hold_ms);
  // The route is discarded, so the answer is null whatever the dispatcher did.
  co_return null_answer();
}

}  // namespace engine::commands::connection
