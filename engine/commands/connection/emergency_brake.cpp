/*
 * Applies the emergency brake by one of two routes and reports which one ran. The target comes
 * from the active hardware layout or, failing that, from the built-in default. A direct target is
 * looked up in the shared input map and written to the train's controls; if no write is accepted,
 * control falls through to a keyboard action sent by the dispatcher. The command resolves the
 * target first and then passes it to the function that does the work, which can also be called
 * with a target of its own.
 */
#include "engine/commands/connection/emergency_brake.hpp"

#include <utility>
#include <vector>

#include "dispatcher/direct_writer.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/session_status/status.hpp"
#include "input_keyboard/action_map.hpp"
#include "logging/logging.hpp"
#include "mapper/output_action.hpp"
#include "mapper/profile.hpp"
#include "profiles/library.hpp"

namespace engine::commands::connection {

namespace {

// Used both to find the brake among compiled bindings and as the canonical control of the keyboard
// action.
constexpr std::string_view kBrakeName = "emergency_brake";
constexpr const char* kUnavailable =
    "mapped emergency brake endpoint unavailable; falling back to keyboard action";

// Asks the library on every call, so a change of active layout counts from the next application.
// No active layout and a layout that fails to load both give the built-in target; the second is
// logged.
bridge_tasks::EmergencyBrakeTarget layout_target(ConnectionCommandParts e) {
  const auto layout_id = e.profile_library->get_active_hardware_layout_id();
  if (!layout_id) return bridge_tasks::emergency_brake_target();
  auto layout = e.profile_library->load_profile(*layout_id);
  if (!layout) {
    LOG_WARN(kBrakeLogTarget,
             "emergency brake layout could not be loaded; using the built-in action",
             {{"layout_id", layout_id->to_string()}, {"error", layout.error().to_string()}});
    return bridge_tasks::emergency_brake_target();
  }
  return emergency_brake_target_of(*layout);
}

// The controls that implement the endpoint, copied out under the map's read lock.
runtime::Task<std::optional<std::vector<dispatcher::DirectInputNode>>> endpoint_controls(
    ConnectionCommandParts e, const std::string& endpoint) {
  // Returning a copy lets the lock go before the awaited simulator writes, which would otherwise
  // keep writers of the map waiting.
  auto guard = co_await e.direct_input_map->lock.read();
  const auto& map = e.direct_input_map->value;
  auto it = map.find(endpoint);
  // No entry gives nullopt, an entry with an empty list gives an engaged, empty vector. The caller
  // logs the two differently, but both end at the keyboard.
  if (it == map.end()) co_return std::nullopt;
  co_return it->second;
}

// Each control held and driven to its own maximum, one write after the other; the number of
// ".InputValue" writes the simulator accepted.
runtime::Task<std::size_t> write_controls(ConnectionCommandParts e,
                                          const std::vector<dispatcher::DirectInputNode>& nodes) {
  std::size_t written = 0;
  for (const auto& node : nodes) {
    // The control is held first, then given its value. A refused write is not counted and does not
    // stop the loop, so the remaining controls are still driven: three controls with one refusal
    // give 2.
    co_await e.direct_input->begin_interaction(node.path);
    if (co_await e.direct_input->write_input_value(node.path, node.maximum_input_value)) ++written;
  }
  co_return written;
}

std::optional<dispatcher::DispatchRoute> dispatch_keyboard(ConnectionCommandParts e,
                                                           const std::string& action) {
  return e.dispatcher->dispatch_output(emergency_brake_output(action));
}

}  // namespace

mapper::OutputAction emergency_brake_output(std::string_view action) {
  mapper::OutputAction out;
  out.action_id = common::SharedText(std::string(action));
  out.source_device = common::SharedText("dmi:etcs-supervision");
  out.canonical_control = common::SharedText(kBrakeName);
  out.value = 1.0;
  out.priority = profiles::DispatchPriorityYaml::Emergency;
  out.sensitivity = 1.0f;
  out.accumulation_rate = 0.5f;
  // Unlike a dashboard press, the brake is not momentary, and hold_ms is left at its default.
  out.momentary = false;
  return out;
}

bridge_tasks::EmergencyBrakeTarget emergency_brake_target_of(const profiles::Profile& layout) {
  const auto& actions = input_keyboard::action_map::shared_catalog_action_map();
  const auto index = bridge_tasks::layout_target_index(layout, *actions, std::nullopt);
  // Compiling first lets the search below see resolved actions and endpoints.
  const auto compiled =
      mapper::profile::compile_bindings(bridge_tasks::convert_profile_bindings(layout, *actions),
                                        index, layout.feature_flags.single_release_brake);
  for (const auto& b : compiled.bindings) {
    // Either name is enough, and the first match wins, so the order of the compiled bindings
    // matters.
    if (b.canonical == kBrakeName || b.action == kBrakeName) {
      // The action is filled in for a direct target too, because the keyboard fallback needs it.
      // Every output mode except Keyboard counts as direct.
      return {b.action, b.endpoint, b.output_mode != profiles::BindingOutputMode::Keyboard};
    }
  }
  return bridge_tasks::emergency_brake_target();
}

runtime::Task<EmergencyBrakeOutcome> apply_emergency_brake(ConnectionCommandParts e) {
  co_return co_await apply_emergency_brake_to(e, layout_target(e));
}

runtime::Task<EmergencyBrakeOutcome> apply_emergency_brake_to(
    ConnectionCommandParts e, bridge_tasks::EmergencyBrakeTarget target) {
  if (target.direct) {
    const bool session = co_await e.session_manager->is_tsw_session_active();
    std::optional<std::vector<dispatcher::DirectInputNode>> nodes;
    // Without an active session the map is not consulted, and nodes stays empty.
    if (session && target.endpoint) {
      nodes = co_await endpoint_controls(e, *target.endpoint);
    }
    if (!nodes) {
      // Reached without a session, an endpoint or a map entry; value_or covers the missing
      // endpoint.
      LOG_WARN(kBrakeLogTarget, kUnavailable, {{"identifier", target.endpoint.value_or("")}});
    } else {
      const std::size_t written = co_await write_controls(e, *nodes);
      // One accepted write is enough: with three controls and one accepted, the outcome is Direct
      // with controls_written 1 and no key action is sent.
      if (written > 0) {
        LOG_WARN(
            kBrakeLogTarget, "ETCS intervention triggered mapped emergency brake endpoint",
            {{"identifier", *target.endpoint}, {"controls", nodes->size()}, {"written", written}});
        co_return EmergencyBrakeOutcome{
            BrakeRoute::Direct, {}, target.endpoint, written, std::nullopt};
      }
      // A brake that reached no control is no brake: the keys still can.
      LOG_WARN(kBrakeLogTarget,
               "mapped emergency brake endpoint wrote no control; falling back to keyboard action",
               {{"identifier", *target.endpoint}, {"controls", nodes->size()}});
    }
  }
  // Reached by a keyboard target at once and by a direct target after its route failed.
  const auto dispatched = dispatch_keyboard(e, target.action);
  LOG_WARN(kBrakeLogTarget, "ETCS intervention triggered mapped emergency brake keyboard action",
           {{"action", target.action}});
  // The endpoint is reported as given in the target, although this route does not use it.
  co_return EmergencyBrakeOutcome{BrakeRoute::Keyboard, target.action, target.endpoint, 0,
                                  dispatched};
}

runtime::Task<Answer> trigger_emergency_brake(ConnectionCommandParts e) {
  (void)co_await apply_emergency_brake(e);
  co_return null_answer();
}

}  // namespace engine::commands::connection
