import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, connectionErrorStateOf, connectionUpdateOf, currentLocoOf, dashboardSnapshotOf, healthOf, initialAppState, runtimeGameOf } from "./appStore";
import { companionUiStateOf, handleEngineEvent } from "./engineSync";
import {
  activeGameProcessesOf,
  gameProfileOf,
  gameProfileSummariesOf,
  gameProfileSummaryOf,
  gameSessionStatusOf,
  gameSessionStore,
  gameSessionSummariesOf,
  gameWindowDetectionOf,
  isStaleStatus,
} from "./gameSessionStore";
import { logLineStore, LOG_LINE_LIMIT } from "./logLineStore";
import { controlResolutionOf, profileEntriesOf, profileEntryOf, profileLibraryStore } from "./profileLibraryStore";
import { companionDisplayStatusOf, shellStore } from "./shellStore";
import { telemetryValueStore } from "./telemetryValueStore";
import { toastStore } from "./toastStore";
import { settingsWith } from "../test/settings";
import { alertPill } from "../shell/alerts";
import { EMPTY_DMI_SNAPSHOT } from "../dmi/snapshot";
import { dmiWith } from "../test/dmi";
import { dashboardWith, EMPTY_DASHBOARD_SNAPSHOT, feedValue } from "../test/dashboard";
import type { SessionState } from "../../generated/records";
import { control, profileEntry, profileSummary, sessionStatus, sessionSummary } from "../test/records";

const loco = { object_class: "BR101", friendly_name: "DB BR 101", from_cache: false, resolved_controls: [], extras_available: [] };

beforeEach(() => {
  appStore.setState(initialAppState);
  telemetryValueStore.setState({ values: {}, history: {}, changedAt: {}, observedAt: {}, endpoints: [] });
  gameSessionStore.setState({ active: null, sessions: [] });
  profileLibraryStore.setState({ library: [], libraryHydrated: false, activeId: null, activeHardwareLayoutId: null, activeProfile: null });
  shellStore.setState({ appAlert: null, profileMessages: [] });
  toastStore.setState({ toasts: [] });
  // Reactions that read again talk to no shell here; their failures are ignored.
  window.__KESTRELINK_SHELL__ = { invoke: () => Promise.reject(new Error("offline")), listen: () => Promise.resolve(0) };
});

describe("connection state", () => {
  it("keeps showing the train through a short reconnect", () => {
    appStore.setState({ status: "connected", currentLoco: loco });
    handleEngineEvent({ type: "connection", status: "reconnecting", error: "timeout", host: "h", port: 1 });
    expect(appStore.getState()).toMatchObject({ status: "connected", currentLoco: loco, connectionError: "timeout", host: "h", port: 1 });
  });

  const keyFile = "/home/u/Documents/My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  const missingKeyFile = `API key file not found at ${keyFile} \u2014 launch TSW6 once with -HTTPAPI to generate it`;
  const refusedKey = "Authentication failed: check CommAPIKey.txt matches the running game";
  const pill = () => {
    return alertPill({ ...connectionErrorStateOf(appStore.getState()), onActiveTswSessionPage: true });
  };
  it.each([
    ["a missing key file at the start", { status: "connecting" }, missingKeyFile, "key_file_missing", "API KEY FILE MISSING"],
    ["a refused key after a loss", { status: "connected", currentLoco: loco }, refusedKey, "key_refused", "API KEY REFUSED"],
  ] as const)("the header's pill says why the attempts fail (%s) until the link is up", (_name, before, error, kind, label) => {
    appStore.setState(before);
    const failing = { type: "connection", status: "reconnecting", error, error_kind: kind, key_file: keyFile, host: "127.0.0.1", port: 31270 } as const;
    handleEngineEvent(failing);
    expect(pill()).toMatchObject({ label, tone: "error" });
    expect(pill()?.title).toContain(`File: ${keyFile}`);
    handleEngineEvent(failing);
    expect(pill()).toMatchObject({ label });
    handleEngineEvent({ type: "connection", status: "connected", error: null, host: "127.0.0.1", port: 31270 });
    expect(pill()).toBeNull();
    expect(appStore.getState()).toMatchObject({ connectionError: null, connectionErrorKind: null, keyFile: null });
  });

  it("why an unreadable key file fails comes with its record and goes with the error", () => {
    const unreadable = { type: "connection", status: "reconnecting", error: `API key file unreadable: failed to read ${keyFile}: x`, error_kind: "key_file_unreadable", key_file: keyFile, host: "127.0.0.1", port: 31270 } as const;
    handleEngineEvent({ ...unreadable, key_file_fault: "too_large" });
    expect(appStore.getState().keyFileFault).toBe("too_large");
    expect(pill()?.title.split("\n").at(-1)).toBe("Reason: It is too large to be a key file.");
    handleEngineEvent({ ...unreadable, key_file_fault: "key_gone" } as never);
    expect(appStore.getState().keyFileFault).toBeNull();
    handleEngineEvent({ ...unreadable, key_file_fault: "not_utf8" });
    handleEngineEvent({ type: "connection", status: "connected", error: null, host: "127.0.0.1", port: 31270 });
    expect(appStore.getState().keyFileFault).toBeNull();
  });

  it("the game's status comes with its record and goes with the error, and the pill names the game's address", () => {
    const refusing = { type: "connection", status: "reconnecting", error: "HTTP error: status 503", error_kind: "http_status", http_status: 503, host: "192.168.1.20", port: 31271 } as const;
    handleEngineEvent(refusing);
    expect(appStore.getState()).toMatchObject({ connectionErrorKind: "http_status", httpStatus: 503, keyFile: null });
    expect(pill()?.title.split("\n")).toEqual(expect.arrayContaining(["Address: 192.168.1.20:31271", "HTTP status: 503"]));
    handleEngineEvent({ type: "connection", status: "connected", error: null, host: "192.168.1.20", port: 31271 });
    expect(appStore.getState()).toMatchObject({ connectionErrorKind: null, httpStatus: null });
  });

  it.each([
    ["an engine that names no kind", {}],
    ["a kind this page does not know", { error_kind: "key_expired", key_file: keyFile }],
  ])("the engine's own words stand for %s", (_name, extra) => {
    handleEngineEvent({ type: "connection", status: "reconnecting", error: refusedKey, host: "127.0.0.1", port: 31270, ...extra } as never);
    expect(pill()).toEqual({ label: "APP Authentication failed: ch...", tone: "error", title: refusedKey });
    expect(appStore.getState().keyFile).toBeNull();
  });

  it("reconnecting without a locomotive shows reconnecting", () => {
    appStore.setState({ status: "connected" });
    handleEngineEvent({ type: "connection", status: "reconnecting" });
    expect(appStore.getState().status).toBe("reconnecting");
  });

  it("disconnected forgets the locomotive and every telemetry value", () => {
    appStore.setState({ status: "connected", currentLoco: loco });
    telemetryValueStore.getState().setValue("CurrentDrivableActor.Function.Speed", 3);
    handleEngineEvent({ type: "connection", status: "disconnected" });
    expect(appStore.getState().currentLoco).toBeNull();
    expect(telemetryValueStore.getState().values).toEqual({});
  });

  it("a locomotive event marks the link alive and clears old values", () => {
    appStore.setState({ status: "reconnecting", connectionError: "x" });
    telemetryValueStore.getState().setValue("A", 1);
    handleEngineEvent({ type: "loco_changed", ...loco });
    expect(appStore.getState()).toMatchObject({ status: "connected", connectionError: null, currentLoco: loco });
    expect(telemetryValueStore.getState().values).toEqual({});
  });

  it("an update that changes nothing leaves the record as it was", () => {
    const before = appStore.getState();
    appStore.getState().setConnectionUpdate({ status: "connecting", error: null, host: "127.0.0.1", port: 31270 });
    appStore.getState().markConnectionAlive();
    const after = appStore.getState();
    appStore.getState().markConnectionAlive();
    expect(appStore.getState()).toBe(after);
    expect(after).not.toBe(before);
  });
});

describe("snapshots", () => {
  const item = { field: "speed", status: "observed", reason: "observed", provenance: "observed", endpoint: null, age_ms: null, detail: "" } as const;
  const full = dmiWith({ sequence: 1, diagnostics: { included: true, items: [item] }, facts: { metadata_diagnostics: ["m"], matched_metadata_id: "one" }, freshness: "fresh" });
  const slim = dmiWith({ sequence: 2, diagnostics: { included: false, items: [] }, facts: { matched_metadata_id: "two" }, freshness: "stale" });

  it("a slim DMI snapshot keeps the full one's diagnostics", () => {
    appStore.getState().setDmiSnapshot(full);
    appStore.getState().setDmiSnapshot(slim);
    expect(appStore.getState().dmiSnapshot).toEqual({ ...slim, diagnostics: full.diagnostics, facts: { ...slim.facts, metadata_diagnostics: ["m"] } });
  });

  it("a slim snapshot as the first one shows its own", () => {
    appStore.getState().setDmiSnapshot(slim);
    expect(appStore.getState().dmiSnapshot).toEqual(slim);
  });

  it("derives the shell summary, preferring the DMI snapshot", () => {
    appStore.getState().setSettings(settingsWith({ live_weather: { enabled: true } }));
    appStore.getState().setSnapshots({
      dmiSnapshot: dmiWith({ identity: { service_name: { value: "1A23" } }, freshness: "stale", weather: { enabled: false } }),
      dashboardSnapshot: dashboardWith({
        feed: { typed: { identity: { service_name: { value: "ignored" } } } },
        weather: { enabled: true },
        freshness: "fresh",
        freshness_reasons: ["speed"],
        unresolved_endpoints: ["Door state", "gradient"],
        unresolved_needs: ["doors"],
      }),
    });
    expect(appStore.getState().dashboardShellSummary).toEqual({
      serviceName: "1A23",
      weather: EMPTY_DMI_SNAPSHOT.weather,
      liveWeatherEnabled: true,
      freshness: "stale",
      freshnessReasons: ["speed"],
      unresolvedNeeds: [
        { label: "Door state", id: "doors" },
        { label: "gradient", id: null },
      ],
    });
    const summary = appStore.getState().dashboardShellSummary;
    appStore.getState().setDashboardSnapshot({ ...appStore.getState().dashboardSnapshot!, sequence: 9 });
    expect(appStore.getState().dashboardShellSummary).toBe(summary);
  });

  it("without a DMI snapshot the service name comes from the dashboard's typed identity", () => {
    appStore.getState().setSnapshots({ dashboardSnapshot: dashboardWith({ feed: { typed: { identity: { service_name: { value: "2B45" } } } } }) });
    expect(appStore.getState().dashboardShellSummary.serviceName).toBe("2B45");
  });

  it("two DMI snapshots within one animation frame reach the store once, the later one", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    try {
      const seen: unknown[] = [];
      const stop = appStore.subscribe((s, p) => s.dmiSnapshot !== p.dmiSnapshot && seen.push(s.dmiSnapshot));
      handleEngineEvent({ type: "dmi_snapshot", sequence: 1, diagnostics: { included: true } });
      handleEngineEvent({ type: "dmi_snapshot", sequence: 2, diagnostics: { included: true } });
      handleEngineEvent({ type: "dashboard_snapshot", ...dashboardWith({ sequence: 7, freshness: "fresh" }) });
      expect(seen).toEqual([]);
      vi.advanceTimersToNextFrame();
      stop();
      expect(seen).toEqual([dmiWith({ sequence: 2, diagnostics: { included: true } })]);
      expect(appStore.getState().dashboardSnapshot).toEqual(dashboardWith({ sequence: 7, freshness: "fresh" }));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("telemetry values", () => {
  const dot = "CurrentDrivableActor.Function.Speed";
  const slash = "CurrentDrivableActor/Function.Speed";

  it("stores a drivable actor value under both separators", () => {
    telemetryValueStore.getState().setValue(dot, 12, 1000);
    expect(telemetryValueStore.getState().values).toEqual({ [dot]: 12, [slash]: 12 });
  });

  it("clears both names and every path below them", () => {
    const s = telemetryValueStore.getState();
    s.setValue(dot, 1);
    s.setValue(`${dot}.Sub`, 2);
    s.setValue(`${dot}Other`, 3);
    telemetryValueStore.getState().clearValue(slash);
    expect(Object.keys(telemetryValueStore.getState().values).sort()).toEqual([`${dot}Other`, `CurrentDrivableActor/Function.SpeedOther`]);
  });

  it("the same value again updates observedAt only", () => {
    const s = telemetryValueStore.getState();
    s.setValue("A", 5, 1000);
    s.setValue("A", 5, 2000);
    s.setValue("B", { x: [1, 2] }, 1000);
    s.setValue("B", { x: [1, 2] }, 3000);
    const state = telemetryValueStore.getState();
    expect(state.observedAt).toMatchObject({ A: 2000, B: 3000 });
    expect(state.changedAt).toMatchObject({ A: 1000, B: 1000 });
    expect(state.history.A).toEqual([5]);
    expect(state.history.B).toBeUndefined();
  });

  it("keeps the last 60 numbers", () => {
    for (let i = 0; i < 65; i++) telemetryValueStore.getState().setValue("A", i);
    expect(telemetryValueStore.getState().history.A).toEqual(Array.from({ length: 60 }, (_, i) => i + 5));
  });
});

describe("active session status", () => {
  const status = (state: SessionState, at: string, id = "s1") =>
    sessionStatus({ state, state_changed_at: at, session: sessionSummary({ id }), profile: profileSummary({ id: "p", session_id: id }) });

  it.each([
    ["earlier time", status("active", "2026-01-01T10:00:01Z"), status("starting", "2026-01-01T10:00:00Z"), true],
    ["same time, other state (arrival order)", status("starting", "2026-01-01T10:00:00Z"), status("active", "2026-01-01T10:00:00Z"), false],
    ["same time, same state", status("active", "2026-01-01T10:00:00Z"), status("active", "2026-01-01T10:00:00Z"), false],
    ["later time", status("starting", "2026-01-01T10:00:00Z"), status("active", "2026-01-01T10:00:02Z"), false],
    ["unreadable time", status("active", "2026-01-01T10:00:01Z"), status("stopping", "soon"), false],
  ])("%s: ignored %s", (_n, held, next, stale) => {
    expect(isStaleStatus(held, next)).toBe(stale);
  });

  it.each([
    ["a whole status", status("active", "2026-01-01T10:00:00Z"), true],
    ["no session", sessionStatus(), true],
    ["a state the engine does not write", { ...status("active", "2026-01-01T10:00:00Z"), state: "idle" }, false],
    ["a member left out", (({ window: _w, ...rest }) => rest)(status("active", "2026-01-01T10:00:00Z")), false],
    ["a profile of another form", { ...status("active", "2026-01-01T10:00:00Z"), profile: { id: "p" } }, false],
    ["a window of another form", { ...status("active", "2026-01-01T10:00:00Z"), window: { detected: "yes", game_id: "tsw6", message: null } }, false],
    ["no record", "active", false],
  ])("%s is taken as a status: %s", (_n, value, taken) => {
    expect(gameSessionStatusOf(value)).toBe(taken ? value : null);
  });

  it("a status of another form in an event leaves no status", () => {
    handleEngineEvent({ type: "game_session_active", status: status("active", "2026-01-01T10:00:00Z") });
    handleEngineEvent({ type: "game_session_stopped", status: { state: "no_session", state_changed_at: "2026-01-01T10:00:01Z" } });
    expect(gameSessionStore.getState().active).toBeNull();
  });

  it("starting then active within one clock tick ends on active", () => {
    const at = "2026-01-01T10:00:00.000Z";
    handleEngineEvent({ type: "game_session_starting", status: status("starting", at) });
    handleEngineEvent({ type: "game_session_active", status: status("active", at) });
    expect(gameSessionStore.getState().active?.state).toBe("active");
    handleEngineEvent({ type: "game_session_waiting_for_window", status: status("waiting_for_window", "2025-12-31T23:59:59Z") });
    expect(gameSessionStore.getState().active?.state).toBe("active");
  });
});

describe("game session hydration", () => {
  const sessions = [sessionSummary({ id: "s1", kind: "tsw6", display_name: "TSW" })];
  const active = sessionStatus({ state_changed_at: "2026-01-01T10:00:00Z" });
  const detection = { active_game: "none", running_games: [], sessions: [] };
  const hydrateWith = (failing: string[]) => {
    const answers: Record<string, unknown> = { list_game_sessions: sessions, get_active_game_session: active, detect_game_windows: detection };
    window.__KESTRELINK_SHELL__ = { invoke: (cmd: string) => (failing.includes(cmd) ? Promise.reject(`${cmd} failed`) : Promise.resolve(answers[cmd])), listen: () => Promise.resolve(0) };
    gameSessionStore.setState({ sessions: [], sessionsLoaded: false, active: null, detection: null, loading: false, error: "old" });
    return gameSessionStore.getState().hydrate();
  };

  it.each([
    ["nothing fails", [], { sessions, sessionsLoaded: true, active, detection, error: null }],
    ["only the detection fails", ["detect_game_windows"], { sessions, sessionsLoaded: true, active, detection: null, error: "detect_game_windows failed" }],
    ["the session list fails", ["list_game_sessions"], { sessions: [], sessionsLoaded: false, active, detection, error: "list_game_sessions failed" }],
  ])("%s: keeps what answered and reports the first failure", async (_n, failing, expected) => {
    await hydrateWith(failing);
    expect(gameSessionStore.getState()).toMatchObject({ ...expected, loading: false });
  });
});

describe("profile library", () => {
  const lib = [profileEntry({ id: "a" }), profileEntry({ id: "b" })];

  it("an active id is taken before hydration and checked after it", () => {
    const s = profileLibraryStore.getState();
    s.setActive("zz");
    expect(profileLibraryStore.getState().activeId).toBe("zz");
    s.setLibrary(lib);
    expect(profileLibraryStore.getState()).toMatchObject({ libraryHydrated: true, activeId: null });
    profileLibraryStore.getState().setActive("zz");
    expect(profileLibraryStore.getState().activeId).toBeNull();
    profileLibraryStore.getState().setActive("b");
    expect(profileLibraryStore.getState().activeId).toBe("b");
  });

  it("events insert, replace and remove entries, clearing the ids that named them", () => {
    profileLibraryStore.getState().setLibrary(lib);
    handleEngineEvent({ type: "active_profile_changed", id: "a" });
    handleEngineEvent({ type: "active_hardware_layout_changed", layout_id: "a" });
    handleEngineEvent({ type: "profile_modified", entry: profileEntry({ id: "a", name: "renamed" }) });
    handleEngineEvent({ type: "profile_added", entry: profileEntry({ id: "c" }) });
    handleEngineEvent({ type: "profile_added", entry: { id: "d" } });
    expect(profileLibraryStore.getState().library).toEqual([profileEntry({ id: "a", name: "renamed" }), lib[1], profileEntry({ id: "c" })]);
    handleEngineEvent({ type: "profile_removed", id: "a" });
    expect(profileLibraryStore.getState()).toMatchObject({ library: [{ id: "b" }, { id: "c" }], activeId: null, activeHardwareLayoutId: null });
  });
});

describe("other reactions", () => {
  it("a warning notification becomes the application alert and a toast", () => {
    handleEngineEvent({ type: "notification", kind: "warning", title: "Wheel slip", message: "axle 2" });
    handleEngineEvent({ type: "notification", kind: "success", title: "Saved", message: "" });
    expect(shellStore.getState().appAlert).toEqual({ kind: "warning", title: "Wheel slip", message: "axle 2" });
    expect(toastStore.getState().toasts.map((t) => [t.kind, t.title])).toEqual([
      ["warning", "Wheel slip"],
      ["success", "Saved"],
    ]);
  });

  it("settings decide the display selections", () => {
    handleEngineEvent({
      type: "settings_changed",
      ui: { route_canvas_area_d_mode: "route", force_gauge_max_traction_kn: 2, force_gauge_display_unit: "percent", etcs_intervention_enabled: true },
    });
    expect(shellStore.getState()).toMatchObject({ areaDMode: "route", forceMaxTractionKn: 5, forceMaxBrakeKn: 80, forceUnit: "percent", etcsIntervention: true });
  });

  it("companion UI state from elsewhere is taken, one's own is ignored", () => {
    handleEngineEvent({ type: "companion_ui_state_changed", origin: "desktop", selected_speed_dial_range_kph: 250 });
    expect(shellStore.getState().speedDialRangeKph).toBeNull();
    handleEngineEvent({
      type: "companion_ui_state_changed",
      origin: "companion:phone",
      selected_speed_dial_range_kph: Number.NaN,
      selected_planning_target_id: "sig-1",
      app_messages: [{ id: "m", text: "x", type: "info", timestamp_ms: 1 }],
    });
    expect(shellStore.getState()).toMatchObject({ speedDialRangeKph: null, selectedPlanningTargetId: "sig-1", profileMessages: [] });
  });

  it("keeps the newest 2000 log lines", () => {
    const line = (i: number) => ({ timestamp: String(i), level: "info", target: "t", message: "m" });
    logLineStore.getState().setLines(Array.from({ length: 1990 }, (_, i) => line(i)));
    logLineStore.getState().addLines(Array.from({ length: 20 }, (_, i) => line(1990 + i)));
    const lines = logLineStore.getState().lines;
    expect(lines).toHaveLength(LOG_LINE_LIMIT);
    expect(lines[0].timestamp).toBe("10");
  });
});

afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("engine records at the boundary", () => {
  it("takes a connection record only with a status the engine writes", () => {
    expect(connectionUpdateOf({ status: "connected", host: "h", port: 1, error: null })).toEqual({ status: "connected", host: "h", port: 1, error: null });
    expect(connectionUpdateOf({ status: "reconnecting", port: "1" })).toEqual({ status: "reconnecting" });
    expect(connectionUpdateOf({ status: "lost" })).toBeNull();
    expect(connectionUpdateOf(null)).toBeNull();
  });

  it("keeps the shared interface state's values of the declared types and leaves the others out", () => {
    const state = companionUiStateOf({
      type: "companion_ui_state_changed",
      selected_planning_target_id: 7,
      selected_planning_distance_scale_m: 2000,
      selected_speed_dial_range_kph: Number.NaN,
      language: "de",
      origin: null,
      app_messages: [{ id: "m", text: "t", type: "info", timestamp_ms: 5 }, "not a message", { id: "n", text: "u", type: "warning", timestamp_ms: null }],
    });
    expect(state).toEqual({
      selected_planning_distance_scale_m: 2000,
      language: "de",
      app_messages: [
        { id: "m", text: "t", type: "info", timestamp_ms: 5 },
        { id: "n", text: "u", type: "warning" },
      ],
    });
  });
});

describe("session and profile records at the boundary", () => {
  const session = sessionSummary({ window_match: { executable_name: "RailWorks.exe" }, preferred_profile_id: "p1" });
  const profile = profileSummary({ controls: [control({ key: { code: "KeyH", modifiers: ["ShiftLeft"] }, behavior: "hold" })] });

  it.each([
    ["a list member missing", { ...session, capabilities: undefined }],
    ["a text where a record stands", { ...session, window_match: "RailWorks.exe" }],
    ["null for a member the engine leaves out", { ...session, preferred_profile_id: null }],
    ["a count as text", { ...session, profile_count: "2" }],
  ])("leaves out a listed session with %s and keeps the others", (_name, odd) => {
    expect(gameSessionSummariesOf([session, odd, "s2"])).toEqual([session]);
    handleEngineEvent({ type: "game_sessions_changed", sessions: [odd, session] });
    expect(gameSessionStore.getState().sessions).toEqual([session]);
  });

  it("takes a saved profile without the listing's members, and a listed one only with them", () => {
    const { file_path: _path, can_reset: _reset, can_delete: _delete, ...saved } = profile;
    expect(gameProfileOf(saved)).toBe(saved);
    expect(gameProfileSummaryOf(saved)).toBeNull();
    expect(gameProfileSummariesOf([profile, saved])).toEqual([profile]);
    for (const key of ["Shift+H", { code: "KeyH", modifiers: "ShiftLeft" }, { modifiers: [] }]) {
      expect(gameProfileOf({ ...saved, controls: [{ ...saved.controls[0], key }] })).toBeNull();
    }
    expect(gameProfileSummariesOf({ profiles: [profile] })).toEqual([]);
  });

  it("takes a library entry with its absent texts as null, and no entry of another form", () => {
    expect(profileEntriesOf([profileEntry(), profileEntry({ id: "b", group: "Freight" })]).map((e) => e.id)).toEqual(["a", "b"]);
    expect(profileEntryOf({ ...profileEntry(), group: undefined })).toBeNull();
    expect(profileEntryOf({ ...profileEntry(), tags: [1] })).toBeNull();
  });

  const row = { session_id: "s1", kind: "sim_rail", display_name: "SimRail", detected: true, status: "running_now" };
  const detection = { active_game: "sim_rail", running_games: ["sim_rail"], sessions: [row] };
  it.each([
    ["a status that is not text", { ...detection, sessions: [{ ...row, status: true }] }],
    ["null for the game the tracker names", { ...detection, active_game: null }],
    ["no session list", { detected: true }],
  ])("holds no game detection with %s, from the answer or the event", (_name, odd) => {
    expect(gameWindowDetectionOf(detection)).toBe(detection);
    expect(gameWindowDetectionOf(odd)).toBeNull();
    handleEngineEvent({ type: "game_detection_changed", ...detection });
    expect(gameSessionStore.getState().detection).toEqual(detection);
    handleEngineEvent({ type: "game_detection_changed", ...odd });
    expect(gameSessionStore.getState().detection).toBeNull();
  });

  it("leaves out a running window without its process id or with an executable that is not text", () => {
    const rows = [
      { pid: 4120, executable_name: "SimRail.exe", executable_path: "C:\\SimRail.exe", window_title: "SimRail" },
      { pid: 812, executable_name: null, executable_path: null, window_title: "Settings" },
    ];
    expect(activeGameProcessesOf([...rows, { ...rows[0], pid: "4120" }, { ...rows[1], executable_name: undefined }, "Settings"])).toEqual(rows);
    expect(activeGameProcessesOf({ rows })).toEqual([]);
  });

  it("holds the control resolution of a preview or its event, and none of another form", () => {
    const target = { layout_id: "a", adapter_id: null, object_class: "BR101" };
    const resolved = { control_id: "horn", display_name: "Horn", available: true, endpoints: ["Horn.InputValue"], fallback_used: false, notes: [] };
    const preview = { ...target, controls: [resolved] };
    expect(controlResolutionOf(preview)).toBe(preview);
    expect(controlResolutionOf(target)).toBe(target);
    expect(controlResolutionOf({ ...preview, controls: [{ ...resolved, endpoints: "Horn.InputValue" }] })).toBeNull();
    expect(controlResolutionOf({ ...target, object_class: null })).toBeNull();
    handleEngineEvent({ type: "control_resolution_changed", ...target });
    expect(profileLibraryStore.getState().controlResolution).toEqual(target);
    handleEngineEvent({ type: "control_resolution_changed", layout_id: "a" });
    expect(profileLibraryStore.getState().controlResolution).toBeNull();
  });
});

describe("records of the train, the feed and the companion display where they arrive", () => {
  const health = { engine_rss_mb: 20.5, rtt_ms: 4, pending_writes: 0, input_queue_depth: 1 };
  const game = { active_game: "tsw", running_games: ["tsw"], dashboard_available: true, keyboard_output: "window", warning: null };
  const companion = {
    state: "active",
    url: null,
    token_hint: null,
    bound_addr: null,
    clients: [{ id: "c1", remote_addr: "127.0.0.1:5000", device_name: null, connected_at_ms: 1, last_seen_at_ms: 2 }],
    pending_pairings: [],
    error: null,
  };
  it.each([
    ["train", currentLocoOf, loco, { ...loco, resolved_controls: "throttle" }],
    ["health", healthOf, health, { ...health, rtt_ms: "4" }],
    ["runtime game", runtimeGameOf, game, { ...game, running_games: null }],
    ["dashboard", dashboardSnapshotOf, EMPTY_DASHBOARD_SNAPSHOT, { sequence: 7, freshness: "fresh" }],
    ["dashboard feed group", dashboardSnapshotOf, dashboardWith({ feed: { pzb_enabled: feedValue(true) } }), dashboardWith({ feed: { pzb_enabled: { value: true } } })],
    ["companion status", companionDisplayStatusOf, companion, { ...companion, clients: [{ id: "c1" }] }],
  ])("a %s of the engine's form is taken, one of another form is left out", (_name, of, good, bad) => {
    expect((of as (v: unknown) => unknown)(good)).toBe(good);
    expect((of as (v: unknown) => unknown)(bad)).toBeNull();
  });

  it("a dashboard snapshot of another form does not replace the one held", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    try {
      const held = dashboardWith({ sequence: 3 });
      appStore.getState().setDashboardSnapshot(held);
      handleEngineEvent({ type: "dashboard_snapshot", sequence: 4 });
      vi.advanceTimersToNextFrame();
      expect(appStore.getState().dashboardSnapshot).toBe(held);
    } finally {
      vi.useRealTimers();
    }
  });
});
