#include "app/commands/row.hpp"
#include "companion/commands/display.hpp"
#include "engine/commands/connection/connection.hpp"
#include "engine/commands/connection/dashboard_action.hpp"
#include "engine/commands/connection/emergency_brake.hpp"
#include "engine/commands/connection/snapshots.hpp"
#include "engine/dmi/snapshot.hpp"

namespace app::commands {

namespace connection = engine::commands::connection;
namespace display = companion::commands;

namespace {
constexpr Row kConnectionRows[] = {
    {"get_engine_status", kConnection, &run<&connection::get_engine_status>,
     companion(&cp::run<&connection::get_engine_status>)},
    {"get_dashboard_snapshot", kConnection, &run<&connection::get_dashboard_snapshot>,
     companion(&cp::run<&connection::get_dashboard_snapshot>)},
    {"get_dmi_snapshot", kConnection, &run<&connection::get_dmi_snapshot>,
     companion(&cp::run_of<engine::dmi::DmiSnapshot, &connection::get_dmi_snapshot>)},
    {"send_dashboard_control_action", kConnection,
     &run<&connection::send_dashboard_control_action, Arg<std::string, "action">,
          Opt<double, "value">, Opt<std::string, "controlId">, Opt<std::uint32_t, "holdMs">>,
     companion(
         &cp::run_as<&companion::commands::dashboard_control_action, cp::Req<std::string, "action">,
                     cp::Opt<double, "value">, cp::Opt<std::string, "control_id", "controlId">,
                     cp::Opt<std::uint32_t, "hold_ms", "holdMs">>)},
    {"acknowledge_dmi_message", kConnection,
     &run<&connection::acknowledge_dmi_message, Arg<std::string, "id">>,
     companion(
         &cp::run<&connection::acknowledge_dmi_message, cp::Req<std::string, "message_id", "id">>)},
    {"record_app_message", kConnection,
     &run<&connection::record_app_message, Arg<std::string, "id">, Arg<std::string, "text">,
          Arg<std::string, "messageType">, Arg<std::string, "source">,
          Opt<std::uint64_t, "timestampMs">>,
     companion(
         &cp::run<&connection::record_app_message, cp::Req<std::string, "id">,
                  cp::Req<std::string, "text">, cp::Req<std::string, "message_type", "messageType">,
                  cp::Req<std::string, "source">,
                  cp::Opt<std::uint64_t, "timestamp_ms", "timestampMs">>)},
    {"start_companion_display_session", kConnection,
     &run<&display::start_companion_display_session>, kDesktopOnly},
    {"stop_companion_display_session", kConnection, &run<&display::stop_companion_display_session>,
     kDesktopOnly},
    {"get_companion_display_status", kConnection, &run<&display::get_companion_display_status>,
     companion(&companion::commands::companion_status)},
    {"kick_companion_display_client", kConnection,
     &run<&display::kick_companion_display_client, Arg<std::string, "clientId">>, kDesktopOnly},
    {"approve_companion_display_pairing", kConnection,
     &run<&display::approve_companion_display_pairing, Arg<std::string, "code">>, kDesktopOnly},
    {"reject_companion_display_pairing", kConnection,
     &run<&display::reject_companion_display_pairing, Arg<std::string, "code">>, kDesktopOnly},
    {"publish_companion_ui_state", kConnection,
     &run<&display::publish_companion_ui_state, Arg<companion::CompanionUiStatePayload, "payload">>,
     companion(&cp::run<&display::publish_companion_ui_state,
                        cp::Req<companion::CompanionUiStatePayload, "payload">>)},
    {"trigger_emergency_brake", kConnection, &run<&connection::trigger_emergency_brake>,
     companion(&cp::run<&companion::commands::emergency_brake>)},
    {"get_tsc_controls", kConnection, &run<&connection::get_tsc_controls>,
     companion(&cp::run_f32<&connection::get_tsc_controls, cp::kTscFloats>)},
};
}  // namespace

std::span<const Row> connection_rows() { return kConnectionRows; }

}  // namespace app::commands
