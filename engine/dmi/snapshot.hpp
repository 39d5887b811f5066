// The DMI snapshot: the complete picture that the driver machine interface shows at one moment,
// built whole by the DMI builder from one dashboard reading and then only read. Every part is a
// plain value; a copy shares nothing with its source.
//
// Both JSON forms come from one description per record: the text form lists each object's keys
// in field order, the value tree (companion paths) holds objects sorted by key. A number that is
// not finite is written as null; an absent optional value is null unless a record says that
// its member is left out.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "engine/core/live_weather_json.hpp"
#include "engine/dashboard_feed/freshness.hpp"
#include "engine/dmi/values.hpp"

namespace engine::dmi {

// ---- Speed and supervision ------------------------------------------------------------------

enum class DmiDirection : std::uint8_t { Forward, Reverse };

// The same enum is stored twice in a snapshot, once at the top level and once in the speed meter.
// The types do not tie the two together, so code that sets one has to set the other.
enum class SupervisionState : std::uint8_t {
  None,
  Csm,
  Overspeed,
  Tsm,
  Rsm,
  Warning,
  Intervention,
  Degraded,
};

// A default-made speed is a reading without a value: the optionals are empty, and source and
// confidence are Unknown.
struct DmiSpeed {
  // Empty means no reading, while 0.0 is a measured standstill. Test the optional itself and do
  // not fall back to zero.
  std::optional<double> kph;
  std::optional<double> signed_kph;
  std::optional<double> raw;
  std::optional<std::string> unit;  // "km/h", "mph" or "m/s"
  std::optional<std::string> source_key;
  // Not optional, so Forward is also what an empty reading shows. Check that a speed is present
  // before relying on it.
  DmiDirection direction = DmiDirection::Forward;
  ValueSource source = ValueSource::Unknown;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> observed_at_ms;
  // A stored number that does not grow while the snapshot is held. Read two seconds later, an age
  // of 300 still says 300.
  std::optional<std::uint64_t> age_ms;
};

// ---- Speed dial -----------------------------------------------------------------------------

enum class DmiColor : std::uint8_t { Muted, Black, Grey, White, Yellow, Orange, Red };
// A new enumerator also needs its entry in the matching codec_describe table, since both JSON
// forms are drawn from the descriptions.
enum class CsgSegmentKind : std::uint8_t { Permitted, Target, Release, ReleaseGuidance, Overspeed };
enum class DmiHookKind : std::uint8_t { Vperm, Vtarget, Vrelease };

// A number together with how it was obtained. The default state is no value with provenance
// Unavailable. There is no time or age in here, so how old a dial figure is has to be read
// elsewhere, such as from DmiSpeed for the current speed.
struct DmiFormulaValue {
  std::optional<double> value;
  Provenance provenance = Provenance::Unavailable;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> endpoint;
  std::optional<std::string> formula;
};

// One stretch of the dial between two speeds in km/h. Both ends start at 0.0, so a segment whose
// ends were not set has no extent. The struct does not order the ends; whoever fills it does.
struct CsgSegment {
  CsgSegmentKind kind = CsgSegmentKind::Permitted;
  double start_kph = 0.0;
  double end_kph = 0.0;
  DmiColor color = DmiColor::Grey;
  Provenance provenance = Provenance::Unavailable;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> formula;
};

// A mark at a single speed, not a stretch. It carries provenance and confidence like a segment but
// has no formula text.
struct DmiHook {
  DmiHookKind kind = DmiHookKind::Vperm;
  double speed_kph = 0.0;
  DmiColor color = DmiColor::Grey;
  Provenance provenance = Provenance::Unavailable;
  Confidence confidence = Confidence::Unknown;
};

// What the dial is to show, with colours and visibility already decided, so a display need not
// work them out from the supervision state.
struct DmiSpeedMeter {
  // Top of the scale in whole km/h. Being unsigned 16-bit, it cannot hold a fraction or a negative
  // number.
  std::uint16_t dial_range_kph = 400;
  DmiFormulaValue current_speed_kph;
  DmiFormulaValue permitted_speed_kph;
  DmiFormulaValue target_speed_kph;
  DmiFormulaValue target_distance_m;
  DmiFormulaValue release_speed_kph;
  DmiFormulaValue advisory_brake_marker_distance_m;
  SupervisionState supervision = SupervisionState::None;
  DmiColor pointer_color = DmiColor::Grey;
  DmiColor hub_color = DmiColor::Grey;
  DmiColor digit_color = DmiColor::Black;
  // Several kinds can be present together, each with its own range and colour. An empty list means
  // there is nothing to draw.
  std::vector<CsgSegment> csg_segments;
  std::vector<DmiHook> hooks;
  // Separate from release_speed_kph: the speed may be known while this is false, so a display
  // follows the flag and not the presence of the value.
  bool show_release_digital = false;
  bool show_intervention_icon = false;
  bool distance_visible = false;
  // Stays empty when no scale applies, and is then written as null, not as 0.
  std::optional<double> distance_scale_m;
  bool advisory_target_guidance = false;
};

// ---- Limits, braking and motion -------------------------------------------------------------

struct DmiLimits {
  // Speeds are in km/h and distances in metres, as the member names say. Values in other units
  // have to be converted before they are stored.
  EndpointNumber current_permitted_speed_kph;
  EndpointNumber next_speed_kph;
  EndpointNumber target_distance_m;
  EndpointText signal_aspect;
  EndpointNumber signal_distance_m;
};

// The release and permitted speeds also appear in DmiSpeedMeter, there as formula values. These
// are separate copies in another type, so a change to how one is worked out does not reach the
// other by itself.
struct DmiBraking {
  EndpointNumber release_speed_kph;
  EndpointNumber indication_speed_kph;
  EndpointNumber permitted_speed_kph;
  EndpointNumber warning_speed_kph;
  EndpointNumber intervention_speed_kph;
  EndpointNumber emergency_intervention_speed_kph;
};

// The simulator's own direction control, apart from the travel direction of the speed.
struct DmiMotionDirection {
  // Empty and 0 are different: empty means the control gave no number, 0 is a number it gave.
  std::optional<std::int32_t> direction;
  // Three states: true, false and not known. Calling value_or(false) would merge the last two.
  std::optional<bool> is_active;
  ValueSource source = ValueSource::Unknown;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  Provenance provenance = Provenance::Unavailable;
};

struct DmiMotion {
  ObservedNumber acceleration_mps2;
  DmiMotionDirection direction;
};

// ---- Planning area and route monitor --------------------------------------------------------

struct PlanningSpeedRestriction {
  EndpointNumber kph;
  EndpointNumber distance_m;
};

struct PlanningSignal {
  EndpointText aspect;
  EndpointNumber distance_m;
};

// The marker's position and its platform length are separate values, so a marker may have a
// distance and no length.
struct PlanningMarker {
  EndpointText label;
  EndpointText kind;
  EndpointNumber distance_m;
  EndpointNumber platform_length_m;
  std::optional<double> platform_length_raw;  // as the simulator gave it
};

struct PlanningStation {
  EndpointText name;
  EndpointNumber distance_m;
  EndpointNumber platform_length_m;
  // Kept beside platform_length_m, as in PlanningMarker. Its name states no unit, so use the metre
  // value for any calculation.
  std::optional<double> platform_length_raw;
};

struct TrackProfilePoint {
  EndpointNumber distance_m;
  // The number without a stated unit; distance_m next to it is the one to compare with other
  // distances.
  std::optional<double> raw_distance;
  EndpointNumber height_m;
  // Empty means not known, which is not the same as open track.
  std::optional<bool> tunnel;
};

// There are eight types but only seven optional sub-records in RouteMonitorItem. TunnelSector has
// no sub-record of its own name, so a type cannot be mapped one to one to a member.
enum class RouteItemType : std::uint8_t {
  SpeedLimit,
  Signal,
  RouteMarker,
  Station,
  Platform,
  GradientSector,
  TunnelSector,
  BrakeMarker,
};

// The route item records hold plain values without endpoint or provenance, unlike the planning
// lists, so the origin of a figure cannot be traced from here.
struct RouteItemSpeedLimit {
  double kph = 0.0;
};
struct RouteItemSignal {
  std::string aspect;
};
struct RouteItemMarker {
  std::optional<std::string> label;
  std::optional<std::string> kind;
};
struct RouteItemStation {
  std::optional<std::string> name;
};
struct RouteItemPlatform {
  std::optional<std::string> label;
  // Not optional, so 0.0 is also what a platform with no length set would show.
  double length_m = 0.0;
};
struct RouteItemGradient {
  // Per thousand, while DmiPlanning::gradient_percent is per hundred. A slope of 1.2 percent is 12
  // here; moving a value between the two takes a factor of ten.
  double permille = 0.0;
  // A plain flag with no "not known" state, unlike the optional one in TrackProfilePoint. An
  // unknown tunnel has to be settled as true or false before it is stored.
  bool tunnel = false;
};
struct RouteItemBrakeMarker {
  std::string reason;  // "stop_signal" or "speed_limit"
};

// The four first members are always written; an absent sub-record is left out entirely.
struct RouteMonitorItem {
  std::string id;
  RouteItemType type = RouteItemType::SpeedLimit;
  double distance_start_m = 0.0;
  // Written for every item, so something at a single point, such as a signal, carries an end
  // distance too.
  double distance_end_m = 0.0;
  // Nothing in the type links the sub-records to the type member. Set the one that fits the type,
  // and test it before reading: dereferencing an empty optional is undefined behaviour.
  std::optional<RouteItemSpeedLimit> speed_limit;
  std::optional<RouteItemSignal> signal;
  std::optional<RouteItemMarker> marker;
  std::optional<RouteItemStation> station;
  std::optional<RouteItemPlatform> platform;
  std::optional<RouteItemGradient> gradient;
  std::optional<RouteItemBrakeMarker> brake_marker;
};

struct RouteMonitor {
  std::string revision;
  double origin_distance_m = 0.0;
  // Separate from the snapshot's own generated_at_ms; the types do not keep the two equal.
  std::uint64_t generated_at_ms = 0;
  std::vector<double> distance_scale_options_m;
  std::vector<RouteMonitorItem> items;
};

// Holds the route ahead in two shapes: lists split by kind, and the route monitor's single list of
// mixed items. This part is also written alone by planning_to_value, so a change here reaches the
// companion's planning frames as well as the full snapshot.
struct DmiPlanning {
  std::vector<PlanningSpeedRestriction> speed_restrictions;
  std::vector<PlanningSignal> signals;
  EndpointNumber gradient_percent;
  std::vector<PlanningMarker> markers;
  std::vector<PlanningStation> stations;
  std::vector<TrackProfilePoint> track_profile;
  // The route monitor has its own list of the same name. They are two vectors, and changing one
  // leaves the other as it was.
  std::vector<double> distance_scale_options_m;
  RouteMonitor route_monitor;
};

// ---- Controls -------------------------------------------------------------------------------

struct DmiBrakeGauge {
  std::uint8_t gauge_id = 0;  // 1 or 2; 0 when the gauge's reading had no value
  ObservedNumber red_needle_pa;
  ObservedNumber white_needle_pa;
  // 500,000 Pa gives 0.5 and 1,200,000 Pa gives 1. Because of the clamp, the pressure cannot be
  // worked back from this; use the needle value in Pa.
  ObservedNumber red_normalized;  // pressure over 1,000,000 Pa, clamped to 0..1
  ObservedNumber white_normalized;
};

struct DmiEffort {
  ObservedNumber tractive_effort_n;
  ObservedNumber brake_effort_n;
  ObservedNumber requested_traction_percent;
};

struct DmiPowerHandle {
  ObservedNumber power;
  ObservedFlag is_active;
  ObservedFlag is_negative;
};

// One shape for the electric, locomotive and train brake handles. A member added here shows up in
// all three.
struct DmiHandle {
  ObservedNumber handle_position;
  ObservedFlag is_active;
};

enum class PowerDisplayMode : std::uint8_t { Notch, Percent };

struct DmiPowerDisplay {
  // Says how value is to be read: 5 is the fifth notch in one mode and five percent in the other.
  // While this is empty, the number has no stated meaning.
  std::optional<PowerDisplayMode> mode;
  std::optional<double> value;
  std::optional<std::string> label;
  ValueSource source = ValueSource::Unknown;
  Confidence confidence = Confidence::Unknown;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  Provenance provenance = Provenance::Unavailable;
};

struct DmiControls {
  std::vector<DmiBrakeGauge> brake_gauges;
  ObservedNumber ammeter;
  DmiEffort effort;
  DmiPowerHandle power_handle;
  DmiPowerDisplay power_display;
  ObservedNumber cruise_control_target_kph;
  // Kept apart from the target above, so the two can differ; do not take one for the other.
  ObservedNumber confirmed_cruise_control_target_kph;
  DmiHandle electric_brake_handle;
  DmiHandle locomotive_brake_handle;
  DmiHandle train_brake_handle;
  ObservedFlag traction_lock;
  ObservedWhole throttle_notch;
  ObservedText throttle_status;
  ObservedWhole reverser_notch;
  ObservedWhole train_brake_notch;
  ObservedText automatic_brake_status;
  ObservedText direct_brake_status;
};

// ---- Identity -------------------------------------------------------------------------------

struct DmiGeolocation {
  ObservedNumber latitude;
  ObservedNumber longitude;
};

struct DmiFormationVehicle {
  // Stored, not implied by the place in the vector, so an entry keeps its true position even if
  // the list omits others. The type ends at 255: a position of 256 would convert to 0.
  std::uint8_t index = 0;  // position in the simulator's formation, from 0
  ObservedText object_class;
  ObservedText object_name;
};

struct DmiIdentity {
  ObservedText service_name;
  ObservedText player_profile_name;
  ObservedText driver_id_label;
  ObservedText current_tile;
  ObservedText player_object_class;
  ObservedText current_actor_class;
  ObservedText current_actor_name;
  ObservedText train_identifier;
  DmiGeolocation geolocation;
  std::vector<DmiFormationVehicle> formation_vehicles;
  ObservedNumber formation_length_m;
};

// ---- Facts ----------------------------------------------------------------------------------

// One cited public source of a built-in metadata record.
struct DmiMetadataCitation {
  std::string id;
  std::string title;
  std::string url;
  std::string publisher;
  std::string accessed_at;  // year-month-day

  // Compares all five members, so the same source with another access date counts as different. A
  // member added later joins the comparison by itself.
  bool operator==(const DmiMetadataCitation&) const = default;
};

struct DmiFacts {
  EndpointText etcs_level;
  EndpointText etcs_mode;
  std::vector<EndpointText> protection_systems;
  // Empty when no built-in record was matched; test it before looking a record up by it.
  std::optional<std::string> matched_metadata_id;
  std::vector<DmiMetadataCitation> metadata_citations;
  // Emptied in the slim snapshot, so an empty list there does not show that there was nothing to
  // report.
  std::vector<std::string> metadata_diagnostics;
};

// ---- Diagnostics ----------------------------------------------------------------------------

enum class DiagnosticStatus : std::uint8_t {
  Observed,
  Calculated,
  Advisory,
  Unavailable,
  Stale,
  Ignored,
  EndpointNotExposed,
  NodeInvalid,
  NoValueObserved,
  ParserRejected,
};

// Finer than the status: twelve reasons against ten statuses. Ignored, for instance, can be due to
// IgnoredInactive or IgnoredDivergent.
enum class DiagnosticReason : std::uint8_t {
  Observed,
  CalculatedFromObserved,
  AdvisoryApproximation,
  UnavailableByDesign,
  BundledMetadata,
  EndpointNotExposed,
  NodeInvalid,
  NoValueObserved,
  Stale,
  ParserRejected,
  IgnoredInactive,
  IgnoredDivergent,
};

// Status, reason and provenance are separate members that can be set to any combination.
// from_status fills the last two to suit the status. It can give only one reason per status, so an
// item that needs a more exact one has to set it explicitly.
struct DiagnosticItem {
  std::string field;
  DiagnosticStatus status = DiagnosticStatus::Unavailable;
  DiagnosticReason reason = DiagnosticReason::UnavailableByDesign;
  Provenance provenance = Provenance::Unavailable;
  std::optional<std::string> endpoint;
  std::optional<std::uint64_t> age_ms;
  std::string detail;

  // An item made from its status alone: reason and provenance come from the status.
  static DiagnosticItem from_status(std::string field, DiagnosticStatus status,
                                    std::optional<std::string> endpoint,
                                    std::optional<std::uint64_t> age_ms, std::string detail);
};

// Neither member has a default, unlike those of DiagnosticItem. A local declared without braces
// would hold indeterminate values, so give both when making one.
struct DiagnosticPairing {
  DiagnosticReason reason;
  Provenance provenance;
};
// The reason and provenance that go with a status when nothing more particular is known.
DiagnosticPairing diagnostic_pairing(DiagnosticStatus status);

struct DmiDiagnostics {
  // Read this before items. True with an empty list means there were no items; false means they
  // were taken out.
  bool included = true;  // false in the feed's reduced publication, whose items are empty
  std::vector<DiagnosticItem> items;
};

// ---- Messages and sound intents -------------------------------------------------------------

enum class MessageSeverity : std::uint8_t { Info, Warning, Error };

struct DmiMessage {
  std::string id;
  MessageSeverity severity = MessageSeverity::Info;
  std::string text;
  std::uint64_t timestamp_ms = 0;
  // Messages start as Derived and Confirmed, whereas the reading records start as Unknown. A
  // message from another source has to set both.
  ValueSource source = ValueSource::Derived;
  std::string source_detail;
  Confidence confidence = Confidence::Confirmed;
  bool ack_required = false;

  // The time is part of the comparison, so two messages with the same id and text but different
  // timestamps are not equal.
  bool operator==(const DmiMessage&) const = default;
};

// S2Start and S2Stop are a pair, so whoever plays them has to remember between snapshots that S2
// is running. The other kinds have no stop partner.
enum class SoundIntentKind : std::uint8_t {
  Click,
  ThrottleNotchChanged,
  SinfoOnce,
  S1Once,
  S2Start,
  S2Stop,
  BrakeIntervention,
  SignalClear,
  SignalCaution,
  SignalStop,
  SignalPassedClear,
  DoorsClosed,
};

// An intent whose kind was not set reads as a Click at time 0, so set both members.
struct SoundIntent {
  SoundIntentKind kind = SoundIntentKind::Click;
  std::uint64_t timestamp_ms = 0;
};

// ---- Runtime: Sifa, PZB and LZB -------------------------------------------------------------

enum class SifaStatus : std::uint8_t { Disabled, Normal, FirstWarning, SecondWarning, Emergency };
enum class PzbMode : std::uint8_t { U, M, O };

// The flags are independent bools, not one state, and several can be true at once. The type does
// not reset the others when system_on is false.
struct PzbState {
  bool system_on = false;
  std::optional<PzbMode> mode;
  bool hz500 = false;
  bool hz1000 = false;
  bool hz2000 = false;
  bool acknowledged = false;
  bool restricted = false;
  bool influence_range = false;
  bool release_range = false;
  bool override_valid = false;
  bool emergency = false;
  bool overspeed = false;
  bool forced_brake = false;
  // A float, while the other speeds here are doubles. A value such as 83.3 is rounded differently
  // in the two types, so do not test them for equality.
  std::optional<float> speed_limit_kph;
};

struct LzbState {
  // Isolation is already counted in: switched on but isolated gives false here and true in
  // isolated. With both false, the system is simply not switched on.
  bool system_on = false;  // switched on and not isolated
  bool isolated = false;
};

// The four optional members are left out of both JSON forms when absent.
struct DmiRuntime {
  std::optional<std::string> sim_time_iso;
  bool wheel_slip = false;
  // Starts as Normal, not Disabled, so a runtime that nobody filled in looks like a working Sifa.
  SifaStatus sifa_status = SifaStatus::Normal;
  std::optional<dashboard_feed::FeedValue> sifa_enabled;
  std::optional<dashboard_feed::FeedValue> sifa_cut_in;
  // Empty and a state with system_on false are different: the first says there is no PZB state at
  // all, the second that the system is off.
  std::optional<PzbState> pzb;
  std::optional<LzbState> lzb;
};

// ---- The snapshot ---------------------------------------------------------------------------

struct DmiSnapshot {
  // The members from here to runtime are the 19 keys of the JSON forms. A new member also needs
  // its entry in the DmiSnapshot description, or it will be missing from the output.
  std::uint64_t sequence = 0;         // of the dashboard reading, copied unchanged
  std::uint64_t generated_at_ms = 0;  // of the dashboard reading, copied unchanged
  core::ConnectionInfo connection;
  dashboard_feed::FreshnessState freshness = dashboard_feed::FreshnessState::Unavailable;
  DmiSpeed speed;
  // The same kind of value as speed_meter.supervision, held a second time; keep both in step.
  SupervisionState supervision = SupervisionState::None;
  DmiSpeedMeter speed_meter;
  DmiLimits limits;
  DmiBraking braking;
  DmiMotion motion;
  DmiControls controls;
  DmiPlanning planning;
  DmiIdentity identity;
  DmiFacts facts;
  DmiDiagnostics diagnostics;
  std::vector<DmiMessage> messages;
  std::vector<SoundIntent> sound_intents;
  core::LiveWeatherStatus weather;
  DmiRuntime runtime;
};

// ---- Descriptions (both JSON forms) --------------------------------------------------------

const codec::Enum<DmiDirection>& codec_describe(const DmiDirection*);
// The pointer's type alone selects the overload. As the types live in this namespace,
// argument-dependent lookup finds these functions from other namespaces. Each returns a reference,
// so the described object has to outlive the call.
const codec::Enum<SupervisionState>& codec_describe(const SupervisionState*);
const codec::Enum<DmiColor>& codec_describe(const DmiColor*);
const codec::Enum<CsgSegmentKind>& codec_describe(const CsgSegmentKind*);
const codec::Enum<DmiHookKind>& codec_describe(const DmiHookKind*);
const codec::Enum<RouteItemType>& codec_describe(const RouteItemType*);
const codec::Enum<PowerDisplayMode>& codec_describe(const PowerDisplayMode*);
const codec::Enum<DiagnosticStatus>& codec_describe(const DiagnosticStatus*);
const codec::Enum<DiagnosticReason>& codec_describe(const DiagnosticReason*);
const codec::Enum<MessageSeverity>& codec_describe(const MessageSeverity*);
const codec::Enum<SoundIntentKind>& codec_describe(const SoundIntentKind*);
const codec::Enum<SifaStatus>& codec_describe(const SifaStatus*);
const codec::Enum<PzbMode>& codec_describe(const PzbMode*);
// A record's members need descriptions of their own: DmiSpeedMeter relies on those of
// DmiFormulaValue, CsgSegment and DmiHook. DiagnosticPairing has none, as it is not part of the
// snapshot.
const codec::Record<DmiSpeed>& codec_describe(const DmiSpeed*);
const codec::Record<DmiFormulaValue>& codec_describe(const DmiFormulaValue*);
const codec::Record<CsgSegment>& codec_describe(const CsgSegment*);
const codec::Record<DmiHook>& codec_describe(const DmiHook*);
const codec::Record<DmiSpeedMeter>& codec_describe(const DmiSpeedMeter*);
const codec::Record<DmiLimits>& codec_describe(const DmiLimits*);
const codec::Record<DmiBraking>& codec_describe(const DmiBraking*);
const codec::Record<DmiMotionDirection>& codec_describe(const DmiMotionDirection*);
const codec::Record<DmiMotion>& codec_describe(const DmiMotion*);
const codec::Record<PlanningSpeedRestriction>& codec_describe(const PlanningSpeedRestriction*);
const codec::Record<PlanningSignal>& codec_describe(const PlanningSignal*);
const codec::Record<PlanningMarker>& codec_describe(const PlanningMarker*);
const codec::Record<PlanningStation>& codec_describe(const PlanningStation*);
const codec::Record<TrackProfilePoint>& codec_describe(const TrackProfilePoint*);
const codec::Record<RouteItemSpeedLimit>& codec_describe(const RouteItemSpeedLimit*);
const codec::Record<RouteItemSignal>& codec_describe(const RouteItemSignal*);
const codec::Record<RouteItemMarker>& codec_describe(const RouteItemMarker*);
const codec::Record<RouteItemStation>& codec_describe(const RouteItemStation*);
const codec::Record<RouteItemPlatform>& codec_describe(const RouteItemPlatform*);
const codec::Record<RouteItemGradient>& codec_describe(const RouteItemGradient*);
const codec::Record<RouteItemBrakeMarker>& codec_describe(const RouteItemBrakeMarker*);
const codec::Record<RouteMonitorItem>& codec_describe(const RouteMonitorItem*);
const codec::Record<RouteMonitor>& codec_describe(const RouteMonitor*);
const codec::Record<DmiPlanning>& codec_describe(const DmiPlanning*);
const codec::Record<DmiBrakeGauge>& codec_describe(const DmiBrakeGauge*);
const codec::Record<DmiEffort>& codec_describe(const DmiEffort*);
const codec::Record<DmiPowerHandle>& codec_describe(const DmiPowerHandle*);
const codec::Record<DmiHandle>& codec_describe(const DmiHandle*);
const codec::Record<DmiPowerDisplay>& codec_describe(const DmiPowerDisplay*);
const codec::Record<DmiControls>& codec_describe(const DmiControls*);
const codec::Record<DmiGeolocation>& codec_describe(const DmiGeolocation*);
const codec::Record<DmiFormationVehicle>& codec_describe(const DmiFormationVehicle*);
const codec::Record<DmiIdentity>& codec_describe(const DmiIdentity*);
const codec::Record<DmiMetadataCitation>& codec_describe(const DmiMetadataCitation*);
const codec::Record<DmiFacts>& codec_describe(const DmiFacts*);
const codec::Record<DiagnosticItem>& codec_describe(const DiagnosticItem*);
const codec::Record<DmiDiagnostics>& codec_describe(const DmiDiagnostics*);
const codec::Record<DmiMessage>& codec_describe(const DmiMessage*);
const codec::Record<SoundIntent>& codec_describe(const SoundIntent*);
const codec::Record<PzbState>& codec_describe(const PzbState*);
const codec::Record<LzbState>& codec_describe(const LzbState*);
const codec::Record<DmiRuntime>& codec_describe(const DmiRuntime*);
// The event form puts "type" at the same level as these keys, so no key of the snapshot itself may
// be called "type".
const codec::Record<DmiSnapshot>& codec_describe(const DmiSnapshot*);

// The compact JSON text: the 19 keys in field order.
std::string dmi_snapshot_json(const DmiSnapshot& snapshot);
// The engine event: "type":"dmi_snapshot" and then the 19 keys at the same level.
std::string dmi_snapshot_event_json(const DmiSnapshot& snapshot);
// The snapshot's members into an object the caller has open (the event writer's road).
void write_dmi_snapshot_members(codec::Sink& out, const DmiSnapshot& snapshot);
// The JSON value tree of the companion paths.
nlohmann::json dmi_snapshot_to_value(const DmiSnapshot& snapshot);
// The planning part alone as a value tree (the companion's planning frames).
nlohmann::json planning_to_value(const DmiPlanning& planning);
// The formation vehicles as a JSON array (the companion's context payload).
nlohmann::json formation_vehicles_to_value(const std::vector<DmiFormationVehicle>& vehicles);

// Without the diagnostics items and the metadata diagnostics; marked as not included.
DmiSnapshot slim_dmi_snapshot(DmiSnapshot snapshot);

}  // namespace engine::dmi
