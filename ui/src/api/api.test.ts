import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CREDENTIAL_COOKIE, CREDENTIAL_STORAGE_KEY, getCompanionCredential, newDeviceId, NoRandomSourceError, WINDOW_NAME_PREFIX } from "./credential";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function clearStores() {
  window.localStorage.clear();
  window.name = "";
  document.cookie = `${CREDENTIAL_COOKIE}=; Max-Age=0; Path=/`;
}

const cookieCredential = () => {
  const piece = document.cookie.split(";").map((p) => p.trim()).find((p) => p.startsWith(`${CREDENTIAL_COOKIE}=`));
  return piece ? JSON.parse(decodeURIComponent(piece.slice(CREDENTIAL_COOKIE.length + 1))) : null;
};

describe("companion credential", () => {
  beforeEach(clearStores);

  it("makes a UUID credential with a 72-character secret and keeps it out of the window name and cookies", () => {
    const c = getCompanionCredential();
    expect(c.deviceId).toMatch(UUID);
    expect(c.deviceSecret).toHaveLength(72);
    expect(JSON.parse(window.localStorage.getItem(CREDENTIAL_STORAGE_KEY)!)).toEqual(c);
    expect(document.cookie).not.toContain(c.deviceSecret);
    expect(cookieCredential()).toBeNull();
    expect(window.name).toBe("");
    expect(getCompanionCredential()).toEqual(c);
  });

  it("never adopts a credential from the cookie and clears one planted there, also over a stored secret of 31 characters", () => {
    const planted = { deviceId: "planted", deviceSecret: "s".repeat(32) };
    for (const stored of [null, JSON.stringify({ deviceId: "d", deviceSecret: "s".repeat(31) })]) {
      clearStores();
      if (stored) window.localStorage.setItem(CREDENTIAL_STORAGE_KEY, stored);
      document.cookie = `${CREDENTIAL_COOKIE}=${encodeURIComponent(JSON.stringify(planted))}; Path=/`;
      const c = getCompanionCredential();
      expect(c.deviceId).toMatch(UUID);
      expect(JSON.parse(window.localStorage.getItem(CREDENTIAL_STORAGE_KEY)!)).toEqual(c);
      expect(cookieCredential()).toBeNull();
    }
  });

  it("keeps one credential for the page when local storage is refused", () => {
    const refuse = () => {
      throw new Error("refused");
    };
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(refuse);
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(refuse);
    try {
      const c = getCompanionCredential();
      expect(getCompanionCredential()).toEqual(c);
      expect(cookieCredential()).toBeNull();
    } finally {
      get.mockRestore();
      set.mockRestore();
    }
  });

  it("never adopts a credential from the window name and wipes one left there", () => {
    const planted = { deviceId: "attacker", deviceSecret: "k".repeat(40) };
    window.name = WINDOW_NAME_PREFIX + encodeURIComponent(JSON.stringify(planted));
    const c = getCompanionCredential();
    expect(c.deviceId).not.toBe("attacker");
    expect(window.name).toBe("");
  });

  it("leaves a foreign window name alone", () => {
    window.name = "some-other-page";
    getCompanionCredential();
    expect(window.name).toBe("some-other-page");
  });

  it("falls back to getRandomValues with the version and variant bits set", () => {
    const source = { getRandomValues: (b: Uint8Array) => b.fill(0xff) } as unknown as Crypto;
    expect(newDeviceId(source)).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
  });

  it("refuses to make an id without a cryptographic source", () => {
    expect(() => newDeviceId({} as Crypto)).toThrow(NoRandomSourceError);
  });
});

describe("desktop command path", () => {
  afterEach(() => {
    delete window.__KESTRELINK_SHELL__;
    vi.resetModules();
  });

  it("passes name and arguments to the shell and its error text back", async () => {
    const invoke = vi.fn((cmd: string) => (cmd === "get_settings" ? Promise.resolve({ ui: {} }) : Promise.reject("No active TSW session")));
    window.__KESTRELINK_SHELL__ = { invoke, listen: vi.fn() };
    const api = await import("./commands");
    await expect(api.getSettings()).resolves.toEqual({ ui: {} });
    await expect(api.triggerReconnect()).rejects.toBe("No active TSW session");
    void api.sendDashboardControlAction("horn").catch(() => undefined);
    void api.scanEndpointInvestigationCandidates().catch(() => undefined);
    void api.createProfile("Mine").catch(() => undefined);
    expect(invoke.mock.calls.slice(0, 1)).toEqual([["get_settings", {}]]);
    expect(invoke.mock.calls.slice(2)).toEqual([
      ["send_dashboard_control_action", { action: "horn", value: 1, controlId: null, holdMs: null }],
      ["scan_endpoint_investigation_candidates", { needs: [] }],
      ["create_profile", { name: "Mine", base: null }],
    ]);
  });

  it("sends profile import bytes as numbers and reset resolves with nothing", async () => {
    const invoke = vi.fn(() => Promise.resolve(42));
    window.__KESTRELINK_SHELL__ = { invoke, listen: vi.fn() };
    const api = await import("./commands");
    await api.importGameProfile("s", new Uint8Array([0, 255]));
    await expect(api.resetVirtualAccumulator(3)).resolves.toBeUndefined();
    expect(invoke.mock.calls[0]).toEqual(["import_game_profile", { sessionId: "s", data: [0, 255], options: null }]);
  });

  it("skips commands while the page unloads", async () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__KESTRELINK_SHELL__ = { invoke, listen: vi.fn() };
    const { invokeCommand } = await import("./invoke");
    window.dispatchEvent(new Event("pagehide"));
    await expect(invokeCommand("get_settings")).rejects.toThrow("get_settings: invoke skipped during page unload");
    window.dispatchEvent(new Event("pageshow"));
    await expect(invokeCommand("get_settings")).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("removes an engine-event listener ended before the shell confirmed it", async () => {
    let confirm: (id: unknown) => void = () => undefined;
    const unlisten = vi.fn();
    const handlers: Array<(p: unknown) => void> = [];
    window.__KESTRELINK_SHELL__ = {
      invoke: vi.fn(),
      listen: (_e, h) => {
        handlers.push(h);
        return new Promise((resolve) => (confirm = resolve));
      },
      unlisten,
    };
    const { subscribeEngineEvents } = await import("./events");
    const listener = vi.fn();
    const stop = subscribeEngineEvents(listener);
    stop();
    confirm(7);
    await vi.waitFor(() => expect(unlisten).toHaveBeenCalledWith("engine_event", 7));
    handlers[0]({ type: "notification" });
    expect(listener).not.toHaveBeenCalled();
  });

  it("hands engine events and shell events to their listeners", async () => {
    const handlers = new Map<string, (p: unknown) => void>();
    window.__KESTRELINK_SHELL__ = { invoke: vi.fn(), listen: async (e, h) => void handlers.set(e, h) };
    const { subscribeEngineEvents, subscribeShellEvent } = await import("./events");
    const engine = vi.fn();
    const progress = vi.fn();
    subscribeEngineEvents(engine);
    subscribeShellEvent("tsw_api_dump_progress", progress);
    await vi.waitFor(() => expect(handlers.size).toBe(2));
    handlers.get("engine_event")!({ type: "device_added" });
    handlers.get("tsw_api_dump_progress")!({ done: 3 });
    expect(engine).toHaveBeenCalledWith({ type: "device_added" });
    expect(progress).toHaveBeenCalledWith({ done: 3 });
  });
});

describe("companion command path", () => {
  const fetchMock = vi.fn();
  let api: typeof import("./commands");
  let events: typeof import("./events");

  beforeEach(async () => {
    clearStores();
    vi.resetModules();
    window.__KESTRELINK_COMPANION__ = true;
    window.__KESTRELINK_TOKEN__ = "to ken";
    vi.stubGlobal("fetch", fetchMock);
    api = await import("./commands");
    events = await import("./events");
  });

  afterEach(() => {
    delete window.__KESTRELINK_COMPANION__;
    delete window.__KESTRELINK_TOKEN__;
    vi.unstubAllGlobals();
    fetchMock.mockReset();
  });

  const answer = (status: number, body: unknown) => fetchMock.mockResolvedValueOnce(new Response(JSON.stringify(body), { status }));

  it("posts the command with the token and the device headers, {} as absent arguments", async () => {
    answer(200, { ok: { state: "active" } });
    await expect(api.getCompanionDisplayStatus()).resolves.toEqual({ state: "active" });
    const [url, init] = fetchMock.mock.calls[0];
    const credential = JSON.parse(window.localStorage.getItem("kestrelink.companion.credential")!);
    expect(url).toBe("/invoke?t=to%20ken");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({
      "Content-Type": "application/json",
      "X-Kestrelink-Device-Id": credential.deviceId,
      "X-Kestrelink-Device-Secret": credential.deviceSecret,
    });
    expect(JSON.parse(init.body)).toEqual({ cmd: "get_companion_display_status", args: {} });
  });

  it.each([
    ["ok null", 200, { ok: null }, { resolves: null }],
    ["err wins over ok", 200, { err: "x", ok: 1 }, { rejects: "x" }],
    ["no ok", 200, {}, { resolves: undefined }],
    ["server error", 500, { ok: 1 }, { rejects: "companion invoke HTTP 500" }],
    ["expired token", 401, "Unauthorized", { rejects: "companion invoke HTTP 401" }],
  ])("%s", async (_n, status, body, outcome) => {
    answer(status, body);
    const call = api.getSettings();
    if ("rejects" in outcome) await expect(call).rejects.toThrow(outcome.rejects);
    else await expect(call).resolves.toBe(outcome.resolves);
  });

  it("a shell event subscription never listens to the shell nor calls its handler", () => {
    // Even with a shell interface present, companion mode does not reach for it.
    const handlers: Array<(p: unknown) => void> = [];
    const listen = vi.fn(async (_e: string, h: (p: unknown) => void) => void handlers.push(h));
    window.__KESTRELINK_SHELL__ = { invoke: vi.fn(), listen };
    try {
      const handler = vi.fn();
      const stop = events.subscribeShellEvent("tsw_api_dump_progress", handler);
      for (const h of handlers) h({ done: 3 });
      expect(listen).not.toHaveBeenCalled();
      expect(handler).not.toHaveBeenCalled();
      expect(stop()).toBeUndefined();
    } finally {
      delete window.__KESTRELINK_SHELL__;
    }
  });
});

describe("companion browser without a random source", () => {
  afterEach(() => {
    delete window.__KESTRELINK_COMPANION__;
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("says so and neither pairs nor sends a command", async () => {
    clearStores();
    vi.resetModules();
    window.__KESTRELINK_COMPANION__ = true;
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    vi.stubGlobal("crypto", {});
    vi.stubGlobal("EventSource", vi.fn());
    const { startEngineSync } = await import("../stores/engineSync");
    const { toastStore } = await import("../stores/toastStore");
    startEngineSync({ translate: () => (k) => k, setLanguage: () => undefined });
    expect(toastStore.getState().toasts[0]).toMatchObject({ kind: "error", title: expect.stringContaining("no cryptographic random source") });
    await vi.waitFor(() => expect(fetchMock).not.toHaveBeenCalled());
    expect(EventSource).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(CREDENTIAL_STORAGE_KEY)).toBeNull();
  });
});
