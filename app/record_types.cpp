/*
 * Describes the records and events that the page receives or sends, and turns the descriptions
 * into a TypeScript module. Types with a codec description elsewhere are used directly; for the
 * others, structs here mirror the written form and a codec_describe overload names each member.
 * Two tables list the shapes, one for records and one for events. declare feeds both to a writer,
 * typescript adds the header and finishes the text, and declared searches the record table by type
 * name.
 */
#include "app/record_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "companion/records.hpp"
#include "engine/commands/bindings/binding_edits.hpp"
#include "engine/commands/game/arguments.hpp"
#include "engine/core/events.hpp"
#include "engine/core/live_weather_json.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/live_devices/learn_sessions.hpp"
#include "engine/session_status/status.hpp"
#include "engine/settings/settings.hpp"
#include "game_sessions/records.hpp"
#include "input_events/device_summary_json.hpp"
#include "mapper/input_rule_engine.hpp"
#include "profiles/game/result_forms.hpp"
#include "profiles/library_index_json.hpp"
#include "profiles/profile.hpp"

namespace app::record_types {
namespace {

using codec::shape_of;

// The shared interface state as its event writes it: every member, an absent one as null,
// where the record read from the page leaves absent members out.
struct WrittenAppMessage {
  std::string id;
  std::string text;
  std::string type;
  // Optional stands for a value that may be null in the event, so dropping it would promise the
  // page a number each time.
  std::optional<std::uint64_t> timestamp_ms;
};
// The page's own form of this state is CompanionUiStatePayload in kRecords. This one is listed
// only in kEvents, so a member added to the state may need adding in both descriptions.
struct WrittenUiState {
  std::optional<std::string> selected_planning_target_id;
  std::optional<double> selected_planning_distance_scale_m;
  std::optional<double> selected_speed_dial_range_kph;
  std::optional<std::string> language;
  std::optional<std::string> origin;
  std::vector<WrittenAppMessage> app_messages;
};
// The unnamed pointer is never read; its type alone selects the overload. Each overload stands in
// the namespace of its type, where argument-dependent lookup can find it. The description is a
// function static, built on the first call and valid until the program ends, so returning a
// reference is sound. The same pattern holds for the overloads below.
const codec::Record<WrittenAppMessage>& codec_describe(const WrittenAppMessage*) {
  using T = WrittenAppMessage;
  // The texts given here are the names put into the description. They are independent of the C++
  // names, so renaming a struct or member leaves them as they are, and changing a text changes the
  // description.
  static const auto r = codec::Record<T>("CompanionAppMessage")
                            .field("id", &T::id)
                            .field("text", &T::text)
                            .field("type", &T::type)
                            .field("timestamp_ms", &T::timestamp_ms);
  return r;
}
// app_messages takes its element description from the overload above, so a change to
// WrittenAppMessage shows here as well.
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
// Serves both profile_added and profile_modified; the two differ only in the type text that
// kEvents gives them. The entry sits under a member of its own and is not spread into the event.
struct WrittenProfileEntryChange {
  profiles::library::ProfileEntry entry;
};
// The id is required here, while WrittenActiveProfile has it optional: a removal has to name a
// profile, but there may be no active one. Merging the two would lose that difference.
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
  // The description's name is "ActiveProfile", while the event's type is called
  // ActiveProfileChangedEvent in kEvents. The two names must stay distinct, since both are meant
  // for the same module.
  static const auto r =
      codec::Record<WrittenActiveProfile>("ActiveProfile").field("id", &WrittenActiveProfile::id);
  return r;
}

// The five session state events carry the running session's status.
struct WrittenSessionStatusEvent {
  // One struct is enough for the five events, because the page tells them apart by the type member
  // that declare adds, not by the payload.
  engine::session_status::GameSessionStatus status;
};
const codec::Record<WrittenSessionStatusEvent>& codec_describe(const WrittenSessionStatusEvent*) {
  static const auto r = codec::Record<WrittenSessionStatusEvent>("GameSessionStatusEvent")
                            .field("status", &WrittenSessionStatusEvent::status);
  return r;
}

// Game window detection as detect_game_windows and game_detection_changed write it by hand.
struct WrittenSessionDetection {
  // Since the values are written by hand elsewhere, the compiler does not compare them with this
  // struct. A member renamed or added in that code has to be changed here too, or the page's types
  // no longer fit the data.
  common::Uuid session_id;
  game_sessions::GameSessionKind kind = game_sessions::GameSessionKind::Custom;
  std::string display_name;
  bool detected = false;
  // Held as plain text, so the description offers a string and not the two permitted values.
  std::string status;  // "running_now" or "not_detected"
};
struct WrittenGameDetection {
  std::string active_game;
  std::vector<std::string> running_games;
  // One element per session, described by the overload for WrittenSessionDetection. The same
  // struct is the record in kRecords and the payload of game_detection_changed, so a change here
  // reaches both.
  std::vector<WrittenSessionDetection> sessions;
};
// One row of list_active_game_processes: a missing executable is null.
struct WrittenGameProcess {
  // Of the four members only the executable's name and path are optional; pid and window_title are
  // described as present in each row.
  std::uint32_t pid = 0;
  std::optional<std::string> executable_name;
  std::optional<std::string> executable_path;
  std::string window_title;
};
const codec::Record<WrittenSessionDetection>& codec_describe(const WrittenSessionDetection*) {
  using T = WrittenSessionDetection;
  static const auto r = codec::Record<T>("SessionDetection")
                            .field("session_id", &T::session_id)
                            .field("kind", &T::kind)
                            .field("display_name", &T::display_name)
                            .field("detected", &T::detected)
                            .field("status", &T::status);
  return r;
}
const codec::Record<WrittenGameDetection>& codec_describe(const WrittenGameDetection*) {
  using T = WrittenGameDetection;
  static const auto r = codec::Record<T>("GameWindowDetection")
                            .field("active_game", &T::active_game)
                            .field("running_games", &T::running_games)
                            .field("sessions", &T::sessions);
  return r;
}
const codec::Record<WrittenGameProcess>& codec_describe(const WrittenGameProcess*) {
  using T = WrittenGameProcess;
  static const auto r = codec::Record<T>("ActiveGameProcess")
                            .field("pid", &T::pid)
                            .field("executable_name", &T::executable_name)
                            .field("executable_path", &T::executable_path)
                            .field("window_title", &T::window_title);
  return r;
}

// The control resolution: preview_control_resolution answers it whole, its event carries the
// layout and class it was resolved for.
struct WrittenResolvedControl {
  std::string control_id;
  std::string display_name;
  bool available = false;
  std::vector<std::string> endpoints;
  bool fallback_used = false;
  std::vector<std::string> notes;
};
struct WrittenControlResolution {
  // Uses the event's own struct, so the layout and class are described once and a change to it
  // reaches both this answer and control_resolution_changed.
  engine::core::events::ControlResolutionChanged target;
  std::vector<WrittenResolvedControl> controls;
};
const codec::Record<WrittenResolvedControl>& codec_describe(const WrittenResolvedControl*) {
  using T = WrittenResolvedControl;
  static const auto r = codec::Record<T>("ResolvedControl")
                            .field("control_id", &T::control_id)
                            .field("display_name", &T::display_name)
                            .field("available", &T::available)
                            .field("endpoints", &T::endpoints)
                            .field("fallback_used", &T::fallback_used)
                            .field("notes", &T::notes);
  return r;
}
const codec::Record<WrittenControlResolution>& codec_describe(const WrittenControlResolution*) {
  using T = WrittenControlResolution;
  // target is passed through rest and so gets no member name, unlike controls. Giving it through
  // field instead would describe a member called "target".
  static const auto r =
      codec::Record<T>("ControlResolution").rest(&T::target).field("controls", &T::controls);
  return r;
}

// An import refusal as the import commands answer it: tagged by "kind".
struct WrittenKindMismatch {
  game_sessions::GameSessionKind file_kind = game_sessions::GameSessionKind::Custom;
  game_sessions::GameSessionKind session_kind = game_sessions::GameSessionKind::Custom;
};
// Each refusal has a struct of its own, so that the members belonging to one kind are not offered
// for another: controls here, message for an invalid file, the two kinds for a mismatch.
struct WrittenUnsupportedEndpoints {
  std::vector<std::string> controls;
};
struct WrittenInvalidImport {
  std::string message;
};
using WrittenImportRefusal =
    std::variant<WrittenKindMismatch, WrittenUnsupportedEndpoints, WrittenInvalidImport>;
const codec::Record<WrittenKindMismatch>& codec_describe(const WrittenKindMismatch*) {
  using T = WrittenKindMismatch;
  static const auto r = codec::Record<T>("ImportGameKindMismatch")
                            .field("file_kind", &T::file_kind)
                            .field("session_kind", &T::session_kind);
  return r;
}
const codec::Record<WrittenUnsupportedEndpoints>& codec_describe(
    const WrittenUnsupportedEndpoints*) {
  static const auto r = codec::Record<WrittenUnsupportedEndpoints>("ImportUnsupportedEndpoints")
                            .field("controls", &WrittenUnsupportedEndpoints::controls);
  return r;
}
const codec::Record<WrittenInvalidImport>& codec_describe(const WrittenInvalidImport*) {
  static const auto r = codec::Record<WrittenInvalidImport>("ImportInvalid")
                            .field("message", &WrittenInvalidImport::message);
  return r;
}
// The "kind" member decides which struct applies: "invalid" goes with message,
// "unsupported_endpoints" with controls. A new alternative needs its own struct and overload, a
// place in the variant and a line here. The first text of each line is the tag and the second a
// name for the alternative.
const codec::Tagged<WrittenImportRefusal>& codec_describe(const WrittenImportRefusal*) {
  static const auto t =
      codec::Tagged<WrittenImportRefusal>("GameProfileImportRefusal", "kind")
          .variant<WrittenKindMismatch>("game_kind_mismatch", "GameKindMismatch")
          .variant<WrittenUnsupportedEndpoints>("unsupported_endpoints", "UnsupportedEndpoints")
          .variant<WrittenInvalidImport>("invalid", "Invalid");
  return t;
}

// The control catalog as get_control_catalog shows it: a list of tabs, each control with its
// input identifier or null and the controls an axis splits into.
struct WrittenCatalogControl {
  std::string id;
  std::string name;
  std::string kind;
  std::string key_hint;
  std::optional<std::string> input_identifier;
  // The type contains itself through a vector, which C++ allows while the struct is still
  // incomplete; a direct member or an optional of the same type would not compile.
  std::vector<WrittenCatalogControl> split_targets;
};
struct WrittenCatalogGroup {
  std::string id;
  std::string name;
  bool default_open = false;
  std::vector<WrittenCatalogControl> controls;
};
struct WrittenCatalogTab {
  std::string id;
  std::string name;
  std::vector<WrittenCatalogGroup> groups;
};
const codec::Record<WrittenCatalogControl>& codec_describe(const WrittenCatalogControl*) {
  using T = WrittenCatalogControl;
  // split_targets leads back to this same type. Entering this function again while r is still
  // being built would be undefined behaviour, so the description of that member must not be
  // resolved during the construction.
  static const auto r = codec::Record<T>("CatalogControlView")
                            .field("id", &T::id)
                            .field("name", &T::name)
                            .field("kind", &T::kind)
                            .field("key_hint", &T::key_hint)
                            .field("input_identifier", &T::input_identifier)
                            .field("split_targets", &T::split_targets);
  return r;
}
const codec::Record<WrittenCatalogGroup>& codec_describe(const WrittenCatalogGroup*) {
  using T = WrittenCatalogGroup;
  static const auto r = codec::Record<T>("CatalogGroupView")
                            .field("id", &T::id)
                            .field("name", &T::name)
                            .field("default_open", &T::default_open)
                            .field("controls", &T::controls);
  return r;
}
const codec::Record<WrittenCatalogTab>& codec_describe(const WrittenCatalogTab*) {
  using T = WrittenCatalogTab;
  static const auto r = codec::Record<T>("CatalogTabView")
                            .field("id", &T::id)
                            .field("name", &T::name)
                            .field("groups", &T::groups);
  return r;
}

// An empty first column means that the shape brings its own type name. The list of catalog tabs
// has none, so it is given the alias "ControlCatalogView". A type that is missing here can still
// appear inside another record, but declared will not find it.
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
    {"", &shape_of<engine::session_status::GameSessionStatus>},
    {"", &shape_of<WrittenGameDetection>},
    {"", &shape_of<WrittenGameProcess>},
    {"", &shape_of<WrittenControlResolution>},
    {"", &shape_of<profiles::Profile>},
    {"", &shape_of<game_sessions::GameSessionPatch>},
    {"", &shape_of<profiles::game::GameProfileImportArgument>},
    {"", &shape_of<engine::commands::game::GameProfileExportArgument>},
    {"", &shape_of<WrittenImportRefusal>},
    {"", &shape_of<engine::core::events::LocoChanged>},
    {"", &shape_of<WrittenCatalogTab>},
    {"ControlCatalogView", &shape_of<std::vector<WrittenCatalogTab>>},
    {"", &shape_of<engine::core::HealthSnapshot>},
    {"", &shape_of<engine::core::events::RuntimeGameChanged>},
    {"", &shape_of<engine::dashboard_feed::DashboardSnapshot>},
    {"", &shape_of<companion::CompanionDisplayStatus>},
    {"", &shape_of<input_events::DeviceSummary>},
    {"", &shape_of<engine::core::DeviceMonitorSnapshot>},
    {"", &shape_of<mapper::InputRuleMonitorEntry>},
    {"", &shape_of<engine::live_devices::DetectedInput>},
    {"", &shape_of<engine::live_devices::learn_form::Poll>},
    {"", &shape_of<engine::commands::bindings::ModeSuggestionForm>},
};

// The columns are the value of the event's type member, the name of the TypeScript type and the
// shape of the payload. The first must equal the text that the event is sent with, since nothing
// here checks it. The companion state uses WrittenUiState and not the payload record, because the
// event writes null for absent members.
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
    {"control_resolution_changed", "ControlResolutionChangedEvent",
     &shape_of<engine::core::events::ControlResolutionChanged>},
    {"game_detection_changed", "GameDetectionChangedEvent", &shape_of<WrittenGameDetection>},
    {"loco_changed", "LocoChangedEvent", &shape_of<engine::core::events::LocoChanged>},
    {"health_snapshot", "HealthSnapshotEvent", &shape_of<engine::core::HealthSnapshot>},
    {"runtime_game_changed", "RuntimeGameChangedEvent",
     &shape_of<engine::core::events::RuntimeGameChanged>},
    {"dashboard_snapshot", "DashboardSnapshotEvent",
     &shape_of<engine::dashboard_feed::DashboardSnapshot>},
    {"companion_display_status_changed", "CompanionDisplayStatusChangedEvent",
     &shape_of<companion::CompanionDisplayStatus>},
    {"device_monitor_tick", "DeviceMonitorTickEvent",
     &shape_of<engine::core::DeviceMonitorSnapshot>},
};

// Goes in front of the generated declarations; both lines are TypeScript comments, and the closing
// line break keeps the first declaration off the comment line.
constexpr std::string_view kHeader =
    "// Written at build time by kestrelink_record_types from the engine's record descriptions.\n"
    "// Not edited by hand and not kept in git.\n";

}  // namespace

// The spans look into constant arrays of static storage, so callers may keep them for the whole
// run.
std::span<const NamedRecord> records() { return kRecords; }
std::span<const EventRecord> events() { return kEvents; }

namespace {
// The name of the type a shape walks, where it has one.
class NameOf : public codec::ShapeVisitor {
 public:
  // Stays empty for scalars, nullables, lists and maps, whose callbacks do nothing.
  std::string_view name;
  void scalar(codec::Scalar) override {}
  void nullable(codec::ShapeFn) override {}
  void list(codec::ShapeFn) override {}
  void text_map(codec::ShapeFn) override {}
  // Takes the outer name and leaves the field shapes unvisited. Walking into them would let the
  // name of a nested record replace the one wanted.
  void record(std::string_view n, std::span<const codec::FieldShape>, codec::ShapeFn) override {
    name = n;
  }
  void enumeration(std::string_view n, std::span<const std::string>) override { name = n; }
  void tagged(std::string_view n, std::string_view, std::span<const codec::VariantShape>) override {
    name = n;
  }
  void untagged(std::string_view n, std::span<const codec::ShapeFn>) override { name = n; }
};
}  // namespace

// Compares the name found in the shape, not the table's first column. A linear search is used, the
// first match wins, and a name that no record has gives a null pointer, which the caller must test
// before calling it.
codec::ShapeFn declared(std::string_view name) {
  for (const NamedRecord& r : kRecords) {
    // A fresh visitor for each row, since a shape without a name would otherwise leave the
    // previous row's name in place and match wrongly.
    NameOf v;
    r.shape(v);
    if (v.name == name) return r.shape;
  }
  return nullptr;
}

// Adds to a writer owned by the caller and does not finish it, so further declarations can be put
// into the same module. Records go in before events, each in table order.
void declare(codec::TypeScriptWriter& w) {
  for (const NamedRecord& r : kRecords) {
    // Has to run even when the row has no alias. The returned text is then dropped, and the call
    // counts only for what the writer takes up from the shape.
    const std::string e = w.expression(r.shape);
    if (!r.name.empty()) w.alias(r.name, e);
  }
  for (const EventRecord& e : kEvents) {
    std::string type;
    // Writes the event's type as a quoted literal, so that TypeScript can narrow a union of events
    // by it.
    codec::append_json_string(type, e.type);
    // The row for loco_changed gives LocoChangedEvent as { type: "loco_changed" } & followed by
    // the payload's expression. The intersection puts type beside the payload's members, not
    // around them.
    w.alias(e.name, "{ type: " + type + " } & " + w.expression(e.payload));
  }
}

std::string_view header() { return kHeader; }

// Uses a new writer each time, so a repeated call does not pile up declarations. finish comes
// after declare, because it yields the text of what was declared.
std::string typescript() {
  codec::TypeScriptWriter w;
  declare(w);
  return std::string(kHeader) + w.finish();
}

}  // namespace app::record_types
