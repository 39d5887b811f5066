#include "engine/dashboard_feed/typed.hpp"

namespace engine::dashboard_feed {

std::string_view confidence_text(Confidence c) {
  switch (c) {
    case Confidence::Confirmed:
      return "confirmed";
    case Confidence::Probable:
      return "probable";
    case Confidence::Unknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view provenance_text(Provenance p) {
  switch (p) {
    case Provenance::Observed:
      return "observed";
    case Provenance::Calculated:
      return "calculated";
    case Provenance::Advisory:
      return "advisory";
    case Provenance::Unavailable:
      return "unavailable";
    case Provenance::BundledMetadata:
      return "bundled_metadata";
  }
  return "unavailable";
}

void serialize_confidence(codec::Sink& out, Confidence c) {
  out.key("confidence");
  out.text(confidence_text(c));
}

void serialize_provenance(codec::Sink& out, Provenance p) {
  out.key("provenance");
  out.text(provenance_text(p));
}

void provenance_field_to_value(nlohmann::json& object, Provenance p) {
  object["provenance"] = std::string(provenance_text(p));
}

namespace {

std::string_view mode_text(PowerDisplayMode m) {
  return m == PowerDisplayMode::Notch ? "notch" : "percent";
}
std::string_view release_side_text(DoorReleaseSide s) {
  switch (s) {
    case DoorReleaseSide::Locked:
      return "locked";
    case DoorReleaseSide::Left:
      return "left";
    case DoorReleaseSide::Right:
      return "right";
    case DoorReleaseSide::All:
      return "all";
    case DoorReleaseSide::Unknown:
      return "unknown";
  }
  return "unknown";
}
std::string_view door_side_text(DoorSide s) { return s == DoorSide::Left ? "left" : "right"; }

// Declared first: the templates below reach them by ordinary lookup.
void put(codec::Sink& out, const SpeedSourceValue& v);
void put(codec::Sink& out, const DirectionValue& v);
void put(codec::Sink& out, const BrakeGaugeValue& v);
void put(codec::Sink& out, const EffortValue& v);
void put(codec::Sink& out, const PowerHandleValue& v);
void put(codec::Sink& out, const PowerDisplayValue& v);
void put(codec::Sink& out, const HandleValue& v);
void put(codec::Sink& out, const DoorReleaseValue& v);
void put(codec::Sink& out, const PassengerDoorValue& v);
void put(codec::Sink& out, const MaxPermittedSpeedValue& v);
void put(codec::Sink& out, const SpeedControlTargetValue& v);
void put(codec::Sink& out, const RouteMarker& v);
void put(codec::Sink& out, const RouteStation& v);
void put(codec::Sink& out, const TrackProfilePoint& v);
void put(codec::Sink& out, const GeolocationValue& v);
void put(codec::Sink& out, const FormationVehicle& v);
template <class T>
void put(codec::Sink& out, const std::vector<T>& list);

// Value kinds. codec's f64 writes a non-finite number as null; optionals write null.
void put(codec::Sink& out, double v) { out.f64(v); }
void put(codec::Sink& out, bool v) { out.boolean(v); }
void put(codec::Sink& out, std::int32_t v) { out.integer(v); }
void put(codec::Sink& out, std::uint8_t v) { out.uinteger(v); }
void put(codec::Sink& out, std::uint64_t v) { out.uinteger(v); }
void put(codec::Sink& out, const std::string& v) { out.text(v); }
template <class T>
void put(codec::Sink& out, const std::optional<T>& v) {
  if (v) {
    put(out, *v);
  } else {
    out.null();
  }
}
template <class T>
void field(codec::Sink& out, std::string_view name, const T& v) {
  out.key(name);
  put(out, v);
}

void put(codec::Sink& out, const SpeedSourceValue& v) {
  out.begin_map();
  field(out, "selected_endpoint", v.selected_endpoint);
  field(out, "candidate_count", v.candidate_count);
  field(out, "selected_unit", v.selected_unit);
  out.end_map();
}
void put(codec::Sink& out, const DirectionValue& v) {
  out.begin_map();
  field(out, "direction", v.direction);
  field(out, "is_active", v.is_active);
  out.end_map();
}
void put(codec::Sink& out, const BrakeGaugeValue& v) {
  out.begin_map();
  field(out, "gauge_id", v.gauge_id);
  field(out, "red_needle_pa", v.red_needle_pa);
  field(out, "white_needle_pa", v.white_needle_pa);
  field(out, "red_normalized", v.red_normalized);
  field(out, "white_normalized", v.white_normalized);
  out.end_map();
}
void put(codec::Sink& out, const EffortValue& v) {
  out.begin_map();
  field(out, "tractive_effort_n", v.tractive_effort_n);
  field(out, "brake_effort_n", v.brake_effort_n);
  field(out, "requested_traction_percent", v.requested_traction_percent);
  out.end_map();
}
void put(codec::Sink& out, const PowerHandleValue& v) {
  out.begin_map();
  field(out, "power", v.power);
  field(out, "is_active", v.is_active);
  field(out, "is_negative", v.is_negative);
  out.end_map();
}
void put(codec::Sink& out, const PowerDisplayValue& v) {
  out.begin_map();
  out.key("mode");
  out.text(mode_text(v.mode));
  field(out, "value", v.value);
  field(out, "label", v.label);
  out.end_map();
}
void put(codec::Sink& out, const HandleValue& v) {
  out.begin_map();
  field(out, "handle_position", v.handle_position);
  field(out, "is_active", v.is_active);
  out.end_map();
}
void put(codec::Sink& out, const DoorReleaseValue& v) {
  out.begin_map();
  out.key("side");
  out.text(release_side_text(v.side));
  field(out, "raw_output", v.raw_output);
  out.end_map();
}
void put(codec::Sink& out, const PassengerDoorValue& v) {
  out.begin_map();
  field(out, "vehicle_index", v.vehicle_index);
  out.key("side");
  out.text(door_side_text(v.side));
  field(out, "position", v.position);
  field(out, "is_open", v.is_open);
  out.end_map();
}
void put(codec::Sink& out, const MaxPermittedSpeedValue& v) {
  out.begin_map();
  field(out, "max_speed_kph", v.max_speed_kph);
  field(out, "warning_speed_kph", v.warning_speed_kph);
  field(out, "is_active", v.is_active);
  out.end_map();
}
void put(codec::Sink& out, const SpeedControlTargetValue& v) {
  out.begin_map();
  field(out, "speed_kph", v.speed_kph);
  field(out, "is_active", v.is_active);
  out.end_map();
}
void put(codec::Sink& out, const RouteMarker& v) {
  out.begin_map();
  field(out, "label", v.label);
  field(out, "kind", v.kind);
  field(out, "distance_m", v.distance_m);
  field(out, "platform_length_m", v.platform_length_m);
  field(out, "platform_length_raw", v.platform_length_raw);
  out.end_map();
}
void put(codec::Sink& out, const RouteStation& v) {
  out.begin_map();
  field(out, "name", v.name);
  field(out, "distance_m", v.distance_m);
  field(out, "platform_length_m", v.platform_length_m);
  field(out, "platform_length_raw", v.platform_length_raw);
  out.end_map();
}
void put(codec::Sink& out, const TrackProfilePoint& v) {
  out.begin_map();
  field(out, "distance_m", v.distance_m);
  field(out, "raw_distance", v.raw_distance);
  field(out, "height_m", v.height_m);
  field(out, "tunnel", v.tunnel);
  out.end_map();
}
void put(codec::Sink& out, const GeolocationValue& v) {
  out.begin_map();
  field(out, "latitude", v.latitude);
  field(out, "longitude", v.longitude);
  out.end_map();
}
void put(codec::Sink& out, const FormationVehicle& v) {
  out.begin_map();
  field(out, "index", v.index);
  field(out, "object_class", v.object_class);
  field(out, "object_name", v.object_name);
  field(out, "object_class_source_endpoint", v.object_class_source_endpoint);
  field(out, "object_name_source_endpoint", v.object_name_source_endpoint);
  out.end_map();
}
template <class T>
void put(codec::Sink& out, const std::vector<T>& list) {
  out.begin_list();
  for (const auto& item : list) put(out, item);
  out.end_list();
}

template <class T>
void envelope(codec::Sink& out, const TypedValue<T>& v) {
  out.begin_map();
  field(out, "value", v.value);
  field(out, "source_endpoint", v.source_endpoint);
  serialize_freshness(out, v.freshness);
  serialize_confidence(out, v.confidence);
  serialize_provenance(out, v.provenance);
  out.end_map();
}
template <class T>
void typed_field(codec::Sink& out, std::string_view name, const TypedValue<T>& v) {
  out.key(name);
  envelope(out, v);
}
template <class T>
void typed_list(codec::Sink& out, std::string_view name, const std::vector<TypedValue<T>>& list) {
  out.key(name);
  out.begin_list();
  for (const auto& v : list) envelope(out, v);
  out.end_list();
}

}  // namespace

void write_typed(codec::Sink& out, const TypedValue<EffortValue>& v) { envelope(out, v); }
void write_typed(codec::Sink& out, const TypedValue<double>& v) { envelope(out, v); }
void write_typed(codec::Sink& out, const TypedValue<std::string>& v) { envelope(out, v); }

void serialize_typed_dashboard_snapshot(codec::Sink& out, const TypedDashboardSnapshot& t) {
  out.begin_map();
  out.key("motion");
  out.begin_map();
  typed_field(out, "speed_source", t.motion.speed_source);
  typed_field(out, "acceleration_mps2", t.motion.acceleration_mps2);
  typed_field(out, "direction", t.motion.direction);
  out.end_map();

  const TypedControls& c = t.controls;
  out.key("controls");
  out.begin_map();
  typed_list(out, "brake_gauges", c.brake_gauges);
  typed_field(out, "ammeter", c.ammeter);
  typed_field(out, "effort", c.effort);
  typed_field(out, "power_handle", c.power_handle);
  typed_field(out, "power_display", c.power_display);
  typed_field(out, "cruise_control_target_kph", c.cruise_control_target_kph);
  typed_field(out, "confirmed_cruise_control_target_kph", c.confirmed_cruise_control_target_kph);
  typed_field(out, "electric_brake_handle", c.electric_brake_handle);
  typed_field(out, "locomotive_brake_handle", c.locomotive_brake_handle);
  typed_field(out, "train_brake_handle", c.train_brake_handle);
  typed_field(out, "traction_lock", c.traction_lock);
  typed_field(out, "door_release", c.door_release);
  typed_list(out, "passenger_doors", c.passenger_doors);
  typed_field(out, "throttle_notch", c.throttle_notch);
  typed_field(out, "reverser_notch", c.reverser_notch);
  typed_field(out, "train_brake_notch", c.train_brake_notch);
  typed_field(out, "throttle_status", c.throttle_status);
  typed_field(out, "automatic_brake_status", c.automatic_brake_status);
  typed_field(out, "direct_brake_status", c.direct_brake_status);
  out.end_map();

  const TypedRoute& r = t.route;
  out.key("route");
  out.begin_map();
  typed_field(out, "observed_max_permitted_speed", r.observed_max_permitted_speed);
  typed_field(out, "observed_warning_speed_kph", r.observed_warning_speed_kph);
  typed_field(out, "observed_speed_control_target", r.observed_speed_control_target);
  typed_field(out, "route_markers", r.route_markers);
  typed_field(out, "stations", r.stations);
  typed_field(out, "track_profile", r.track_profile);
  out.end_map();

  const TypedIdentity& i = t.identity;
  out.key("identity");
  out.begin_map();
  typed_field(out, "service_name", i.service_name);
  typed_field(out, "player_profile_name", i.player_profile_name);
  typed_field(out, "driver_id_label", i.driver_id_label);
  typed_field(out, "current_tile", i.current_tile);
  typed_field(out, "player_object_class", i.player_object_class);
  typed_field(out, "current_actor_class", i.current_actor_class);
  typed_field(out, "current_actor_name", i.current_actor_name);
  typed_field(out, "geolocation", i.geolocation);
  typed_field(out, "formation_vehicles", i.formation_vehicles);
  typed_field(out, "formation_length_m", i.formation_length_m);
  out.end_map();
  out.end_map();
}

std::string typed_dashboard_snapshot_json(const TypedDashboardSnapshot& typed) {
  codec::JsonTextWriter w;
  serialize_typed_dashboard_snapshot(w, typed);
  return w.take();
}

nlohmann::json typed_dashboard_snapshot_to_value(const TypedDashboardSnapshot& typed) {
  codec::JsonValueBuilder b;
  serialize_typed_dashboard_snapshot(b, typed);
  return b.take();
}

const codec::Enum<Confidence>& codec_describe(const Confidence*) {
  static const codec::Enum<Confidence> e("TypedConfidence", {{"confirmed", Confidence::Confirmed},
                                                             {"probable", Confidence::Probable},
                                                             {"unknown", Confidence::Unknown}});
  return e;
}
const codec::Enum<Provenance>& codec_describe(const Provenance*) {
  static const codec::Enum<Provenance> e("TypedProvenance",
                                         {{"observed", Provenance::Observed},
                                          {"calculated", Provenance::Calculated},
                                          {"advisory", Provenance::Advisory},
                                          {"unavailable", Provenance::Unavailable},
                                          {"bundled_metadata", Provenance::BundledMetadata}});
  return e;
}
const codec::Enum<PowerDisplayMode>& codec_describe(const PowerDisplayMode*) {
  static const codec::Enum<PowerDisplayMode> e(
      "TypedPowerDisplayMode",
      {{"notch", PowerDisplayMode::Notch}, {"percent", PowerDisplayMode::Percent}});
  return e;
}
const codec::Enum<DoorReleaseSide>& codec_describe(const DoorReleaseSide*) {
  static const codec::Enum<DoorReleaseSide> e("DoorReleaseSide",
                                              {{"locked", DoorReleaseSide::Locked},
                                               {"left", DoorReleaseSide::Left},
                                               {"right", DoorReleaseSide::Right},
                                               {"all", DoorReleaseSide::All},
                                               {"unknown", DoorReleaseSide::Unknown}});
  return e;
}
const codec::Enum<DoorSide>& codec_describe(const DoorSide*) {
  static const codec::Enum<DoorSide> e("DoorSide",
                                       {{"left", DoorSide::Left}, {"right", DoorSide::Right}});
  return e;
}

const codec::Record<SpeedSourceValue>& codec_describe(const SpeedSourceValue*) {
  using T = SpeedSourceValue;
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
const codec::Record<EffortValue>& codec_describe(const EffortValue*) {
  using T = EffortValue;
  static const auto r = codec::Record<T>("EffortValue")
                            .field("tractive_effort_n", &T::tractive_effort_n)
                            .field("brake_effort_n", &T::brake_effort_n)
                            .field("requested_traction_percent", &T::requested_traction_percent);
  return r;
}
const codec::Record<PowerHandleValue>& codec_describe(const PowerHandleValue*) {
  using T = PowerHandleValue;
  static const auto r = codec::Record<T>("PowerHandleValue")
                            .field("power", &T::power)
                            .field("is_active", &T::is_active)
                            .field("is_negative", &T::is_negative);
  return r;
}
const codec::Record<PowerDisplayValue>& codec_describe(const PowerDisplayValue*) {
  using T = PowerDisplayValue;
  static const auto r = codec::Record<T>("PowerDisplayValue")
                            .field("mode", &T::mode)
                            .field("value", &T::value)
                            .field("label", &T::label);
  return r;
}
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
const codec::Record<PassengerDoorValue>& codec_describe(const PassengerDoorValue*) {
  using T = PassengerDoorValue;
  static const auto r = codec::Record<T>("PassengerDoorValue")
                            .field("vehicle_index", &T::vehicle_index)
                            .field("side", &T::side)
                            .field("position", &T::position)
                            .field("is_open", &T::is_open);
  return r;
}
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
const codec::Record<RouteStation>& codec_describe(const RouteStation*) {
  using T = RouteStation;
  static const auto r = codec::Record<T>("TypedRouteStation")
                            .field("name", &T::name)
                            .field("distance_m", &T::distance_m)
                            .field("platform_length_m", &T::platform_length_m)
                            .field("platform_length_raw", &T::platform_length_raw);
  return r;
}
const codec::Record<TrackProfilePoint>& codec_describe(const TrackProfilePoint*) {
  using T = TrackProfilePoint;
  static const auto r = codec::Record<T>("TypedTrackProfilePoint")
                            .field("distance_m", &T::distance_m)
                            .field("raw_distance", &T::raw_distance)
                            .field("height_m", &T::height_m)
                            .field("tunnel", &T::tunnel);
  return r;
}
const codec::Record<GeolocationValue>& codec_describe(const GeolocationValue*) {
  using T = GeolocationValue;
  static const auto r = codec::Record<T>("GeolocationValue")
                            .field("latitude", &T::latitude)
                            .field("longitude", &T::longitude);
  return r;
}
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

const codec::Record<TypedMotion>& codec_describe(const TypedMotion*) {
  using T = TypedMotion;
  static const auto r = codec::Record<T>("TypedMotion")
                            .field("speed_source", &T::speed_source)
                            .field("acceleration_mps2", &T::acceleration_mps2)
                            .field("direction", &T::direction);
  return r;
}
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
