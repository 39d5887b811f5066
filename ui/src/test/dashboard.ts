// Whole dashboard snapshots for tests: the engine's form while it knows nothing, with the members
// a test is about.
import type { CompanionDisplayStatus, CurrentLoco, DashboardSnapshot } from "../../generated/records";
import { EMPTY_DMI_SNAPSHOT } from "../dmi/snapshot";
import { completed, type Sparse } from "../stores/arrival";

const envelope = () => ({
  value: null,
  source_endpoint: null,
  freshness: { state: "unavailable" as const, observed_at_ms: null, age_ms: null },
  confidence: "unknown" as const,
  provenance: "unavailable" as const,
});

export const EMPTY_DASHBOARD_SNAPSHOT: DashboardSnapshot = {
  sequence: 0,
  generated_at_ms: 0,
  connection: { status: "disconnected", host: "", port: 0, error: null },
  freshness: "unavailable",
  freshness_reasons: [],
  loco: null,
  health: null,
  weather: EMPTY_DMI_SNAPSHOT.weather,
  feed: {
    typed: {
      motion: { speed_source: envelope(), acceleration_mps2: envelope(), direction: envelope() },
      controls: {
        brake_gauges: [],
        ammeter: envelope(),
        effort: envelope(),
        power_handle: envelope(),
        power_display: envelope(),
        cruise_control_target_kph: envelope(),
        confirmed_cruise_control_target_kph: envelope(),
        electric_brake_handle: envelope(),
        locomotive_brake_handle: envelope(),
        train_brake_handle: envelope(),
        traction_lock: envelope(),
        door_release: envelope(),
        passenger_doors: [],
        throttle_notch: envelope(),
        reverser_notch: envelope(),
        train_brake_notch: envelope(),
        throttle_status: envelope(),
        automatic_brake_status: envelope(),
        direct_brake_status: envelope(),
      },
      route: {
        observed_max_permitted_speed: envelope(),
        observed_warning_speed_kph: envelope(),
        observed_speed_control_target: envelope(),
        route_markers: envelope(),
        stations: envelope(),
        track_profile: envelope(),
      },
      identity: {
        service_name: envelope(),
        player_profile_name: envelope(),
        driver_id_label: envelope(),
        current_tile: envelope(),
        player_object_class: envelope(),
        current_actor_class: envelope(),
        current_actor_name: envelope(),
        geolocation: envelope(),
        formation_vehicles: envelope(),
        formation_length_m: envelope(),
      },
    },
  },
};

/** The empty snapshot with the members given; lists and feed groups are taken as given. */
export const dashboardWith = (given: Sparse<DashboardSnapshot> = {}): DashboardSnapshot => completed(EMPTY_DASHBOARD_SNAPSHOT, given);

/** A feed group as the engine writes it. */
export const feedValue = (value: unknown, endpoint = "E") => ({ endpoint, value, freshness: { state: "fresh" as const, observed_at_ms: 1, age_ms: 0 } });

export const currentLoco = (over: Partial<CurrentLoco> = {}): CurrentLoco => ({
  object_class: "RVM_BR101",
  friendly_name: "DB BR 101",
  from_cache: false,
  resolved_controls: [],
  extras_available: [],
  ...over,
});

/** The companion display's status as the engine writes it. */
export const companionStatus = (over: Partial<CompanionDisplayStatus> = {}): CompanionDisplayStatus => ({
  state: "inactive",
  url: null,
  token_hint: null,
  bound_addr: null,
  clients: [],
  pending_pairings: [],
  error: null,
  ...over,
});

export const companionClient = (id: string): CompanionDisplayStatus["clients"][number] => ({ id, remote_addr: "127.0.0.1:5000", device_name: null, connected_at_ms: 1, last_seen_at_ms: 2 });

export const pendingPairing = (code: string, over: Partial<CompanionDisplayStatus["pending_pairings"][number]> = {}): CompanionDisplayStatus["pending_pairings"][number] => ({
  code,
  device_name: null,
  requested_at_ms: 1,
  last_seen_at_ms: 2,
  re_pairing: false,
  trusted_device_name: null,
  ...over,
});
