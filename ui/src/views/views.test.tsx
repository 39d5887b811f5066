import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { deviceStore } from "../stores/deviceStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { SessionPatch } from "./devices/edits";
import type { GameSessionSummary, SessionInputRule, SessionState } from "../../generated/records";
import { toastStore } from "../stores/toastStore";
import { sessionStatus, sessionSummary } from "../test/records";
import { SettingsOverlays } from "../shell/AppRoutes";
import GameProfilesPanel from "./GameProfilesPanel";
import GameSessionWorkspace from "./GameSessionWorkspace";
import { calibrationEntries } from "./devices/model";
import { SessionDevicesPanel } from "./GameWorkspace";
import Home from "./Home";
import MappingLanding from "./MappingLanding";
import SessionDashboardSlot from "./SessionDashboardSlot";

const invoke = vi.fn();
const A = sessionSummary({ id: "a", kind: "tsw6", display_name: "Alpha", can_reset: true, can_delete: false });
const B = sessionSummary({ id: "b", kind: "custom", display_name: "Beta" });
const running = (s: GameSessionSummary | null, state: SessionState = "active") => sessionStatus({ state, session: s, state_changed_at: "2026-03-01T12:00:00Z" });

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}
function renderAt(path: string, element: React.ReactNode, route = "*") {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path={route} element={element} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}
const toasts = () => toastStore.getState().toasts.map((t) => [t.kind, t.title]);
const answer = (table: Record<string, unknown>) =>
  invoke.mockImplementation((cmd: string) => (cmd in table ? (table[cmd] instanceof Error ? Promise.reject((table[cmd] as Error).message) : Promise.resolve(table[cmd])) : Promise.resolve(null)));

const renderGermanHome = () =>
  renderAt(
    "/",
    <LanguageProvider initial="de">
      <Home />
    </LanguageProvider>,
    "/",
  );

/** Launches B in the German window while A runs, confirming the stop of A; the start is refused. */
async function launchBOverAInGerman(refusal: Record<string, unknown>) {
  await loadLanguage("de");
  gameSessionStore.setState({ active: running(A) });
  answer({ stop_game_session: running(null, "no_session"), start_game_session: new Error(JSON.stringify(refusal)) });
  renderGermanHome();
  fireEvent.click(screen.getByRole("button", { name: "Starten" }));
  const dialog = screen.getByRole("dialog", { name: "Aktive Sitzung stoppen" });
  await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Stoppen" })));
}

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  gameSessionStore.setState({ sessions: [A, B], sessionsLoaded: true, departed: null, active: running(null, "no_session"), detection: null, profilesBySession: {}, loading: false, error: null });
  toastStore.setState({ toasts: [] });
  deviceStore.setState({ devices: [], monitorTick: null });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("home view", () => {
  it("launching B while A runs asks to stop A first; confirming launches B, whose start stops A, and opens its page", async () => {
    gameSessionStore.setState({ active: running(A) });
    answer({ stop_game_session: running(null, "no_session"), start_game_session: running(B) });
    renderAt("/", <Home />, "/");
    fireEvent.click(screen.getByRole("button", { name: "Launch" }));
    const dialog = screen.getByRole("dialog", { name: "Stop active session" });
    expect(dialog.textContent).toContain("Alpha is already running. Stop it first?");
    expect(invoke).not.toHaveBeenCalledWith("start_game_session", expect.anything());
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Stop" })));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/session/b"));
    // The page does not stop A itself: the start does, once it knows B can begin.
    expect(invoke.mock.calls.filter(([c]) => /_game_session$/.test(c))).toEqual([["start_game_session", { sessionId: "b", profileId: null }]]);
    expect(gameSessionStore.getState().active).toMatchObject({ state: "active", session: { id: "b" } });
    expect(toasts()).toEqual([["success", "Beta session launched"]]);
  });

  it("a running session deleted from the library stays on the list with its Stop until it is stopped", async () => {
    const C = sessionSummary({ id: "c", kind: "custom", display_name: "Gamma", can_delete: true });
    // Renamed since its launch: the status keeps the name it was launched under.
    gameSessionStore.setState({ sessions: [A, B, C], active: running({ ...C, display_name: "Gamma at launch" }) });
    answer({ delete_game_session: null, list_game_sessions: [A, B], get_active_game_session: gameSessionStore.getState().active, stop_game_session: running(null, "no_session") });
    const { container } = renderAt("/", <Home />, "/");
    fireEvent.click(screen.getByRole("button", { name: "Gamma menu" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await act(async () => fireEvent.click(within(screen.getByRole("dialog", { name: "Delete game session" })).getByRole("button", { name: "Delete" })));
    await waitFor(() => expect(gameSessionStore.getState().sessions.map((s) => s.id)).toEqual(["a", "b"]));
    const card = container.querySelector<HTMLElement>('[data-session-id="c"]');
    expect(card, "the running session's card").not.toBeNull();
    expect(card!.dataset.deleted).toBe("true");
    const inCard = within(card!);
    expect(inCard.getByText("Gamma")).toBeTruthy();
    expect(inCard.getByText("Active")).toBeTruthy();
    expect(inCard.getByText("Deleted: it runs until it is stopped.")).toBeTruthy();
    // What is gone can be neither opened nor edited.
    expect(inCard.queryByRole("button", { name: "Open" })).toBeNull();
    expect(inCard.queryByRole("button", { name: "Gamma menu" })).toBeNull();
    await act(async () => fireEvent.click(inCard.getByRole("button", { name: "Stop" })));
    expect(invoke).toHaveBeenCalledWith("stop_game_session", {});
    await waitFor(() => expect(container.querySelector('[data-session-id="c"]')).toBeNull());
    expect(toasts()).toEqual([
      ["success", "Gamma deleted"],
      ["success", "Session stopped"],
    ]);
  });

  it.each([
    ["running", running(B), "Diese Spielsitzung wird endgültig gelöscht. Das kann nicht rückgängig gemacht werden. Da die Sitzung gerade läuft, läuft sie weiter, bis sie gestoppt wird."],
    ["stopped while another runs", running(A), "Diese Spielsitzung wird endgültig gelöscht. Das kann nicht rückgängig gemacht werden."],
    ["stopped", running(null, "no_session"), "Diese Spielsitzung wird endgültig gelöscht. Das kann nicht rückgängig gemacht werden."],
  ])("the delete question of a %s session says what happens to it", async (_, active, message) => {
    await loadLanguage("de");
    gameSessionStore.setState({ active });
    renderGermanHome();
    fireEvent.click(screen.getByRole("button", { name: "Beta Menü" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Löschen" }));
    expect(within(screen.getByRole("dialog", { name: "Spielsitzung löschen" })).getByText(message)).toBeTruthy();
  });

  it.each([
    ["renamed since its launch, by its name now", [{ ...A, display_name: "Alpha Renamed" }, B], "Alpha Renamed is already running. Stop it first?"],
    ["deleted, by the name its status keeps", [B], "Alpha is already running. Stop it first?"],
  ])("the stop-first question names the running session %s", (_, sessions, message) => {
    gameSessionStore.setState({ sessions, active: running(A) });
    renderAt("/", <Home />, "/");
    fireEvent.click(screen.getAllByRole("button", { name: "Launch" })[0]);
    expect(screen.getByRole("dialog", { name: "Stop active session" }).textContent).toContain(message);
  });

  it("a launch refused for want of a profile keeps the running session, says so in German by name and leads to its profiles", async () => {
    await launchBOverAInGerman({ code: "no_game_profiles", session_id: "b", session_name: "Beta", message: "Runtime session error: Game Beta has no Game Profiles" });
    await waitFor(() => expect(toasts()).toEqual([["error", "Beta hat noch kein Spielprofil."]]));
    expect(invoke.mock.calls.map(([c]) => c)).not.toContain("stop_game_session");
    expect(gameSessionStore.getState().active).toMatchObject({ state: "active", session: { id: "a" } });
    expect(screen.getByTestId("where").textContent).toBe("/");
    const [toast] = toastStore.getState().toasts;
    expect(toast.action?.label).toBe("Profile verwalten");
    act(() => toast.action!.run());
    expect(screen.getByTestId("where").textContent).toBe("/session/b/profiles/manage");
  });

  it.each([
    ["game_not_answering", "127.0.0.1", 2150, "Runtime session error: http error: could not connect to http://127.0.0.1:2150: Connection refused", "Start fehlgeschlagen: Die Weboberfläche des Spiels antwortet nicht unter 127.0.0.1:2150."],
    ["game_link_unavailable", "127.0.0.1", 18888, "Runtime session error: io error: Cannot assign requested address", "Start fehlgeschlagen: Keine Verbindung zum Spiel möglich unter 127.0.0.1:18888."],
    // A game that answers is not one that does not: 503 while it is not ready, any other error by its status.
    [
      "game_answered_error",
      "127.0.0.1",
      2150,
      "Runtime session error: the game's web interface at 127.0.0.1:2150 is not ready (http error: status 503)",
      "Start fehlgeschlagen: Die Weboberfläche des Spiels ist noch nicht bereit unter 127.0.0.1:2150 (HTTP 503).",
      503,
    ],
    [
      "game_answered_error",
      "127.0.0.1",
      2150,
      "Runtime session error: the game's web interface at 127.0.0.1:2150 answered with an error (http error: status 404)",
      "Start fehlgeschlagen: Die Weboberfläche des Spiels antwortet mit einem Fehler unter 127.0.0.1:2150 (HTTP 404).",
      404,
    ],
  ])("a launch refused with %s keeps the running session and names the game's address in German", async (code, host, port, message, notice, status?: number) => {
    await launchBOverAInGerman({ code, session_id: "b", session_name: "Beta", host, port, message, ...(status === undefined ? {} : { status }) });
    await waitFor(() => expect(toasts()).toEqual([["error", notice]]));
    expect(gameSessionStore.getState().active).toMatchObject({ state: "active", session: { id: "a" } });
    expect(screen.getByTestId("where").textContent).toBe("/");
  });

  it.each([
    ["a plain error text", "Runtime session error: no window", "Launch failed: Runtime session error: no window"],
    ["a named failure of another kind", JSON.stringify({ code: "other", message: "Runtime session error: busy" }), "Launch failed: Runtime session error: busy"],
  ])("a failed launch with %s shows its notice and stays on the list", async (_, error, notice) => {
    answer({ start_game_session: new Error(error) });
    renderAt("/", <Home />, "/");
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Launch" })[0]));
    expect(toasts()).toEqual([["error", notice]]);
    expect(toastStore.getState().toasts[0].action).toBeUndefined();
    expect(screen.getByTestId("where").textContent).toBe("/");
  });

  it("shows the shared state's load error above the list", () => {
    gameSessionStore.setState({ error: "game session store unavailable" });
    renderAt("/", <Home />, "/");
    expect(screen.getByRole("alert").textContent).toBe("game session store unavailable");
  });

  it("says it is loading until the session list arrives", async () => {
    let list!: (v: unknown) => void;
    invoke.mockImplementation((cmd: string) => (cmd === "list_game_sessions" ? new Promise((ok) => (list = ok)) : Promise.resolve(null)));
    gameSessionStore.setState({ sessions: [], sessionsLoaded: false });
    renderAt("/", <Home />, "/");
    expect(screen.getByText("Loading")).toBeTruthy();
    await act(async () => list([A]));
    expect(screen.queryByText("Loading")).toBeNull();
    expect(screen.getByText("Alpha")).toBeTruthy();
  });

  it("the editor refuses a blank display name and sends nothing", async () => {
    answer({ list_active_game_processes: [] });
    renderAt("/", <Home />, "/");
    fireEvent.click(screen.getByRole("button", { name: /Add Game Session/ }));
    fireEvent.change(screen.getByLabelText("Display name"), { target: { value: "   " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(toasts()).toEqual([["error", "Display name is required"]]);
    expect(invoke.mock.calls.map(([c]) => c)).not.toContain("create_game_session");
    expect(screen.getByRole("dialog", { name: "Add Game Session" })).toBeTruthy();
  });

  it("the editor in German offers the custom type and its display name in German, and creates the session under that name", async () => {
    await loadLanguage("de");
    answer({ list_active_game_processes: [], create_game_session: sessionSummary({ id: "n", kind: "custom", display_name: "Benutzerdefiniertes Spiel" }), list_game_sessions: [A, B] });
    renderGermanHome();
    fireEvent.click(screen.getByRole("button", { name: /Spielsitzung hinzufügen/ }));
    const dialog = screen.getByRole("dialog", { name: "Spielsitzung hinzufügen" });
    const type = within(dialog).getByLabelText("Spieltyp") as HTMLSelectElement;
    const name = within(dialog).getByLabelText("Anzeigename") as HTMLInputElement;
    expect([...type.options].map((o) => o.textContent)).toEqual(["Train Sim World 6", "Running Train", "SimRail", "Derail Valley", "Train Simulator Classic", "Run 8", "Open Rails", "Benutzerdefiniert"]);
    expect(type.selectedOptions[0].textContent).toBe("Benutzerdefiniert");
    expect(name.value).toBe("Benutzerdefiniertes Spiel");
    fireEvent.change(type, { target: { value: "sim_rail" } });
    expect(name.value).toBe("SimRail");
    fireEvent.change(type, { target: { value: "custom" } });
    expect(name.value).toBe("Benutzerdefiniertes Spiel");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Speichern" })));
    expect(invoke.mock.calls.filter(([c]) => c === "create_game_session")).toEqual([["create_game_session", { displayName: "Benutzerdefiniertes Spiel", kind: "custom", windowMatch: null }]]);
  });
});

describe("session devices panel", () => {
  const stick = { id: "sdl:0300", display_name: "Stick", vendor_id: 1, product_id: 2, axis_count: 1, button_count: 2, hat_count: 0 };
  const snapshot = (raw: number) => ({ axes: [{ device: stick.id, index: 0, raw, calibrated: raw, post_mode: raw, in_game: null }], buttons: [], hats: [] });

  it.each([
    [0.15, true],
    [0.25, false],
  ])("Set Center on an axis resting at %d stores it with sprung %s", async (raw, sprung) => {
    deviceStore.setState({ devices: [stick] });
    answer({ get_device_monitor_snapshot: snapshot(raw), get_input_rule_monitor_state: [], update_game_session: { ...B, modified_at: "now" } });
    renderAt("/", <SessionDevicesPanel sessionId="b" />);
    await screen.findAllByText("Live");
    fireEvent.click(screen.getByRole("tab", { name: "Calibrate" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Set Center/ })));
    expect(invoke).toHaveBeenCalledWith("update_game_session", {
      id: "b",
      patch: { device_calibration: [{ device_guid: stick.id, axes: [{ index: 0, min: -1, max: 1, center: raw, noise_floor: 0.02, deadzone: 0.04, sprung, inverted: false, user_reviewed: true }] }] },
    });
    expect(gameSessionStore.getState().sessions[1]).toMatchObject({ modified_at: "now" });
  });

  it.each([
    ["en", "Calibrate", "Sprung: returns to its center when let go", "Not sprung: stays where it is left", "Set Center records where a sprung lever rests"],
    ["de", "Kalibrieren", "Federnd: kehrt beim Loslassen in die Mitte zurück", "Nicht federnd: bleibt, wo sie losgelassen wird", "Mitte setzen erfasst, wo ein federnder Hebel"],
  ] as const)("the Calibrate tab in %s says which axes count as sprung and what Set Center is for", async (language, tab, sprung, notSprung, hint) => {
    await loadLanguage(language);
    const desk = { ...stick, axis_count: 3 };
    const axis = (index: number, sprung: boolean) => ({ index, min: -1, max: 1, center: 0, noise_floor: 0.02, deadzone: 0.04, sprung, inverted: false, user_reviewed: true });
    gameSessionStore.setState({ sessions: [A, { ...B, device_calibration: [{ device_guid: desk.id, axes: [axis(0, true), axis(1, false)] }] }] });
    deviceStore.setState({ devices: [desk] });
    answer({ get_device_monitor_snapshot: snapshot(0), get_input_rule_monitor_state: [] });
    const { container } = renderAt(
      "/",
      <LanguageProvider initial={language}>
        <SessionDevicesPanel sessionId="b" />
      </LanguageProvider>,
    );
    fireEvent.click(await screen.findByRole("tab", { name: tab }));
    expect(container.querySelector(".tessaly-calibrate > .tessaly-hint")?.textContent).toContain(hint);
    const rows = [...container.querySelectorAll(".tessaly-calibrate-axis")].map((row) => row.querySelector("[data-sprung]")?.textContent ?? null);
    expect(rows).toEqual([sprung, notSprung, null]);
  });

  it("a failed update shows its text above the tabs and leaves the session as it was", async () => {
    deviceStore.setState({ devices: [stick] });
    answer({ get_device_monitor_snapshot: snapshot(0.5), get_input_rule_monitor_state: [], update_game_session: new Error("invalid data: invalid input rule: x") });
    renderAt("/", <SessionDevicesPanel sessionId="b" />);
    await screen.findAllByText("Live");
    fireEvent.click(screen.getByRole("tab", { name: "Calibrate" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Set Max/ })));
    expect(screen.getByRole("alert").textContent).toBe("invalid data: invalid input rule: x");
    expect(gameSessionStore.getState().sessions[1]).toBe(B);
    expect(screen.getByRole("button", { name: /Set Max/ }).textContent).toBe("Set Max—");
  });

  // The engine's update_game_session, answering each patch with the stored session only when the
  // test lets it; until then the next edit waits.
  function slowSessionStore(session: GameSessionSummary, failFirst = false) {
    let stored = session;
    gameSessionStore.setState({ sessions: [A, session] });
    const waiting: Array<() => void> = [];
    let calls = 0;
    invoke.mockImplementation((cmd: string, args: { patch?: SessionPatch }) => {
      if (cmd === "get_device_monitor_snapshot")
        return Promise.resolve({
          axes: [0.5, -0.75].map((raw, index) => ({ device: stick.id, index, raw, calibrated: raw, post_mode: raw, in_game: null })),
          buttons: [],
          hats: [],
        });
      if (cmd === "get_input_rule_monitor_state") return Promise.resolve([]);
      if (cmd !== "update_game_session") return Promise.resolve(null);
      const fails = failFirst && calls++ === 0;
      return new Promise((resolve, reject) =>
        waiting.push(() => {
          if (fails) return reject("io error: disk full");
          stored = { ...stored, ...args.patch, modified_at: "saved" };
          resolve(stored);
        }),
      );
    });
    return {
      patches: () => invoke.mock.calls.filter(([c]) => c === "update_game_session").map(([, a]) => (a as { patch: SessionPatch }).patch),
      answerNext: () => act(async () => waiting.shift()?.()),
    };
  }
  const twoAxes = { ...stick, axis_count: 2 };
  const axes = (patch: SessionPatch) => (patch.device_calibration ?? [])[0].axes.map((a) => [a.index, a.min]);

  it("Set Min on two axes one save apart stores both", async () => {
    deviceStore.setState({ devices: [twoAxes] });
    const engine = slowSessionStore(B);
    renderAt("/", <SessionDevicesPanel sessionId="b" />);
    await screen.findAllByText("Live");
    fireEvent.click(screen.getByRole("tab", { name: "Calibrate" }));
    const [first, second] = screen.getAllByRole("button", { name: /Set Min/ });
    await act(async () => fireEvent.click(first));
    await act(async () => fireEvent.click(second));
    await engine.answerNext();
    await waitFor(() => expect(engine.patches().length).toBeGreaterThan(1));
    await engine.answerNext();
    expect(axes(engine.patches()[1])).toEqual([
      [0, 0.5],
      [1, -0.75],
    ]);
    expect(calibrationEntries(gameSessionStore.getState().sessions[1])[0].axes).toHaveLength(2);
  });

  it("a rule toggled and another deleted one save apart both stay, after a failed save too", async () => {
    const rule = (id: string): SessionInputRule => ({
      id,
      name: `Rule ${id}`,
      source: { device: stick.id, button: 1 },
      trigger: { type: "button_pressed" },
      output: { type: "tap_virtual_button", virtual_input_id: "vb" },
    });
    deviceStore.setState({ devices: [stick] });
    const engine = slowSessionStore({ ...B, input_rules: [rule("r1"), rule("r2"), rule("r3")] }, true);
    renderAt("/", <SessionDevicesPanel sessionId="b" />);
    await screen.findAllByText("Live");
    fireEvent.click(screen.getByRole("tab", { name: "Rules" }));
    // The first save fails: the edits after it build on the list as it was.
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Delete rule" })[2]));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Disable" })[0]));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Delete rule" })[1]));
    // Pressed twice before its save: it still ends disabled.
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Disable" })[0]));
    for (let i = 0; i < 4; i++) {
      await waitFor(() => expect(engine.patches().length).toBeGreaterThan(i));
      await engine.answerNext();
    }
    const ruleStates = (patch: SessionPatch) => (patch.input_rules ?? []).map((r) => [r.id, r.enabled ?? true]);
    expect(engine.patches().map(ruleStates)).toEqual([
      [
        ["r1", true],
        ["r2", true],
      ],
      [
        ["r1", false],
        ["r2", true],
        ["r3", true],
      ],
      [["r1", false], ["r3", true]],
      [["r1", false], ["r3", true]],
    ]);
  });

  it.each([
    ["", "No Game id was provided."],
    ["zzz", "Loading session devices..."],
  ])("session id %j shows %j", (id, text) => {
    renderAt("/", <SessionDevicesPanel sessionId={id} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("workspace frame", () => {
  it.each([
    ["a session that the loaded list lacks goes home", "/session/zzz", "zzz", "dashboard", "/"],
    ["the telemetry page of a session that is not running goes to the session's page", "/session/b/telemetry", "b", "telemetry", "/session/b"],
  ] as const)("%s", async (_name, path, id, tab, expected) => {
    renderAt(path, <GameSessionWorkspace sessionId={id} tab={tab} />);
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe(expected));
  });

  it("waits for the session list before judging an id", () => {
    gameSessionStore.setState({ sessions: [], sessionsLoaded: false });
    renderAt("/session/a", <GameSessionWorkspace sessionId="a" tab="dashboard" />);
    expect(screen.getByTestId("where").textContent).toBe("/session/a");
    expect(screen.getByText("Loading session...")).toBeTruthy();
  });

  it.each([
    [running(B), "Session dashboard", "Beta active. This game uses Control monitor."],
    [running(null, "no_session"), "No active session", "Open, edit, or launch this Game Session from the workspace header."],
  ])("a page without content of its own shows the dashboard placeholder", (active, title, text) => {
    gameSessionStore.setState({ active });
    renderAt("/session/b", <GameSessionWorkspace sessionId="b" tab="dashboard" />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(title);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("a session's dashboard slot", () => {
  it.each([
    ["while the session list loads", { sessions: [], sessionsLoaded: false, error: null }, "Loading session...", false],
    ["when the session list failed", { sessions: [], sessionsLoaded: false, error: "game session store unavailable" }, "game session store unavailable", true],
    ["when the loaded list has no such session", { sessionsLoaded: true }, "This game session was not found.", true],
  ])("says so %s", (_name, state, text, alert) => {
    gameSessionStore.setState(state);
    renderAt("/session/zzz", <SessionDashboardSlot sessionId="zzz" />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole("alert") !== null).toBe(alert);
  });
});

describe("pages whose data loads", () => {
  const overlay = () => <SettingsOverlays onShowGuide={() => undefined} />;

  it.each([
    ["the mapping landing", () => <MappingLanding sessionId="b" />, "Loading session..."],
    ["the profiles panel", () => <GameProfilesPanel sessionId="b" />, "Loading"],
    ["a custom session's dashboard", () => <SessionDashboardSlot sessionId="b" />, "Loading"],
    ["a custom session's dashboard settings", overlay, "Loading settings..."],
  ])("%s says so while the game profiles load, and shows why they failed", async (_name, view, text) => {
    let fail!: (reason: string) => void;
    invoke.mockImplementation((cmd: string) => (cmd === "list_game_profiles" ? new Promise((_ok, no) => (fail = no)) : Promise.resolve(null)));
    renderAt("/session/b/dashboard/settings", view());
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fail("Profile error: profiles folder unreadable"));
    expect(screen.getByRole("alert").textContent).toBe("Profile error: profiles folder unreadable");
    expect(screen.queryByText(text)).toBeNull();
  });

  it.each([
    ["the workspace", () => <GameSessionWorkspace sessionId="b" tab="devices" />, "Loading session..."],
    ["the session's dashboard settings", overlay, "Loading settings..."],
  ])("%s waits for the session list and shows its failure", (_name, view, text) => {
    gameSessionStore.setState({ sessions: [], sessionsLoaded: false });
    const { unmount } = renderAt("/session/b/dashboard/settings", view());
    expect(screen.getByText(text)).toBeTruthy();
    unmount();
    gameSessionStore.setState({ error: "game session store unavailable" });
    renderAt("/session/b/dashboard/settings", view());
    expect(screen.getByRole("alert").textContent).toBe("game session store unavailable");
  });
});
