import { describe, expect, it } from "vitest";
import { InterventionTrigger, type TriggerClock, type TriggerInputs } from "./interventionTrigger";
import { aspectClass, displayServiceName, distanceText, timeOfDay, weatherSummary } from "./presentation";
import { accelerationText, areaEMode, buildDmiScreenModel, effortDisplay, modeSymbol, screenDialRange, valueHint } from "./screenModel";
import type { DiagnosticItem, EndpointNumber } from "../../generated/records";
import { dmiWith, screenInputs } from "../test/dmi";
import { settingsWith } from "../test/settings";
import { EMPTY_DMI_SNAPSHOT } from "./snapshot";

const base = screenInputs;

describe("screen model", () => {
  it("falls back to a disconnected loopback record without any connection information", () => {
    const m = buildDmiScreenModel(base());
    expect(m.status.connection).toEqual({ status: "disconnected", host: "127.0.0.1", port: 0 });
    expect(m.status).toMatchObject({ connected: false, freshness: "unknown", wallTime: "--:--" });
    expect(m.shell.size).toEqual({ width: 694, height: 480 });
    expect(m.dashboard).toBeDefined();
  });

  it("takes the narrower shell without the acceleration panel but keeps the full areas", () => {
    const m = buildDmiScreenModel(base({ settings: settingsWith({ ui: { accelerometer_panel: false } }) }));
    expect(m.shell.size.width).toBe(640);
    expect(m.shell.dashboardAreas.D).toEqual({ x: 388, y: 15, width: 246, height: 300 });
  });

  it.each([
    ["Freeroam_Day", null],
    ["RE_7_Berlin", "RE 7 Berlin"],
    ["PlayerService", null],
    ["  ", null],
  ])("shows the service name %s as %s", (raw, want) => {
    const m = buildDmiScreenModel(base({ dmiSnapshot: dmiWith({ identity: { service_name: { value: raw } } }) }));
    expect(m.status.serviceName).toBe(want);
  });

  it("gives an imperial user with a 160 km/h range the 180 km/h range", () => {
    expect(screenDialRange(160, null, "imperial")).toBe(180);
    expect(screenDialRange(300, null, "imperial")).toBe(225);
    expect(screenDialRange(160, 250, "imperial")).toBe(250);
    expect(screenDialRange(160, null, "metric")).toBe(160);
    const m = buildDmiScreenModel(base({ settings: settingsWith({ ui: { speed_units: "imperial" } }), dmiSnapshot: dmiWith({ speed_meter: { dial_range_kph: 160 } }) }));
    expect(m.dashboard!.areas.B.speedMeter!.dial_range_kph).toBe(180);
  });

  it.each([
    [60000, 0, null, "braking", "-60,0 kN"],
    [900, 520, null, "traction", "0,5 kN"],
    [null, 152000, null, "traction", "152,0 kN"],
    [40, null, 35, "percent", "35%"],
    [null, null, null, "none", "--"],
  ])("shows brake %s N and traction %s N as %s %s", (brake, tractive, percent, mode, text) => {
    expect(effortDisplay(tractive, brake, percent)).toMatchObject({ mode, text });
  });

  it("writes the acceleration text and trend", () => {
    expect(accelerationText(null)).toEqual({ text: "--", trend: "unavailable" });
    expect(accelerationText(0.04)).toEqual({ text: "0.00", trend: "constant" });
    expect(accelerationText(0.256)).toEqual({ text: "+0.26", trend: "accelerating" });
    expect(accelerationText(-0.5)).toEqual({ text: "-0.50", trend: "braking" });
  });

  it("lets a stale diagnostics item overrule an observed value and take its endpoint", () => {
    const item = (over: Partial<DiagnosticItem>): DiagnosticItem => ({ field: "f", status: "observed", reason: "observed", provenance: "observed", endpoint: null, age_ms: null, detail: "", ...over });
    const diag = new Map([["current_speed_kph", item({ field: "current_speed_kph", status: "stale", endpoint: "HUD_GetSpeed", age_ms: 2500 })]]);
    expect(valueHint({ value: 88, provenance: "observed", endpoint: "A" }, diag, ["current_speed_kph"])).toMatchObject({
      state: "stale",
      tone: "warning",
      endpoint: "HUD_GetSpeed",
      ageMs: 2500,
    });
    const observedItem = new Map([["f", item({})]]);
    expect(valueHint({ value: null, provenance: "unavailable" }, observedItem, ["f"]).state).toBe("unavailable");
    expect(valueHint({ value: 1, source: "derived" }, new Map(), []).state).toBe("calculated");
    expect(valueHint(undefined, new Map(), []).tone).toBe("muted");
    expect(valueHint({ value: 1, provenance: "bundled_metadata" }, new Map(), []).label).toBe("bundled metadata");
  });

  it("hints the planning data and its older-list targets", () => {
    const ov = (value: number): EndpointNumber => ({ value, source: "tsw_api", confidence: "probable", endpoint: "DriverAid.TrackData", observed_at_ms: null, age_ms: null });
    const dmi = dmiWith({
      planning: { speed_restrictions: [{ kph: ov(60), distance_m: ov(900) }], signals: [], markers: [], stations: [], track_profile: [], route_monitor: { items: [] } },
      diagnostics: { included: true, items: [{ field: "planning.speed_restrictions", status: "stale", reason: "stale", provenance: "observed", endpoint: "DriverAid.TrackData", age_ms: 4000, detail: "" }] },
    });
    const d = buildDmiScreenModel(base({ dmiSnapshot: dmi })).dashboard!.areas.D;
    expect(d.planningFreshness).toMatchObject({ state: "stale", ageMs: 4000 });
    expect(d.targets[0]).toMatchObject({ id: "planning:speed-limit:0:60", freshnessHint: "stale", confidence: "probable", notes: ["Stale planning value; verify live simulator state."] });
    const plain = buildDmiScreenModel(base({ dmiSnapshot: dmiWith({ planning: { ...dmi.planning } }) })).dashboard!.areas.D;
    expect(plain.planningFreshness).toMatchObject({ state: "observed" });
    expect(plain.targets[0]).toMatchObject({ freshnessHint: "observed", notes: [] });
    const empty = buildDmiScreenModel(base({ dmiSnapshot: dmiWith({ planning: { speed_restrictions: [] } }) })).dashboard!.areas.D;
    expect(empty.planningFreshness).toMatchObject({ state: "unavailable" });
  });

  it("chooses the mode symbol and area E", () => {
    expect(modeSymbol(true, "csm", null, 80)).toBe("FS");
    expect(modeSymbol(true, "tsm", "OS", 80)).toBeNull();
    expect(modeSymbol(true, "none", null, 1.5)).toBe("SB");
    expect(modeSymbol(false, "csm", null, 80)).toBeNull();
    expect(areaEMode("custom", "auto", "pzb")).toBe("train_protection");
    expect(areaEMode("custom", "messages", "pzb")).toBe("messages");
    expect(areaEMode("auto", "train_protection", "etcs")).toBe("messages");
    expect(areaEMode("pzb", "messages", "pzb")).toBe("train_protection");
  });
});

describe("presentation rules", () => {
  it.each([
    [1609, "imperial", "5279 ft"],
    [1610, "imperial", "1 mi"],
    [999, "metric", "999 m"],
    [1500, "metric", "2 km"],
    [null, "metric", ""],
  ] as const)("writes %s m in %s as %s", (m, units, want) => {
    expect(distanceText(m, units)).toBe(want);
  });

  it.each([
    ["Proceed with caution", "clear"],
    ["Red", "stop"],
    ["Double yellow", "caution"],
    ["Flashing", "unknown"],
  ])("classifies %s as %s", (aspect, want) => {
    expect(aspectClass(aspect)).toBe(want);
  });

  it("reads the time of day and cleans service names", () => {
    expect(timeOfDay("2026-05-12T08:15:00")).toBe("08:15");
    expect(timeOfDay("2026-05-12T8:15")).toBeNull();
    expect(displayServiceName("freeroam something")).toBeNull();
  });

  it("summarises live weather", () => {
    expect(weatherSummary({ ...EMPTY_DMI_SNAPSHOT.weather, state: "transitioning", transition_progress: 0.456 }, true, "metric").value).toBe("46% transition");
    const live = weatherSummary(
      { ...EMPTY_DMI_SNAPSHOT.weather, state: "live", last_applied: { temperature: 12.5, cloudiness: 0.75, ground_snow: 0.0005, piled_snow: 0, precipitation: 0.002, wetness: 0.2, fog_density: 0.05 } },
      true,
      "imperial",
    );
    expect(live).toMatchObject({ tone: "success", value: "55 F / 75% CLD / 1% RAIN / 100% FOG" });
    expect(weatherSummary(null, false, "metric").tone).toBe("muted");
    expect(weatherSummary({ ...EMPTY_DMI_SNAPSHOT.weather, state: "live", last_error: "HTTP 503", last_error_kind: "forecast_refused" }, true, "metric")).toMatchObject({
      tone: "error",
      value: "Weather service refused the request",
    });
  });
});

class FakeClock implements TriggerClock {
  now = 0;
  private timers: Array<{ at: number; fn: () => void; id: number }> = [];
  private next = 1;
  setTimeout(fn: () => void, ms: number) {
    const id = this.next++;
    this.timers.push({ at: this.now + ms, fn, id });
    return id;
  }
  clearTimeout(id: unknown) {
    this.timers = this.timers.filter((t) => t.id !== id);
  }
  advance(ms: number) {
    this.now += ms;
    for (const t of this.timers.filter((t) => t.at <= this.now)) {
      this.timers = this.timers.filter((x) => x !== t);
      t.fn();
    }
  }
}

describe("intervention emergency brake", () => {
  const on: TriggerInputs = { enabled: true, supervision: "intervention", protectionMode: "etcs", areaE: "messages" };
  const setup = () => {
    const clock = new FakeClock();
    let fired = 0;
    const trigger = new InterventionTrigger(() => fired++, clock);
    return { clock, trigger, fired: () => fired };
  };

  it("brakes once 1,500 ms into an intervention and once more in the next episode", () => {
    const { clock, trigger, fired } = setup();
    trigger.update(on);
    clock.advance(1499);
    expect(fired()).toBe(0);
    clock.advance(1);
    expect(fired()).toBe(1);
    trigger.update(on);
    clock.advance(5000);
    expect(fired()).toBe(1);
    trigger.update({ ...on, supervision: "warning" });
    trigger.update(on);
    clock.advance(1500);
    expect(fired()).toBe(2);
  });

  it("does not brake when the intervention ends before 1,500 ms", () => {
    const { clock, trigger, fired } = setup();
    trigger.update(on);
    clock.advance(1000);
    trigger.update({ ...on, supervision: "csm" });
    clock.advance(2000);
    expect(fired()).toBe(0);
  });

  it.each([
    ["switched off", { enabled: false }],
    ["on PZB", { protectionMode: "pzb" as const }],
    ["with train protection in area E", { areaE: "train_protection" as const }],
  ])("never brakes %s", (_name, over) => {
    const { clock, trigger, fired } = setup();
    trigger.update({ ...on, ...over });
    clock.advance(3000);
    expect(fired()).toBe(0);
  });
});
