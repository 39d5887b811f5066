#include "app/record_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/records.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/core/events.hpp"
#include "engine/core/live_weather_json.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/live_devices/learn_sessions.hpp"
#include "engine/session_runtime/status.hpp"
#include "engine/settings/settings.hpp"
#include "game_sessions/records.hpp"
#include "input_events/device_summary_json.hpp"
#include "mapper/input_rule_engine.hpp"
#include "profiles/library_index_json.hpp"

namespace app::record_types {
namespace {

using codec::shape_of;

// The shared interface state as its event writes it: every member, an absent one as null,
// where the record read from the page leaves absent members out.
struct WrittenAppMessage {
  std::string id;
  std::string text;
  std::string type;
  std::optional<std::uint64_t> timestamp_ms;
};
struct WrittenUiState {
  std::optional<std::string> selected_planning_target_id;
  std::optional<double> selected_planning_distance_scale_m;
  std::optional<double> selected_speed_dial_range_kph;
  std::optional<std::string> language;
  std::optional<std::string> origin;
  std::vector<WrittenAppMessage> app_messages;
};
const codec::Record<WrittenAppMessage>& codec_describe(const WrittenAppMessage*) {
  using T = WrittenAppMessage;
  static const auto r = codec::Record<T>("CompanionAppMessage")
                            .field("id", &T::id)
                            .field("text", &T::text)
                            .field("type", &T::type)
                            .field("timestamp_ms", &T::timestamp_ms);
  return r;
}
const codec::Record<WrittenUiState>& codec_describe(const WrittenUiState*) {
  using T = WrittenUiState;
  static const auto r =
      codec::Record<T>("CompanionUiState")
          .field("selected_planning_target_id", &T::selected_planning_target_id)
          .field("selected_planning_distance_scale_m", &T::selected_planning_distance_scale_m)
          .field("selected_speed_dial_range_kph", &T::selected_speed_dial_range_kph)
          .field("language", &T::language)
          .field("origin", &T::origin)
          .field("app_messages", &T::app_messages);
  return r;
}

// The session and profile library events: their members are the records the commands answer.
struct WrittenSessionList {
  std::vector<game_sessions::GameSessionSummary> sessions;
};
struct WrittenProfileEntryChange {
  profiles::library::ProfileEntry entry;
};
struct WrittenProfileRemoved {
  common::Uuid id;
};
struct WrittenActiveProfile {
  std::optional<common::Uuid> id;
};
const codec::Record<WrittenSessionList>& codec_describe(const WrittenSessionList*) {
  static const auto r = codec::Record<WrittenSessionList>("GameSessionList")
                            .field("sessions", &WrittenSessionList::sessions);
  return r;
}
const codec::Record<WrittenProfileEntryChange>& codec_describe(const WrittenProfileEntryChange*) {
  static const auto r = codec::Record<WrittenProfileEntryChange>("ProfileEntryChange")
                            .field("entry", &WrittenProfileEntryChange::entry);
  return r;
}
const codec::Record<WrittenProfileRemoved>& codec_describe(const WrittenProfileRemoved*) {
  static const auto r = codec::Record<WrittenProfileRemoved>("ProfileRemoved")
                            .field("id", &WrittenProfileRemoved::id);
  return r;
}
const codec::Record<WrittenActiveProfile>& codec_describe(const WrittenActiveProfile*) {
  static const auto r =
      codec::Record<WrittenActiveProfile>("ActiveProfile").field("id", &WrittenActiveProfile::id);
  return r;
}

// The five session state events carry the running session's status.
struct WrittenSessionStatusEvent {
  engine::session_runtime::GameSessionStatus status;
};
const codec::Record<WrittenSessionStatusEvent>& codec_describe(const WrittenSessionStatusEvent*) {
  static const auto r = codec::Record<WrittenSessionStatusEvent>("GameSessionStatusEvent")
                            .field("status", &WrittenSessionStatusEvent::status);
  return r;
}

const NamedRecord kRecords[] = {
    {"", &shape_of<engine::settings::Settings>},
    {"", &shape_of<engine::core::ConnectionInfo>},
    {"", &shape_of<engine::core::LiveWeatherStatus>},
    {"", &shape_of<engine::core::DmiSnapshot>},
    {"", &shape_of<companion::CompanionUiStatePayload>},
    {"", &shape_of<game_sessions::GameSession>},
    {"", &shape_of<game_sessions::GameProfile>},
    {"", &shape_of<game_sessions::GameSessionSummary>},
    {"", &shape_of<game_sessions::GameProfileSummary>},
    {"", &shape_of<profiles::library::ProfileEntry>},
    {"", &shape_of<engine::session_runtime::GameSessionStatus>},
    {"", &shape_of<input_events::DeviceSummary>},
    {"", &shape_of<engine::core::DeviceMonitorSnapshot>},
    {"", &shape_of<mapper::InputRuleMonitorEntry>},
    {"", &shape_of<engine::live_devices::DetectedInput>},
    {"", &shape_of<engine::live_devices::learn_form::Poll>},
    {"", &shape_of<engine::commands::bindings::ModeSuggestionForm>},
};

const EventRecord kEvents[] = {
    {"connection", "ConnectionEvent", &shape_of<engine::core::ConnectionInfo>},
    {"settings_changed", "SettingsChangedEvent", &shape_of<engine::settings::Settings>},
    {"dmi_snapshot", "DmiSnapshotEvent", &shape_of<engine::core::DmiSnapshot>},
    {"companion_ui_state_changed", "CompanionUiStateChangedEvent", &shape_of<WrittenUiState>},
    {"game_sessions_changed", "GameSessionsChangedEvent", &shape_of<WrittenSessionList>},
    {"profile_added", "ProfileAddedEvent", &shape_of<WrittenProfileEntryChange>},
    {"profile_modified", "ProfileModifiedEvent", &shape_of<WrittenProfileEntryChange>},
    {"profile_removed", "ProfileRemovedEvent", &shape_of<WrittenProfileRemoved>},
    {"active_profile_changed", "ActiveProfileChangedEvent", &shape_of<WrittenActiveProfile>},
    {"game_session_starting", "GameSessionStartingEvent", &shape_of<WrittenSessionStatusEvent>},
    {"game_session_waiting_for_window", "GameSessionWaitingForWindowEvent",
     &shape_of<WrittenSessionStatusEvent>},
    {"game_session_active", "GameSessionActiveEvent", &shape_of<WrittenSessionStatusEvent>},
    {"game_session_stopped", "GameSessionStoppedEvent", &shape_of<WrittenSessionStatusEvent>},
    {"game_session_error", "GameSessionErrorEvent", &shape_of<WrittenSessionStatusEvent>},
    {"device_monitor_tick", "DeviceMonitorTickEvent",
     &shape_of<engine::core::DeviceMonitorSnapshot>},
};

constexpr std::string_view kHeader =
    "// Written at build time by kestrelink_record_types from the engine's record descriptions.\n"
    "// Not edited by hand and not kept in git.\n";

}  // namespace

std::span<const NamedRecord> records() { return kRecords; }
std::span<const EventRecord> events() { return kEvents; }

std::string typescript() {
  codec::TypeScriptWriter w;
  for (const NamedRecord& r : kRecords) {
    const std::string e = w.expression(r.shape);
    if (!r.name.empty()) w.alias(r.name, e);
  }
  for (const EventRecord& e : kEvents) {
    std::string type;
    codec::append_json_string(type, e.type);
    w.alias(e.name, "{ type: " + type + " } & " + w.expression(e.payload));
  }
  return std::string(kHeader) + w.finish();
}

}  // namespace app::record_types
