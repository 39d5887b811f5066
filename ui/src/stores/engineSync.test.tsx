import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEngineEvent } from "../api/events";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { lookup } from "../i18n/translator";
import { TopStrip } from "../shell/StatusStrips";
import { appStore, initialAppState } from "./appStore";
import { handleEngineEvent, publishCompanionUiStateOnChange, runStartup } from "./engineSync";
import { deviceStore } from "./deviceStore";
import { gameSessionStore } from "./gameSessionStore";
import { profileLibraryStore } from "./profileLibraryStore";
import { shellStore } from "./shellStore";
import { toastStore } from "./toastStore";
import { profileEntry, sessionStatus, sessionSummary } from "../test/records";
import { companionStatus, currentLoco } from "../test/dashboard";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
let answers: Record<string, Answer> = {};
const invoke = vi.fn((cmd: string, args: Record<string, unknown> = {}) => {
  if (!(cmd in answers)) return Promise.reject(`Command ${cmd} not found`);
  const a = answers[cmd];
  try {
    return Promise.resolve(typeof a === "function" ? (a as (x: unknown) => unknown)(args) : a);
  } catch (e) {
    return Promise.reject(e);
  }
});
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).length;

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockClear();
  answers = {};
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.setState(initialAppState);
  gameSessionStore.setState({ active: null, sessions: [] });
  shellStore.setState({ crashReports: [], companionStatus: null, speedDialRangeKph: null, profileMessages: [], appAlert: null });
  profileLibraryStore.setState({ library: [], libraryHydrated: false, activeId: null, activeHardwareLayoutId: null });
  deviceStore.setState({ devices: [] });
  toastStore.setState({ toasts: [] });
});

afterEach(() => {
  handleEngineEvent({ type: "game_session_stopped", status: sessionStatus({ state_changed_at: "2100-01-01T00:00:00Z" }) });
  vi.useRealTimers();
  delete window.__KESTRELINK_SHELL__;
});

const tswActive = (at = "2026-12-15T10:00:00Z") => ({
  type: "game_session_active",
  status: sessionStatus({ state: "active", session: sessionSummary({ id: "s", kind: "tsw6" }), state_changed_at: at }),
});

const RAILDRIVER = { id: "rd", display_name: "RailDriver", vendor_id: 1523, product_id: 210, axis_count: 7, button_count: 44, hat_count: 0 };

describe("start-up", () => {
  it("reads the devices once more when the first list is empty, and warns of pending crash reports", async () => {
    let deviceReads = 0;
    answers = {
      list_devices: () => (++deviceReads === 1 ? [] : [RAILDRIVER]),
      list_pending_crash_reports: [
        { id: "b", summary: "newest" },
        { id: "a", summary: "oldest" },
      ],
      discard_crash_report: null,
    };
    runStartup();
    await vi.advanceTimersByTimeAsync(0);
    expect(deviceStore.getState().devices).toEqual([]);
    const [toast] = toastStore.getState().toasts;
    expect(toast).toMatchObject({ kind: "warning", title: "Kestrelink crashed 2 times since last run", description: "newest", durationMs: 12000 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(deviceStore.getState().devices).toHaveLength(1);
    expect(calls("list_devices")).toBe(2);
    toast.action!.run();
    expect(invoke.mock.calls.filter(([c]) => c === "discard_crash_report").map(([, a]) => a)).toEqual([{ id: "b" }, { id: "a" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shellStore.getState().crashReports).toEqual([]);
  });

  it("keeps a crash report the engine refuses to discard, and says why", async () => {
    const refusal = "crash report id must name a file inside the crash report folder";
    answers = {
      list_pending_crash_reports: [
        { id: "kept", summary: "newest" },
        { id: "gone", summary: "oldest" },
      ],
      discard_crash_report: ({ id }: Record<string, unknown>) => {
        if (id === "kept") throw refusal;
        return null;
      },
    };
    runStartup();
    await vi.advanceTimersByTimeAsync(0);
    toastStore.getState().toasts[0].action!.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(shellStore.getState().crashReports).toEqual([{ id: "kept", summary: "newest" }]);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ kind: "error", title: `Could not dismiss the crash report: ${refusal}` });
  });
});

describe("start-up with the companion display starting itself", () => {
  it("reads the display's status once more 1500 ms later while it is not active", async () => {
    let statusReads = 0;
    answers = {
      get_settings: { companion_display: { auto_start: true } },
      get_companion_display_status: () => companionStatus({ state: ++statusReads === 1 ? "inactive" : "active" }),
    };
    runStartup();
    await vi.advanceTimersByTimeAsync(0);
    expect(shellStore.getState().companionStatus).toEqual(companionStatus({ state: "inactive" }));
    await vi.advanceTimersByTimeAsync(1499);
    expect(calls("get_companion_display_status")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls("get_companion_display_status")).toBe(2);
    expect(shellStore.getState().companionStatus).toEqual(companionStatus({ state: "active" }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls("get_companion_display_status")).toBe(2);
  });
});

describe("engine-event reactions that read again", () => {
  it("a connection that comes up reads the devices and the library again; other statuses read nothing", async () => {
    answers = {
      list_devices: [RAILDRIVER],
      list_profiles: [profileEntry({ id: "a" }), profileEntry({ id: "b" }), { id: "c" }],
      get_active_profile_id: "b",
      get_active_hardware_layout_id: "a",
    };
    for (const status of ["connecting", "reconnecting", "disconnected"]) handleEngineEvent({ type: "connection", status });
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke).not.toHaveBeenCalled();
    handleEngineEvent({ type: "connection", status: "connected", host: "127.0.0.1", port: 31270 });
    await vi.advanceTimersByTimeAsync(0);
    expect(["list_devices", "list_profiles", "get_active_profile_id", "get_active_hardware_layout_id"].map(calls)).toEqual([1, 1, 1, 1]);
    expect(deviceStore.getState().devices).toEqual([RAILDRIVER]);
    expect(profileLibraryStore.getState()).toMatchObject({ library: [{ id: "a" }, { id: "b" }], activeId: "b", activeHardwareLayoutId: "a" });
  });
});

describe("store operations against the engine", () => {
  it("a created or duplicated profile replaces an entry of the same id at the end of the list", async () => {
    const [a, announced, z] = [profileEntry({ id: "a" }), profileEntry({ id: "n", name: "announced" }), profileEntry({ id: "z" })];
    const [made, copy] = [profileEntry({ id: "n", name: "New" }), profileEntry({ id: "z", name: "Copy" })];
    profileLibraryStore.getState().setLibrary([a, announced, z]);
    answers = { create_profile: made, duplicate_profile: copy };
    await expect(profileLibraryStore.getState().createProfile("New")).resolves.toEqual(made);
    expect(profileLibraryStore.getState().library).toEqual([a, z, made]);
    await profileLibraryStore.getState().duplicateProfile("a", "Copy");
    expect(profileLibraryStore.getState().library).toEqual([a, made, copy]);
    // An answer that is no entry adds none.
    answers = { create_profile: { id: "q" } };
    await expect(profileLibraryStore.getState().createProfile("Odd")).resolves.toBeNull();
    expect(profileLibraryStore.getState().library).toEqual([a, made, copy]);
  });

  it("a failed hydrate of the game sessions keeps the failure's text until a read succeeds", async () => {
    answers = { list_game_sessions: [], get_active_game_session: null };
    const hydrated = gameSessionStore.getState().hydrate();
    expect(gameSessionStore.getState().loading).toBe(true);
    await hydrated;
    expect(gameSessionStore.getState()).toMatchObject({ loading: false, error: "Command detect_game_windows not found" });
    await gameSessionStore.getState().refreshSessions();
    expect(gameSessionStore.getState().error).toBeNull();
  });

  it("the desktop publishes its shared interface state as the desktop, now and after each change", async () => {
    answers = { publish_companion_ui_state: null };
    const stop = publishCompanionUiStateOnChange(() => "de");
    shellStore.getState().setSpeedDialRangeKph(250);
    stop();
    shellStore.getState().setSpeedDialRangeKph(300);
    const published = invoke.mock.calls.filter(([c]) => c === "publish_companion_ui_state").map(([, a]) => a);
    expect(published).toEqual([
      { payload: { selected_planning_target_id: null, selected_planning_distance_scale_m: null, selected_speed_dial_range_kph: null, language: "de", origin: "desktop", app_messages: [] } },
      { payload: expect.objectContaining({ selected_speed_dial_range_kph: 250, language: "de", origin: "desktop" }) },
    ]);
  });
});

describe("Train Sim World session polls", () => {
  it("polls the engine status and waits for a locomotive, then stops with the session", async () => {
    let locoReads = 0;
    answers = {
      get_engine_status: { connection: { status: "connected", host: "127.0.0.1", port: 31270 } },
      get_current_loco: () => (++locoReads < 3 ? null : currentLoco({ object_class: "BR101", friendly_name: "BR 101" })),
    };
    const { startEngineSync } = await import("./engineSync");
    startEngineSync({ translate: () => (k) => k, setLanguage: () => undefined });
    handleEngineEvent(tswActive());
    await vi.advanceTimersByTimeAsync(0);
    expect(appStore.getState().status).toBe("connected");
    expect(calls("get_current_loco")).toBe(1);
    await vi.advanceTimersByTimeAsync(1500);
    expect(calls("get_current_loco")).toBe(3);
    expect(appStore.getState().currentLoco).toMatchObject({ friendly_name: "BR 101" });
    // The wait has ended; only the 2000 ms poll reads again.
    await vi.advanceTimersByTimeAsync(750);
    expect(calls("get_current_loco")).toBe(4);
    await vi.advanceTimersByTimeAsync(4000);
    expect(calls("get_engine_status")).toBe(4);
    handleEngineEvent({ type: "game_session_stopped", status: sessionStatus({ state_changed_at: "2026-12-15T10:01:00Z" }) });
    expect(appStore.getState().currentLoco).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls("get_engine_status")).toBe(4);
  });

  it("a status read answered after a connection event leaves the event's status; a later read is taken", async () => {
    const pending: ((status: unknown) => void)[] = [];
    answers = {
      get_engine_status: () => new Promise((resolve) => pending.push(resolve)),
      get_current_loco: null,
    };
    const connected = { connection: { status: "connected", host: "127.0.0.1", port: 31270 } };
    const { startEngineSync } = await import("./engineSync");
    startEngineSync({ translate: () => (k) => k, setLanguage: () => undefined });
    handleEngineEvent(tswActive("2026-12-15T12:00:00Z"));
    await vi.advanceTimersByTimeAsync(0);
    expect(pending).toHaveLength(1);
    // The session stops while the read is on its way: its answer was read before the stop.
    handleEngineEvent({ type: "connection", status: "disconnected", host: "127.0.0.1", port: 31270, error: "No active session" });
    pending[0](connected);
    await vi.advanceTimersByTimeAsync(0);
    expect(appStore.getState().status).toBe("disconnected");
    await vi.advanceTimersByTimeAsync(2000);
    expect(pending).toHaveLength(2);
    pending[1](connected);
    await vi.advanceTimersByTimeAsync(0);
    expect(appStore.getState().status).toBe("connected");
  });

  it("gives up waiting for a locomotive when a read fails", async () => {
    let locoReads = 0;
    answers = {
      get_engine_status: { connection: { status: "connected" } },
      get_current_loco: () => {
        if (++locoReads === 2) throw new Error("offline");
        return null;
      },
    };
    const { startEngineSync } = await import("./engineSync");
    startEngineSync({ translate: () => (k) => k, setLanguage: () => undefined });
    handleEngineEvent(tswActive("2026-12-15T11:00:00Z"));
    await vi.advanceTimersByTimeAsync(1900);
    expect(calls("get_current_loco")).toBe(2);
  });
});

describe("the multiple-games warning", () => {
  const multipleGames = (games: string[]) => ({
    type: "notification",
    kind: "warning",
    title: "Multiple games detected",
    message: `Close either ${games.join(" or ")} before launching a session for controller output.`,
    action: null,
    code: "multiple_games",
    games,
  });
  const runtimeGame = (active_game: string) => ({ type: "runtime_game_changed", active_game, running_games: [], dashboard_available: false, keyboard_output: "none", warning: null });
  const pills = () => [...document.querySelectorAll(".etcs-status-pill")].map((p) => [p.textContent, p.getAttribute("title")]);

  beforeEach(async () => {
    await loadLanguage("de");
    const { startEngineSync } = await import("./engineSync");
    startEngineSync({ translate: () => (k) => lookup(k, "de"), setLanguage: () => undefined });
  });

  it.each([
    [["Train Sim World 6", "Mein Spiel"], "Schließe Train Sim World 6 oder Mein Spiel vor dem Start einer Sitzung für die Controller-Ausgabe."],
    [["SimRail", "Derail Valley", "Open Rails"], "Schließe SimRail, Derail Valley oder Open Rails vor dem Start einer Sitzung für die Controller-Ausgabe."],
  ])("names the games that run, %j, in the window's language", (games, message) => {
    handleEngineEvent(multipleGames(games));
    expect(toastStore.getState().toasts.map((t) => [t.kind, t.title, t.description])).toEqual([["warning", "Mehrere Spiele erkannt", message]]);
    render(
      <LanguageProvider initial="de">
        <TopStrip activeTswSession={false} onActiveTswSessionPage={false} />
      </LanguageProvider>,
    );
    const pill = screen.getByText("APP Mehrere Spiele erkannt");
    expect(pill.closest("[title]")?.getAttribute("title")).toBe(`Mehrere Spiele erkannt: ${message}`);
    expect(document.body.textContent).not.toContain("Running Train");
  });

  it("stands beside the feed's pill while several games run, names those that still do, and goes when fewer than two run", () => {
    appStore.setState({ dashboardShellSummary: { ...appStore.getState().dashboardShellSummary, freshness: "stale", freshnessReasons: [] } });
    render(
      <LanguageProvider initial="de">
        <TopStrip activeTswSession onActiveTswSessionPage />
      </LanguageProvider>,
    );
    act(() => {
      handleEngineEvent(runtimeGame("multiple"));
      handleEngineEvent(multipleGames(["Train Sim World 6", "SimRail", "Open Rails"]));
    });
    expect(pills().map(([label]) => label)).toEqual(["APP Mehrere Spiele erkannt", "DATEN VERALTET"]);
    // One of three closes: the engine tells the two that are left.
    act(() => handleEngineEvent(multipleGames(["Train Sim World 6", "Open Rails"])));
    expect(pills()[0][1]).toBe("Mehrere Spiele erkannt: Schließe Train Sim World 6 oder Open Rails vor dem Start einer Sitzung für die Controller-Ausgabe.");
    act(() => handleEngineEvent(runtimeGame("multiple")));
    expect(shellStore.getState().appAlert?.code).toBe("multiple_games");
    act(() => handleEngineEvent(runtimeGame("open_rails")));
    expect(shellStore.getState().appAlert).toBeNull();
    expect(pills().map(([label]) => label)).toEqual(["DATEN VERALTET"]);
  });

  it("leaves every other alert to the next notification", () => {
    act(() => handleEngineEvent({ type: "notification", kind: "error", title: "Profil defekt", message: "x", action: null }));
    act(() => handleEngineEvent(runtimeGame("none")));
    expect(shellStore.getState().appAlert).toMatchObject({ title: "Profil defekt" });
  });
});

describe("useEngineEvent", () => {
  it("calls the newest handler for its type and replaces the subscription when the type changes", async () => {
    const handlers: Array<(p: unknown) => void> = [];
    const stops: number[] = [];
    window.__KESTRELINK_SHELL__ = {
      invoke,
      listen: async (_e, h) => {
        const i = handlers.push(h) - 1;
        return () => stops.push(i);
      },
    };
    const seen: string[] = [];
    function Probe({ type, tag }: { type: string; tag: string }) {
      useEngineEvent(type, (e) => seen.push(`${tag}:${e.type}`));
      return null;
    }
    const view = render(<Probe type="device_added" tag="a" />);
    await vi.advanceTimersByTimeAsync(0);
    view.rerender(<Probe type="device_added" tag="b" />);
    handlers[0]({ type: "device_removed" });
    handlers[0]({ type: "device_added" });
    expect(handlers).toHaveLength(1);
    view.rerender(<Probe type="device_removed" tag="c" />);
    await vi.advanceTimersByTimeAsync(0);
    expect(stops).toEqual([0]);
    handlers[1]({ type: "device_removed" });
    view.unmount();
    expect(stops).toEqual([0, 1]);
    expect(seen).toEqual(["b:device_added", "c:device_removed"]);
  });
});

// Last: it loads the modules afresh in companion mode.
describe("companion page", () => {
  const fetchMock = vi.fn(() => Promise.resolve(new Response(JSON.stringify({ ok: null }), { status: 200 })));

  beforeEach(() => {
    vi.resetModules();
    window.localStorage.clear();
    window.__KESTRELINK_COMPANION__ = true;
    vi.stubGlobal("fetch", fetchMock);
  });

  afterEach(() => {
    delete window.__KESTRELINK_COMPANION__;
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("follows the desktop's language and selections, ignores its own echo and never publishes", async () => {
    const sync = await import("./engineSync");
    const { shellStore: companionShell } = await import("./shellStore");
    const setLanguage = vi.fn();
    sync.startEngineSync({ translate: () => (k) => k, setLanguage });
    const appMessages = [{ id: "loco-profile:1", text: "Profile loaded", type: "info", timestamp_ms: 5 }];
    sync.handleEngineEvent({ type: "companion_ui_state_changed", origin: "desktop", language: "de", selected_speed_dial_range_kph: 250, app_messages: appMessages });
    expect(setLanguage).toHaveBeenCalledWith("de");
    expect(companionShell.getState()).toMatchObject({
      speedDialRangeKph: 250,
      profileMessages: [{ id: "loco-profile:1", text: "Profile loaded", type: "info", source: "backend:companion_ui_state.app_messages", timestampMs: 5 }],
    });
    expect(sync.pageOrigin()).toMatch(/^companion:[0-9a-f-]{36}$/);
    sync.handleEngineEvent({ type: "companion_ui_state_changed", origin: sync.pageOrigin(), language: "fr", selected_speed_dial_range_kph: 100 });
    sync.handleEngineEvent({ type: "companion_ui_state_changed", origin: "desktop", language: "xx" });
    expect(setLanguage.mock.calls).toEqual([["de"]]);

    fetchMock.mockClear();
    sync.publishCompanionUiStateOnChange(() => "de");
    companionShell.getState().setSpeedDialRangeKph(120);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
