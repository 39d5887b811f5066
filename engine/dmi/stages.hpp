// The stages of the DMI snapshot builder and their working records: value helpers, the
// limits reading, braking profiles and targets, the speed reading, supervision, the speed dial
// and the parts filled from the typed dashboard. Every function here is pure.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/metadata.hpp"
#include "engine/dmi/snapshot.hpp"

namespace engine::dmi {

using dashboard_feed::DashboardFeedState;
using dashboard_feed::DashboardSnapshot;
using dashboard_feed::FeedValue;
using dashboard_feed::FreshnessState;
using dashboard_feed::TypedValue;
using dmi::Confidence;
using dmi::DiagnosticItem;
using dmi::DiagnosticStatus;
using dmi::DmiFormulaValue;
using dmi::DmiSnapshot;
using dmi::EndpointNumber;
using dmi::EndpointText;
using dmi::ObservedNumber;
using dmi::ObservedText;
using dmi::Provenance;
using dmi::SupervisionState;
using dmi::ValueSource;
using Json = nlohmann::json;

// ---- Value helpers --------------------------------------------------------------------------

enum class Tri : std::uint8_t { False, True, Unknown };
// Unknown is a class of its own, so that an aspect nobody recognises is not taken for Clear or
// Stop. The event tests expect a change into Unknown, and the change that follows it, to raise no
// sound.
enum class AspectClass : std::uint8_t { Clear, Caution, Stop, Unknown };

// Half away from zero.
double round_half_away(double v);
// Saturating conversion; NaN gives 0.
std::int64_t saturating_i64(double v);
std::int32_t saturating_i32(double v);
// The maximum and minimum that take the other operand when one is NaN.
double max_num(double a, double b);
// Because a NaN operand loses, nested calls work as a clamp that also catches NaN: min_num(15.0,
// max_num(5.0, x)) gives 5 for a NaN x, where plain comparisons could let the NaN through.
double min_num(double a, double b);
std::string ascii_lower(std::string_view text);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
// Floats in their total order (NaN sorts apart instead of breaking a sort).
bool total_less(double a, double b);

std::optional<double> json_has_finite_number(const Json& value);
Tri read_value_or_return_value(const Json& value);
bool any_flag_with_prefix(const Json& object, std::string_view prefix);
dmi::SifaStatus sifa_status_from_feed(const DashboardFeedState& feed);
// Clear and stop words count only as whole words; caution words anywhere.
AspectClass signal_aspect_from_words(std::optional<std::string_view> text);
bool is_speed_word(std::string_view text);
bool endpoints_match(std::string_view a, std::string_view b);
std::string slug_id(std::string_view prefix, std::uint64_t position, std::string_view text);
void push_speed_band(std::vector<dmi::CsgSegment>& segments, double lower, bool use_reference,
                     double upper, std::optional<double> reference, dmi::DmiColor color,
                     std::string_view formula);

// Typed values into DMI values: texts keep source and confidence by their endpoint alone,
// other values by whether they are present.
ObservedText observed_value_from_feed(const TypedValue<std::string>& typed);
dmi::DmiHandle observed_value_from_feed_2(const TypedValue<dashboard_feed::HandleValue>& typed);

// What is known about a typed value apart from the value itself, so that text_value_with_fallback
// can take it as a separate argument. The defaults describe a value of unknown origin.
struct SourceReference {
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  std::optional<std::string> endpoint;
  Confidence confidence = Confidence::Unknown;
  ValueSource source = ValueSource::Unknown;
};
// Copies times and confidence from the typed value but lets the caller name another endpoint. The
// source still depends on the typed value's own endpoint: with an override and no own endpoint,
// the result names an endpoint while its source stays Unknown.
template <class T>
SourceReference observed_value_from_feed_3(const TypedValue<T>& typed,
                                           std::optional<std::string_view> endpoint) {
  SourceReference r;
  r.observed_at_ms = typed.freshness.observed_at_ms;
  r.age_ms = typed.freshness.age_ms;
  r.confidence = typed.confidence;
  if (endpoint) {
    r.endpoint = std::string(*endpoint);
  } else {
    r.endpoint = typed.source_endpoint;
  }
  r.source = typed.source_endpoint ? ValueSource::TswApi : ValueSource::Unknown;
  return r;
}
ObservedText text_value_with_fallback(const TypedValue<std::string>& typed,
                                      std::optional<std::string_view> fallback,
                                      const SourceReference& reference);

// A value of a group: its own presence decides source and confidence.
template <class T, class G>
dmi::ObservedValue<T> observed_member(const TypedValue<G>& group, std::optional<T> value) {
  dmi::ObservedValue<T> out;
  // Endpoint, times and provenance come from the group even when the member is absent, so an empty
  // result still tells where and when the group was read.
  out.endpoint = group.source_endpoint;
  out.observed_at_ms = group.freshness.observed_at_ms;
  out.age_ms = group.freshness.age_ms;
  out.provenance = group.provenance;
  // Without a value, confidence and source keep the defaults of ObservedValue, whatever the group
  // says. A present value takes the group's confidence, but counts as TswApi only if the group has
  // an endpoint.
  if (value) {
    out.value = std::move(value);
    out.confidence = group.confidence;
    out.source = group.source_endpoint ? ValueSource::TswApi : ValueSource::Unknown;
  }
  return out;
}
// Treats a single typed value as a group with one member, so the rules of observed_member on
// absent values hold here too.
template <class T>
dmi::ObservedValue<T> observed_number(const TypedValue<T>& typed) {
  return observed_member<T>(typed, typed.value);
}

DiagnosticItem diagnostic_item(std::string field, DiagnosticStatus status,
                               std::optional<std::string> endpoint,
                               std::optional<std::uint64_t> age_ms, std::string detail);
void push_value_diagnostic(std::vector<DiagnosticItem>& items, std::string_view field,
                           const DmiFormulaValue& value, std::string_view label);

// ---- Limits and signals ---------------------------------------------------------------------

struct UpcomingSpeedLimit {
  // Already in km/h, and the distance in metres. The driver-aid object that the tests build
  // carries m/s and centimetres instead, so 22.22 and 80000 there stand for 80 km/h and 800 m
  // here.
  double speed_kph = 0.0;
  double distance_m = 0.0;
};
struct UpcomingSignal {
  std::string aspect;
  double distance_m = 0.0;
};

// Each quantity can be missing by itself. For a target, supervise uses next_limit_kph only
// together with next_limit_distance_m, so a reader that fills one without the other yields no
// target from the pair.
struct LimitsReading {
  std::optional<double> current_limit_kph;
  std::optional<double> next_limit_kph;
  std::optional<double> next_limit_distance_m;
  std::optional<double> formation_max_speed_kph;
  std::optional<double> signal_distance_m;
  std::optional<double> gradient;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  std::vector<UpcomingSpeedLimit> speed_limits;
  std::vector<UpcomingSignal> signals;
  std::optional<std::string> signal_aspect;
  std::string endpoint;
};

enum class PickMode : std::uint8_t { AtOrBehind, Ahead };

std::string value_text(const Json& value);
const Json* pick_entry_by_distance(const Json* array, std::string_view distance_member,
                                   PickMode mode);
// Cursors over an array: each call gives the next usable entry and moves past it.
std::optional<UpcomingSpeedLimit> parse_next_speed_limit(Json::const_iterator& it,
                                                         Json::const_iterator end);
std::optional<UpcomingSignal> parse_next_signal(Json::const_iterator& it, Json::const_iterator end);
std::optional<LimitsReading> read_limits_and_signals(const FeedValue& value);
// The builder's choice: the fresh driver-aid value, else the fresh player driver-aid value.
std::optional<LimitsReading> limits_from_feed(const DashboardFeedState& feed);
// The first stop entry of the signals, else the reading's own stop aspect with its distance.
std::optional<double> stop_signal_distance(const LimitsReading& reading);

// ---- Braking profiles and targets -----------------------------------------------------------

enum class ProfileKind : std::uint8_t { Default, Freight, HeavyFreight };

struct BrakingProfile {
  ProfileKind kind = ProfileKind::Default;
  // Entry k produces entry k of a target's curve_kph, so the order must not change. Entry 0 must
  // not be zero, because supervise divides by twice its value to get a braking distance. A larger
  // deceleration gives a higher curve speed at the same distance.
  std::array<double, 5> decelerations_mps2{};
  // Taken off the distance for curve 0 alone, which makes the indication curve reach the target
  // speed this many metres before the target. The braking point test in supervise adds the same
  // margin.
  double advance_m = 0.0;
};

enum class TargetKind : std::uint8_t { SpeedLimit, StopSignal };

struct BrakingTarget {
  std::string label;
  double start_distance_m = 0.0;
  double target_speed_kph = 0.0;
  double target_distance_m = 0.0;
  std::array<double, 5> curve_kph{};
  TargetKind kind = TargetKind::SpeedLimit;
};

BrakingProfile braking_profile(ProfileKind kind);
std::string_view formula_label(ProfileKind kind, TargetKind target);
// The PZB train category of the program-mode value, one reading for every user.
std::optional<dmi::PzbMode> read_pzb_program_mode(const FeedValue& value);
// Besides any use in choosing the profile, the answer sets the release speed in supervise: 10 km/h
// for true, 15 km/h for false.
bool is_freight_consist(const DashboardSnapshot& snapshot);
BrakingProfile select_braking_profile(const DashboardSnapshot& snapshot);

void push_braking_target(std::vector<BrakingTarget>& targets, double target_speed_kph,
                         double target_distance_m, TargetKind kind, std::string_view label,
                         std::optional<double> current_kph, std::optional<double> permitted_kph,
                         const BrakingProfile& profile);
// Has to accept a null reading, an empty speed and an empty permitted speed, because supervise
// calls it on every run, including those without limits or without a speed source.
std::vector<BrakingTarget> build_braking_targets(const LimitsReading* reading,
                                                 std::optional<double> current_kph,
                                                 std::optional<double> permitted_kph,
                                                 const BrakingProfile& profile);
// Null when no target qualifies. Copy what is needed from the result at once, as supervise does: a
// pointer kept beside the vector would go stale when the vector changes or its owner is copied.
const BrakingTarget* pick_route_item_within_1000m(const std::vector<BrakingTarget>& targets);

// Keeps a reference to the list and no copy, so the vector must outlive this object and stay
// unchanged while it is in use. A temporary passed to the constructor would dangle once that
// statement ends.
class NextBrakeMarker {
 public:
  explicit NextBrakeMarker(const std::vector<BrakingTarget>& targets) : targets_(targets) {}
  // The next brake marker item, or none at the end of the list.
  std::optional<dmi::RouteMonitorItem> next();

 private:
  const std::vector<BrakingTarget>& targets_;
  std::size_t counter_ = 0;
};

// ---- Speed source ---------------------------------------------------------------------------

struct SpeedReading {
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  std::string endpoint;
  std::optional<std::string> source_key;
  std::string unit;
  // This is the speed that supervise compares with the limits; signed_kph and raw play no part
  // there.
  double kph = 0.0;
  double signed_kph = 0.0;
  double raw = 0.0;
  // When false, supervise reports Degraded however low or high the speed is. Only a snapshot that
  // is itself Disconnected or Unavailable goes before that and gives None.
  bool fresh = false;
};

struct SpeedFind {
  double number = 0.0;
  std::optional<std::string> key_path;
};

std::string normalize_endpoint(std::string_view endpoint);
bool key_names_other_quantity(std::string_view name);
bool key_is_speed(std::string_view name);
std::optional<SpeedFind> find_speed_value(const Json& value, std::optional<std::string_view> prefix,
                                          std::string_view endpoint);
std::optional<SpeedFind> speed_keys_in_object(const Json& object,
                                              std::optional<std::string_view> prefix);
std::string_view speed_unit_from_key(std::string_view endpoint,
                                     std::optional<std::string_view> key_path);
bool is_hud_speed_endpoint(std::string_view endpoint);

struct SpeedRank {
  bool fresh = false;
  bool hud = false;
  bool moving = false;
  std::size_t list_position = 0;  // lower ranks higher; past the list for unlisted endpoints
  std::uint64_t observed_at_ms = 0;
};
SpeedRank speed_reading_rank(const SpeedReading& reading);
// Whether `a` ranks strictly above `b`.
bool ranks_above(const SpeedRank& a, const SpeedRank& b);
// On an empty result supervise goes on with a speed of 0 and speed_known false, so a missing speed
// cannot lead to Overspeed or Intervention by itself.
std::optional<SpeedReading> resolve_speed_source(const DashboardSnapshot& snapshot);
dmi::DmiSpeed dmi_speed_of(const std::optional<SpeedReading>& reading);

// ---- Supervision ----------------------------------------------------------------------------

struct SupervisedTarget {
  double target_speed_kph = 0.0;
  double target_distance_m = 0.0;
  // Speeds in km/h at the present distance from the target. braking_record publishes them in this
  // order: indication, permitted, warning, intervention and emergency intervention.
  std::array<double, 5> curve_kph{};
  TargetKind kind = TargetKind::SpeedLimit;
};

// The record exists as soon as a stop with a finite, non-negative distance is known, which may
// still be far away. Ask release_active, and not just whether the optional is set, before using
// the release speed.
struct ReleaseSupervision {
  std::string formula;
  double release_speed_kph = 0.0;
  double stop_distance_m = 0.0;
  double window_m = 0.0;
  bool active = false;
};

// One display speed with its provenance.
struct DisplaySpeeds {
  // For a valid permitted speed all three are set and keep the order indication <= permitted <=
  // warning. For one that is present but not valid, such as 0, only this field is set.
  std::optional<double> permitted;   // Pd
  std::optional<double> indication;  // Id
  std::optional<double> warning;     // Wd
  // Set in the target zone only, where the permitted value comes from the brake curve. Outside the
  // zone it stays empty although permitted has a value.
  std::optional<std::string> permitted_formula;
  std::optional<std::string> warning_formula;
  Provenance provenance = Provenance::Unavailable;
  Confidence confidence = Confidence::Unknown;
};

struct Supervision {
  double v = 0.0;  // current speed, 0 when unknown
  bool speed_known = false;
  // Being present does not make it usable: p_valid also asks for a finite value above 0. Empty
  // means that neither the HUD nor the limits gave a speed.
  std::optional<double> p;  // permitted speed
  bool p_valid = false;
  bool hud_permitted_used = false;
  // Tells that the HUD is active with a plausible warning speed, not that w was taken from it; w
  // takes it only when it lies above the permitted speed.
  bool hud_warning_passes = false;
  // Records that the HUD target agrees with the next limit, or that there is no next limit to
  // compare. The supervised target itself is never taken from the HUD.
  bool hud_target_used = false;
  double w = 0.0;  // warning speed
  std::optional<SupervisedTarget> target;
  std::optional<ReleaseSupervision> release;
  bool in_target_zone = false;
  SupervisionState state = SupervisionState::None;
  DisplaySpeeds display;
  std::vector<BrakingTarget> targets;  // the advisory target list
  BrakingProfile profile;
  // True whenever a stop signal distance was found, even if a nearer or listed target was chosen
  // for supervision.
  bool stop_signal_known = false;
};

bool release_active(const Supervision& s);
// Runs after the speed and limits readings and before braking_record, dial_range, speed_meter and
// planning_part, which take its result. Empty speed and empty limits are valid input.
Supervision supervise(const DashboardSnapshot& snapshot, const std::optional<SpeedReading>& speed,
                      const std::optional<LimitsReading>& limits);
// Must get the same snapshot that supervise got. It dereferences the HUD values on the strength of
// the two hud flags in the supervision, without testing the optionals again.
dmi::DmiBraking braking_record(const DashboardSnapshot& snapshot, const Supervision& s);

// ---- Speed dial -----------------------------------------------------------------------------

std::uint16_t dial_range(const dmi::DmiMetadataRecord* matched,
                         const std::optional<LimitsReading>& limits, const Supervision& s);
dmi::DmiSpeedMeter speed_meter(const DashboardSnapshot& snapshot,
                               const std::optional<SpeedReading>& speed,
                               const std::optional<LimitsReading>& limits, const Supervision& s,
                               std::uint16_t range);
// Takes the finished meter, so speed_meter has to run first; build_source_diagnostics depends on
// it in the same way.
dmi::DmiLimits limits_part(const dmi::DmiSpeedMeter& meter,
                           const std::optional<LimitsReading>& limits);

// ---- Diagnostics, motion and controls, planning, identity, facts, runtime -------------------

dmi::DiagnosticStatus subscription_diagnostic_status(const dashboard_feed::SubscriptionStatus& s);
dmi::DmiDiagnostics build_source_diagnostics(const DashboardSnapshot& snapshot,
                                             const std::optional<SpeedReading>& speed,
                                             const std::optional<LimitsReading>& limits,
                                             const dmi::DmiSpeedMeter& meter);
dmi::DmiMotion motion_part(const DashboardSnapshot& snapshot);
dmi::DmiControls controls_part(const DashboardSnapshot& snapshot);
dmi::DmiPlanning planning_part(const DashboardSnapshot& snapshot,
                               const std::optional<LimitsReading>& limits, const Supervision& s);
std::string route_monitor_revision(const std::vector<dmi::RouteMonitorItem>& items);
// The result does not own the record. The store must stay alive and unchanged while dial_range,
// confirmed_max_speed and facts_part work with the pointer.
const dmi::DmiMetadataRecord* match_metadata_record(const dmi::DmiMetadataSet& store,
                                                    const DashboardSnapshot& snapshot);
std::optional<double> confirmed_max_speed(const dmi::DmiMetadataRecord* matched);
dmi::DmiFacts facts_part(const dmi::DmiMetadataSet* store, const dmi::DmiMetadataRecord* matched);
dmi::DmiIdentity identity_part(const DashboardSnapshot& snapshot);
dmi::DmiRuntime runtime_part(const DashboardSnapshot& snapshot);

}  // namespace engine::dmi
