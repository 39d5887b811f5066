/*
 * Maps dashboard, driver message, emergency brake and companion display commands to their
 * handlers. The handlers come from two places: the engine's connection namespace and
 * companion::commands, which is reached here through the display alias. Argument records describe
 * their keys through command_args overloads chosen by record type, and the constant table that
 * joins them to the handlers leaves through connection_rows. Nothing in the table changes at run
 * time.
 */
#include "app/commands/row.hpp"
#include "companion/commands/display.hpp"
#include "engine/commands/connection/connection.hpp"
#include "engine/commands/connection/dashboard_action.hpp"
#include "engine/commands/connection/emergency_brake.hpp"
#include "engine/commands/connection/snapshots.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/snapshot.hpp"

namespace app::commands {

namespace connection = engine::commands::connection;
namespace display = companion::commands;
using std::string;

namespace {

// The three optionals let a command be sent with only an action. An omitted hold_ms therefore
// stays distinguishable from an explicit 0, which a plain integer could not express.
struct DashboardControlActionArgs {
  string action;
  std::optional<double> value;
  std::optional<string> control_id;
  std::optional<std::uint32_t> hold_ms;
};
constexpr auto command_args(const DashboardControlActionArgs*) {
  using A = DashboardControlActionArgs;
  // The default for value is declared as the text 1 although the member holds a double. controlId
  // and holdMs get a snake_case alias but no default.
  return std::tuple{arg("action", &A::action), arg("value", &A::value).defaults_to("1"),
                    arg("controlId", &A::control_id).alias("control_id"),
                    arg("holdMs", &A::hold_ms).alias("hold_ms")};
}

struct DmiMessageArgs {
  string id;
};
constexpr auto command_args(const DmiMessageArgs*) {
  // message_id is declared as a second name for this id. AppMessageArgs gives its own id no such
  // alias, so the two message commands differ in the keys they list.
  return std::tuple{arg("id", &DmiMessageArgs::id).alias("message_id")};
}

struct AppMessageArgs {
  string id;
  string text;
  string message_type;
  string source;
  std::optional<std::uint64_t> timestamp_ms;
};
constexpr auto command_args(const AppMessageArgs*) {
  using A = AppMessageArgs;
  return std::tuple{arg("id", &A::id), arg("text", &A::text),
                    arg("messageType", &A::message_type).alias("message_type"),
                    arg("source", &A::source),
                    arg("timestampMs", &A::timestamp_ms).alias("timestamp_ms")};
}

struct ClientArgs {
  string client_id;
};
constexpr auto command_args(const ClientArgs*) {
  return std::tuple{arg("clientId", &ClientArgs::client_id)};
}

// Approve and reject both use this record, so either decision names the pairing by the same code
// key.
struct PairingArgs {
  string code;
};
constexpr auto command_args(const PairingArgs*) {
  return std::tuple{arg("code", &PairingArgs::code)};
}

struct UiStateArgs {
  companion::CompanionUiStatePayload payload;
};
// The whole UI state sits under the single payload key; its fields are not separate top-level
// arguments.
constexpr auto command_args(const UiStateArgs*) {
  return std::tuple{arg("payload", &UiStateArgs::payload)};
}

// Starting and stopping the display session name no record and rely on the template defaults of
// row. A row with a phone policy has to spell out NoArgs even when it takes nothing, because the
// policy is the third template argument and cannot be given without the second. Start, stop, kick,
// approve and reject pass no policy, while the display status and UI state rows do.
constexpr Row kConnectionRows[] = {
    row<&connection::get_engine_status, NoArgs, Phone<>>("get_engine_status", kConnection),
    row<&connection::get_dashboard_snapshot, NoArgs,
        PhoneOf<engine::dashboard_feed::DashboardSnapshot>>("get_dashboard_snapshot", kConnection),
    row<&connection::get_dmi_snapshot, NoArgs, PhoneOf<engine::dmi::DmiSnapshot>>(
        "get_dmi_snapshot", kConnection),
    row<&connection::send_dashboard_control_action, DashboardControlActionArgs,
        PhoneBy<&companion::commands::dashboard_control_action>>("send_dashboard_control_action",
                                                                 kConnection),
    row<&connection::acknowledge_dmi_message, DmiMessageArgs, Phone<>>("acknowledge_dmi_message",
                                                                       kConnection),
    row<&connection::record_app_message, AppMessageArgs, Phone<>>("record_app_message",
                                                                  kConnection),
    row<&display::start_companion_display_session>("start_companion_display_session", kConnection),
    row<&display::stop_companion_display_session>("stop_companion_display_session", kConnection),
    row<&display::get_companion_display_status, NoArgs,
        PhoneHandler<&companion::commands::companion_status>>("get_companion_display_status",
                                                              kConnection),
    row<&display::kick_companion_display_client, ClientArgs>("kick_companion_display_client",
                                                             kConnection),
    row<&display::approve_companion_display_pairing, PairingArgs>(
        "approve_companion_display_pairing", kConnection),
    row<&display::reject_companion_display_pairing, PairingArgs>("reject_companion_display_pairing",
                                                                 kConnection),
    row<&display::publish_companion_ui_state, UiStateArgs, Phone<>>("publish_companion_ui_state",
                                                                    kConnection),
    row<&connection::trigger_emergency_brake, NoArgs,
        PhoneBy<&companion::commands::emergency_brake>>("trigger_emergency_brake", kConnection),
    row<&connection::get_tsc_controls, NoArgs, PhoneF32<cp::kTscFloats>>("get_tsc_controls",
                                                                         kConnection),
};

}  // namespace

// The array has static storage, so callers may keep this span for the whole run.
std::span<const Row> connection_rows() { return kConnectionRows; }

}  // namespace app::commands
