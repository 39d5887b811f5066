import { describe, expect, it } from "vitest";
import { effectiveRule, isLoopbackHost, keyFileName, normalizeSettings, parseSection, speedRangeLabel, stepValue } from "./model";
import { audioWith, settingsWith } from "../../test/settings";

describe("settings view rules", () => {
  it("routes sections to their pages", () => {
    const cases: Array<[string | null, string, string?]> = [
      [null, "main"],
      ["speed-meter", "display"],
      ["units", "display"],
      ["sounds", "sounds"],
      ["sounds/doors_closed", "sound", "doors_closed"],
      ["sounds/no_such_event", "main"],
      ["network", "network"],
      ["elsewhere", "main"],
    ];
    for (const [section, page, event] of cases) expect(parseSection(section)).toEqual(event ? { page, event } : { page });
  });

  it("steps through choices, numbers to their neighbours, with wrap-around", () => {
    const refresh = [300, 600, 900, 1800];
    expect(stepValue(refresh, 450, -1)).toBe(300);
    expect(stepValue(refresh, 450, 1)).toBe(600);
    expect(stepValue(refresh, 300, -1)).toBe(1800);
    expect(stepValue(refresh, 1800, 1)).toBe(300);
    expect(stepValue(["a", "b", "c"], "a", -1)).toBe("c");
    expect(stepValue(["a", "b", "c"], "x", -1)).toBe("c");
    expect(stepValue(["a", "b", "c"], "x", 1)).toBe("a");
  });

  it("normalises what it saves", () => {
    const saved = normalizeSettings(settingsWith({ input: { injection_mode: "send_input" }, ui: { window_opacity_percent: 150, supplementary_left_mode: "x", area_e_display_mode: "odd", force_gauge_max_traction_kn: 2 } }));
    expect(saved.companion_display).toEqual({ port: 51160, auto_start: false });
    expect(saved.input).toEqual({ injection_mode: "post_message", axis_pulse_hold_ms: 75, keyboard_layout: "en" });
    const ui = saved.ui;
    expect(ui.window_opacity_percent).toBe(100);
    expect(ui.supplementary_left_mode).toBe("throttle");
    expect(ui.supplementary_right_mode).toBe("brakes");
    expect(ui.area_e_display_mode).toBe("auto");
    expect(ui.force_gauge_max_traction_kn).toBe(5);
    expect(ui.force_gauge_max_brake_kn).toBe(80);
    expect(ui.dashboard_update_rate).toBe("high");
    expect(normalizeSettings(settingsWith({ ui: { window_opacity_percent: -4 } })).ui.window_opacity_percent).toBe(0);
    expect(normalizeSettings(settingsWith()).ui.window_opacity_percent).toBe(100);
  });

  it("tells loopback hosts, key file names, speed ranges and effective sound rules", () => {
    for (const host of ["localhost", " LOCALHOST ", "::1", "[::1]", "127.0.0.5"]) expect(isLoopbackHost(host)).toBe(true);
    for (const host of ["192.168.1.20", "example.com", ""]) expect(isLoopbackHost(host)).toBe(false);
    expect(keyFileName("C:\\Users\\me\\CommAPIKey.txt")).toBe("CommAPIKey.txt");
    expect(keyFileName("/home/me/key.txt")).toBe("key.txt");
    expect(speedRangeLabel("imperial", 180, "Auto")).toBe("110 mph");
    expect(speedRangeLabel("imperial", 200, "Auto")).toBe("200 km/h");
    expect(speedRangeLabel("metric", null, "Auto")).toBe("Auto");
    expect(effectiveRule(audioWith({ rules: { doors_closed: { sound_id: "builtin.ding" } } }), "doors_closed")).toEqual({ enabled: true, sound_id: "builtin.ding_confirm", volume: 1, cooldown_ms: 1500 });
    expect(effectiveRule(audioWith({ rules: { button_press: { volume: 1.7 } } }), "button_press").volume).toBe(1);
    expect(effectiveRule(audioWith(), "overspeed_clear")).toEqual({ enabled: false, sound_id: "none", volume: 1, cooldown_ms: 1500 });
  });
});
