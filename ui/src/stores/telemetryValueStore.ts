// The latest simulator values per endpoint path, with a short history of numeric values.
import { create } from "zustand";
import { deepEqual } from "./json";

export const HISTORY_LENGTH = 60;

export interface TelemetryValueState {
  values: Record<string, unknown>;
  history: Record<string, number[]>;
  changedAt: Record<string, number>;
  observedAt: Record<string, number>;
  endpoints: string[];
  addEndpoint(path: string): void;
  removeEndpoint(path: string): void;
  setValue(endpoint: string, value: unknown, now?: number): void;
  clearValue(endpoint: string): void;
  clearValues(): void;
}

const DOT = "CurrentDrivableActor.Function.";
const SLASH = "CurrentDrivableActor/Function.";

/** The endpoint and, for the drivable actor's functions, the same path with the other separator. */
export function endpointNames(endpoint: string): string[] {
  if (endpoint.startsWith(DOT)) return [endpoint, SLASH + endpoint.slice(DOT.length)];
  if (endpoint.startsWith(SLASH)) return [endpoint, DOT + endpoint.slice(SLASH.length)];
  return [endpoint];
}

function withoutKeys<T>(map: Record<string, T>, names: string[]): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [k, v] of Object.entries(map)) {
    if (!names.some((n) => k === n || k.startsWith(`${n}.`))) out[k] = v;
  }
  return out;
}

export const telemetryValueStore = create<TelemetryValueState>()((set) => ({
  values: {},
  history: {},
  changedAt: {},
  observedAt: {},
  endpoints: [],

  addEndpoint(path) {
    set((s) => (s.endpoints.includes(path) ? s : { endpoints: [...s.endpoints, path] }));
  },
  removeEndpoint(path) {
    set((s) => (s.endpoints.includes(path) ? { endpoints: s.endpoints.filter((p) => p !== path) } : s));
  },
  setValue(endpoint, value, now = Date.now()) {
    set((s) => {
      const values = { ...s.values };
      const observedAt = { ...s.observedAt };
      const changedAt = { ...s.changedAt };
      const history = { ...s.history };
      for (const name of endpointNames(endpoint)) {
        const known = Object.prototype.hasOwnProperty.call(s.values, name);
        const changed = !known || !deepEqual(s.values[name], value);
        values[name] = value;
        observedAt[name] = now;
        if (changed) {
          changedAt[name] = now;
          if (typeof value === "number") history[name] = [...(s.history[name] ?? []), value].slice(-HISTORY_LENGTH);
        }
      }
      return { values, observedAt, changedAt, history };
    });
  },
  clearValue(endpoint) {
    const names = endpointNames(endpoint);
    set((s) => ({
      values: withoutKeys(s.values, names),
      history: withoutKeys(s.history, names),
      changedAt: withoutKeys(s.changedAt, names),
      observedAt: withoutKeys(s.observedAt, names),
    }));
  },
  clearValues() {
    set((s) => (Object.keys(s.values).length || Object.keys(s.observedAt).length ? { values: {}, history: {}, changedAt: {}, observedAt: {} } : s));
  },
}));
