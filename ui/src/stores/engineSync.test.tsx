import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEngineEvent } from "../api/events";
import { appStore, initialAppState } from "./appStore";
import { handleEngineEvent, runStartup } from "./engineSync";
import { deviceStore } from "./deviceStore";
import { gameSessionStore } from "./gameSessionStore";
import { shellStore } from "./shellStore";
import { toastStore } from "./toastStore";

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
  shellStore.setState({ crashReports: [], companionStatus: null });
  deviceStore.setState({ devices: [] });
  toastStore.setState({ toasts: [] });
});

afterEach(() => {
  handleEngineEvent({ type: "game_session_stopped", status: { state: "no_session", state_changed_at: "2100-01-01T00:00:00Z" } });
  vi.useRealTimers();
  delete window.__KESTRELINK_SHELL__;
});

const tswActive = (at = "2026-12-15T10:00:00Z") => ({
  type: "game_session_active",
  status: { state: "active", session: { id: "s", kind: "tsw6" }, profile: null, state_changed_at: at },
});

describe("start-up", () => {
  it("reads the devices once more when the first list is empty, and warns of pending crash reports", async () => {
    let deviceReads = 0;
    answers = {
      list_devices: () => (++deviceReads === 1 ? [] : [{ id: "rd", display_name: "RailDriver" }]),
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
    expect(shellStore.getState().crashReports).toEqual([]);
  });
});

describe("Train Sim World session polls", () => {
  it("polls the engine status and waits for a locomotive, then stops with the session", async () => {
    let locoReads = 0;
    answers = {
      get_engine_status: { connection: { status: "connected", host: "127.0.0.1", port: 31270 } },
      get_current_loco: () => (++locoReads < 3 ? null : { object_class: "BR101", friendly_name: "BR 101" }),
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
    handleEngineEvent({ type: "game_session_stopped", status: { state: "no_session", state_changed_at: "2026-12-15T10:01:00Z" } });
    expect(appStore.getState().currentLoco).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls("get_engine_status")).toBe(4);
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
