import { describe, expect, it } from "vitest";
import type { GameProfile, SessionState } from "../../../generated/records";
import { profileSummary, sessionStatus, sessionSummary } from "../../test/records";
import { dashboardProviderLabel, exportFileName, MAX_FILE_NAME_BYTES, isRunning, isUnsupportedEndpointsIssue, shownProfile, telemetryAllowed } from "./model";

const session = sessionSummary({ id: "s1", kind: "tsw6", preferred_profile_id: "p2" });
const P2 = profileSummary({ id: "p2", name: "listed" });
const profiles = [profileSummary({ id: "p1" }), P2];
const copy = (id: string) => profileSummary({ id, name: "status copy" });
const active = (state: SessionState, id = "s1", profile: GameProfile | null = copy("p2")) => sessionStatus({ state, session: sessionSummary({ id }), profile });

describe("workspace rules", () => {
  it.each([
    ["the running session's profile, as listed", active("active"), profiles, P2],
    ["the status's copy when the list lacks it", active("active", "s1", copy("p9")), profiles, copy("p9")],
    ["the preferred profile when the session only starts", active("starting", "s1", copy("p1")), profiles, P2],
    ["the preferred profile when another session runs", active("active", "s2", copy("p1")), profiles, P2],
    ["the first profile without a preferred one among them", null, [profileSummary({ id: "p7" })], profileSummary({ id: "p7" })],
    ["none without profiles", null, [], null],
  ])("shows %s", (_name, status, list, expected) => {
    expect(shownProfile(session, status, list)).toEqual(expected);
  });

  it.each([
    [active("active"), session, true, true],
    [active("waiting_for_window"), session, false, false],
    [active("active", "s2"), session, false, false],
    [active("active"), sessionSummary({ id: "s1", kind: "sim_rail" }), true, false],
  ])("running and the telemetry page: %j", (status, s, running, telemetry) => {
    expect([isRunning(status, "s1"), telemetryAllowed(s, status)]).toEqual([running, telemetry]);
  });

  it.each([
    ["tsw_dmi", "TSW DMI-style"],
    ["tsc_control_monitor", "TSC control monitor"],
    ["run8_monitor", "Run 8 monitor"],
    ["open_rails_dmi", "Open Rails DMI-style"],
    ["control_monitor", "Control monitor"],
    [undefined, "Control monitor"],
  ] as const)("the dashboard provider %s is labelled %j", (provider, label) => {
    expect(dashboardProviderLabel(provider)).toBe(label);
  });

  // A long name's stem is cut to what the extension leaves of a file name's 255 bytes.
  const W = (length: number) => "W".repeat(length);
  it.each([
    ["Class 66 (Freight)", true, true, "Class_66_Freight_.bundle.kestrelink-profile.yaml"],
    ["BR-101_x", true, false, "BR-101_x.controls.kestrelink-profile.yaml"],
    ["Zugspitze ÄÖ", false, true, "Zugspitze_.mapping.kestrelink-profile.yaml"],
    [W(224), true, true, `${W(224)}.bundle.kestrelink-profile.yaml`],
    [W(225), true, true, `${W(224)}.bundle.kestrelink-profile.yaml`],
    [W(256), false, true, `${W(223)}.mapping.kestrelink-profile.yaml`],
    [W(256), true, false, `${W(222)}.controls.kestrelink-profile.yaml`],
    ["Wö".repeat(128), true, true, `${"W_".repeat(112)}.bundle.kestrelink-profile.yaml`],
    // A name that keeps no letter or digit takes the default stem.
    ["ö".repeat(256), true, true, "profile.bundle.kestrelink-profile.yaml"],
    ["Зелёный поезд", true, false, "profile.controls.kestrelink-profile.yaml"],
    ["新幹線", false, true, "profile.mapping.kestrelink-profile.yaml"],
    ["ö-ü_", true, true, "profile.bundle.kestrelink-profile.yaml"],
    ["", true, true, "profile.bundle.kestrelink-profile.yaml"],
    ["Поезд 7", true, true, "_7.bundle.kestrelink-profile.yaml"],
  ])("the export of %j proposes a file name within 255 bytes", (name, control, mapping, file) => {
    const proposed = exportFileName(name, control, mapping);
    expect(proposed).toBe(file);
    expect(new TextEncoder().encode(proposed).length).toBeLessThanOrEqual(MAX_FILE_NAME_BYTES);
  });

  it.each([
    ['{"kind":"unsupported_endpoints","controls":["horn"]}', true],
    [new Error('{"kind":"unsupported_endpoints","controls":[]}'), true],
    ['{"kind":"game_kind_mismatch","file_kind":"run8","session_kind":"tsw6"}', false],
    ['{"kind":"unsupported_endpoints","controls":"horn"}', false],
    ["unsupported endpoints", false],
    [null, false],
  ])("%j is the unsupported-endpoints issue: %s", (error, yes) => {
    expect(isUnsupportedEndpointsIssue(error)).toBe(yes);
  });
});
