// A companion page whose stream gave up shows no session, no snapshots and no locomotive, and reads
// the desktop's session again once the stream is open again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dmiWith } from "../test/dmi";
import { currentLoco, dashboardWith } from "../test/dashboard";
import { sessionStatus, sessionSummary } from "../test/records";

describe("companion stream unavailable", () => {
  const calls: string[] = [];
  const fetchMock = vi.fn((_url: string, init?: RequestInit) => {
    const body = JSON.parse(String(init?.body ?? "{}")) as { cmd?: string };
    calls.push(String(body.cmd));
    const ok = body.cmd === "get_active_game_session" ? sessionStatus({ state: "active", session: sessionSummary({ id: "s1" }), state_changed_at: "2020-01-01T00:00:00Z" }) : null;
    return Promise.resolve(new Response(JSON.stringify({ ok }), { status: 200 }));
  });

  beforeEach(() => {
    vi.resetModules();
    window.localStorage.clear();
    window.__KESTRELINK_COMPANION__ = true;
    vi.stubGlobal("fetch", fetchMock);
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => setTimeout(run, 0));
  });
  afterEach(() => {
    delete window.__KESTRELINK_COMPANION__;
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("clears the snapshots, the session and the locomotive, and reads the session again when the stream is back", async () => {
    const sync = await import("./engineSync");
    const { appStore } = await import("./appStore");
    const { gameSessionStore } = await import("./gameSessionStore");
    const { LINK_EVENT, UNAVAILABLE_TEXT } = await import("../api/companionEventStream");
    appStore.getState().setSnapshots({ dmiSnapshot: dmiWith({ sequence: 3 }), dashboardSnapshot: dashboardWith({ sequence: 4 }) });
    appStore.getState().setCurrentLoco(currentLoco());
    // A session that changed state on a desktop whose clock is ahead of the phone's.
    gameSessionStore.setState({ active: sessionStatus({ state: "active", session: sessionSummary({ id: "s1" }), state_changed_at: "2999-01-01T00:00:00Z" }) });

    sync.handleEngineEvent({ type: LINK_EVENT, state: "ended", reason: "dropped" });
    sync.handleEngineEvent({ type: "connection", status: "disconnected", host: "h", port: 1, error: UNAVAILABLE_TEXT });
    expect(appStore.getState()).toMatchObject({ dmiSnapshot: null, dashboardSnapshot: null, currentLoco: null });
    expect(gameSessionStore.getState().active).toMatchObject({ state: "no_session", session: null, profile: null, error: UNAVAILABLE_TEXT });

    calls.length = 0;
    sync.handleEngineEvent({ type: LINK_EVENT, state: "open" });
    await vi.waitFor(() => expect(gameSessionStore.getState().active).toMatchObject({ state: "active", session: { id: "s1" } }));
    expect(calls).toContain("get_active_game_session");
  });
});
