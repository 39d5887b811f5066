// The connection, the locomotive, the settings and the latest DMI and dashboard snapshots.
import { create } from "zustand";
import { triggerReconnect } from "../api/commands";
import type { ConnectionInfo, DmiSnapshot, Settings } from "../../generated/records";
import { deepEqual, field, isRecord, textList, type JsonRecord } from "./json";

export type ConnectionStatus = ConnectionInfo["status"];

/** The engine's connection record; host and port may be left out where only the state is known. */
export type ConnectionUpdate = Pick<ConnectionInfo, "status"> & Partial<Omit<ConnectionInfo, "status">>;

const CONNECTION_STATUSES: readonly string[] = ["connecting", "connected", "reconnecting", "disconnected"] satisfies ConnectionStatus[];

/** The connection record of an event or an answer, when it has one the page can show. */
export function connectionUpdateOf(v: unknown): ConnectionUpdate | null {
  if (!isRecord(v) || typeof v.status !== "string" || !CONNECTION_STATUSES.includes(v.status)) return null;
  const update: ConnectionUpdate = { status: v.status as ConnectionStatus };
  if (typeof v.error === "string" || v.error === null) update.error = v.error;
  if (typeof v.host === "string") update.host = v.host;
  if (typeof v.port === "number") update.port = v.port;
  return update;
}

export interface DashboardShellSummary {
  serviceName: string | null;
  weather: JsonRecord | null;
  liveWeatherEnabled: boolean;
  freshness: string | null;
  freshnessReasons: string[];
  unresolvedEndpoints: string[];
}

export interface AppState {
  status: ConnectionStatus;
  connectionError: string | null;
  host: string;
  port: number;
  currentLoco: JsonRecord | null;
  health: JsonRecord | null;
  runtimeGame: JsonRecord | null;
  settings: Settings | null;
  dmiSnapshot: DmiSnapshot | null;
  dashboardSnapshot: JsonRecord | null;
  dashboardShellSummary: DashboardShellSummary;

  setConnectionUpdate(update: ConnectionUpdate): void;
  markConnectionAlive(): void;
  setCurrentLoco(loco: JsonRecord | null): void;
  setHealth(health: JsonRecord | null): void;
  setRuntimeGame(game: JsonRecord | null): void;
  setSettings(settings: Settings | null): void;
  setSnapshots(snapshots: { dmiSnapshot?: DmiSnapshot | null; dashboardSnapshot?: JsonRecord | null }): void;
  setDmiSnapshot(snapshot: DmiSnapshot | null): void;
  setDashboardSnapshot(snapshot: JsonRecord | null): void;
  triggerReconnect(): Promise<void>;
}

const EMPTY_SUMMARY: DashboardShellSummary = {
  serviceName: null,
  weather: null,
  liveWeatherEnabled: false,
  freshness: null,
  freshnessReasons: [],
  unresolvedEndpoints: [],
};

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function computeSummary(settings: Settings | null, dmi: DmiSnapshot | null, dashboard: JsonRecord | null): DashboardShellSummary {
  const serviceName = dmi?.identity.service_name.value ?? str(field(dashboard, "typed", "feed", "identity", "service_name", "value"));
  const weatherValue = dmi?.weather ?? field(dashboard, "weather");
  const weather = isRecord(weatherValue) ? weatherValue : null;
  const weatherEnabled = field(weather, "enabled");
  const liveWeatherEnabled = settings ? settings.live_weather.enabled : typeof weatherEnabled === "boolean" ? weatherEnabled : false;
  return {
    serviceName,
    weather,
    liveWeatherEnabled,
    freshness: dmi?.freshness ?? str(field(dashboard, "freshness")),
    freshnessReasons: textList(field(dashboard, "freshness_reasons")),
    unresolvedEndpoints: textList(field(dashboard, "unresolved_endpoints")),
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

export const initialAppState = {
  status: "connecting" as ConnectionStatus,
  connectionError: null,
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
      const host = update.host ?? s.host;
      const port = update.port ?? s.port;
      // A short reconnect keeps showing the train.
      if (update.status === "reconnecting" && s.status === "connected" && s.currentLoco) {
        if (error === s.connectionError && host === s.host && port === s.port) return s;
        return { connectionError: error, host, port };
      }
      const forget = update.status === "connecting" || update.status === "disconnected";
      const currentLoco = forget ? null : s.currentLoco;
      if (update.status === s.status && error === s.connectionError && host === s.host && port === s.port && currentLoco === s.currentLoco) return s;
      return { status: update.status, connectionError: error, host, port, currentLoco };
    });
  },
  markConnectionAlive() {
    set((s) => (s.status === "connected" ? s : { status: "connected", connectionError: null }));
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
