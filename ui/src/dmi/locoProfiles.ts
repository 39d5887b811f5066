// Per-locomotive display profiles: each train comes back with its own dashboard settings. Kept in
// the page's local storage, one profile per locomotive key.
import type { CurrentLoco, Settings, UiConfig } from "../../generated/records";
import { deepEqual, isRecord } from "../stores/json";
import { finite } from "./presentation";

export const LOCO_PROFILES_KEY = "kestrelink:loco-settings-profiles:v1";
export const PROFILE_SAVE_DELAY_MS = 10_000;

/** The names a train is known by: the engine's current locomotive, or the dashboard's. */
export type LocoNames = Pick<CurrentLoco, "object_class" | "friendly_name">;

export interface LocoDisplayValues {
  speedUnits: "metric" | "imperial";
  speedDialRangeKph: number | null;
  distanceUnits: "metric" | "imperial";
  routeCanvasAutoScale: boolean;
  planningDistanceScaleM: number | null;
  protectionModePreference: "etcs" | "pzb" | "custom" | "auto";
  areaDMode: "force" | "route" | "auto";
  areaEDisplayMode: "messages" | "train_protection" | "auto";
  supplementaryLeftMode: "off" | "throttle";
  supplementaryRightMode: "off" | "brakes";
  accelerometerPanel: boolean;
  forceGaugeMaxTractionKn: number;
  forceGaugeMaxBrakeKn: number;
  forceGaugeDisplayUnit: "percent" | "kN";
}

export interface LocoProfile {
  version: 1;
  locomotive: { key: string; objectClass: string | null; friendlyName: string | null };
  values: LocoDisplayValues;
  updatedAt: string;
}

interface ProfilesDocument {
  version: 1;
  profiles: Record<string, LocoProfile>;
}

export interface ProfileStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const pick = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(v as T) ? (v as T) : fallback);
const forceLimit = (v: unknown) => (finite(v) ? Math.max(5, Math.round(v)) : 80);

export function normaliseValues(raw: unknown): LocoDisplayValues {
  const v = isRecord(raw) ? raw : {};
  return {
    speedUnits: v.speedUnits === "imperial" ? "imperial" : "metric",
    speedDialRangeKph: finite(v.speedDialRangeKph) ? v.speedDialRangeKph : null,
    distanceUnits: v.distanceUnits === "imperial" ? "imperial" : "metric",
    routeCanvasAutoScale: v.routeCanvasAutoScale === true,
    planningDistanceScaleM: finite(v.planningDistanceScaleM) ? v.planningDistanceScaleM : null,
    protectionModePreference: pick<LocoDisplayValues["protectionModePreference"]>(v.protectionModePreference, ["etcs", "pzb", "custom"], "auto"),
    areaDMode: pick<LocoDisplayValues["areaDMode"]>(v.areaDMode, ["force", "route"], "auto"),
    areaEDisplayMode: pick<LocoDisplayValues["areaEDisplayMode"]>(v.areaEDisplayMode, ["messages", "train_protection"], "auto"),
    supplementaryLeftMode: v.supplementaryLeftMode === "off" ? "off" : "throttle",
    supplementaryRightMode: v.supplementaryRightMode === "off" ? "off" : "brakes",
    accelerometerPanel: v.accelerometerPanel !== false,
    forceGaugeMaxTractionKn: forceLimit(v.forceGaugeMaxTractionKn),
    forceGaugeMaxBrakeKn: forceLimit(v.forceGaugeMaxBrakeKn),
    forceGaugeDisplayUnit: v.forceGaugeDisplayUnit === "percent" ? "percent" : "kN",
  };
}

/** The locomotive's `object_class` without surrounding blanks, else its `friendly_name`; none without either. */
export function locoKey(loco: LocoNames | null | undefined): string | null {
  const cls = loco?.object_class.trim() ?? "";
  if (cls) return cls;
  const name = loco?.friendly_name.trim() ?? "";
  return name || null;
}

function readDocument(storage: ProfileStorage | null): ProfilesDocument {
  const empty: ProfilesDocument = { version: 1, profiles: {} };
  if (!storage) return empty;
  let parsed: unknown;
  try {
    const text = storage.getItem(LOCO_PROFILES_KEY);
    if (text === null) return empty;
    parsed = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isRecord(parsed) || parsed.version !== 1 || !isRecord(parsed.profiles)) return empty;
  const profiles: Record<string, LocoProfile> = {};
  for (const [key, raw] of Object.entries(parsed.profiles)) {
    if (!isRecord(raw)) continue;
    const loco = isRecord(raw.locomotive) ? raw.locomotive : {};
    profiles[key] = {
      version: 1,
      locomotive: {
        key,
        objectClass: typeof loco.objectClass === "string" ? loco.objectClass : null,
        friendlyName: typeof loco.friendlyName === "string" ? loco.friendlyName : null,
      },
      values: normaliseValues(raw.values),
      updatedAt: typeof raw.updatedAt === "string" ? raw.updatedAt : "",
    };
  }
  return { version: 1, profiles };
}

export function defaultStorage(): ProfileStorage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function loadProfile(loco: LocoNames | null, storage: ProfileStorage | null = defaultStorage()): LocoProfile | null {
  const key = locoKey(loco);
  if (!key) return null;
  return readDocument(storage).profiles[key] ?? null;
}

export interface SaveResult {
  profile: LocoProfile | null;
  changed: boolean;
  created: boolean;
}

export function saveProfile(loco: LocoNames | null, values: LocoDisplayValues, storage: ProfileStorage | null = defaultStorage(), now: Date = new Date()): SaveResult {
  const key = locoKey(loco);
  if (!key || !storage) return { profile: null, changed: false, created: false };
  const doc = readDocument(storage);
  const old = doc.profiles[key] ?? null;
  const normalised = normaliseValues(values);
  if (old && deepEqual(old.values, normalised)) return { profile: old, changed: false, created: false };
  const profile: LocoProfile = {
    version: 1,
    locomotive: {
      key,
      objectClass: loco?.object_class ?? null,
      friendlyName: loco?.friendly_name ?? null,
    },
    values: normalised,
    updatedAt: now.toISOString(),
  };
  try {
    storage.setItem(LOCO_PROFILES_KEY, JSON.stringify({ version: 1, profiles: { ...doc.profiles, [key]: profile } }));
  } catch {
    return { profile: old, changed: false, created: false };
  }
  return { profile, changed: true, created: old === null };
}

export interface DisplaySelections {
  speedDialRangeKph: number | null;
  planningDistanceScaleM: number | null;
  areaDMode: "auto" | "force" | "route";
}

/** The values to keep for the current settings and display selections. */
export function currentValues(settings: Settings | null, selections: DisplaySelections): LocoDisplayValues {
  const u = (k: keyof UiConfig) => settings?.ui[k];
  return normaliseValues({
    speedUnits: u("speed_units"),
    speedDialRangeKph: selections.speedDialRangeKph,
    distanceUnits: u("distance_units"),
    routeCanvasAutoScale: u("route_canvas_auto_scale"),
    planningDistanceScaleM: selections.planningDistanceScaleM,
    protectionModePreference: u("protection_mode_preference"),
    areaDMode: selections.areaDMode,
    areaEDisplayMode: u("area_e_display_mode"),
    supplementaryLeftMode: u("supplementary_left_mode"),
    supplementaryRightMode: u("supplementary_right_mode"),
    accelerometerPanel: u("accelerometer_panel"),
    forceGaugeMaxTractionKn: u("force_gauge_max_traction_kn"),
    forceGaugeMaxBrakeKn: u("force_gauge_max_brake_kn"),
    forceGaugeDisplayUnit: u("force_gauge_display_unit"),
  });
}

/** The settings with a profile's values in their interface section. */
export function applyValues(settings: Settings, values: LocoDisplayValues): Settings {
  return {
    ...settings,
    ui: {
      ...settings.ui,
      speed_units: values.speedUnits,
      distance_units: values.distanceUnits,
      route_canvas_auto_scale: values.routeCanvasAutoScale,
      protection_mode_preference: values.protectionModePreference,
      route_canvas_area_d_mode: values.areaDMode,
      area_e_display_mode: values.areaEDisplayMode,
      supplementary_left_mode: values.supplementaryLeftMode,
      supplementary_right_mode: values.supplementaryRightMode,
      accelerometer_panel: values.accelerometerPanel,
      force_gauge_max_traction_kn: values.forceGaugeMaxTractionKn,
      force_gauge_max_brake_kn: values.forceGaugeMaxBrakeKn,
      force_gauge_display_unit: values.forceGaugeDisplayUnit,
    },
  };
}
