import { describe, expect, it } from "vitest";
import engineEmpty from "../../e2e/fixtures/dmi/base.json";
import { dmiSnapshotOf, EMPTY_DMI_SNAPSHOT } from "./snapshot";

describe("DMI snapshot where it arrives", () => {
  it("knows the engine's empty snapshot key for key", () => {
    expect(EMPTY_DMI_SNAPSHOT).toEqual(engineEmpty);
  });

  it("completes a partial snapshot, keeping the lists and the optional members that came", () => {
    const pzb = { system_on: true };
    const signal = { aspect: { ...EMPTY_DMI_SNAPSHOT.limits.signal_aspect, value: "stop" }, distance_m: { ...EMPTY_DMI_SNAPSHOT.limits.signal_distance_m, value: 800 } };
    const s = dmiSnapshotOf({ sequence: 7, identity: { service_name: { value: "1Y42" } }, planning: { signals: [signal] }, runtime: { pzb } });
    expect(s?.sequence).toBe(7);
    expect(s?.identity.service_name).toEqual({ ...EMPTY_DMI_SNAPSHOT.identity.service_name, value: "1Y42" });
    expect(s?.planning.signals).toEqual([signal]);
    expect(s?.runtime).toEqual({ ...EMPTY_DMI_SNAPSHOT.runtime, pzb });
    expect(s?.diagnostics.included).toBe(true);
  });

  it("leaves out the list entries of another form than the engine's", () => {
    const point = { distance_m: { ...EMPTY_DMI_SNAPSHOT.limits.target_distance_m, value: 100 }, raw_distance: null, height_m: EMPTY_DMI_SNAPSHOT.limits.target_distance_m, tunnel: true };
    const item = { id: "sl-1", type: "speed_limit", distance_start_m: 500, distance_end_m: 500, speed_limit: { kph: 80 } };
    const hook = { kind: "vperm", speed_kph: 120, color: "white", provenance: "observed", confidence: "confirmed" };
    const s = dmiSnapshotOf({
      speed_meter: { hooks: [hook, { kind: "vperm", speed_kph: "120" }] },
      planning: {
        track_profile: [point, { distance_m: 100 }],
        route_monitor: { items: [item, { ...item, id: "sl-2", speed_limit: { kph: "80" } }, { id: "x", type: "cloud", distance_start_m: 1, distance_end_m: 1 }, { ...item, id: "sl-3", distance_start_m: null }] },
      },
    });
    expect(s?.speed_meter.hooks).toEqual([hook]);
    expect(s?.planning.track_profile).toEqual([point]);
    expect(s?.planning.route_monitor.items).toEqual([item]);
  });

  it.each([null, undefined, "snapshot", [EMPTY_DMI_SNAPSHOT]])("%j is no snapshot", (v) => {
    expect(dmiSnapshotOf(v)).toBeNull();
  });
});
