// The DMI snapshot as the page holds it: the engine's whole record, checked where it arrives.
import type { DmiFormulaValue, DmiSnapshot, EndpointNumber, EndpointText, ObservedNumber, ObservedFlag, ObservedText } from "../../generated/records";
import { completed } from "../stores/arrival";
import { isRecord } from "../stores/json";
import { absentOr, bool, entriesOf, nullOr, num, oneOf, recordOf, text, type Check } from "../stores/recordForm";

const endpoint = (): EndpointNumber => ({ value: null, source: "unknown", confidence: "unknown", endpoint: null, observed_at_ms: null, age_ms: null });
const endpointText = (): EndpointText => ({ ...endpoint(), value: null });
const observed = (): ObservedNumber => ({ ...endpoint(), provenance: "unavailable" });
const observedFlag = (): ObservedFlag => ({ ...observed(), value: null });
const observedText = (): ObservedText => ({ ...observed(), value: null });
const formula = (): DmiFormulaValue => ({ value: null, provenance: "unavailable", confidence: "unknown", endpoint: null, formula: null });
const handle = () => ({ handle_position: observed(), is_active: observedFlag() });

/** The snapshot the engine writes while it knows nothing. */
export const EMPTY_DMI_SNAPSHOT: DmiSnapshot = {
  sequence: 0,
  generated_at_ms: 0,
  connection: { status: "disconnected", host: "", port: 0, error: null },
  freshness: "unavailable",
  speed: { kph: null, signed_kph: null, raw: null, unit: null, source_key: null, direction: "forward", source: "unknown", confidence: "unknown", endpoint: null, observed_at_ms: null, age_ms: null },
  supervision: "none",
  speed_meter: {
    dial_range_kph: 400,
    current_speed_kph: formula(),
    permitted_speed_kph: formula(),
    target_speed_kph: formula(),
    target_distance_m: formula(),
    release_speed_kph: formula(),
    advisory_brake_marker_distance_m: formula(),
    supervision: "none",
    pointer_color: "grey",
    hub_color: "grey",
    digit_color: "black",
    csg_segments: [],
    hooks: [],
    show_release_digital: false,
    show_intervention_icon: false,
    distance_visible: false,
    distance_scale_m: null,
    advisory_target_guidance: false,
  },
  limits: { current_permitted_speed_kph: endpoint(), next_speed_kph: endpoint(), target_distance_m: endpoint(), signal_aspect: endpointText(), signal_distance_m: endpoint() },
  braking: {
    release_speed_kph: endpoint(),
    indication_speed_kph: endpoint(),
    permitted_speed_kph: endpoint(),
    warning_speed_kph: endpoint(),
    intervention_speed_kph: endpoint(),
    emergency_intervention_speed_kph: endpoint(),
  },
  motion: { acceleration_mps2: observed(), direction: { direction: null, is_active: null, source: "unknown", confidence: "unknown", endpoint: null, observed_at_ms: null, age_ms: null, provenance: "unavailable" } },
  controls: {
    brake_gauges: [],
    ammeter: observed(),
    effort: { tractive_effort_n: observed(), brake_effort_n: observed(), requested_traction_percent: observed() },
    power_handle: { power: observed(), is_active: observedFlag(), is_negative: observedFlag() },
    power_display: { mode: null, value: null, label: null, source: "unknown", confidence: "unknown", endpoint: null, observed_at_ms: null, age_ms: null, provenance: "unavailable" },
    cruise_control_target_kph: observed(),
    confirmed_cruise_control_target_kph: observed(),
    electric_brake_handle: handle(),
    locomotive_brake_handle: handle(),
    train_brake_handle: handle(),
    traction_lock: observedFlag(),
    throttle_notch: observed(),
    throttle_status: observedText(),
    reverser_notch: observed(),
    train_brake_notch: observed(),
    automatic_brake_status: observedText(),
    direct_brake_status: observedText(),
  },
  planning: {
    speed_restrictions: [],
    signals: [],
    gradient_percent: endpoint(),
    markers: [],
    stations: [],
    track_profile: [],
    distance_scale_options_m: [],
    route_monitor: { revision: "", origin_distance_m: 0, generated_at_ms: 0, distance_scale_options_m: [], items: [] },
  },
  identity: {
    service_name: observedText(),
    player_profile_name: observedText(),
    driver_id_label: observedText(),
    current_tile: observedText(),
    player_object_class: observedText(),
    current_actor_class: observedText(),
    current_actor_name: observedText(),
    train_identifier: observedText(),
    geolocation: { latitude: observed(), longitude: observed() },
    formation_vehicles: [],
    formation_length_m: observed(),
  },
  facts: { etcs_level: endpointText(), etcs_mode: endpointText(), protection_systems: [], matched_metadata_id: null, metadata_citations: [], metadata_diagnostics: [] },
  diagnostics: { included: true, items: [] },
  messages: [],
  sound_intents: [],
  weather: {
    enabled: false,
    state: "disabled",
    message: null,
    last_attempt_at: null,
    next_retry_at: null,
    last_poll_at: null,
    last_lat: null,
    last_lon: null,
    last_applied: null,
    transition_started_at: null,
    transition_ends_at: null,
    transition_progress: null,
    last_error: null,
    last_error_kind: null,
  },
  runtime: { sim_time_iso: null, wheel_slip: false, sifa_status: "normal" },
};

const endpointValue = (value: Check) => recordOf({ value: nullOr(value), source: text, confidence: text, endpoint: nullOr(text), observed_at_ms: nullOr(num), age_ms: nullOr(num) });
const distance = endpointValue(num);
const platformLength = { platform_length_m: distance, platform_length_raw: nullOr(num) };
const speedRestriction = recordOf({ kph: distance, distance_m: distance });
const planningSignal = recordOf({ aspect: endpointValue(text), distance_m: distance });
const planningMarker = recordOf({ label: endpointValue(text), kind: endpointValue(text), distance_m: distance }, platformLength);
const planningStation = recordOf({ name: endpointValue(text), distance_m: distance }, platformLength);
const trackPoint = recordOf({ distance_m: distance, raw_distance: nullOr(num), height_m: distance, tunnel: nullOr(bool) });
const ROUTE_ITEM_TYPES = ["speed_limit", "signal", "route_marker", "station", "platform", "gradient_sector", "tunnel_sector", "brake_marker"];
const routeItem = recordOf({
  id: text,
  type: oneOf(ROUTE_ITEM_TYPES),
  distance_start_m: num,
  distance_end_m: num,
  speed_limit: absentOr(recordOf({ kph: num })),
  signal: absentOr(recordOf({ aspect: text })),
  marker: absentOr(recordOf({ label: nullOr(text), kind: nullOr(text) })),
  station: absentOr(recordOf({ name: nullOr(text) })),
  platform: absentOr(recordOf({ label: nullOr(text), length_m: num })),
  gradient: absentOr(recordOf({ permille: num, tunnel: bool })),
  brake_marker: absentOr(recordOf({ reason: text })),
});
const dialEntry = { color: text, provenance: text, confidence: text };
const hook = recordOf({ kind: oneOf(["vperm", "vtarget", "vrelease"]), speed_kph: num }, dialEntry);
const csgSegment = recordOf({ kind: text, start_kph: num, end_kph: num, formula: nullOr(text) }, dialEntry);

/**
 * The snapshot of an answer or an event, or null where none came. The engine sends the whole
 * record; a member left out (as the test fakes do) reads as the empty snapshot's. A list entry of
 * another form than the engine's is left out.
 */
export function dmiSnapshotOf(v: unknown): DmiSnapshot | null {
  if (!isRecord(v)) return null;
  const snapshot = completed(EMPTY_DMI_SNAPSHOT, v);
  const { planning, speed_meter: meter } = snapshot;
  return {
    ...snapshot,
    speed_meter: { ...meter, hooks: entriesOf(meter.hooks, hook), csg_segments: entriesOf(meter.csg_segments, csgSegment) },
    planning: {
      ...planning,
      speed_restrictions: entriesOf(planning.speed_restrictions, speedRestriction),
      signals: entriesOf(planning.signals, planningSignal),
      markers: entriesOf(planning.markers, planningMarker),
      stations: entriesOf(planning.stations, planningStation),
      track_profile: entriesOf(planning.track_profile, trackPoint),
      route_monitor: { ...planning.route_monitor, items: entriesOf(planning.route_monitor.items, routeItem) },
    },
  };
}
