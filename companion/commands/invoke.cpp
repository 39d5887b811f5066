#include "companion/commands/invoke.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// Read before engine::commands::devices exists: inside engine::commands it names that module.
#include "engine/session_runtime/backends.hpp"
// clang-format off
#include "companion/commands/args.hpp"
#include "companion/commands/operations.hpp"
#include "companion/commands/settings_update.hpp"
#include "engine/commands/bindings/active_profile.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/connection/companion.hpp"
#include "engine/commands/connection/connection.hpp"
#include "engine/commands/connection/dashboard_action.hpp"
#include "engine/commands/connection/snapshots.hpp"
#include "engine/commands/devices/devices.hpp"
#include "engine/commands/diagnostics/diagnostics.hpp"
#include "engine/commands/diagnostics/keyboard.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/commands/game/blueprints.hpp"
#include "engine/commands/game/exchange.hpp"
#include "engine/commands/game/profiles.hpp"
#include "engine/commands/game/session_profiles.hpp"
#include "engine/commands/game/sessions.hpp"
#include "engine/commands/output/output.hpp"
#include "engine/commands/settings/settings.hpp"
#include "engine/commands/telemetry/endpoint_commands.hpp"
#include "engine/commands/telemetry/investigation.hpp"
#include "engine/log_store.hpp"
#include "engine/session_runtime/status.hpp"
#include "game_sessions/key_chord.hpp"
#include "game_sessions/records.hpp"
#include "profiles/curve.hpp"
#include "profiles/game/result_forms.hpp"
// clang-format on

namespace companion_invoke {

namespace cmd = engine::commands;
using common::Uuid;
using engine::Engine;
using nlohmann::json;
using std::string;

namespace {

// ---- Argument kinds ---------------------------------------------------------------------------

template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  constexpr bool empty() const { return N == 1; }
};

// Calls f with the argument's key list: {A} or {A, B}.
template <Key A, Key B, class F>
auto with_keys(F&& f) {
  if constexpr (B.empty()) {
    return f(Keys{A.view()});
  } else {
    return f(Keys{A.view(), B.view()});
  }
}

template <class T, Key A, Key B = "">
struct Req {
  using type = T;
  static ArgResult<T> read(const json& args) {
    return with_keys<A, B>([&](Keys keys) { return arg_by_keys<T>(args, keys); });
  }
};

template <class T, Key A, Key B = "">
struct Opt {
  using type = std::optional<T>;
  static ArgResult<type> read(const json& args) {
    return with_keys<A, B>([&](Keys keys) { return opt_arg_by_keys<T>(args, keys); });
  }
};

// A UUID, handed on as the operation's type: the id itself or its hyphenated text.
template <class T, Key A, Key B = "">
struct IdAs {
  using type = T;
  static ArgResult<T> read(const json& args) {
    auto id = with_keys<A, B>([&](Keys keys) { return uuid_arg(args, keys); });
    if (!id) return common::unexpected(std::move(id).error());
    if constexpr (std::is_same_v<T, Uuid>) {
      return *id;
    } else {
      return id->to_string();
    }
  }
};
template <Key A, Key B = "">
using Id = IdAs<Uuid, A, B>;
template <Key A, Key B = "">
using IdText = IdAs<string, A, B>;

template <Key A>
struct Count {
  using type = std::uint64_t;
  static ArgResult<type> read(const json& args) { return usize_arg(args, {A.view()}); }
};

// A record read by its own reader, which gives the record or the reason as a text.
template <class T, Key A, auto Read>
struct With {
  using type = T;
  static ArgResult<T> read(const json& args) {
    auto found = args_object(args, {A.view()});
    if (!found) return common::unexpected(std::move(found).error());
    auto value = Read(**found);
    if (!value) return common::unexpected(std::move(value).error());
    return T(std::move(*value));
  }
};

struct OptionalProfile {
  using type = std::optional<string>;
  static ArgResult<type> read(const json& args) { return optional_profile_arg(args); }
};

using SessionId = IdText<"session_id", "sessionId">;
using ProfileId = IdText<"profile_id", "profileId">;
using SectionId = Req<string, "section_id", "sectionId">;
using ControlId = Req<string, "control_id", "controlId">;
using GroupId = Opt<string, "group_id", "groupId">;
using ImportOptions = Opt<profiles::game::GameProfileImportOptions, "options">;
using Bytes = Req<std::vector<std::uint8_t>, "data">;

// ---- Running a row ----------------------------------------------------------------------------

using Handler = runtime::Task<Outcome> (*)(const Engine&, const json&,
                                           const companion_display::CompanionServerContext&);

// Reads the arguments in order (the first failure is the answer and nothing runs), then
// awaits Op(engine, arguments...) and answers its result as a value tree.
template <auto Op, class... P>
runtime::Task<Outcome> run(const Engine& e, const json& args,
                           const companion_display::CompanionServerContext&) {
  std::optional<string> failure;
  [[maybe_unused]] auto read = [&]<class Q>(std::type_identity<Q>) -> std::optional<typename Q::type> {
    if (failure) return std::nullopt;
    auto value = Q::read(args);
    if (!value) {
      failure = std::move(value).error();
      return std::nullopt;
    }
    return std::optional<typename Q::type>(std::move(*value));
  };
  // Braced initialisation reads the arguments in order.
  std::tuple<std::optional<typename P::type>...> values{read(std::type_identity<P>{})...};
  if (failure) co_return common::unexpected(std::move(*failure));
  auto answer = co_await std::apply(
      [&](auto&... value) { return Op(e, std::move(*value)...); }, values);
  co_return answer_to_value(std::move(answer));
}

// The same behind the Train Sim World session guard, checked before any argument is read.
template <auto Op, class... P>
runtime::Task<Outcome> tsw(const Engine& e, const json& args,
                           const companion_display::CompanionServerContext& ctx) {
  auto active = co_await require_tsw_session(e);
  if (!active) co_return common::unexpected(std::move(active).error());
  co_return co_await run<Op, P...>(e, args, ctx);
}

// ---- Rows that need more than the desktop's operation -----------------------------------------

runtime::Task<Outcome> companion_status(const Engine&, const json&,
                                        const companion_display::CompanionServerContext& ctx) {
  if (!ctx) co_return common::unexpected(string("companion display is not available"));
  co_return companion_display::status_to_value(
      companion_display::status_for_companion(companion_display::status(ctx)));
}

// An absent or null list of needs is the empty list: every need.
runtime::Task<cmd::Answer> scan_investigation(const Engine& e,
                                              std::optional<std::vector<string>> needs) {
  return cmd::telemetry::scan_endpoint_investigation_candidates(
      e, needs.value_or(std::vector<string>{}));
}

runtime::Task<cmd::Answer> import_clearing(
    const Engine& e, string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportOptions> options) {
  return cmd::game::import_game_profile_clear_endpoints(e, std::move(session_id), std::move(data),
                                                        std::move(options));
}

struct Row {
  std::string_view name;
  Handler run;
};

namespace g = cmd::game;

constexpr Row kRows[] = {
    // Engine, connection and telemetry.
    {"get_engine_status", &run<&cmd::connection::get_engine_status>},
    {"trigger_reconnect", &run<&cmd::settings::trigger_reconnect>},
    {"get_tsc_controls", &run<&cmd::connection::get_tsc_controls>},
    {"get_current_loco", &run<&cmd::settings::get_current_loco>},
    {"run_connection_diagnostics", &run<&cmd::settings::run_connection_diagnostics>},
    {"get_endpoint_value",
     &tsw<&cmd::telemetry::get_endpoint_value, Req<string, "endpoint">, Opt<bool, "forceLive", "force_live">,
          Opt<bool, "cacheOnly", "cache_only">>},
    {"add_telemetry_subscription",
     &tsw<&cmd::telemetry::add_telemetry_subscription, Req<string, "endpoint">>},
    {"remove_telemetry_subscription",
     &tsw<&cmd::telemetry::remove_telemetry_subscription, Req<string, "endpoint">>},
    {"list_nodes", &tsw<&cmd::telemetry::list_nodes, Req<string, "nodePath", "node_path">>},
    // Endpoint investigations.
    {"list_endpoint_investigations", &run<&cmd::telemetry::list_endpoint_investigations>},
    {"scan_endpoint_investigation_candidates",
     &tsw<&scan_investigation, Opt<std::vector<string>, "needs">>},
    {"sample_endpoint_investigation_candidate",
     &tsw<&cmd::telemetry::sample_endpoint_investigation_candidate, Req<string, "endpoint">,
          Opt<string, "need">>},
    {"update_endpoint_investigation_status",
     &run<&cmd::telemetry::update_endpoint_investigation_status, Req<string, "id">,
          Req<string, "status">, Opt<string, "notes">>},
    // Dashboard and DMI.
    {"get_dashboard_snapshot", &run<&cmd::connection::get_dashboard_snapshot>},
    {"get_dmi_snapshot", &run<&cmd::connection::get_dmi_snapshot>},
    {"acknowledge_dmi_message",
     &run<&cmd::connection::acknowledge_dmi_message, Req<string, "message_id", "id">>},
    {"trigger_emergency_brake", &run<&emergency_brake>},
    {"send_dashboard_control_action",
     &run<&dashboard_control_action, Req<string, "action">, Opt<double, "value">,
          Opt<string, "control_id", "controlId">, Opt<std::uint32_t, "hold_ms", "holdMs">>},
    // Devices and calibration.
    {"list_devices", &run<&cmd::devices::list_devices>},
    {"get_device_monitor_snapshot", &run<&cmd::devices::get_device_monitor_snapshot>},
    {"set_device_monitor_streaming",
     &run<&cmd::devices::set_device_monitor_streaming, Req<bool, "enabled">>},
    {"get_device_calibration", &run<&cmd::devices::get_device_calibration, Req<string, "guid">>},
    // Controller profiles, layouts, bindings and curves.
    {"list_profiles", &run<&g::list_profiles>},
    {"get_profile", &run<&g::get_profile, Id<"id">>},
    {"get_active_profile_id", &run<&cmd::bindings::get_active_profile_id>},
    {"get_active_hardware_layout_id", &run<&cmd::bindings::get_active_hardware_layout_id>},
    {"analyze_hardware_layout", &run<&cmd::bindings::analyze_hardware_layout, Id<"id">>},
    {"list_canonical_controls", &run<&cmd::bindings::list_canonical_controls>},
    {"preview_control_resolution",
     &run<&cmd::bindings::preview_control_resolution, Id<"layoutId", "layout_id">,
          Opt<string, "objectClass", "object_class">>},
    {"suggest_binding_mode",
     &run<&cmd::bindings::suggest_binding_mode, Req<string, "controlId", "control_id">,
          Req<engine::learn::DetectedInput, "source">>},
    {"get_virtual_accumulator",
     &run<&cmd::output::get_virtual_accumulator, Req<std::uint32_t, "bindingId", "binding_id">>},
    {"list_curve_presets", &run<&cmd::output::list_curve_presets>},
    {"preview_curve",
     &run<&cmd::output::preview_curve, Req<profiles::CurveDef, "def">, Req<float, "x">>},
    // Logs, catalogs and diagnostics.
    {"get_log_tail", &run<&cmd::diagnostics::get_log_tail, Count<"lines">>},
    {"filter_logs",
     &run<&cmd::diagnostics::filter_logs,
          With<engine::log_store::LogFilter, "filter", &engine::log_store::log_filter_from_json>>},
    {"get_keyboard_action_list", &run<&cmd::diagnostics::get_keyboard_action_list>},
    {"get_control_catalog", &run<&cmd::diagnostics::get_control_catalog>},
    {"list_pending_crash_reports", &run<&cmd::diagnostics::list_pending_crash_reports>},
    {"discard_crash_report", &run<&cmd::diagnostics::discard_crash_report, Req<string, "id">>},
    // Settings and live weather.
    {"get_settings", &run<&cmd::settings::get_settings>},
    {"update_settings", &run<&update_settings, Req<json, "patch", "settings">>},
    {"get_live_weather_status", &run<&cmd::output::get_live_weather_status>},
    {"set_live_weather_enabled", &run<&cmd::output::set_live_weather_enabled, Req<bool, "enabled">>},
    // The companion display server.
    {"get_companion_display_status", &companion_status},
    {"publish_companion_ui_state",
     &run<&cmd::connection::publish_companion_ui_state,
          Req<engine::CompanionUiStatePayload, "payload">>},
    // Game sessions.
    {"list_game_sessions", &run<&g::list_game_sessions>},
    {"get_game_session", &run<&g::get_game_session, IdText<"id">>},
    {"create_game_session",
     &run<&g::create_game_session, Req<string, "display_name", "displayName">, Req<string, "kind">,
          Opt<game_sessions::WindowMatchRule, "window_match", "windowMatch">>},
    {"update_game_session",
     &run<&g::update_game_session, IdText<"id">, Req<game_sessions::GameSessionPatch, "patch">>},
    {"reset_game_session", &run<&g::reset_game_session, IdText<"id">>},
    {"delete_game_session", &run<&g::delete_game_session, IdText<"id">>},
    // Session runtime.
    {"start_game_session", &run<&g::start_game_session, SessionId, OptionalProfile>},
    {"stop_game_session", &run<&g::stop_game_session>},
    {"get_active_game_session", &run<&g::get_active_game_session>},
    {"get_input_rule_monitor_state", &run<&g::get_input_rule_monitor_state>},
    {"detect_game_windows", &run<&g::detect_game_windows>},
    // Session game profiles.
    {"list_game_profiles", &run<&g::list_game_profiles, SessionId>},
    {"get_game_profile", &run<&g::get_game_profile, SessionId, ProfileId>},
    {"create_game_profile", &run<&g::create_game_profile, SessionId, Req<string, "name">>},
    {"clone_game_profile",
     &run<&g::clone_game_profile, SessionId, IdText<"source_id", "sourceId">,
          Req<string, "new_name", "newName">>},
    {"update_game_profile",
     &run<&g::update_game_profile, SessionId, ProfileId,
          Req<game_sessions::GameProfile, "profile">>},
    {"update_game_profile_bindings",
     &run<&g::update_game_profile_bindings, SessionId, ProfileId, Req<json, "bindings">>},
    {"list_game_profile_bindings", &run<&g::list_game_profile_bindings, SessionId, ProfileId>},
    {"reset_game_profile", &run<&g::reset_game_profile, SessionId, ProfileId>},
    {"delete_game_profile", &run<&g::delete_game_profile, SessionId, ProfileId>},
    {"export_game_profile",
     &run<&g::export_game_profile, SessionId, ProfileId,
          Opt<g::GameProfileExportOptions, "options">>},
    {"import_game_profile", &run<&g::import_game_profile, SessionId, Bytes, ImportOptions>},
    {"import_game_profile_clear_endpoints",
     &run<&import_clearing, SessionId, Bytes, ImportOptions>},
    // Mapping blueprints.
    {"add_blueprint_section",
     &run<&g::add_blueprint_section, SessionId, ProfileId,
          Req<game_sessions::BlueprintSectionDraft, "draft">>},
    {"remove_blueprint_section", &run<&g::remove_blueprint_section, SessionId, ProfileId, SectionId>},
    {"reorder_blueprint_sections",
     &run<&g::reorder_blueprint_sections, SessionId, ProfileId,
          Req<std::vector<string>, "ordered_section_ids", "orderedSectionIds">>},
    {"add_blueprint_control",
     &run<&g::add_blueprint_control, SessionId, ProfileId, SectionId, GroupId,
          Req<game_sessions::BlueprintControlDraft, "draft">>},
    {"remove_blueprint_control", &run<&g::remove_blueprint_control, SessionId, ProfileId, ControlId>},
    {"reorder_blueprint_controls",
     &run<&g::reorder_blueprint_controls, SessionId, ProfileId, SectionId, GroupId,
          Req<std::vector<string>, "ordered_control_ids", "orderedControlIds">>},
    {"set_blueprint_control_endpoint",
     &run<&g::set_blueprint_control_endpoint, SessionId, ProfileId, ControlId,
          Opt<string, "endpoint">>},
    {"set_blueprint_control_key_assignment",
     &run<&g::set_blueprint_control_key_assignment, SessionId, ProfileId, ControlId,
          Opt<game_sessions::KeyChord, "key">, Opt<game_sessions::KeyboardButtonBehavior, "behavior">,
          Opt<game_sessions::AxisKeys, "keys">>},
    // Game definitions and mapping profiles.
    {"list_game_definitions", &run<&g::list_game_definitions>},
    {"get_game_definition", &run<&g::get_game_definition, Req<string, "id">>},
    {"list_mapping_profiles", &run<&g::list_mapping_profiles>},
    {"get_mapping_profile", &run<&g::get_mapping_profile, Id<"id">>},
};

// The desktop user's acts and everything that names a local file or folder, shows the
// desktop's windows and processes, or imports a sound.
constexpr std::string_view kDesktopOnly[] = {
    "start_companion_display_session", "stop_companion_display_session",
    "kick_companion_display_client", "approve_companion_display_pairing",
    "reject_companion_display_pairing", "list_active_game_processes", "import_custom_sound",
    "save_endpoint_investigation_report", "preview_tsw_subtree_export", "export_tsw_subtree",
    "open_export_folder", "get_tsw_api_dump", "probe_tsw_node_path", "get_tsw_raw_api_response",
    "set_device_axis_inverted", "create_profile", "duplicate_profile", "rename_profile",
    "update_profile", "delete_profile", "import_profile", "export_profile",
    "export_game_blueprint", "import_game_blueprint", "export_ready_game_profile",
    "import_ready_game_profile", "export_mapping_profile", "import_mapping_profile",
    "save_game_profile_export", "set_active_profile", "set_active_hardware_layout", "add_binding",
    "update_binding", "delete_binding", "start_learn_mode", "poll_learn_result",
    "poll_learn_commit", "save_curve_preset", "delete_curve_preset", "reset_virtual_accumulator",
    "export_logs", "open_crash_reports_folder",
};

constexpr auto kAcceptedNames = [] {
  std::array<std::string_view, std::size(kRows)> names{};
  for (std::size_t i = 0; i < std::size(kRows); ++i) names[i] = kRows[i].name;
  return names;
}();

const Row* find_row(std::string_view name) {
  for (const Row& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

CommandClass classify(std::string_view name) {
  if (find_row(name)) return CommandClass::Accepted;
  for (std::string_view d : kDesktopOnly)
    if (d == name) return CommandClass::DesktopOnly;
  return CommandClass::Unknown;
}

std::span<const std::string_view> accepted_commands() { return kAcceptedNames; }
std::span<const std::string_view> desktop_only_commands() { return kDesktopOnly; }

runtime::Task<Outcome> invoke(string name, json args, const Engine& engine,
                              companion_display::CompanionServerContext ctx) {
  const Row* row = find_row(name);
  if (!row) {
    if (classify(name) == CommandClass::DesktopOnly)
      co_return common::unexpected(name + " is desktop-only");
    co_return common::unexpected(string("command not available on companion"));
  }
  co_return co_await row->run(engine, args, ctx);
}

namespace {
runtime::Task<Outcome> invoke_held(std::weak_ptr<Engine> weak, string name, json args,
                                   companion_display::CompanionServerContext ctx) {
  auto held = weak.lock();
  if (!held) co_return common::unexpected(string("engine is shutting down"));
  co_return co_await invoke(std::move(name), std::move(args), *held, std::move(ctx));
}
}  // namespace

void install(const std::shared_ptr<Engine>& engine) {
  if (!engine || !engine->companion) return;
  std::weak_ptr<Engine> weak = engine;
  engine->companion->invoker = [weak](companion_display::CompanionServerContext ctx, string name,
                                      json args) {
    return invoke_held(weak, std::move(name), std::move(args), std::move(ctx));
  };
}

}  // namespace companion_invoke
