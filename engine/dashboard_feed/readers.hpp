// The readers of the snapshot read: throttle notches, power outputs, doors and handles; the
// status labels from a control's DisplayInfo; effort answers, effort candidates and the
// tractive and braking force scans; and the driver aid's route payloads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher/direct_input.hpp"
#include "engine/dashboard_feed/lookup.hpp"
#include "engine/dashboard_feed/typed.hpp"

namespace engine::dashboard_feed {

// Role name to that role's controls, in a fixed order per role.
using DirectControlMap = dispatcher::DirectInputMap;
using DirectControl = dispatcher::DirectInputNode;

// ---- Controls, notches and handles -----------------------------------------------------------

std::optional<FeedValue> read_throttle_notches(const ReadContext& ctx);
TypedValue<double> read_driver_input_power_output(const ReadContext& ctx);
TypedValue<PassengerDoorValue> read_passenger_door(std::uint8_t vehicle_index, DoorSide side,
                                                   std::string_view path, const ReadContext& ctx);
std::optional<PowerHandleValue> parse_power_handle(const nlohmann::json& answer);
std::optional<double> read_effort_direction(const ReadContext& ctx, bool stale_pass);
TypedValue<PowerDisplayValue> percent_power_display(std::optional<std::string> source,
                                                    Freshness freshness, Confidence confidence,
                                                    Provenance provenance, double x);
TypedValue<EffortValue> unavailable_effort_value(const std::optional<FeedValue>& lookup,
                                                 bool connected);
void push_freshness_reason(std::vector<std::string>& reasons, std::string_view label,
                           FreshnessState state, const std::optional<std::string>& endpoint,
                           bool value_present);
struct CandidateSpeed {
  double kph = 0.0;
  std::uint64_t observed_at_ms = 0;
  std::optional<std::uint64_t> age_ms;
};
std::optional<CandidateSpeed> candidate_speed_kph(std::span<const FeedValue> candidates);

// ---- Status labels from DisplayInfo ------------------------------------------------------------

struct ControlLabel {
  FeedValue feed;
  std::string label;
};
std::optional<ControlLabel> control_value_label(const DirectControl& control,
                                                const ReadContext& ctx);
TypedValue<std::string> read_control_status(std::initializer_list<std::string_view> roles,
                                            const DirectControlMap& controls,
                                            const ReadContext& ctx);

// ---- Effort ----------------------------------------------------------------------------------

// "kw" and "hp" count only as whole words of the raw key (a capital or a separator on each
// side), so "backward" or "SwitchPosition" are not power units; keys naming a brake are never
// tractive.
bool has_unit_word(std::string_view raw, std::string_view word);
bool is_tractive_effort_key(std::string_view raw);
bool is_brake_effort_key(std::string_view raw);
using EffortKeyTest = bool (*)(std::string_view raw);
std::optional<double> find_effort_field(const nlohmann::json& value, EffortKeyTest test);
std::optional<EffortValue> effort_from_answer(const nlohmann::json& answer);
std::string newton_endpoint_name(std::string name);
std::string normalise_force_unit_suffix(std::string name);
std::string collapse_output_segment(std::string_view text);
std::string strip_doubled_field_suffix(std::string key, std::span<const std::string_view> names);

bool key_is_net_force(std::string_view compact);
bool key_is_friction_effort(std::string_view compact);
bool key_is_current_formation(std::string_view raw);
bool key_is_braking_force(std::string_view compact);
bool key_is_brake(std::string_view compact);
bool key_is_brake_pad(std::string_view compact);
bool key_is_local_force(std::string_view compact);
bool key_is_piston_force(std::string_view compact);
bool key_is_current_drivable_actor(std::string_view raw);
bool key_is_brake_cylinder(std::string_view compact);

// An endpoint read as a finite number under the path or one of its forms.
std::optional<FeedValue> lookup_endpoint_number(std::string_view path, const ReadContext& ctx);

struct ForcePick {
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<std::uint64_t> age_ms;
  std::string endpoint;
  double value_n = 0.0;
  std::uint64_t count = 1;
};
struct ForceKey {
  std::string owner;
  std::string group_key;
};
// A force key rule and the kind of key it accepts, under which the map keeps those keys.
struct ForceClassifier {
  KeyClass key_class;
  std::optional<ForceKey> (*key_of)(std::string_view key);
};
// The force kinds of a key (bits by KeyClass): the tractive and the five braking rules.
std::uint16_t force_key_classes(const EndpointValueMap::Entry& entry);

std::optional<ForcePick> pick_strongest_force_endpoint(
    std::span<const std::vector<std::string>> groups, const ReadContext& ctx, bool stale_pass);
using OwnerFilter = bool (*)(std::string_view owner);
std::optional<ForcePick> strongest_tractive_force_by_keyword(const ReadContext& ctx,
                                                             bool stale_pass, OwnerFilter filter);
TypedValue<EffortValue> finish_tractive_force(ForcePick pick, bool stale_pass,
                                              std::optional<double> direction_hint);
std::optional<TypedValue<EffortValue>> read_axle_tractive_force(
    const ReadContext& ctx, bool stale_pass, std::optional<double> direction_hint);
std::optional<TypedValue<EffortValue>> read_formation_hud_tractive_effort(const ReadContext& ctx,
                                                                          bool stale_pass);

std::optional<ForceKey> classify_braking_force_key(std::string_view key,
                                                   bool (*first)(std::string_view),
                                                   bool (*second)(std::string_view),
                                                   std::span<const std::string_view> names);
std::optional<ForceKey> brake_pad_net_force_key(std::string_view key);
std::optional<ForceKey> brake_pad_local_force_key(std::string_view key);
std::optional<ForceKey> brake_pad_friction_effort_key(std::string_view key);
std::optional<ForceKey> brake_cylinder_piston_force_key(std::string_view key);
std::optional<ForceKey> braking_force_key(std::string_view key);
std::optional<ForcePick> strongest_braking_force_by_keyword(const ReadContext& ctx, bool stale_pass,
                                                            ForceClassifier classifier);

std::optional<TypedValue<EffortValue>> read_brake_effort(const ReadContext& ctx, bool stale_pass);
std::optional<TypedValue<EffortValue>> read_requested_traction_percent(const ReadContext& ctx,
                                                                       bool stale_pass);
std::optional<TypedValue<EffortValue>> read_formation_effort(const ReadContext& ctx,
                                                             bool stale_pass);
// Candidates may be empty slots; the first candidate without a score lands in `fallback`.
std::optional<TypedValue<EffortValue>> strongest_effort(
    std::span<std::optional<TypedValue<EffortValue>>> candidates,
    std::optional<TypedValue<EffortValue>>& fallback);

// A key that may be a door's output (the compact key names a door and an output word).
bool is_door_output_key(std::string_view compact);

// ---- Driver aid payloads -----------------------------------------------------------------------

std::optional<std::vector<RouteMarker>> parse_driver_aid_markers(const nlohmann::json& payload);
std::optional<std::vector<RouteStation>> parse_driver_aid_stations(const nlohmann::json& payload);
std::optional<std::vector<TrackProfilePoint>> parse_track_heights(const nlohmann::json& payload);

}  // namespace engine::dashboard_feed
