import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, settingsOf, withSection } from "./settings";

describe("settings where they arrive", () => {
  it.each([null, undefined, "settings", 18, [DEFAULT_SETTINGS]])("%j is no settings", (v) => {
    expect(settingsOf(v)).toBeNull();
  });

  it("completes a partial document from the defaults, keeping what came", () => {
    const s = settingsOf({ ui: { theme: "ink", telemetry_units: "imperial" }, tsw6: { port: 31999, api_key_path_override: "/k.txt" }, live_weather: "on" });
    expect(s?.ui).toEqual({ ...DEFAULT_SETTINGS.ui, theme: "ink", telemetry_units: "imperial" });
    expect(s?.tsw6).toEqual({ ...DEFAULT_SETTINGS.tsw6, port: 31999, api_key_path_override: "/k.txt" });
    expect(s?.live_weather).toEqual(DEFAULT_SETTINGS.live_weather);
    expect(s?.performance.subscription_rates.core_telemetry_hz).toBe(20);
  });

  it("takes a member of another JSON type as its default, and maps and lists whole", () => {
    const dashboards = { a: { columns: 12, controls: [] } };
    const sounds = [{ id: "custom.1" }];
    const s = settingsOf({ ui: { window_opacity_percent: "50", always_on_top: 0, custom_dashboards: dashboards }, audio: { custom_sounds: sounds, rules: [] } });
    expect(s?.ui.window_opacity_percent).toBe(100);
    expect(s?.ui.always_on_top).toBe(true);
    expect(s?.ui.custom_dashboards).toEqual(dashboards);
    expect(s?.audio.custom_sounds).toEqual(sounds);
    expect(s?.audio.rules).toEqual({});
  });

  it("never shares the defaults with what it gives out", () => {
    const a = settingsOf({});
    a!.audio.custom_sounds.push({ id: "x", display_name: "", stored_path: "", original_filename: "", media_type: "" });
    a!.ui.custom_dashboards.x = { columns: 1, controls: [] };
    expect(settingsOf({})).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS.audio.custom_sounds).toEqual([]);
  });

  it("changes one section and keeps the others", () => {
    const next = withSection(DEFAULT_SETTINGS, "companion_display", { auto_start: true });
    expect(next).toEqual({ ...DEFAULT_SETTINGS, companion_display: { port: 51160, auto_start: true } });
    expect(DEFAULT_SETTINGS.companion_display.auto_start).toBe(false);
  });
});
