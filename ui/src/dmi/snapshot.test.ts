import { describe, expect, it } from "vitest";
import engineEmpty from "../../e2e/fixtures/dmi/base.json";
import { dmiSnapshotOf, EMPTY_DMI_SNAPSHOT } from "./snapshot";

describe("DMI snapshot where it arrives", () => {
  it("knows the engine's empty snapshot key for key", () => {
    expect(EMPTY_DMI_SNAPSHOT).toEqual(engineEmpty);
  });

  it("completes a partial snapshot, keeping the lists and the optional members that came", () => {
    const pzb = { system_on: true };
    const s = dmiSnapshotOf({ sequence: 7, identity: { service_name: { value: "1Y42" } }, planning: { signals: [{ aspect: { value: "stop" } }] }, runtime: { pzb } });
    expect(s?.sequence).toBe(7);
    expect(s?.identity.service_name).toEqual({ ...EMPTY_DMI_SNAPSHOT.identity.service_name, value: "1Y42" });
    expect(s?.planning.signals).toEqual([{ aspect: { value: "stop" } }]);
    expect(s?.runtime).toEqual({ ...EMPTY_DMI_SNAPSHOT.runtime, pzb });
    expect(s?.diagnostics.included).toBe(true);
  });

  it.each([null, undefined, "snapshot", [EMPTY_DMI_SNAPSHOT]])("%j is no snapshot", (v) => {
    expect(dmiSnapshotOf(v)).toBeNull();
  });
});
