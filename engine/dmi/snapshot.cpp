/*
 * Tells the codec how the DMI snapshot and its parts are named in JSON, through one table for each
 * enumeration and record. The codec_describe overloads are told apart by pointer type alone, and
 * the pointer itself is never read. Each table is a function-local static, built on first use and
 * handed out by reference. The functions near the end encode a snapshot, or a part of it, through
 * these tables as text, as an event or as a JSON value. Beside them stand the pairing of
 * diagnostic statuses with reasons and the slimming of a snapshot.
 */
#include "engine/dmi/snapshot.hpp"

namespace engine::dmi {

// ---- Enumerations ---------------------------------------------------------------------------

const codec::Enum<DmiDirection>& codec_describe(const DmiDirection*) {
  // C++ runs the initialization of a function-local static exactly once, even when several threads
  // arrive together, and the object lives until the program ends. The returned reference can
  // therefore be kept, and later calls cost little more than a check.
  static const codec::Enum<DmiDirection> e(
      "DmiDirection", {{"forward", DmiDirection::Forward}, {"reverse", DmiDirection::Reverse}});
  return e;
}

const codec::Enum<SupervisionState>& codec_describe(const SupervisionState*) {
  using S = SupervisionState;
  // The strings are what readers of the JSON see. An enumerator can be renamed in C++ without any
  // effect on them, whereas a changed string changes the format. A new enumerator needs its own
  // pair here.
  static const codec::Enum<S> e("SupervisionState", {{"none", S::None},
                                                     {"csm", S::Csm},
                                                     {"overspeed", S::Overspeed},
                                                     {"tsm", S::Tsm},
                                                     {"rsm", S::Rsm},
                                                     {"warning", S::Warning},
                                                     {"intervention", S::Intervention},
                                                     {"degraded", S::Degraded}});
  return e;
}

const codec::Enum<DmiColor>& codec_describe(const DmiColor*) {
  using C = DmiColor;
  // Colours travel as names, not as colour codes, so the exact shade is left to whoever draws the
  // display. Muted and grey are separate entries and must not be merged.
  static const codec::Enum<C> e("DmiColor", {{"muted", C::Muted},
                                             {"black", C::Black},
                                             {"grey", C::Grey},
                                             {"white", C::White},
                                             {"yellow", C::Yellow},
                                             {"orange", C::Orange},
                                             {"red", C::Red}});
  return e;
}

const codec::Enum<CsgSegmentKind>& codec_describe(const CsgSegmentKind*) {
  using K = CsgSegmentKind;
  // Release and release_guidance are two kinds with their own strings, so a reader has to match
  // the full name and not just its beginning.
  static const codec::Enum<K> e("CsgSegmentKind", {{"permitted", K::Permitted},
                                                   {"target", K::Target},
                                                   {"release", K::Release},
                                                   {"release_guidance", K::ReleaseGuidance},
                                                   {"overspeed", K::Overspeed}});
  return e;
}

const codec::Enum<DmiHookKind>& codec_describe(const DmiHookKind*) {
  using K = DmiHookKind;
  // A hook marks one speed on the dial, which is why DmiHook has a single speed where CsgSegment
  // has a start and an end.
  static const codec::Enum<K> e(
      "DmiHookKind", {{"vperm", K::Vperm}, {"vtarget", K::Vtarget}, {"vrelease", K::Vrelease}});
  return e;
}

const codec::Enum<RouteItemType>& codec_describe(const RouteItemType*) {
  using T = RouteItemType;
  // There are eight item types but seven detail members in RouteMonitorItem. A tunnel sector has
  // no detail member named after it, while RouteItemGradient has a tunnel field beside its slope.
  static const codec::Enum<T> e("RouteItemType", {{"speed_limit", T::SpeedLimit},
                                                  {"signal", T::Signal},
                                                  {"route_marker", T::RouteMarker},
                                                  {"station", T::Station},
                                                  {"platform", T::Platform},
                                                  {"gradient_sector", T::GradientSector},
                                                  {"tunnel_sector", T::TunnelSector},
                                                  {"brake_marker", T::BrakeMarker}});
  return e;
}

const codec::Enum<PowerDisplayMode>& codec_describe(const PowerDisplayMode*) {
  // The mode says how the number in DmiPowerDisplay is to be read: a value of 5 means the fifth
  // notch under "notch" but five percent under "percent".
  static const codec::Enum<PowerDisplayMode> e(
      "PowerDisplayMode",
      {{"notch", PowerDisplayMode::Notch}, {"percent", PowerDisplayMode::Percent}});
  return e;
}

const codec::Enum<DiagnosticStatus>& codec_describe(const DiagnosticStatus*) {
  using S = DiagnosticStatus;
  // A status added here also needs a case in diagnostic_pairing. Without one it would drop through
  // to the last return there and be reported with the reason unavailable_by_design.
  static const codec::Enum<S> e("DiagnosticStatus",
                                {{"observed", S::Observed},
                                 {"calculated", S::Calculated},
                                 {"advisory", S::Advisory},
                                 {"unavailable", S::Unavailable},
                                 {"stale", S::Stale},
                                 {"ignored", S::Ignored},
                                 {"endpoint_not_exposed", S::EndpointNotExposed},
                                 {"node_invalid", S::NodeInvalid},
                                 {"no_value_observed", S::NoValueObserved},
                                 {"parser_rejected", S::ParserRejected}});
  return e;
}

const codec::Enum<DiagnosticReason>& codec_describe(const DiagnosticReason*) {
  using R = DiagnosticReason;
  // Twelve reasons stand against ten statuses. The two that diagnostic_pairing does not hand out
  // are bundled_metadata and ignored_divergent, so an item that needs one of them must have its
  // reason set by other means than from_status.
  static const codec::Enum<R> e("DiagnosticReason",
                                {{"observed", R::Observed},
                                 {"calculated_from_observed", R::CalculatedFromObserved},
                                 {"advisory_approximation", R::AdvisoryApproximation},
                                 {"unavailable_by_design", R::UnavailableByDesign},
                                 {"bundled_metadata", R::BundledMetadata},
                                 {"endpoint_not_exposed", R::EndpointNotExposed},
                                 {"node_invalid", R::NodeInvalid},
                                 {"no_value_observed", R::NoValueObserved},
                                 {"stale", R::Stale},
                                 {"parser_rejected", R::ParserRejected},
                                 {"ignored_inactive", R::IgnoredInactive},
                                 {"ignored_divergent", R::IgnoredDivergent}});
  return e;
}

const codec::Enum<MessageSeverity>& codec_describe(const MessageSeverity*) {
  using S = MessageSeverity;
  // These strings fill the severity of a DmiMessage. Whether the driver has to acknowledge a
  // message is a separate member there, so severity alone does not settle it.
  static const codec::Enum<S> e("MessageSeverity",
                                {{"info", S::Info}, {"warning", S::Warning}, {"error", S::Error}});
  return e;
}

const codec::Enum<SoundIntentKind>& codec_describe(const SoundIntentKind*) {
  using K = SoundIntentKind;
  // The s2 sound is the one with a start and a stop entry, so the two have to be handled as a
  // pair, whereas sinfo and s1 have a single "once" entry. Note that signal_clear and
  // signal_passed_clear are different intents.
  static const codec::Enum<K> e("SoundIntentKind",
                                {{"click", K::Click},
                                 {"throttle_notch_changed", K::ThrottleNotchChanged},
                                 {"sinfo_once", K::SinfoOnce},
                                 {"s1_once", K::S1Once},
                                 {"s2_start", K::S2Start},
                                 {"s2_stop", K::S2Stop},
                                 {"brake_intervention", K::BrakeIntervention},
                                 {"signal_clear", K::SignalClear},
                                 {"signal_caution", K::SignalCaution},
                                 {"signal_stop", K::SignalStop},
                                 {"signal_passed_clear", K::SignalPassedClear},
                                 {"doors_closed", K::DoorsClosed}});
  return e;
}

const codec::Enum<SifaStatus>& codec_describe(const SifaStatus*) {
  using S = SifaStatus;
  // The value comes from sifa_status_from_feed by way of runtime_part, which also copies the
  // enabled and cut-in readings next to it, so a reader can compare the derived status with its
  // inputs.
  static const codec::Enum<S> e("SifaStatus", {{"disabled", S::Disabled},
                                               {"normal", S::Normal},
                                               {"first_warning", S::FirstWarning},
                                               {"second_warning", S::SecondWarning},
                                               {"emergency", S::Emergency}});
  return e;
}

const codec::Enum<PzbMode>& codec_describe(const PzbMode*) {
  // There is no entry for an unknown mode. The mode in PzbState is optional instead, and pzb_of
  // leaves it empty when the system is off or when no mode could be read.
  static const codec::Enum<PzbMode> e("PzbMode",
                                      {{"u", PzbMode::U}, {"m", PzbMode::M}, {"o", PzbMode::O}});
  return e;
}

// ---- Speed, dial, limits and motion ---------------------------------------------------------

const codec::Record<DmiSpeed>& codec_describe(const DmiSpeed*) {
  using R = DmiSpeed;
  // The shared origin members are added by a helper that works on a named record. A lambda called
  // on the spot gives that record a place to be built, and its result initializes the static once.
  static const auto r = [] {
    codec::Record<R> rec("DmiSpeed");
    rec.field("kph", &R::kph)
        .field("signed_kph", &R::signed_kph)
        .field("raw", &R::raw)
        .field("unit", &R::unit)
        .field("source_key", &R::source_key)
        .field("direction", &R::direction);
    // The same helper serves DmiMotionDirection and DmiPowerDisplay, so a member added to it
    // appears in all three records and must not clash with a name registered here.
    origin_fields(rec);
    return rec;
  }();
  return r;
}

const codec::Record<DmiFormulaValue>& codec_describe(const DmiFormulaValue*) {
  using R = DmiFormulaValue;
  // The number travels with its provenance, confidence, endpoint and formula, so a reader can tell
  // an observed figure from a calculated one without knowing the stage that produced it.
  static const auto r = codec::Record<R>("DmiFormulaValue")
                            .field("value", &R::value)
                            .field("provenance", &R::provenance)
                            .field("confidence", &R::confidence)
                            .field("endpoint", &R::endpoint)
                            .field("formula", &R::formula);
  return r;
}

const codec::Record<CsgSegment>& codec_describe(const CsgSegment*) {
  using R = CsgSegment;
  // The arc is given as two speeds in km/h and not as angles, so drawing it needs the dial range
  // from DmiSpeedMeter. On a dial of 0 to 200, a segment from 50 to 100 covers the second quarter
  // of the range.
  static const auto r = codec::Record<R>("CsgSegment")
                            .field("kind", &R::kind)
                            .field("start_kph", &R::start_kph)
                            .field("end_kph", &R::end_kph)
                            .field("color", &R::color)
                            .field("provenance", &R::provenance)
                            .field("confidence", &R::confidence)
                            .field("formula", &R::formula);
  return r;
}

const codec::Record<DmiHook>& codec_describe(const DmiHook*) {
  using R = DmiHook;
  // Unlike a segment, a hook has no formula member; provenance and confidence are what tell a
  // reader how far to rely on it.
  static const auto r = codec::Record<R>("DmiHook")
                            .field("kind", &R::kind)
                            .field("speed_kph", &R::speed_kph)
                            .field("color", &R::color)
                            .field("provenance", &R::provenance)
                            .field("confidence", &R::confidence);
  return r;
}

const codec::Record<DmiSpeedMeter>& codec_describe(const DmiSpeedMeter*) {
  using R = DmiSpeedMeter;
  // The colours and the show and visible flags are sent beside the numbers, so a display can
  // follow decisions already taken instead of working them out again. The advisory brake marker
  // distance is kept apart from the target distance, and a reader must not take one for the other.
  static const auto r =
      codec::Record<R>("DmiSpeedMeter")
          .field("dial_range_kph", &R::dial_range_kph)
          .field("current_speed_kph", &R::current_speed_kph)
          .field("permitted_speed_kph", &R::permitted_speed_kph)
          .field("target_speed_kph", &R::target_speed_kph)
          .field("target_distance_m", &R::target_distance_m)
          .field("release_speed_kph", &R::release_speed_kph)
          .field("advisory_brake_marker_distance_m", &R::advisory_brake_marker_distance_m)
          .field("supervision", &R::supervision)
          .field("pointer_color", &R::pointer_color)
          .field("hub_color", &R::hub_color)
          .field("digit_color", &R::digit_color)
          .field("csg_segments", &R::csg_segments)
          .field("hooks", &R::hooks)
          .field("show_release_digital", &R::show_release_digital)
          .field("show_intervention_icon", &R::show_intervention_icon)
          .field("distance_visible", &R::distance_visible)
          .field("distance_scale_m", &R::distance_scale_m)
          .field("advisory_target_guidance", &R::advisory_target_guidance);
  return r;
}

const codec::Record<DmiLimits>& codec_describe(const DmiLimits*) {
  using R = DmiLimits;
  // Two distances are given because the next speed change and the next signal need not lie at the
  // same place: target_distance_m goes with the speed, signal_distance_m with the aspect.
  static const auto r = codec::Record<R>("DmiLimits")
                            .field("current_permitted_speed_kph", &R::current_permitted_speed_kph)
                            .field("next_speed_kph", &R::next_speed_kph)
                            .field("target_distance_m", &R::target_distance_m)
                            .field("signal_aspect", &R::signal_aspect)
                            .field("signal_distance_m", &R::signal_distance_m);
  return r;
}

const codec::Record<DmiBraking>& codec_describe(const DmiBraking*) {
  using R = DmiBraking;
  // The permitted and release speeds also have members in DmiSpeedMeter, and DmiLimits has a
  // current permitted speed. These are separate members with separate table entries, so a rename
  // in one record does not carry over to the others.
  static const auto r =
      codec::Record<R>("DmiBraking")
          .field("release_speed_kph", &R::release_speed_kph)
          .field("indication_speed_kph", &R::indication_speed_kph)
          .field("permitted_speed_kph", &R::permitted_speed_kph)
          .field("warning_speed_kph", &R::warning_speed_kph)
          .field("intervention_speed_kph", &R::intervention_speed_kph)
          .field("emergency_intervention_speed_kph", &R::emergency_intervention_speed_kph);
  return r;
}

const codec::Record<DmiMotionDirection>& codec_describe(const DmiMotionDirection*) {
  using R = DmiMotionDirection;
  static const auto r = [] {
    codec::Record<R> rec("DmiMotionDirection");
    rec.field("direction", &R::direction).field("is_active", &R::is_active);
    // The helper's result accepts further fields, so provenance can be chained on after the origin
    // members. DmiSpeed uses the same helper but registers no provenance.
    origin_fields(rec).field("provenance", &R::provenance);
    return rec;
  }();
  return r;
}

const codec::Record<DmiMotion>& codec_describe(const DmiMotion*) {
  using R = DmiMotion;
  // The acceleration is in metres per second squared while speeds in the snapshot are in km/h. One
  // m/s² changes the speed by 3.6 km/h each second, a factor to apply when the two are combined.
  static const auto r = codec::Record<R>("DmiMotion")
                            .field("acceleration_mps2", &R::acceleration_mps2)
                            .field("direction", &R::direction);
  return r;
}

// ---- Planning -------------------------------------------------------------------------------

const codec::Record<PlanningSpeedRestriction>& codec_describe(const PlanningSpeedRestriction*) {
  using R = PlanningSpeedRestriction;
  // The distance is part of each planning entry, whereas the route monitor keeps it in the
  // enclosing item and leaves it out of the detail record.
  static const auto r = codec::Record<R>("PlanningSpeedRestriction")
                            .field("kph", &R::kph)
                            .field("distance_m", &R::distance_m);
  return r;
}

const codec::Record<PlanningSignal>& codec_describe(const PlanningSignal*) {
  using R = PlanningSignal;
  static const auto r = codec::Record<R>("PlanningSignal")
                            .field("aspect", &R::aspect)
                            .field("distance_m", &R::distance_m);
  return r;
}

const codec::Record<PlanningMarker>& codec_describe(const PlanningMarker*) {
  using R = PlanningMarker;
  // The platform length is carried twice, in metres and in raw form, so the converted figure can
  // be held against its source. Calculations belong on the metre value.
  static const auto r = codec::Record<R>("PlanningMarker")
                            .field("label", &R::label)
                            .field("kind", &R::kind)
                            .field("distance_m", &R::distance_m)
                            .field("platform_length_m", &R::platform_length_m)
                            .field("platform_length_raw", &R::platform_length_raw);
  return r;
}

const codec::Record<PlanningStation>& codec_describe(const PlanningStation*) {
  using R = PlanningStation;
  // The same pair of platform lengths as in PlanningMarker, but with a name in place of the label
  // and kind, so the two records cannot be read with one shape.
  static const auto r = codec::Record<R>("PlanningStation")
                            .field("name", &R::name)
                            .field("distance_m", &R::distance_m)
                            .field("platform_length_m", &R::platform_length_m)
                            .field("platform_length_raw", &R::platform_length_raw);
  return r;
}

const codec::Record<TrackProfilePoint>& codec_describe(const TrackProfilePoint*) {
  using R = TrackProfilePoint;
  // The tunnel state belongs to the individual point, as does the height. A slope is not stored
  // here and takes two points: 5 m of height over 500 m of distance is 10 permille.
  static const auto r = codec::Record<R>("TrackProfilePoint")
                            .field("distance_m", &R::distance_m)
                            .field("raw_distance", &R::raw_distance)
                            .field("height_m", &R::height_m)
                            .field("tunnel", &R::tunnel);
  return r;
}

const codec::Record<RouteItemSpeedLimit>& codec_describe(const RouteItemSpeedLimit*) {
  // Holds just what is particular to a speed limit. Where it applies is found in the
  // distance_start_m and distance_end_m of the RouteMonitorItem around it, and the detail records
  // that follow are split the same way.
  static const auto r = codec::Record<RouteItemSpeedLimit>("RouteItemSpeedLimit")
                            .field("kph", &RouteItemSpeedLimit::kph);
  return r;
}

const codec::Record<RouteItemSignal>& codec_describe(const RouteItemSignal*) {
  static const auto r =
      codec::Record<RouteItemSignal>("RouteItemSignal").field("aspect", &RouteItemSignal::aspect);
  return r;
}

const codec::Record<RouteItemMarker>& codec_describe(const RouteItemMarker*) {
  // Has no platform length, unlike PlanningMarker. In the route monitor the length is found in
  // RouteItemPlatform, which has its own item type.
  static const auto r = codec::Record<RouteItemMarker>("RouteItemMarker")
                            .field("label", &RouteItemMarker::label)
                            .field("kind", &RouteItemMarker::kind);
  return r;
}

const codec::Record<RouteItemStation>& codec_describe(const RouteItemStation*) {
  static const auto r =
      codec::Record<RouteItemStation>("RouteItemStation").field("name", &RouteItemStation::name);
  return r;
}

const codec::Record<RouteItemPlatform>& codec_describe(const RouteItemPlatform*) {
  // The length is a member of its own beside the start and end distances of the enclosing item, so
  // a reader need not rebuild it by subtraction.
  static const auto r = codec::Record<RouteItemPlatform>("RouteItemPlatform")
                            .field("label", &RouteItemPlatform::label)
                            .field("length_m", &RouteItemPlatform::length_m);
  return r;
}

const codec::Record<RouteItemGradient>& codec_describe(const RouteItemGradient*) {
  // The slope is in permille here but in percent in DmiPlanning's gradient_percent, a factor of
  // ten: 12.5 permille equals 1.25 percent. Comparing the two members without converting gives
  // wrong results.
  static const auto r = codec::Record<RouteItemGradient>("RouteItemGradient")
                            .field("permille", &RouteItemGradient::permille)
                            .field("tunnel", &RouteItemGradient::tunnel);
  return r;
}

const codec::Record<RouteItemBrakeMarker>& codec_describe(const RouteItemBrakeMarker*) {
  static const auto r = codec::Record<RouteItemBrakeMarker>("RouteItemBrakeMarker")
                            .field("reason", &RouteItemBrakeMarker::reason);
  return r;
}

const codec::Record<RouteMonitorItem>& codec_describe(const RouteMonitorItem*) {
  using R = RouteMonitorItem;
  // The id has to stay the same from one snapshot to the next for the same object on the route,
  // because the route memory keeps its latched items and its anchors by id. An id that changed
  // would lose its latch and could not be matched for the travelled distance.
  static const auto r = codec::Record<R>("RouteMonitorItem")
                            .field("id", &R::id)
                            .field("type", &R::type)
                            .field("distance_start_m", &R::distance_start_m)
                            .field("distance_end_m", &R::distance_end_m)
                            .field("speed_limit", &R::speed_limit, codec::optional)
                            .field("signal", &R::signal, codec::optional)
                            .field("marker", &R::marker, codec::optional)
                            .field("station", &R::station, codec::optional)
                            .field("platform", &R::platform, codec::optional)
                            .field("gradient", &R::gradient, codec::optional)
                            .field("brake_marker", &R::brake_marker, codec::optional);
  return r;
}

const codec::Record<RouteMonitor>& codec_describe(const RouteMonitor*) {
  using R = RouteMonitor;
  // The monitor has its own revision and generation time next to the ones of the snapshot around
  // it, so the list can be identified when it is looked at apart from the snapshot.
  static const auto r = codec::Record<R>("RouteMonitor")
                            .field("revision", &R::revision)
                            .field("origin_distance_m", &R::origin_distance_m)
                            .field("generated_at_ms", &R::generated_at_ms)
                            .field("distance_scale_options_m", &R::distance_scale_options_m)
                            .field("items", &R::items);
  return r;
}

const codec::Record<DmiPlanning>& codec_describe(const DmiPlanning*) {
  using R = DmiPlanning;
  // Planning data appears in two shapes: separate lists for restrictions, signals, markers and
  // stations, and the single item list inside route_monitor. A new kind of planning data may need
  // an entry in both, and distance_scale_options_m is likewise present at both levels.
  static const auto r = codec::Record<R>("DmiPlanning")
                            .field("speed_restrictions", &R::speed_restrictions)
                            .field("signals", &R::signals)
                            .field("gradient_percent", &R::gradient_percent)
                            .field("markers", &R::markers)
                            .field("stations", &R::stations)
                            .field("track_profile", &R::track_profile)
                            .field("distance_scale_options_m", &R::distance_scale_options_m)
                            .field("route_monitor", &R::route_monitor);
  return r;
}

// ---- Controls -------------------------------------------------------------------------------

const codec::Record<DmiBrakeGauge>& codec_describe(const DmiBrakeGauge*) {
  using R = DmiBrakeGauge;
  // Each needle has a pressure in pascal and a normalized value, so a display can place the needle
  // without knowing the gauge's full scale. For a figure in bar, divide the pressure by 100000:
  // 500000 Pa is 5 bar.
  static const auto r = codec::Record<R>("DmiBrakeGauge")
                            .field("gauge_id", &R::gauge_id)
                            .field("red_needle_pa", &R::red_needle_pa)
                            .field("white_needle_pa", &R::white_needle_pa)
                            .field("red_normalized", &R::red_normalized)
                            .field("white_normalized", &R::white_normalized);
  return r;
}

const codec::Record<DmiEffort>& codec_describe(const DmiEffort*) {
  using R = DmiEffort;
  // The efforts are forces in newtons while the requested traction is a percentage, so the request
  // cannot be compared with the force directly.
  static const auto r = codec::Record<R>("DmiEffort")
                            .field("tractive_effort_n", &R::tractive_effort_n)
                            .field("brake_effort_n", &R::brake_effort_n)
                            .field("requested_traction_percent", &R::requested_traction_percent);
  return r;
}

const codec::Record<DmiPowerHandle>& codec_describe(const DmiPowerHandle*) {
  using R = DmiPowerHandle;
  // Whether the power is negative is a flag of its own, so a reader should look at is_negative as
  // well and not rely on the sign of power.
  static const auto r = codec::Record<R>("DmiPowerHandle")
                            .field("power", &R::power)
                            .field("is_active", &R::is_active)
                            .field("is_negative", &R::is_negative);
  return r;
}

const codec::Record<DmiHandle>& codec_describe(const DmiHandle*) {
  using R = DmiHandle;
  static const auto r = codec::Record<R>("DmiHandle")
                            .field("handle_position", &R::handle_position)
                            .field("is_active", &R::is_active);
  return r;
}

const codec::Record<DmiPowerDisplay>& codec_describe(const DmiPowerDisplay*) {
  using R = DmiPowerDisplay;
  static const auto r = [] {
    codec::Record<R> rec("DmiPowerDisplay");
    // Value and mode belong together, since the number has no meaning without the mode; the label
    // is sent as a further member for display.
    rec.field("mode", &R::mode).field("value", &R::value).field("label", &R::label);
    origin_fields(rec).field("provenance", &R::provenance);
    return rec;
  }();
  return r;
}

const codec::Record<DmiControls>& codec_describe(const DmiControls*) {
  using R = DmiControls;
  // The cruise control target and the confirmed target are separate members, so a display can show
  // that a newly set speed has not been confirmed yet. Handles, notches and brake statuses also
  // have their own entries, and one does not stand in for another.
  static const auto r =
      codec::Record<R>("DmiControls")
          .field("brake_gauges", &R::brake_gauges)
          .field("ammeter", &R::ammeter)
          .field("effort", &R::effort)
          .field("power_handle", &R::power_handle)
          .field("power_display", &R::power_display)
          .field("cruise_control_target_kph", &R::cruise_control_target_kph)
          .field("confirmed_cruise_control_target_kph", &R::confirmed_cruise_control_target_kph)
          .field("electric_brake_handle", &R::electric_brake_handle)
          .field("locomotive_brake_handle", &R::locomotive_brake_handle)
          .field("train_brake_handle", &R::train_brake_handle)
          .field("traction_lock", &R::traction_lock)
          .field("throttle_notch", &R::throttle_notch)
          .field("throttle_status", &R::throttle_status)
          .field("reverser_notch", &R::reverser_notch)
          .field("train_brake_notch", &R::train_brake_notch)
          .field("automatic_brake_status", &R::automatic_brake_status)
          .field("direct_brake_status", &R::direct_brake_status);
  return r;
}

// ---- Identity -------------------------------------------------------------------------------

const codec::Record<DmiGeolocation>& codec_describe(const DmiGeolocation*) {
  static const auto r = codec::Record<DmiGeolocation>("DmiGeolocation")
                            .field("latitude", &DmiGeolocation::latitude)
                            .field("longitude", &DmiGeolocation::longitude);
  return r;
}

const codec::Record<DmiFormationVehicle>& codec_describe(const DmiFormationVehicle*) {
  using R = DmiFormationVehicle;
  // This table also shapes the output of formation_vehicles_to_value, which encodes a list of
  // vehicles without a snapshot, so a change to a name here reaches the users of both.
  static const auto r = codec::Record<R>("DmiFormationVehicle")
                            .field("index", &R::index)
                            .field("object_class", &R::object_class)
                            .field("object_name", &R::object_name);
  return r;
}

const codec::Record<DmiIdentity>& codec_describe(const DmiIdentity*) {
  using R = DmiIdentity;
  // The formation length is a member of the identity and not of the vehicles, since
  // DmiFormationVehicle has no length to add up. Slimming a snapshot leaves this whole part as it
  // is.
  static const auto r = codec::Record<R>("DmiIdentity")
                            .field("service_name", &R::service_name)
                            .field("player_profile_name", &R::player_profile_name)
                            .field("driver_id_label", &R::driver_id_label)
                            .field("current_tile", &R::current_tile)
                            .field("player_object_class", &R::player_object_class)
                            .field("current_actor_class", &R::current_actor_class)
                            .field("current_actor_name", &R::current_actor_name)
                            .field("train_identifier", &R::train_identifier)
                            .field("geolocation", &R::geolocation)
                            .field("formation_vehicles", &R::formation_vehicles)
                            .field("formation_length_m", &R::formation_length_m);
  return r;
}

// ---- Facts and diagnostics ------------------------------------------------------------------

const codec::Record<DmiMetadataCitation>& codec_describe(const DmiMetadataCitation*) {
  using R = DmiMetadataCitation;
  // Citations are kept when a snapshot is slimmed, so the source of a matched metadata entry can
  // still be shown there.
  static const auto r = codec::Record<R>("DmiMetadataCitation")
                            .field("id", &R::id)
                            .field("title", &R::title)
                            .field("url", &R::url)
                            .field("publisher", &R::publisher)
                            .field("accessed_at", &R::accessed_at);
  return r;
}

const codec::Record<DmiFacts>& codec_describe(const DmiFacts*) {
  using R = DmiFacts;
  // Of these members slim_dmi_snapshot empties just metadata_diagnostics; the level, mode,
  // protection systems and citations survive.
  static const auto r = codec::Record<R>("DmiFacts")
                            .field("etcs_level", &R::etcs_level)
                            .field("etcs_mode", &R::etcs_mode)
                            .field("protection_systems", &R::protection_systems)
                            .field("matched_metadata_id", &R::matched_metadata_id)
                            .field("metadata_citations", &R::metadata_citations)
                            .field("metadata_diagnostics", &R::metadata_diagnostics);
  return r;
}

const codec::Record<DiagnosticItem>& codec_describe(const DiagnosticItem*) {
  using R = DiagnosticItem;
  // Reason and provenance normally follow from the status, and from_status sets the three
  // together. Filling an item by hand makes it possible for them to disagree.
  static const auto r = codec::Record<R>("DiagnosticItem")
                            .field("field", &R::field)
                            .field("status", &R::status)
                            .field("reason", &R::reason)
                            .field("provenance", &R::provenance)
                            .field("endpoint", &R::endpoint)
                            .field("age_ms", &R::age_ms)
                            .field("detail", &R::detail);
  return r;
}

const codec::Record<DmiDiagnostics>& codec_describe(const DmiDiagnostics*) {
  // The included flag tells two kinds of empty list apart: true with no items means there was
  // nothing to report, false means the items were left out, as slim_dmi_snapshot does.
  static const auto r = codec::Record<DmiDiagnostics>("DmiDiagnostics")
                            .field("included", &DmiDiagnostics::included)
                            .field("items", &DmiDiagnostics::items);
  return r;
}

// Gives the standard reason and provenance for a status, so that items made by from_status agree
// with each other. The switch has no default label, which lets a compiler warn when a new
// enumerator has no case.
DiagnosticPairing diagnostic_pairing(DiagnosticStatus status) {
  using S = DiagnosticStatus;
  using R = DiagnosticReason;
  switch (status) {
    case S::Observed:
      return {R::Observed, Provenance::Observed};
    case S::Calculated:
      return {R::CalculatedFromObserved, Provenance::Calculated};
    case S::Advisory:
      return {R::AdvisoryApproximation, Provenance::Advisory};
    case S::Unavailable:
      return {R::UnavailableByDesign, Provenance::Unavailable};
    case S::Stale:
      // A stale value did come from the feed and is merely old, so its provenance stays Observed
      // and the reason carries the warning.
      return {R::Stale, Provenance::Observed};
    case S::Ignored:
      // Ignored has two possible reasons, and this picks the inactive one. An item ignored for
      // being divergent needs its reason replaced afterwards.
      return {R::IgnoredInactive, Provenance::Observed};
    case S::EndpointNotExposed:
      return {R::EndpointNotExposed, Provenance::Observed};
    case S::NodeInvalid:
      return {R::NodeInvalid, Provenance::Observed};
    case S::NoValueObserved:
      return {R::NoValueObserved, Provenance::Observed};
    case S::ParserRejected:
      return {R::ParserRejected, Provenance::Observed};
  }
  // An enumeration object can hold a number outside its enumerators, for example after a cast.
  // Such a status ends here and is treated as unavailable, so the function returns a value on
  // every path.
  return {R::UnavailableByDesign, Provenance::Unavailable};
}

DiagnosticItem DiagnosticItem::from_status(std::string field, DiagnosticStatus status,
                                           std::optional<std::string> endpoint,
                                           std::optional<std::uint64_t> age_ms,
                                           std::string detail) {
  const auto pairing = diagnostic_pairing(status);
  // The members are filled by position, so this list has to follow their order in DiagnosticItem.
  // A Stale status with an age of 3000 gives reason Stale, provenance Observed and age_ms 3000.
  // The strings arrive by value and are moved on, which spares a second copy.
  return DiagnosticItem{std::move(field),    status, pairing.reason,   pairing.provenance,
                        std::move(endpoint), age_ms, std::move(detail)};
}

// ---- Messages, sound intents and runtime ----------------------------------------------------

const codec::Record<DmiMessage>& codec_describe(const DmiMessage*) {
  using R = DmiMessage;
  // Source and source_detail say where a message came from, and confidence how far to rely on it,
  // so the text itself need not carry that.
  static const auto r = codec::Record<R>("DmiMessage")
                            .field("id", &R::id)
                            .field("severity", &R::severity)
                            .field("text", &R::text)
                            .field("timestamp_ms", &R::timestamp_ms)
                            .field("source", &R::source)
                            .field("source_detail", &R::source_detail)
                            .field("confidence", &R::confidence)
                            .field("ack_required", &R::ack_required);
  return r;
}

const codec::Record<SoundIntent>& codec_describe(const SoundIntent*) {
  // An intent names what should be heard and when it arose, without a sound file or a volume,
  // which leaves the choice of sound to the player.
  static const auto r = codec::Record<SoundIntent>("SoundIntent")
                            .field("kind", &SoundIntent::kind)
                            .field("timestamp_ms", &SoundIntent::timestamp_ms);
  return r;
}

const codec::Record<PzbState>& codec_describe(const PzbState*) {
  using R = PzbState;
  // The values come from pzb_of. Emergency is also set when forced_brake is, so the two are not
  // independent, and speed_limit_kph keeps its default unless the influence data held a number for
  // it.
  static const auto r = codec::Record<R>("PzbState")
                            .field("system_on", &R::system_on)
                            .field("mode", &R::mode)
                            .field("hz500", &R::hz500)
                            .field("hz1000", &R::hz1000)
                            .field("hz2000", &R::hz2000)
                            .field("acknowledged", &R::acknowledged)
                            .field("restricted", &R::restricted)
                            .field("influence_range", &R::influence_range)
                            .field("release_range", &R::release_range)
                            .field("override_valid", &R::override_valid)
                            .field("emergency", &R::emergency)
                            .field("overspeed", &R::overspeed)
                            .field("forced_brake", &R::forced_brake)
                            .field("speed_limit_kph", &R::speed_limit_kph);
  return r;
}

const codec::Record<LzbState>& codec_describe(const LzbState*) {
  // As runtime_part fills it, system_on is false whenever isolated is true. Both false can mean
  // that the system is switched off or that its enabled reading was unknown.
  static const auto r = codec::Record<LzbState>("LzbState")
                            .field("system_on", &LzbState::system_on)
                            .field("isolated", &LzbState::isolated);
  return r;
}

const codec::Record<DmiRuntime>& codec_describe(const DmiRuntime*) {
  using R = DmiRuntime;
  // The last two are marked optional because runtime_part may leave them empty: pzb without any
  // enabled, active or program mode reading, lzb when neither of its two readings is known.
  // Absence therefore means no information, not a system that is off.
  static const auto r = codec::Record<R>("DmiRuntime")
                            .field("sim_time_iso", &R::sim_time_iso)
                            .field("wheel_slip", &R::wheel_slip)
                            .field("sifa_status", &R::sifa_status)
                            .field("sifa_enabled", &R::sifa_enabled, codec::optional)
                            .field("sifa_cut_in", &R::sifa_cut_in, codec::optional)
                            .field("pzb", &R::pzb, codec::optional)
                            .field("lzb", &R::lzb, codec::optional);
  return r;
}

// ---- The snapshot ---------------------------------------------------------------------------

const codec::Record<DmiSnapshot>& codec_describe(const DmiSnapshot*) {
  using R = DmiSnapshot;
  // No member may be called "type" here, because dmi_snapshot_event_json writes that key itself
  // into the same map and the object would then hold it twice.
  static const auto r = codec::Record<R>("DmiSnapshot")
                            .field("sequence", &R::sequence)
                            .field("generated_at_ms", &R::generated_at_ms)
                            .field("connection", &R::connection)
                            .field("freshness", &R::freshness)
                            .field("speed", &R::speed)
                            .field("supervision", &R::supervision)
                            .field("speed_meter", &R::speed_meter)
                            .field("limits", &R::limits)
                            .field("braking", &R::braking)
                            .field("motion", &R::motion)
                            .field("controls", &R::controls)
                            .field("planning", &R::planning)
                            .field("identity", &R::identity)
                            .field("facts", &R::facts)
                            .field("diagnostics", &R::diagnostics)
                            .field("messages", &R::messages)
                            .field("sound_intents", &R::sound_intents)
                            .field("weather", &R::weather)
                            .field("runtime", &R::runtime);
  return r;
}

// Writes the members without opening or closing a map. The caller must have begun one on the sink
// and must end it afterwards, which lets it add keys of its own before or after.
void write_dmi_snapshot_members(codec::Sink& out, const DmiSnapshot& snapshot) {
  // The null pointer just selects the DmiSnapshot overload and is not dereferenced; encode_fields
  // reads from the snapshot passed beside it.
  codec_describe(static_cast<const DmiSnapshot*>(nullptr)).encode_fields(out, snapshot);
}

// The plain form has no type key, so a receiver has to know already that it is getting a snapshot.
std::string dmi_snapshot_json(const DmiSnapshot& snapshot) { return codec::to_json_text(snapshot); }

std::string dmi_snapshot_event_json(const DmiSnapshot& snapshot) {
  codec::JsonTextWriter w;
  w.begin_map();
  // The type key is written ahead of the snapshot's members, so a reader that goes through the
  // text in order knows what the event is before the large part begins. The members then sit
  // beside it at the same level, not in a nested object.
  w.key("type");
  w.text("dmi_snapshot");
  write_dmi_snapshot_members(w, snapshot);
  w.end_map();
  return w.take();
}

// Gives a JSON tree for callers that want to inspect or alter members before writing. Like the
// plain text form, it has no type key.
nlohmann::json dmi_snapshot_to_value(const DmiSnapshot& snapshot) {
  return codec::to_json_value(snapshot);
}

// Encodes the planning part alone through the same table as the full snapshot, so the member names
// match those under its planning key.
nlohmann::json planning_to_value(const DmiPlanning& planning) {
  return codec::to_json_value(planning);
}

// An empty vector is a valid argument and describes a formation without vehicles; no snapshot is
// needed.
nlohmann::json formation_vehicles_to_value(const std::vector<DmiFormationVehicle>& vehicles) {
  return codec::to_json_value(vehicles);
}

// Takes the snapshot by value, so the clearing below works on a private copy and the caller's
// object stays as it was. A caller that has no further use for its snapshot can move it in and
// avoid the copy.
DmiSnapshot slim_dmi_snapshot(DmiSnapshot s) {
  s.diagnostics.items.clear();
  // Has to go with the clearing above: an empty list with included still true would claim that
  // there was nothing to diagnose.
  s.diagnostics.included = false;
  s.facts.metadata_diagnostics.clear();
  // Returning a by-value parameter moves it, so the remaining lists and strings are not copied
  // again.
  return s;
}

}  // namespace engine::dmi
