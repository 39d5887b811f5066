/*
 * Tells the codec how the typed dashboard values are spelled in JSON, through one codec_describe
 * overload per type. Enums get a table of texts, and records get a list of keys, each bound to a
 * struct member. The codec works from the outermost snapshot through its four groups down to
 * single values and enums, using the overload for each type it meets. The sequence of field calls
 * is the member order of the text form, so moving a line changes the output; the value tree sorts
 * its keys regardless. The descriptions are built on first use and shared afterwards as constants.
 */
#include "engine/dashboard_feed/typed.hpp"

namespace engine::dashboard_feed {

// The unnamed pointer only selects the overload by its type and is never read. The table is a
// function-local static: C++ initialises it once, even with concurrent first calls, and the
// returned reference stays valid after the call.
const codec::Enum<PowerDisplayMode>& codec_describe(const PowerDisplayMode*) {
  static const codec::Enum<PowerDisplayMode> e(
      "TypedPowerDisplayMode",
      {{"notch", PowerDisplayMode::Notch}, {"percent", PowerDisplayMode::Percent}});
  return e;
}
// Locked and Unknown have their own texts, so a release known to be locked stays distinct from an
// undetermined one. For example, Locked with a raw output of 0.0 is written as
// {"side":"locked","raw_output":0.0}.
const codec::Enum<DoorReleaseSide>& codec_describe(const DoorReleaseSide*) {
  static const codec::Enum<DoorReleaseSide> e("DoorReleaseSide",
                                              {{"locked", DoorReleaseSide::Locked},
                                               {"left", DoorReleaseSide::Left},
                                               {"right", DoorReleaseSide::Right},
                                               {"all", DoorReleaseSide::All},
                                               {"unknown", DoorReleaseSide::Unknown}});
  return e;
}
// This is a separate type from DoorReleaseSide although both use "left" and "right". It has no
// text for an unknown side, and a change to one table does not reach the other.
const codec::Enum<DoorSide>& codec_describe(const DoorSide*) {
  static const codec::Enum<DoorSide> e("DoorSide",
                                       {{"left", DoorSide::Left}, {"right", DoorSide::Right}});
  return e;
}

// The pattern here repeats in the records below. The compiler checks the member pointer but not
// the key string: renaming a struct member breaks the build, while editing a key compiles and
// changes the JSON.
const codec::Record<SpeedSourceValue>& codec_describe(const SpeedSourceValue*) {
  using T = SpeedSourceValue;
  // Plain auto makes r an object of its own. With const auto&, a field() that returned a reference
  // to its own record would leave r bound to a temporary that dies at the end of this statement.
  static const auto r = codec::Record<T>("SpeedSourceValue")
                            .field("selected_endpoint", &T::selected_endpoint)
                            .field("candidate_count", &T::candidate_count)
                            .field("selected_unit", &T::selected_unit);
  return r;
}
const codec::Record<DirectionValue>& codec_describe(const DirectionValue*) {
  using T = DirectionValue;
  static const auto r = codec::Record<T>("DirectionValue")
                            .field("direction", &T::direction)
                            .field("is_active", &T::is_active);
  return r;
}
// Empty optionals remain as null members, so the object has the same five keys whatever was read.
// Gauge 2 with only a red needle of 1.0 gives "gauge_id":2, "red_needle_pa":1.0 and three nulls.
const codec::Record<BrakeGaugeValue>& codec_describe(const BrakeGaugeValue*) {
  using T = BrakeGaugeValue;
  static const auto r = codec::Record<T>("BrakeGaugeValue")
                            .field("gauge_id", &T::gauge_id)
                            .field("red_needle_pa", &T::red_needle_pa)
                            .field("white_needle_pa", &T::white_needle_pa)
                            .field("red_normalized", &T::red_normalized)
                            .field("white_normalized", &T::white_normalized);
  return r;
}
// No conversion is declared here. The units are spoken of only in the keys, so whoever fills the
// struct must already supply values in those units.
const codec::Record<EffortValue>& codec_describe(const EffortValue*) {
  using T = EffortValue;
  static const auto r = codec::Record<T>("EffortValue")
                            .field("tractive_effort_n", &T::tractive_effort_n)
                            .field("brake_effort_n", &T::brake_effort_n)
                            .field("requested_traction_percent", &T::requested_traction_percent);
  return r;
}
// Unlike HandleValue, this record has a separate is_negative member, so the two handle shapes are
// not interchangeable for a reader of the JSON.
const codec::Record<PowerHandleValue>& codec_describe(const PowerHandleValue*) {
  using T = PowerHandleValue;
  static const auto r = codec::Record<T>("PowerHandleValue")
                            .field("power", &T::power)
                            .field("is_active", &T::is_active)
                            .field("is_negative", &T::is_negative);
  return r;
}
// The mode is written through the enum table above. Percent with a NaN value and the label "x"
// becomes {"mode":"percent","value":null,"label":"x"}. This "value" key sits inside the envelope's
// own "value", so a reader has to descend twice.
const codec::Record<PowerDisplayValue>& codec_describe(const PowerDisplayValue*) {
  using T = PowerDisplayValue;
  static const auto r = codec::Record<T>("PowerDisplayValue")
                            .field("mode", &T::mode)
                            .field("value", &T::value)
                            .field("label", &T::label);
  return r;
}
// A default HandleValue is written as an object with two nulls. A reader must therefore check the
// members too, as a non-null envelope value does not promise a position.
const codec::Record<HandleValue>& codec_describe(const HandleValue*) {
  using T = HandleValue;
  static const auto r = codec::Record<T>("HandleValue")
                            .field("handle_position", &T::handle_position)
                            .field("is_active", &T::is_active);
  return r;
}
const codec::Record<DoorReleaseValue>& codec_describe(const DoorReleaseValue*) {
  using T = DoorReleaseValue;
  static const auto r = codec::Record<T>("DoorReleaseValue")
                            .field("side", &T::side)
                            .field("raw_output", &T::raw_output);
  return r;
}
// The vehicle index and side travel inside each entry, so a door can be identified without relying
// on its place in the passenger_doors array.
const codec::Record<PassengerDoorValue>& codec_describe(const PassengerDoorValue*) {
  using T = PassengerDoorValue;
  static const auto r = codec::Record<T>("PassengerDoorValue")
                            .field("vehicle_index", &T::vehicle_index)
                            .field("side", &T::side)
                            .field("position", &T::position)
                            .field("is_open", &T::is_open);
  return r;
}
// The warning speed here belongs to the same reading as the maximum. TypedRoute also has an
// observed_warning_speed_kph with an envelope of its own, and nothing here ties the two together.
const codec::Record<MaxPermittedSpeedValue>& codec_describe(const MaxPermittedSpeedValue*) {
  using T = MaxPermittedSpeedValue;
  static const auto r = codec::Record<T>("MaxPermittedSpeedValue")
                            .field("max_speed_kph", &T::max_speed_kph)
                            .field("warning_speed_kph", &T::warning_speed_kph)
                            .field("is_active", &T::is_active);
  return r;
}
const codec::Record<SpeedControlTargetValue>& codec_describe(const SpeedControlTargetValue*) {
  using T = SpeedControlTargetValue;
  static const auto r = codec::Record<T>("SpeedControlTargetValue")
                            .field("speed_kph", &T::speed_kph)
                            .field("is_active", &T::is_active);
  return r;
}
// The name given to the codec has a Typed prefix that the C++ type lacks, so a search for one does
// not always find the other. The raw platform length is written next to the one in metres and does
// not replace it.
const codec::Record<RouteMarker>& codec_describe(const RouteMarker*) {
  using T = RouteMarker;
  static const auto r = codec::Record<T>("TypedRouteMarker")
                            .field("label", &T::label)
                            .field("kind", &T::kind)
                            .field("distance_m", &T::distance_m)
                            .field("platform_length_m", &T::platform_length_m)
                            .field("platform_length_raw", &T::platform_length_raw);
  return r;
}
// Three keys match those of RouteMarker, but the lists are independent, so renaming a shared key
// has to be done in both. A station has a name where a marker has a label, and no kind.
const codec::Record<RouteStation>& codec_describe(const RouteStation*) {
  using T = RouteStation;
  static const auto r = codec::Record<T>("TypedRouteStation")
                            .field("name", &T::name)
                            .field("distance_m", &T::distance_m)
                            .field("platform_length_m", &T::platform_length_m)
                            .field("platform_length_raw", &T::platform_length_raw);
  return r;
}
// Both the distance in metres and the raw distance are written, so a consumer can use either one
// without converting back.
const codec::Record<TrackProfilePoint>& codec_describe(const TrackProfilePoint*) {
  using T = TrackProfilePoint;
  static const auto r = codec::Record<T>("TypedTrackProfilePoint")
                            .field("distance_m", &T::distance_m)
                            .field("raw_distance", &T::raw_distance)
                            .field("height_m", &T::height_m)
                            .field("tunnel", &T::tunnel);
  return r;
}
// The coordinates are written independently: a NaN latitude with longitude 13.4 gives
// {"latitude":null,"longitude":13.4}. Having one of them does not mean the position is complete.
const codec::Record<GeolocationValue>& codec_describe(const GeolocationValue*) {
  using T = GeolocationValue;
  static const auto r = codec::Record<T>("GeolocationValue")
                            .field("latitude", &T::latitude)
                            .field("longitude", &T::longitude);
  return r;
}
// Class and name each carry a source endpoint of their own, so one vehicle can combine readings
// from two endpoints.
const codec::Record<FormationVehicle>& codec_describe(const FormationVehicle*) {
  using T = FormationVehicle;
  static const auto r = codec::Record<T>("TypedFormationVehicle")
                            .field("index", &T::index)
                            .field("object_class", &T::object_class)
                            .field("object_name", &T::object_name)
                            .field("object_class_source_endpoint", &T::object_class_source_endpoint)
                            .field("object_name_source_endpoint", &T::object_name_source_endpoint);
  return r;
}

// Motion leads the snapshot and speed_source leads motion, so this first field is where the typed
// text begins. The prefix checks in the tests depend on it.
const codec::Record<TypedMotion>& codec_describe(const TypedMotion*) {
  using T = TypedMotion;
  static const auto r = codec::Record<T>("TypedMotion")
                            .field("speed_source", &T::speed_source)
                            .field("acceleration_mps2", &T::acceleration_mps2)
                            .field("direction", &T::direction);
  return r;
}
// Two shapes are mixed here. Brake_gauges and passenger_doors are arrays whose entries each have
// an envelope, so nothing read gives []. A member such as ammeter is one envelope, so nothing read
// gives an object with a null value. The tests pin brake_gauges as the first key and
// throttle_notch as the one right after passenger_doors.
const codec::Record<TypedControls>& codec_describe(const TypedControls*) {
  using T = TypedControls;
  static const auto r =
      codec::Record<T>("TypedControls")
          .field("brake_gauges", &T::brake_gauges)
          .field("ammeter", &T::ammeter)
          .field("effort", &T::effort)
          .field("power_handle", &T::power_handle)
          .field("power_display", &T::power_display)
          .field("cruise_control_target_kph", &T::cruise_control_target_kph)
          .field("confirmed_cruise_control_target_kph", &T::confirmed_cruise_control_target_kph)
          .field("electric_brake_handle", &T::electric_brake_handle)
          .field("locomotive_brake_handle", &T::locomotive_brake_handle)
          .field("train_brake_handle", &T::train_brake_handle)
          .field("traction_lock", &T::traction_lock)
          .field("door_release", &T::door_release)
          .field("passenger_doors", &T::passenger_doors)
          .field("throttle_notch", &T::throttle_notch)
          .field("reverser_notch", &T::reverser_notch)
          .field("train_brake_notch", &T::train_brake_notch)
          .field("throttle_status", &T::throttle_status)
          .field("automatic_brake_status", &T::automatic_brake_status)
          .field("direct_brake_status", &T::direct_brake_status);
  return r;
}
// Route_markers and stations are wrapped the other way round from brake_gauges: one envelope
// surrounds the whole list. Null then means no list was read and [] means an empty one, but
// freshness applies to the list as a whole and not to single entries.
const codec::Record<TypedRoute>& codec_describe(const TypedRoute*) {
  using T = TypedRoute;
  static const auto r =
      codec::Record<T>("TypedRoute")
          .field("observed_max_permitted_speed", &T::observed_max_permitted_speed)
          .field("observed_warning_speed_kph", &T::observed_warning_speed_kph)
          .field("observed_speed_control_target", &T::observed_speed_control_target)
          .field("route_markers", &T::route_markers)
          .field("stations", &T::stations)
          .field("track_profile", &T::track_profile);
  return r;
}
// Service_name has to stay first, as the tests look for it directly behind the opening of
// identity. Each reading has its own envelope, so a known service name can stand next to a
// geolocation whose value is null.
const codec::Record<TypedIdentity>& codec_describe(const TypedIdentity*) {
  using T = TypedIdentity;
  static const auto r = codec::Record<T>("TypedIdentity")
                            .field("service_name", &T::service_name)
                            .field("player_profile_name", &T::player_profile_name)
                            .field("driver_id_label", &T::driver_id_label)
                            .field("current_tile", &T::current_tile)
                            .field("player_object_class", &T::player_object_class)
                            .field("current_actor_class", &T::current_actor_class)
                            .field("current_actor_name", &T::current_actor_name)
                            .field("geolocation", &T::geolocation)
                            .field("formation_vehicles", &T::formation_vehicles)
                            .field("formation_length_m", &T::formation_length_m);
  return r;
}
// This is the root of the typed tree, which the full dashboard snapshot embeds under feed as
// "typed". The four groups are plain objects without an envelope, so they are present even when
// nothing has been read; nulls and empty lists appear only further down.
const codec::Record<TypedDashboardSnapshot>& codec_describe(const TypedDashboardSnapshot*) {
  using T = TypedDashboardSnapshot;
  static const auto r = codec::Record<T>("TypedDashboardSnapshot")
                            .field("motion", &T::motion)
                            .field("controls", &T::controls)
                            .field("route", &T::route)
                            .field("identity", &T::identity);
  return r;
}

}  // namespace engine::dashboard_feed
