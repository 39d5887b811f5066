// The companion rows' own steps around the desktop's operations: the session guard, the
// conversion of an answer into a value tree, and the operations whose form differs here.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "companion/commands/rows.hpp"
#include "companion/commands/settings_update.hpp"
// clang-format off
#include "engine/session_runtime/backends.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/connection/dashboard_action.hpp"
#include "engine/commands/connection/emergency_brake.hpp"
#include "engine/commands/game/exchange.hpp"
#include "engine/commands/game/sessions.hpp"
#include "engine/commands/settings/settings.hpp"
#include "engine/commands/telemetry/investigation.hpp"
#include "engine/live_devices/device_owners.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/session_status/status.hpp"
#include "engine/settings/settings.hpp"
#include "input_keyboard/sender.hpp"
#include "mapper/output_action.hpp"
// clang-format on

namespace companion::commands {

namespace cmd = engine::commands;

namespace {
// Compact text. Bytes that are not valid UTF-8 become the replacement character, where the default
// handler would throw.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether the action reached the simulator, or keys went to a sender that can deliver them: a
// window-message sender without a detected game window sends nothing anywhere.
bool reached(const engine::InputRoad& e, dispatcher::DispatchRoute route, std::string_view action) {
  if (!dispatcher::dispatch_applied(route)) return false;
  // Other roads count as reached once applied; only keys need a second look at the sender.
  if (route != dispatcher::DispatchRoute::Keyboard) return true;
  const auto sender = e.dispatcher->select_key_sender(action);
  return sender && input_keyboard::sender::keyboard_output_health(*sender).usable;
}

// {"applied", "dispatch"}: whether the action went somewhere, and the dispatcher's road or why
// it dropped the action ("no_dispatcher" when the engine has none).
void lay_dispatch(nlohmann::json& out, const engine::InputRoad& e,
                  const std::optional<dispatcher::DispatchRoute>& route, std::string_view action) {
  // The two members can disagree on purpose: keys routed to a sender that is not usable give
  // "applied" false while "dispatch" still names the keyboard road.
  out["applied"] = route && reached(e, *route, action);
  out["dispatch"] = route ? std::string(dispatcher::dispatch_route_name(*route)) : "no_dispatcher";
}
}  // namespace

namespace rows {
void widen_f32(nlohmann::json& value, std::span<const std::string_view> keys) {
  if (value.is_array()) {
    for (auto& element : value) widen_f32(element, keys);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) {
    if (member.is_number_float() &&
        std::find(keys.begin(), keys.end(), std::string_view(key)) != keys.end()) {
      // The narrowing finds the 32-bit value the text stood for and the widening back is exact:
      // 0.2 becomes 0.20000000298023224, while 0.5 stays 0.5. Integers are not touched.
      member = static_cast<double>(static_cast<float>(member.get<double>()));
    } else {
      widen_f32(member, keys);
    }
  }
}
}  // namespace rows

Outcome answer_to_value(cmd::Answer answer) {
  if (!answer) return common::unexpected(std::move(answer).error());
  // With exceptions off, bad text comes back as a discarded value, which the next line turns into
  // an error text.
  auto value = nlohmann::json::parse(*answer, nullptr, false);
  if (value.is_discarded()) return common::unexpected(std::string("answer is not valid JSON"));
  return value;
}

runtime::Task<common::Result<void, std::string>> require_tsw_session(const engine::Sessions& e) {
  co_return co_await engine::session_status::require_active_tsw_session_message(*e.session_manager);
}

runtime::Task<Outcome> settings_value(const engine::Stores& e, const nlohmann::json&,
                                      const Caller&) {
  // The settings are copied under the read lock and written out after it is released, so building
  // the JSON does not hold up a writer.
  engine::settings::Settings copy;
  {
    auto guard = co_await e.settings->lock.read();
    copy = e.settings->value;
  }
  nlohmann::json out = nlohmann::json::object();
  out["schema_version"] = copy.schema_version;
  // Each section writes its members into the same object. A section that is not listed here does
  // not reach the phone.
  copy.tsw6.to_value(out);
  copy.companion_display.to_value(out);
  copy.performance.to_value(out);
  copy.logging.to_value(out);
  copy.ui.to_value(out);
  copy.input.to_value(out);
  copy.live_weather.to_value(out);
  copy.audio.to_value(out);
  copy.run8.to_value(out);
  co_return settings_for_phone(std::move(out));
}

runtime::Task<cmd::Answer> log_tail(cmd::diagnostics::DiagnosticsCommandParts e,
                                    std::uint64_t lines) {
  namespace logs = engine::core::log_store;
  // The bound is applied in 64 bits, before the cast. Where size_t has 32 bits, a request for
  // 4294967297 lines would otherwise narrow to 1.
  co_return logs::entries_to_json(e.log_store->tail(
      static_cast<std::size_t>(std::min<std::uint64_t>(lines, logs::LogStore::kCapacity)),
      logs::LogReader::Phone));
}

runtime::Task<cmd::Answer> filter_logs(cmd::diagnostics::DiagnosticsCommandParts e,
                                       engine::core::log_store::LogFilter filter) {
  namespace logs = engine::core::log_store;
  co_return logs::entries_to_json(e.log_store->filter(filter, logs::LogReader::Phone));
}

runtime::Task<cmd::Answer> phone_diagnostics(cmd::settings::SettingsCommandParts e) {
  auto answer = co_await cmd::settings::run_connection_diagnostics(e);
  if (!answer) co_return answer;
  auto value = nlohmann::json::parse(*answer, nullptr, false);
  // Erasing by key throws on anything but an object, hence the check. Text that did not parse is
  // dumped as a discarded value, which answer_to_value then refuses as invalid JSON.
  if (value.is_object()) value.erase("api_key_path");
  co_return dump(value);
}

// Reads the server from the caller, not from the first parameter. It answers a value tree
// directly, so it needs no pass through answer_to_value.
runtime::Task<Outcome> companion_status(const CompanionServerContext&, const nlohmann::json&,
                                        const Caller& caller) {
  if (!caller.ctx) co_return common::unexpected(std::string("companion display is not available"));
  co_return companion::status_to_value(
      companion::status_for_companion(companion::status(caller.ctx)));
}

runtime::Task<cmd::Answer> scan_investigation(cmd::telemetry::TelemetryCommandParts e,
                                              std::optional<std::vector<std::string>> needs) {
  // The desktop operation's own task is returned, so its answer or error passes through unchanged.
  return cmd::telemetry::scan_endpoint_investigation_candidates(
      e, needs.value_or(std::vector<std::string>{}));
}

runtime::Task<cmd::Answer> import_clearing(
    cmd::game::GameCommandParts e, std::string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options) {
  return cmd::game::import_game_profile_clear_endpoints(e, std::move(session_id), std::move(data),
                                                        std::move(options));
}

// Refuses the whole patch when it sets a desktop-only field, before anything is applied. Fields
// missing from the table go on to the desktop's update, so a field newly added to GameSessionPatch
// is open to phones until it is listed here.
runtime::Task<cmd::Answer> session_update(cmd::game::GameCommandParts e, std::string id,
                                          game_sessions::GameSessionPatch patch) {
  // Where keys go, what the session's view shows, and the calibration, which a phone has no
  // editor for and would send whole.
  const std::pair<bool, std::string_view> desktop_only[] = {
      {patch.kind.has_value(), "kind"},
      {patch.capabilities.has_value(), "capabilities"},
      {patch.dashboard_provider.has_value(), "dashboard_provider"},
      {patch.window_match.has_value(), "window_match"},
      {patch.output_backend.has_value(), "output_backend"},
      {patch.input_rules.has_value(), "input_rules"},
      {patch.virtual_inputs.has_value(), "virtual_inputs"},
      {patch.device_calibration.has_value(), "device_calibration"},
  };
  // The first set field in table order is the one named: a patch with both kind and input_rules
  // answers "kind is desktop-only".
  for (const auto& [set, field] : desktop_only) {
    if (set) co_return common::unexpected(std::string(field) + " is desktop-only");
  }
  co_return co_await cmd::game::update_game_session(e, std::move(id), std::move(patch));
}

runtime::Task<cmd::Answer> suggest_mode_for_detected_input(
    cmd::bindings::BindingCommandParts e, std::string control_id,
    engine::live_devices::DetectedInput source) {
  auto answer =
      co_await cmd::bindings::suggest_binding_mode(e, std::move(control_id), std::move(source));
  if (!answer) co_return answer;
  auto value = nlohmann::json::parse(*answer, nullptr, false);
  // Indexing by key throws on a non-object such as an array, so the type is tested first.
  if (value.is_object() && value["reason"].is_string()) {
    std::string reason = value["reason"];
    constexpr std::string_view kDash = " \u2014 ";
    if (const auto at = reason.find(kDash); at != std::string::npos) {
      // Replaces the first dash found, by its length in bytes: in UTF-8 the pattern takes five
      // bytes and its substitute three, so "a — b" becomes "a - b".
      reason.replace(at, kDash.size(), " - ");
    }
    value["reason"] = std::move(reason);
  }
  co_return dump(value);
}

runtime::Task<cmd::Answer> monitor_streaming(const engine::DeviceMonitor& e, const Caller& caller,
                                             bool enabled) {
  // Adding, removing and the later release must all use this same owner name, or a device's view
  // would stay counted.
  const std::string owner = engine::live_devices::companion_owner(caller.device_id);
  if (enabled) {
    e.device_monitor_streaming->add(owner);
    if (caller.ctx) {
      // The callback holds its own copies of the counter pointer and the owner, because it may run
      // long after this call and its caller reference are gone.
      caller.ctx->held_outputs.hold_monitor(caller.device_id, [counter = e.device_monitor_streaming,
                                                               owner] { counter->release(owner); });
      // Called once the holding is registered, so the watch has something to find.
      watch_holdings(caller.ctx, caller.device_id);
    }
  } else {
    e.device_monitor_streaming->remove(owner);
  }
  co_return cmd::null_answer();
}

// Applies the brake first and then describes the outcome. Both branches fill the same six members,
// with null where one does not apply, so a phone can read them without testing for presence.
runtime::Task<cmd::Answer> emergency_brake(cmd::connection::ConnectionCommandParts e) {
  const auto outcome = co_await cmd::connection::apply_emergency_brake(e);
  nlohmann::json out;
  out["endpoint"] = outcome.endpoint ? nlohmann::json(*outcome.endpoint) : nlohmann::json();
  out["controls_written"] = outcome.controls_written;
  // A direct write has no key action and no dispatcher road, so both are null and "applied" is
  // true. On the keyboard road "applied" depends on whether the keys could be delivered.
  if (outcome.route == cmd::connection::BrakeRoute::Direct) {
    out["route"] = "direct";
    out["action"] = nullptr;
    out["applied"] = true;
    out["dispatch"] = nullptr;
  } else {
    out["route"] = "keyboard";
    out["action"] = outcome.action;
    lay_dispatch(out, e, outcome.dispatched, outcome.action);
  }
  co_return dump(out);
}

// Dispatches the press, reports where it went, and then brings the device's record of held keys in
// line with the dispatcher. The caller is taken by reference and must outlive the task.
runtime::Task<cmd::Answer> dashboard_control_action(cmd::connection::ConnectionCommandParts e,
                                                    const Caller& caller, std::string action,
                                                    std::optional<double> value,
                                                    std::optional<std::string> control_id,
                                                    std::optional<std::uint32_t> hold_ms) {
  // The action name is passed without a move because it is needed again below, for the answer and
  // as the key of the holding.
  mapper::OutputAction out = co_await cmd::connection::dashboard_control_output(
      e, action, value, std::move(control_id), hold_ms);
  out.source_device = common::SharedText("companion:dashboard");
  // Not momentary: a press is a press, and a tap key is tapped rather than held down.
  out.momentary = false;

  nlohmann::json answer;
  const std::optional<dispatcher::DispatchRoute> route = e.dispatcher->dispatch_output(out);
  lay_dispatch(answer, e, route, action);
  if (caller.ctx) {
    // Asked after the dispatch, since the press itself decides whether the key is now down.
    if (e.dispatcher->is_held(action)) {
      // The release is the same output with value 0 and no hold time, so it addresses the same key
      // as the press did.
      mapper::OutputAction release = out;
      release.value = 0.0;
      release.hold_ms.reset();
      // Filed under device and action. The callback owns the dispatcher pointer and the release
      // action, so it can still let the key go after this call has returned.
      caller.ctx->held_outputs.hold(caller.device_id, action,
                                    [dispatcher = e.dispatcher, release = std::move(release)] {
                                      (void)dispatcher->dispatch_output(release);
                                    });
      watch_holdings(caller.ctx, caller.device_id);
    } else {
      // Drops a holding left by an earlier press. If a press left the key down and the next one
      // let it go, keeping the entry would send a second release later, perhaps while something
      // else holds that key.
      caller.ctx->held_outputs.forget(caller.device_id, action);
    }
  }
  co_return dump(answer);
}

}  // namespace companion::commands
