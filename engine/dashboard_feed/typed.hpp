// The typed dashboard: every quantity that the snapshot read derives from the simulator, each
// in one envelope with its source endpoint, freshness, confidence and provenance, in four
// sections (motion, controls, route, identity), and the description of its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "engine/dashboard_feed/confidence.hpp"
#include "engine/dashboard_feed/freshness.hpp"

namespace engine::dashboard_feed {

// Carries plain data from the snapshot read to the DMI stages and the JSON writers. Small value
// structs are the payloads, TypedValue wraps one payload or a whole list with its origin, and the
// section structs gather the envelopes into one snapshot. A default-built envelope already means
// that nothing was found, so a reader tests value first. Nothing here checks that the members of
// an envelope agree; the code that fills one has to set them together.
template <class T>
struct TypedValue {
  std::optional<T> value;
  std::optional<std::string> source_endpoint;
  Freshness freshness;
  Confidence confidence = Confidence::Unknown;
  Provenance provenance = Provenance::Unavailable;

  // Compares freshness and origin along with the value, so two envelopes with equal values can
  // still differ. A NaN inside a payload makes even two copies of one envelope unequal.
  bool operator==(const TypedValue&) const = default;
};

// Nothing found: no value, no source, unavailable (connected) or disconnected.
template <class T>
TypedValue<T> not_found(bool connected) {
  // The member defaults already say "nothing found"; the freshness alone depends on the connection
  // and has to be set.
  TypedValue<T> v;
  v.freshness = not_found_freshness(connected);
  return v;
}

// Holds the endpoint and unit picked for the speed, with the number of candidates, but not the
// speed itself.
struct SpeedSourceValue {
  std::optional<std::string> selected_endpoint;
  std::uint64_t candidate_count = 0;
  std::optional<std::string> selected_unit;
  bool operator==(const SpeedSourceValue&) const = default;
};
// Both members are plain, so motion_part copies them by hand. is_active starts as true here, while
// the other plain is_active flags in these structs start as false.
struct DirectionValue {
  std::int32_t direction = 0;
  bool is_active = true;
  bool operator==(const DirectionValue&) const = default;
};
// Each reading is optional by itself, so a gauge can carry pascals without normalized values, or
// one needle without the other. controls_part later gives each of the four its own observed value.
struct BrakeGaugeValue {
  std::uint8_t gauge_id = 0;
  std::optional<double> red_needle_pa;
  std::optional<double> white_needle_pa;
  std::optional<double> red_normalized;
  std::optional<double> white_normalized;
  bool operator==(const BrakeGaugeValue&) const = default;
};
struct EffortValue {
  std::optional<double> tractive_effort_n;
  std::optional<double> brake_effort_n;
  std::optional<double> requested_traction_percent;
  bool operator==(const EffortValue&) const = default;
};
// An absent flag means not reported, which a reader must keep apart from false.
struct PowerHandleValue {
  std::optional<double> power;
  std::optional<bool> is_active;
  std::optional<bool> is_negative;
  bool operator==(const PowerHandleValue&) const = default;
};
// controls_part turns Notch into the DMI's Notch and anything else into Percent, so a third mode
// added here would show as Percent until that mapping is extended.
enum class PowerDisplayMode : std::uint8_t { Notch, Percent };
struct PowerDisplayValue {
  PowerDisplayMode mode = PowerDisplayMode::Notch;
  double value = 0.0;
  std::string label;
  bool operator==(const PowerDisplayValue&) const = default;
};
struct HandleValue {
  std::optional<double> handle_position;
  std::optional<bool> is_active;
  bool operator==(const HandleValue&) const = default;
};
// Unknown is the default in DoorReleaseValue, so a release state that was not worked out is not
// mistaken for Locked, the enumerator with value 0.
enum class DoorReleaseSide : std::uint8_t { Locked, Left, Right, All, Unknown };
struct DoorReleaseValue {
  DoorReleaseSide side = DoorReleaseSide::Unknown;
  double raw_output = 0.0;
  bool operator==(const DoorReleaseValue&) const = default;
};
enum class DoorSide : std::uint8_t { Left, Right };
// vehicle_index holds 0 to 255; a larger number converted into it would wrap, 256 becoming 0.
// is_open is stored beside position and not derived from it here.
struct PassengerDoorValue {
  std::uint8_t vehicle_index = 0;
  DoorSide side = DoorSide::Left;
  double position = 0.0;
  bool is_open = false;
  bool operator==(const PassengerDoorValue&) const = default;
};

struct MaxPermittedSpeedValue {
  std::optional<double> max_speed_kph;
  std::optional<double> warning_speed_kph;
  bool is_active = false;
  bool operator==(const MaxPermittedSpeedValue&) const = default;
};
struct SpeedControlTargetValue {
  std::optional<double> speed_kph;
  bool is_active = false;
  bool operator==(const SpeedControlTargetValue&) const = default;
};
// platform_length_raw stands beside platform_length_m as a separate optional, so a length can be
// present in one form and absent in the other. RouteStation has the same pair.
struct RouteMarker {
  std::optional<std::string> label;
  std::optional<std::string> kind;
  std::optional<double> distance_m;
  std::optional<double> platform_length_m;
  std::optional<double> platform_length_raw;
  bool operator==(const RouteMarker&) const = default;
};
struct RouteStation {
  std::optional<std::string> name;
  std::optional<double> distance_m;
  std::optional<double> platform_length_m;
  std::optional<double> platform_length_raw;
  bool operator==(const RouteStation&) const = default;
};
struct TrackProfilePoint {
  std::optional<double> distance_m;
  std::optional<double> raw_distance;
  std::optional<double> height_m;
  std::optional<bool> tunnel;
  bool operator==(const TrackProfilePoint&) const = default;
};
struct GeolocationValue {
  std::optional<double> latitude;
  std::optional<double> longitude;
  bool operator==(const GeolocationValue&) const = default;
};
// The envelope around the vehicle list has room for one endpoint, so each vehicle names the
// sources of its class and its name itself. is_freight_consist searches both texts when they are
// present.
struct FormationVehicle {
  std::uint8_t index = 0;
  std::optional<std::string> object_class;
  std::optional<std::string> object_name;
  std::optional<std::string> object_class_source_endpoint;
  std::optional<std::string> object_name_source_endpoint;
  bool operator==(const FormationVehicle&) const = default;
};

struct TypedMotion {
  TypedValue<SpeedSourceValue> speed_source;
  TypedValue<double> acceleration_mps2;
  TypedValue<DirectionValue> direction;
  bool operator==(const TypedMotion&) const = default;
};

struct TypedControls {
  // Gauges and doors are lists of envelopes, so each entry has its own source and freshness and
  // may lack a value, whereas a list in TypedRoute shares one envelope.
  std::vector<TypedValue<BrakeGaugeValue>> brake_gauges;
  TypedValue<double> ammeter;
  TypedValue<EffortValue> effort;
  TypedValue<PowerHandleValue> power_handle;
  TypedValue<PowerDisplayValue> power_display;
  TypedValue<double> cruise_control_target_kph;
  TypedValue<double> confirmed_cruise_control_target_kph;
  TypedValue<HandleValue> electric_brake_handle;
  TypedValue<HandleValue> locomotive_brake_handle;
  TypedValue<HandleValue> train_brake_handle;
  TypedValue<bool> traction_lock;
  TypedValue<DoorReleaseValue> door_release;
  std::vector<TypedValue<PassengerDoorValue>> passenger_doors;
  TypedValue<std::int32_t> throttle_notch;
  TypedValue<std::int32_t> reverser_notch;
  TypedValue<std::int32_t> train_brake_notch;
  TypedValue<std::string> throttle_status;
  TypedValue<std::string> automatic_brake_status;
  TypedValue<std::string> direct_brake_status;
  bool operator==(const TypedControls&) const = default;
};

struct TypedRoute {
  TypedValue<MaxPermittedSpeedValue> observed_max_permitted_speed;
  TypedValue<double> observed_warning_speed_kph;
  TypedValue<SpeedControlTargetValue> observed_speed_control_target;
  // An absent list and a present but empty one are different answers: the first has no value at
  // all, the second is a value with no entries.
  TypedValue<std::vector<RouteMarker>> route_markers;
  TypedValue<std::vector<RouteStation>> stations;
  TypedValue<std::vector<TrackProfilePoint>> track_profile;
  bool operator==(const TypedRoute&) const = default;
};

struct TypedIdentity {
  TypedValue<std::string> service_name;
  TypedValue<std::string> player_profile_name;
  TypedValue<std::string> driver_id_label;
  TypedValue<std::string> current_tile;
  TypedValue<std::string> player_object_class;
  TypedValue<std::string> current_actor_class;
  TypedValue<std::string> current_actor_name;
  TypedValue<GeolocationValue> geolocation;
  TypedValue<std::vector<FormationVehicle>> formation_vehicles;
  // select_braking_profile counts this length when it is finite and positive, adding 1 from 350 m
  // and 2 from 500 m.
  TypedValue<double> formation_length_m;
  bool operator==(const TypedIdentity&) const = default;
};

struct TypedDashboardSnapshot {
  TypedMotion motion;
  TypedControls controls;
  TypedRoute route;
  TypedIdentity identity;
  bool operator==(const TypedDashboardSnapshot&) const = default;
};

// The written form, for the writers and the interface's declarations: every member is written,
// an absent one as null, a number that is not finite as null.
const codec::Enum<PowerDisplayMode>& codec_describe(const PowerDisplayMode*);
// The pointer selects the overload by its type; the envelope template below leaves its own unnamed
// and unread.
const codec::Enum<DoorReleaseSide>& codec_describe(const DoorReleaseSide*);
const codec::Enum<DoorSide>& codec_describe(const DoorSide*);
const codec::Record<SpeedSourceValue>& codec_describe(const SpeedSourceValue*);
const codec::Record<DirectionValue>& codec_describe(const DirectionValue*);
const codec::Record<BrakeGaugeValue>& codec_describe(const BrakeGaugeValue*);
const codec::Record<EffortValue>& codec_describe(const EffortValue*);
const codec::Record<PowerHandleValue>& codec_describe(const PowerHandleValue*);
const codec::Record<PowerDisplayValue>& codec_describe(const PowerDisplayValue*);
const codec::Record<HandleValue>& codec_describe(const HandleValue*);
const codec::Record<DoorReleaseValue>& codec_describe(const DoorReleaseValue*);
const codec::Record<PassengerDoorValue>& codec_describe(const PassengerDoorValue*);
const codec::Record<MaxPermittedSpeedValue>& codec_describe(const MaxPermittedSpeedValue*);
const codec::Record<SpeedControlTargetValue>& codec_describe(const SpeedControlTargetValue*);
const codec::Record<RouteMarker>& codec_describe(const RouteMarker*);
const codec::Record<RouteStation>& codec_describe(const RouteStation*);
const codec::Record<TrackProfilePoint>& codec_describe(const TrackProfilePoint*);
const codec::Record<GeolocationValue>& codec_describe(const GeolocationValue*);
const codec::Record<FormationVehicle>& codec_describe(const FormationVehicle*);

// Every envelope writes all five keys, an absent value or endpoint as null. Named after the
// value it holds: "TypedNumber", "TypedSpeedSourceValue", "TypedRouteMarkerList".
template <class T>
const codec::Record<TypedValue<T>>& codec_describe(const TypedValue<T>*) {
  using R = TypedValue<T>;
  // One description exists per T, built on the first call and then shared; as a function-local
  // static its construction is thread-safe and the returned reference stays valid until the
  // program ends. The strings are the JSON keys, so renaming a member alone leaves the written
  // form unchanged, while changing a string changes it for the readers.
  static const auto r = codec::Record<R>("TypedValue")
                            .declared_as(codec::instance_name<T>("Typed"))
                            .field("value", &R::value)
                            .field("source_endpoint", &R::source_endpoint)
                            .field("freshness", &R::freshness)
                            .field("confidence", &R::confidence)
                            .field("provenance", &R::provenance);
  return r;
}

const codec::Record<TypedMotion>& codec_describe(const TypedMotion*);
const codec::Record<TypedControls>& codec_describe(const TypedControls*);
const codec::Record<TypedRoute>& codec_describe(const TypedRoute*);
const codec::Record<TypedIdentity>& codec_describe(const TypedIdentity*);
const codec::Record<TypedDashboardSnapshot>& codec_describe(const TypedDashboardSnapshot*);

}  // namespace engine::dashboard_feed
