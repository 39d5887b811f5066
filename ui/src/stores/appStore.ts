// The connection, the locomotive, the settings and the latest DMI and dashboard snapshots.
import { create } from "zustand";
import { triggerReconnect } from "../api/commands";
import type { ConnectionInfo, CurrentLoco, DashboardSnapshot, DmiSnapshot, HealthSnapshot, LiveWeatherStatus, RuntimeGame, Settings } from "../../generated/records";
import { isConnectionErrorKind, isKeyFileFault, type ConnectionErrorKind, type ConnectionErrorState, type KeyFileFault } from "../shell/connectionFailure";
import { deepEqual, isRecord } from "./json";
import { absentOr, bool, listOf, num, nullOr, recordOf, recordOrNull, text, type Check } from "./recordForm";

export type ConnectionStatus = ConnectionInfo["status"];

/** The engine's connection record; host and port may be left out where only the state is known. */
export type ConnectionUpdate = Pick<ConnectionInfo, "status"> & Partial<Omit<ConnectionInfo, "status">>;

const CONNECTION_STATUSES: readonly string[] = ["connecting", "connected", "reconnecting", "disconnected"] satisfies ConnectionStatus[];

/** The connection record of an event or an answer, when it has one the page can show. */
export function connectionUpdateOf(v: unknown): ConnectionUpdate | null {
  if (!isRecord(v) || typeof v.status !== "string" || !CONNECTION_STATUSES.includes(v.status)) return null;
  const update: ConnectionUpdate = { status: v.status as ConnectionStatus };
  if (typeof v.error === "string" || v.error === null) update.error = v.error;
  // A kind this page does not know leaves the engine's text to speak for itself.
  if (isConnectionErrorKind(v.error_kind)) update.error_kind = v.error_kind;
  if (typeof v.key_file === "string") update.key_file = v.key_file;
  if (isKeyFileFault(v.key_file_fault)) update.key_file_fault = v.key_file_fault;
  if (typeof v.http_status === "number") update.http_status = v.http_status;
  if (typeof v.host === "string") update.host = v.host;
  if (typeof v.port === "number") update.port = v.port;
  return update;
}

const texts = listOf(text);
const connectionForm = recordOf({ status: text, host: text, port: num, error: nullOr(text) });
const locoForm = { object_class: text, friendly_name: text, from_cache: bool, resolved_controls: texts, extras_available: texts };
const healthForm = recordOf({ engine_rss_mb: num, rtt_ms: num, pending_writes: num, input_queue_depth: num });
const freshnessForm = recordOf({ state: text, observed_at_ms: nullOr(num), age_ms: nullOr(num) });
const feedValue = recordOf({ endpoint: text, freshness: freshnessForm });
const envelope = (value: Check) => recordOf({ value: nullOr(value), source_endpoint: nullOr(text), freshness: freshnessForm, confidence: text, provenance: text });
const passengerDoor = recordOf({ vehicle_index: num, side: text, position: num, is_open: bool });
const FEED_GROUPS = ["driver_aid", "player_driver_aid", "track_data", "player_track_data", "wheel_slip", "sifa_warning", "sifa_penalty", "sifa_state", "sifa_enabled", "sifa_cut_in", "notch", "sim_time", "player_info", "brake_gauge", "ammeter", "pzb_program_mode", "pzb_enabled", "pzb_active", "pzb_influence", "pzb_overspeed", "lzb_enabled", "lzb_isolated"] as const;
const feedForm = recordOf(Object.fromEntries(FEED_GROUPS.map((g) => [g, absentOr(feedValue)])), {
  speed_candidates: absentOr(listOf(feedValue)),
  typed: recordOf({
    controls: recordOf({ passenger_doors: listOf(envelope(passengerDoor)) }),
    identity: recordOf({ service_name: envelope(text) }),
  }),
});
const dashboardForm = recordOf({
  sequence: num,
  generated_at_ms: num,
  connection: connectionForm,
  freshness: text,
  freshness_reasons: texts,
  unresolved_endpoints: absentOr(texts),
  unresolved_needs: absentOr(texts),
  loco: nullOr(recordOf(locoForm, { current_drivable_actor_child_count: nullOr(num) })),
  health: nullOr(healthForm),
  weather: recordOf({ enabled: bool, state: text }),
  feed: feedForm,
});

/** The train of loco_changed or get_current_loco, or null where none came or it has another form. */
export const currentLocoOf = (v: unknown): CurrentLoco | null => recordOrNull(v, recordOf(locoForm));
export const healthOf = (v: unknown): HealthSnapshot | null => recordOrNull(v, healthForm);
export const runtimeGameOf = (v: unknown): RuntimeGame | null =>
  recordOrNull(v, recordOf({ active_game: text, running_games: texts, dashboard_available: bool, keyboard_output: text, warning: nullOr(text) }));
/** The dashboard snapshot of an answer or an event; checked down to the parts the page reads. */
export const dashboardSnapshotOf = (v: unknown): DashboardSnapshot | null => recordOrNull(v, dashboardForm);

/** A kind of telemetry the simulator fails to deliver: the engine's text and, where it sent one, its need id. */
export interface UnresolvedNeed {
  label: string;
  id: string | null;
}

export interface DashboardShellSummary {
  serviceName: string | null;
  weather: LiveWeatherStatus | null;
  liveWeatherEnabled: boolean;
  freshness: string | null;
  freshnessReasons: string[];
  unresolvedNeeds: UnresolvedNeed[];
}

export interface AppState {
  status: ConnectionStatus;
  connectionError: string | null;
  /** The error's kind and what it names (the key file and why it cannot be read, the game's HTTP status), while the error lasts. */
  connectionErrorKind: ConnectionErrorKind | null;
  keyFile: string | null;
  keyFileFault: KeyFileFault | null;
  httpStatus: number | null;
  host: string;
  port: number;
  currentLoco: CurrentLoco | null;
  health: HealthSnapshot | null;
  runtimeGame: RuntimeGame | null;
  settings: Settings | null;
  dmiSnapshot: DmiSnapshot | null;
  dashboardSnapshot: DashboardSnapshot | null;
  dashboardShellSummary: DashboardShellSummary;

  setConnectionUpdate(update: ConnectionUpdate): void;
  markConnectionAlive(): void;
  setCurrentLoco(loco: CurrentLoco | null): void;
  setHealth(health: HealthSnapshot | null): void;
  setRuntimeGame(game: RuntimeGame | null): void;
  setSettings(settings: Settings | null): void;
  setSnapshots(snapshots: { dmiSnapshot?: DmiSnapshot | null; dashboardSnapshot?: DashboardSnapshot | null }): void;
  setDmiSnapshot(snapshot: DmiSnapshot | null): void;
  setDashboardSnapshot(snapshot: DashboardSnapshot | null): void;
  triggerReconnect(): Promise<void>;
}

const EMPTY_SUMMARY: DashboardShellSummary = {
  serviceName: null,
  weather: null,
  liveWeatherEnabled: false,
  freshness: null,
  freshnessReasons: [],
  unresolvedNeeds: [],
};

export function computeSummary(settings: Settings | null, dmi: DmiSnapshot | null, dashboard: DashboardSnapshot | null): DashboardShellSummary {
  const weather = dmi?.weather ?? dashboard?.weather ?? null;
  return {
    serviceName: dmi?.identity.service_name.value ?? dashboard?.feed.typed.identity.service_name.value ?? null,
    weather,
    liveWeatherEnabled: settings ? settings.live_weather.enabled : (weather?.enabled ?? false),
    freshness: dmi?.freshness ?? dashboard?.freshness ?? null,
    freshnessReasons: dashboard?.freshness_reasons ?? [],
    unresolvedNeeds: (dashboard?.unresolved_endpoints ?? []).map((label, i) => ({ label, id: dashboard?.unresolved_needs?.[i] ?? null })),
  };
}

/** A slim DMI snapshot keeps the diagnostics of the snapshot held before it. */
export function applySlimRule(previous: DmiSnapshot | null, next: DmiSnapshot | null): DmiSnapshot | null {
  if (!next || !previous || next.diagnostics.included) return next;
  return { ...next, diagnostics: previous.diagnostics, facts: { ...next.facts, metadata_diagnostics: previous.facts.metadata_diagnostics } };
}

function withSummary(state: AppState, patch: Partial<AppState>): Partial<AppState> {
  const next = { ...state, ...patch };
  const summary = computeSummary(next.settings, next.dmiSnapshot, next.dashboardSnapshot);
  return deepEqual(summary, state.dashboardShellSummary) ? patch : { ...patch, dashboardShellSummary: summary };
}

const NO_CONNECTION_ERROR = { connectionError: null, connectionErrorKind: null, keyFile: null, keyFileFault: null, httpStatus: null };

/** What connectionFailure words of the connection; select it with useShallow. */
export const connectionErrorStateOf = (s: AppState): Required<ConnectionErrorState> => ({
  connectionError: s.connectionError,
  connectionErrorKind: s.connectionErrorKind,
  keyFile: s.keyFile,
  keyFileFault: s.keyFileFault,
  httpStatus: s.httpStatus,
  host: s.host,
  port: s.port,
});

export const initialAppState = {
  status: "connecting" as ConnectionStatus,
  ...NO_CONNECTION_ERROR,
  host: "127.0.0.1",
  port: 31270,
  currentLoco: null,
  health: null,
  runtimeGame: null,
  settings: null,
  dmiSnapshot: null,
  dashboardSnapshot: null,
  dashboardShellSummary: EMPTY_SUMMARY,
};

export const appStore = create<AppState>()((set, get) => ({
  ...initialAppState,

  setConnectionUpdate(update) {
    set((s) => {
      const error = update.error ?? null;
      // The kind and what it names go with the error they explain.
      const kind = error === null ? null : (update.error_kind ?? null);
      const next = {
        connectionError: error,
        connectionErrorKind: kind,
        keyFile: kind === null ? null : (update.key_file ?? null),
        keyFileFault: kind === null ? null : (update.key_file_fault ?? null),
        httpStatus: kind === null ? null : (update.http_status ?? null),
        host: update.host ?? s.host,
        port: update.port ?? s.port,
      };
      const same = (Object.keys(next) as Array<keyof typeof next>).every((key) => next[key] === s[key]);
      // A short reconnect keeps showing the train.
      if (update.status === "reconnecting" && s.status === "connected" && s.currentLoco) return same ? s : next;
      const forget = update.status === "connecting" || update.status === "disconnected";
      const currentLoco = forget ? null : s.currentLoco;
      if (update.status === s.status && same && currentLoco === s.currentLoco) return s;
      return { status: update.status, ...next, currentLoco };
    });
  },
  markConnectionAlive() {
    set((s) => (s.status === "connected" ? s : { status: "connected", ...NO_CONNECTION_ERROR }));
  },
  setCurrentLoco(currentLoco) {
    set((s) => (s.currentLoco === currentLoco ? s : { currentLoco }));
  },
  setHealth(health) {
    set((s) => (s.health === health ? s : { health }));
  },
  setRuntimeGame(runtimeGame) {
    set((s) => (s.runtimeGame === runtimeGame ? s : { runtimeGame }));
  },
  setSettings(settings) {
    set((s) => (s.settings === settings ? s : withSummary(s, { settings })));
  },
  setSnapshots(snapshots) {
    set((s) => {
      const patch: Partial<AppState> = {};
      if ("dmiSnapshot" in snapshots) patch.dmiSnapshot = applySlimRule(s.dmiSnapshot, snapshots.dmiSnapshot ?? null);
      if ("dashboardSnapshot" in snapshots) patch.dashboardSnapshot = snapshots.dashboardSnapshot ?? null;
      if (Object.keys(patch).length === 0) return s;
      return withSummary(s, patch);
    });
  },
  setDmiSnapshot(dmiSnapshot) {
    get().setSnapshots({ dmiSnapshot });
  },
  setDashboardSnapshot(dashboardSnapshot) {
    get().setSnapshots({ dashboardSnapshot });
  },
  async triggerReconnect() {
    await triggerReconnect();
  },
}));
