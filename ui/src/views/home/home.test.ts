import { beforeAll, describe, expect, it } from "vitest";
import { makeTranslator } from "../../i18n/translator";
import { loadLanguage } from "../../i18n/translations";
import type { GameSessionStatus, GameSessionSummary, GameWindowDetection, SessionState } from "../../../generated/records";
import { sessionStatus, sessionSummary } from "../../test/records";
import {
  cardStatus,
  displayNameFromRow,
  draftOf,
  filterProcesses,
  lastActiveText,
  newDraft,
  processDetail,
  saveRequest,
  windowMatchRule,
  withRow,
  withType,
  type ProcessRow,
} from "./model";

const A = sessionSummary({ id: "a", kind: "tsw6", display_name: "A" });
const B = sessionSummary({ id: "b", kind: "sim_rail", display_name: "B" });
const status = (state: SessionState, session: GameSessionSummary | null = A, extra: Partial<GameSessionStatus> = {}) =>
  sessionStatus({ state, session, state_changed_at: "2026-03-02T12:00:00Z", ...extra });
const detection = (rows: Array<[string, string]>): GameWindowDetection => ({
  active_game: "none",
  running_games: [],
  sessions: rows.map(([session_id, status]) => ({ session_id, kind: "sim_rail", display_name: "B", detected: status === "running_now", status })),
});

describe("session card status", () => {
  it.each<[SessionState, string, object]>([
    ["active", "Active", {}],
    ["starting", "Starting", {}],
    ["waiting_for_window", "Waiting for window", { waitingFor: 'Looking for a window titled "Train Sim World"' }],
    ["stopping", "Stopping", {}],
    ["error", "Error", {}],
  ])("the running session in state %s reads %j", (state, text, more) => {
    expect(cardStatus(A, status(state), null)).toEqual({ text, warning: false, running: true, ...more });
  });

  it.each<[string, Partial<GameSessionSummary>, string | undefined]>([
    ["a known game by the title its window is found by", { kind: "sim_rail" }, 'Looking for a window titled "SimRail"'],
    ["a custom game by its own rule's title", { kind: "custom", window_match: { title_contains: " My Sim " } }, 'Looking for a window titled "My Sim"'],
    ["a custom game without a title names none", { kind: "custom", window_match: { executable_name: "sim.exe" } }, undefined],
  ])("a session waiting for its window names %s", (_name, session, waitingFor) => {
    const waiting = sessionSummary({ id: "w", ...session });
    expect(cardStatus(waiting, status("waiting_for_window", waiting), null).waitingFor).toBe(waitingFor);
  });

  it("the waiting title is said in the interface's language", () => {
    const t = (key: string) => (key === "home.waitingForTitlePrefix" ? "Sucht ein Fenster mit dem Titel" : key);
    expect(cardStatus(A, status("waiting_for_window"), null, t).waitingFor).toBe('Sucht ein Fenster mit dem Titel "Train Sim World"');
  });

  it.each([
    ["no detection row", null, { text: "Not detected", warning: false }],
    ["not_detected", detection([["b", "not_detected"]]), { text: "Not detected", warning: false }],
    ["running_now, drawn as a warning", detection([["b", "running_now"]]), { text: "Running now", warning: true }],
    ["another status with blanks for underscores", detection([["b", "window_lost_focus"]]), { text: "window lost focus", warning: false }],
  ])("a session that does not run: %s", (_name, det, expected) => {
    expect(cardStatus(B, status("active"), det)).toEqual({ ...expected, running: false });
  });

  it("a stopped status holds no running session, so every card reads its detection", () => {
    expect(cardStatus(A, status("no_session", null), detection([["a", "running_now"]]))).toMatchObject({ text: "Running now", running: false });
  });

  it.each([
    ["the day it started", { started_at: "2026-03-01T12:00:00Z" }, "Last active Mar 1"],
    ["the last change when it has not started", {}, "Last active Mar 2"],
    ["unknown for an unreadable time", { started_at: "yesterday" }, "Last active unknown"],
  ])("last active of the running session: %s", (_name, times, text) => {
    expect(lastActiveText(true, status("active", A, times), "en")).toBe(text);
  });

  it("last active of any other session is not running", () => {
    expect(lastActiveText(false, null, "en")).toBe("Last active not running");
  });
});

describe("running windows", () => {
  const rows: ProcessRow[] = [
    { pid: 4120, executable_name: "SimRail.exe", executable_path: "C:\\Games\\SimRail\\SimRail.exe", window_title: "SimRail" },
    { pid: 5528, executable_name: null, executable_path: "C:\\Games\\TSW\\Train_Sim-World.exe", window_title: "Train Sim World 6" },
    { pid: 812, executable_name: null, executable_path: null, window_title: "Settings" },
  ];

  it.each([
    [rows[0], "SimRail.exe - PID 4120"],
    [rows[1], "Train_Sim-World.exe - PID 5528"],
    [rows[2], "Unknown executable - PID 812"],
  ])("names the executable of %j", (row, text) => {
    expect(processDetail(row)).toBe(text);
  });

  it.each([
    ["", [4120, 5528, 812]],
    ["train_sim", [5528]],
    ["GAMES", [4120, 5528]],
    ["812", [812]],
    ["settings", [812]],
    ["nothing", []],
  ])("the filter %j keeps the rows whose name, path, title or pid holds it", (filter, pids) => {
    expect(filterProcesses(rows, filter).map((r) => r.pid)).toEqual(pids);
  });

  it.each([
    [{ pid: 1, executable_name: "TS2Prototype-Win64-Shipping.exe", executable_path: null, window_title: "  Train Sim World 6  " }, "Train Sim World 6"],
    [{ pid: 1, executable_name: "Train_Sim-World.exe", executable_path: null, window_title: " " }, "Train Sim World"],
    [{ pid: 1, executable_name: "derail--valley__.EXE", executable_path: null, window_title: "" }, "derail valley"],
    [{ pid: 1, executable_name: ".exe", executable_path: null, window_title: "Run 8 Train Simulator" }, "Run 8 Train Simulator"],
    [{ pid: 1, executable_name: null, executable_path: null, window_title: "  " }, "Custom Game"],
  ])("a picked row suggests a display name: %j", (row, name) => {
    expect(displayNameFromRow(row)).toBe(name);
  });

  it("picking a game's window for a new Custom session names the session after the window and matches it by title and executable", () => {
    const picked = withRow(newDraft(), { pid: 1, executable_name: "TS2Prototype-Win64-Shipping.exe", executable_path: null, window_title: " Train Sim World 6 " });
    expect(picked).toEqual({ kind: "custom", displayName: "Train Sim World 6", title: "Train Sim World 6", executable: "TS2Prototype-Win64-Shipping.exe" });
    expect(windowMatchRule(picked)).toEqual({ title_contains: "Train Sim World 6", executable_name: "TS2Prototype-Win64-Shipping.exe" });
  });

  it("picking another window replaces the title and executable the first pick filled", () => {
    const first = withRow(newDraft(), rows[0]);
    expect(withRow(first, rows[1])).toMatchObject({ title: "Train Sim World 6", executable: "Train_Sim-World.exe" });
  });

  describe("in German", () => {
    beforeAll(() => loadLanguage("de"));
    const { t } = makeTranslator("de");
    const blank = { pid: 1, executable_name: null, executable_path: null, window_title: " " };

    it("a row with neither executable nor title suggests the German custom name", () => {
      expect(displayNameFromRow(blank, t)).toBe("Benutzerdefiniertes Spiel");
    });

    it.each(["Benutzerdefiniertes Spiel", "Custom Game"])("picking a row replaces a custom session still named %j", (displayName) => {
      expect(withRow({ ...newDraft(t), displayName }, rows[0], t).displayName).toBe("SimRail");
    });
  });

  it("picking a row keeps a display name the user typed", () => {
    const typed = { ...newDraft(), displayName: "Night run" };
    expect(withRow(typed, rows[0])).toMatchObject({ displayName: "Night run", title: "SimRail", executable: "SimRail.exe" });
  });

  it("a row without an executable leaves the executable field as it was", () => {
    expect(withRow({ ...newDraft(), executable: "Old.exe" }, rows[2])).toMatchObject({ executable: "Old.exe", title: "Settings", displayName: "Settings" });
  });
});

describe("session editor", () => {
  it("a new session's name follows its type until the user names it", () => {
    const simrail = withType(newDraft(), "sim_rail", true);
    expect(simrail.displayName).toBe("SimRail");
    expect(withType(simrail, "custom", true).displayName).toBe("Custom Game");
    expect(withType({ ...simrail, displayName: "Mine" }, "run8", true).displayName).toBe("Mine");
    expect(withType({ ...simrail, displayName: "SimRail" }, "run8", false).displayName).toBe("SimRail");
  });

  it.each([
    ["", "", null],
    ["  ", " ", null],
    [" Train Sim World ", "", { title_contains: "Train Sim World", executable_name: null }],
    ["", " TrainSimWorld.exe ", { title_contains: null, executable_name: "TrainSimWorld.exe" }],
  ])("title %j and executable %j give the window match rule %j", (title, executable, rule) => {
    expect(windowMatchRule({ ...newDraft(), title, executable })).toEqual(rule);
  });

  it("a blank display name sends nothing", () => {
    expect(saveRequest({ ...newDraft(), displayName: "   " }, null)).toBeNull();
  });

  it.each([
    ["tsw6", "tsw6"],
    ["sim_rail", "simrail"],
    ["train_simulator_classic", "train_simulator_classic"],
    ["custom", "custom"],
  ])("creating a session of kind %s sends the slug %s", (kind, slug) => {
    expect(saveRequest({ ...newDraft(), kind, displayName: " Route " }, null)).toEqual({
      command: "create_game_session",
      displayName: "Route",
      kind: slug,
      windowMatch: null,
    });
  });

  const stored = sessionSummary({ id: "s1", kind: "sim_rail", display_name: "SimRail", window_match: { executable_name: "SimRail.exe" }, output_backend: "send_input" });

  it("an edit that keeps the kind leaves it out, so the session keeps its back end, capabilities and dashboard", () => {
    const draft = { ...draftOf(stored), displayName: "SimRail nights" };
    expect(saveRequest(draft, stored)).toEqual({
      command: "update_game_session",
      id: "s1",
      patch: { display_name: "SimRail nights", window_match: { title_contains: null, executable_name: "SimRail.exe" } },
    });
  });

  it("an edit to SimRail sends the stored kind name sim_rail", () => {
    const request = saveRequest(withType(draftOf({ ...stored, kind: "run8" }), "sim_rail", false), { ...stored, kind: "run8" });
    expect(request).toMatchObject({ patch: { kind: "sim_rail" } });
  });

  it("an edit whose fields are both cleared removes the window match rule", () => {
    const request = saveRequest({ ...draftOf(stored), executable: "" }, stored);
    expect(request).toMatchObject({ patch: { window_match: null } });
  });
});
