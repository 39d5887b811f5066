import { describe, expect, it } from "vitest";
import { applyValues, currentValues, loadProfile, locoKey, LOCO_PROFILES_KEY, normaliseValues, saveProfile, type ProfileStorage } from "./locoProfiles";
import { settingsWith } from "../test/settings";

class MemoryStorage implements ProfileStorage {
  items = new Map<string, string>();
  writes = 0;
  failing = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failing) throw new Error("quota");
    this.writes += 1;
    this.items.set(key, value);
  }
}

const LOCO = { object_class: "RVM_DB_BR146_C", friendly_name: "DB BR 146.2" };
const selections = { speedDialRangeKph: 180, planningDistanceScaleM: 8000, areaDMode: "route" as const };

describe("locomotive display profiles", () => {
  it("keys a locomotive by its class, else by its name", () => {
    expect(locoKey(LOCO)).toBe("RVM_DB_BR146_C");
    expect(locoKey({ object_class: "   ", friendly_name: " Class 66 " })).toBe("Class 66");
    expect(locoKey({ object_class: "", friendly_name: " " })).toBeNull();
  });

  it("normalises stored values", () => {
    expect(normaliseValues({ speedUnits: "UK", forceGaugeMaxTractionKn: 2.4, forceGaugeMaxBrakeKn: 120.6, protectionModePreference: "lzb", accelerometerPanel: 0 })).toMatchObject({
      speedUnits: "metric",
      forceGaugeMaxTractionKn: 5,
      forceGaugeMaxBrakeKn: 121,
      protectionModePreference: "auto",
      accelerometerPanel: true,
      speedDialRangeKph: null,
      areaEDisplayMode: "auto",
    });
  });

  it("saves the same values once, and loads them back", () => {
    const storage = new MemoryStorage();
    const settings = settingsWith({ ui: { speed_units: "imperial", area_e_display_mode: "train_protection", force_gauge_display_unit: "percent" } });
    const values = currentValues(settings, selections);
    const first = saveProfile(LOCO, values, storage, new Date("2026-05-12T08:15:00Z"));
    expect(first).toMatchObject({ changed: true, created: true });
    expect(saveProfile(LOCO, values, storage)).toMatchObject({ changed: false, created: false });
    expect(storage.writes).toBe(1);
    expect(loadProfile(LOCO, storage)).toEqual({
      version: 1,
      locomotive: { key: "RVM_DB_BR146_C", objectClass: "RVM_DB_BR146_C", friendlyName: "DB BR 146.2" },
      values,
      updatedAt: "2026-05-12T08:15:00.000Z",
    });
    expect(values).toMatchObject({ speedUnits: "imperial", speedDialRangeKph: 180, areaDMode: "route", forceGaugeDisplayUnit: "percent" });
  });

  it("ignores a stored document of another version and overwrites it with only the new profile", () => {
    const storage = new MemoryStorage();
    storage.items.set(LOCO_PROFILES_KEY, JSON.stringify({ version: 2, profiles: { other: { values: {} } } }));
    expect(loadProfile({ object_class: "other", friendly_name: "" }, storage)).toBeNull();
    saveProfile(LOCO, normaliseValues({}), storage);
    expect(Object.keys(JSON.parse(storage.items.get(LOCO_PROFILES_KEY)!).profiles)).toEqual(["RVM_DB_BR146_C"]);
    storage.items.set(LOCO_PROFILES_KEY, "{not json");
    expect(loadProfile(LOCO, storage)).toBeNull();
  });

  it("keeps the old profile when the write fails, and does nothing without a key", () => {
    const storage = new MemoryStorage();
    const old = saveProfile(LOCO, normaliseValues({}), storage).profile;
    storage.failing = true;
    expect(saveProfile(LOCO, normaliseValues({ speedUnits: "imperial" }), storage)).toEqual({ profile: old, changed: false, created: false });
    expect(saveProfile({ object_class: "", friendly_name: "" }, normaliseValues({}), storage)).toEqual({ profile: null, changed: false, created: false });
  });

  it("applies the values to the settings' interface section and keeps the rest", () => {
    const dashboards = { a: { columns: 12, controls: [] } };
    const next = applyValues(settingsWith({ ui: { theme: "ink", custom_dashboards: dashboards }, audio: { master_volume: 1 } }), normaliseValues({ speedUnits: "imperial", areaDMode: "force" }));
    expect(next).toMatchObject({ audio: { master_volume: 1 }, ui: { theme: "ink", custom_dashboards: dashboards, speed_units: "imperial", route_canvas_area_d_mode: "force", force_gauge_max_brake_kn: 80 } });
  });
});
