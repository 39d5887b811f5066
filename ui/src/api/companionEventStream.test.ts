// The companion stream client against scripted streams, fake timers and manual animation frames.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createCompanionEventStream,
  deepMerge,
  LINK_EVENT,
  mergePlanningDelta,
  UNAVAILABLE_TEXT,
  type StreamEnvironment,
  type StreamLike,
} from "./companionEventStream";
import type { EngineEvent } from "./events";

class FakeStream implements StreamLike {
  readyState = 0;
  closed = false;
  private handlers = new Map<string, ((e: Event) => void)[]>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (e: Event) => void): void {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }
  close(): void {
    this.closed = true;
    this.readyState = 2;
  }
  fire(type: string, data?: unknown): void {
    if (type === "open") this.readyState = 1;
    const event = data === undefined ? new Event(type) : new MessageEvent(type, { data: typeof data === "string" ? data : JSON.stringify(data) });
    for (const h of this.handlers.get(type) ?? []) h(event);
  }
  fail(): void {
    this.readyState = 2;
    this.fire("error");
  }
}

interface Rig {
  env: StreamEnvironment;
  streams: FakeStream[];
  frames: (() => void)[];
  heap: { used: number; limit: number } | null;
  reloads: number;
  resume?: () => void;
  flushFrames(): void;
  latest(): FakeStream;
}

function rig(): Rig {
  const r: Rig = {
    streams: [],
    frames: [],
    heap: null,
    reloads: 0,
    flushFrames() {
      const run = r.frames.splice(0);
      for (const f of run) f();
    },
    latest: () => r.streams[r.streams.length - 1],
    env: {
      address: () => "/events?t=x&d=d&k=k",
      open: (url) => {
        const s = new FakeStream(url);
        r.streams.push(s);
        return s;
      },
      now: () => Date.now(),
      requestFrame: (run) => r.frames.push(run),
      heap: () => r.heap,
      reload: () => {
        r.reloads += 1;
      },
      host: () => ({ hostname: "192.168.1.20", port: 8765 }),
      onResume: (run) => {
        r.resume = run;
        return () => {
          r.resume = undefined;
        };
      },
    },
  };
  return r;
}

function subscribe(r: Rig) {
  const client = createCompanionEventStream(r.env);
  const events: EngineEvent[] = [];
  const stop = client.subscribe((e) => events.push(e));
  const link = () => events.filter((e) => e.type === LINK_EVENT).map((e) => (e.state === "ended" ? `ended:${String(e.reason)}` : String(e.state)));
  return { client, events, stop, link, dmi: () => events.filter((e) => e.type === "dmi_snapshot") };
}

const full = (sequence: number, extra: Record<string, unknown> = {}) => ({
  type: "dmi_snapshot",
  sequence,
  generated_at_ms: Date.now(),
  speed: { kph: 10 },
  planning: { signals: [{ id: "s1", distance_m: 100 }], route_monitor: { revision: "r1", items: [{ id: "a", label: "A" }] } },
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("merging", () => {
  it.each([
    ["absent keeps", { a: 1 }, undefined, { a: 1 }],
    ["lists replace", { l: [1, 2, 3] }, { l: [9] }, { l: [9] }],
    ["objects merge", { o: { x: 1, y: 2 } }, { o: { y: 3, z: 4 } }, { o: { x: 1, y: 3, z: 4 } }],
    ["null clears", { o: { x: 1 } }, { o: null }, { o: null }],
  ])("%s", (_name, a, b, want) => expect(deepMerge(a, b)).toEqual(want));

  it("merges planning lists by position and route monitor items by id", () => {
    const base = full(1) as unknown as Record<string, unknown>;
    const merged = mergePlanningDelta(base, {
      sequence: 2,
      generated_at_ms: 5,
      signals: [{ distance_m: 80 }, { id: "extra" }],
      route_monitor: { revision: "r2", items: [{ id: "a", label: "A2" }, { id: "new", label: "N" }] },
    });
    const planning = merged.planning as Record<string, unknown>;
    expect(planning.signals).toEqual([{ id: "s1", distance_m: 80 }]);
    expect(planning.route_monitor).toEqual({ revision: "r2", items: [{ id: "a", label: "A2" }] });
    expect(merged.sequence).toBe(2);
    expect(merged.generated_at_ms).toBe(base.generated_at_ms);
  });
});

describe("snapshot delivery", () => {
  it("drops deltas without a full snapshot, merges them after one, and drops them again after an error", () => {
    const r = rig();
    const { dmi } = subscribe(r);
    const s = r.latest();
    s.fire("open");
    s.fire("companion_dmi_delta", { sequence: 1, speed: { kph: 20 } });
    r.flushFrames();
    expect(dmi()).toHaveLength(0);
    s.fire("engine_event", full(1));
    s.fire("companion_dmi_delta", { sequence: 2, generated_at_ms: Date.now(), speed: { kph: 30 } });
    r.flushFrames();
    // One per animation frame: the merged snapshot replaces the full one waiting.
    expect(dmi()).toHaveLength(1);
    expect(dmi()[0]).toMatchObject({ sequence: 2, speed: { kph: 30 }, planning: { signals: [{ id: "s1" }] } });
    s.fire("error");
    s.fire("companion_dmi_delta", { sequence: 3, speed: { kph: 40 } });
    r.flushFrames();
    expect(dmi()).toHaveLength(1);
  });

  it("drops late dashboard snapshots but never a full DMI snapshot, and tolerates a skewed clock", () => {
    const r = rig();
    const { events } = subscribe(r);
    const s = r.latest();
    const dashboard = (sequence: number, lagMs: number) => ({ type: "dashboard_snapshot", sequence, generated_at_ms: Date.now() - lagMs });
    // The desktop's clock is 10 s ahead: the lag is negative but steady.
    s.fire("engine_event", dashboard(1, -10_000));
    r.flushFrames();
    s.fire("engine_event", dashboard(2, -10_000 + 2400));
    r.flushFrames();
    s.fire("engine_event", dashboard(3, -10_000 + 2600));
    r.flushFrames();
    s.fire("engine_event", { ...full(1), generated_at_ms: Date.now() - 60_000 });
    r.flushFrames();
    expect(events.map((e) => `${e.type}:${e.sequence}`)).toEqual(["dashboard_snapshot:1", "dashboard_snapshot:2", "dmi_snapshot:1"]);
  });

  it("drops a repeated sequence from an engine_event frame but delivers it when built from a delta", () => {
    const r = rig();
    const { dmi } = subscribe(r);
    const s = r.latest();
    s.fire("engine_event", full(5));
    r.flushFrames();
    s.fire("engine_event", full(5));
    r.flushFrames();
    expect(dmi()).toHaveLength(1);
    s.fire("companion_dmi_context_delta", { sequence: 5, identity: { service_name: "1A23" } });
    r.flushFrames();
    expect(dmi()).toHaveLength(2);
    expect(dmi()[1]).toMatchObject({ sequence: 5, identity: { service_name: "1A23" } });
    s.fire("engine_event", full(4));
    r.flushFrames();
    expect(dmi()).toHaveLength(2);
  });

  it("ignores unreadable frames and frames of a replaced stream, and passes other events at once", () => {
    const r = rig();
    const { events } = subscribe(r);
    const first = r.latest();
    first.fire("engine_event", "not json");
    first.fire("engine_event", { type: "notification", title: "hi" });
    expect(events.map((e) => e.type)).toEqual(["notification"]);
    first.fail();
    vi.advanceTimersByTime(1000);
    expect(r.streams).toHaveLength(2);
    first.fire("engine_event", { type: "notification", title: "stale" });
    expect(events.filter((e) => e.type !== LINK_EVENT)).toHaveLength(1);
  });
});

describe("reconnection", () => {
  it("after three failed reconnects reports one unavailable event and tries on every 10 s, and a resume tries at once", () => {
    const r = rig();
    const { events, client, link } = subscribe(r);
    const first = r.latest();
    first.fire("open");
    for (const wait of [1000, 2000, 4000, 10_000, 10_000]) {
      const failing = r.latest();
      failing.fail();
      // A try that never opened is let go at once: the browser's own retries of it would keep no
      // back-off. The stream that was open is left to the browser until the wait is over.
      expect(failing.closed).toBe(failing !== first);
      vi.advanceTimersByTime(wait - 1);
      const before = r.streams.length;
      vi.advanceTimersByTime(1);
      expect(r.streams.length, `after ${wait} ms`).toBe(before + 1);
    }
    r.latest().fail();
    const unavailable = events.filter((e) => e.type === "connection");
    expect(unavailable).toEqual([{ type: "connection", status: "disconnected", host: "192.168.1.20", port: 8765, error: UNAVAILABLE_TEXT }]);
    expect(client.inspect()).toMatchObject({ streaming: false, givenUp: true, ended: "dropped" });
    r.resume?.();
    expect(r.streams).toHaveLength(7);
    r.latest().fire("open");
    expect(client.inspect()).toMatchObject({ streaming: true, givenUp: false, attempts: 0, ended: null });
    expect(link()).toEqual(["ended:dropped", "open"]);
    // Nothing more is tried once the stream is back (and, within the silence limit, speaks).
    vi.advanceTimersByTime(11_000);
    expect(r.streams).toHaveLength(7);
  });

  it("lets the browser's own reconnect stand when it opens in time", () => {
    const r = rig();
    subscribe(r);
    const s = r.latest();
    s.fire("open");
    s.fire("error");
    s.fire("open");
    s.fire("engine_event", { type: "connection", status: "connected" });
    vi.advanceTimersByTime(5000);
    expect(r.streams).toHaveLength(1);
  });

  it("replaces a stream that stays silent", () => {
    const r = rig();
    subscribe(r);
    r.latest().fire("open");
    vi.advanceTimersByTime(12_000);
    expect(r.streams).toHaveLength(1);
    // The watchdog notices at 15 s and the first reconnect waits 1 s.
    vi.advanceTimersByTime(3000 + 1000);
    expect(r.streams).toHaveLength(2);
    expect(r.streams[0].closed).toBe(true);
  });

  // A kick or a newer page of the device ends it for good; an unknown word is taken as a kick.
  it.each([
    ["kicked", "kicked"],
    ["replaced", "replaced"],
    ["who knows", "kicked"],
  ])("after stopped with %j it says so once and reconnects neither on its own nor on resume", (data, reason) => {
    const r = rig();
    const { client, link } = subscribe(r);
    const s = r.latest();
    s.fire("open");
    s.fire("stopped", JSON.stringify(data));
    expect(s.closed).toBe(true);
    s.fire("error");
    vi.advanceTimersByTime(120_000);
    r.resume?.();
    expect(r.streams).toHaveLength(1);
    expect(client.inspect()).toMatchObject({ streaming: false, stopped: true, ended: reason });
    expect(link()).toEqual([`ended:${reason}`]);
  });

  // After the desktop stopped or moved sharing the client waits for it with the back-off, without
  // end, and says once that the stream is back.
  it.each(["sharing_stopped", "moved"])("after stopped with %j it keeps trying until sharing is back", (reason) => {
    const r = rig();
    const { client, link } = subscribe(r);
    r.latest().fire("open");
    r.latest().fire("stopped", JSON.stringify(reason));
    expect(r.latest().closed).toBe(true);
    for (const wait of [1000, 2000, 4000, 10_000, 10_000, 10_000]) {
      vi.advanceTimersByTime(wait - 1);
      const before = r.streams.length;
      vi.advanceTimersByTime(1);
      expect(r.streams.length, `after ${wait} ms`).toBe(before + 1);
      r.latest().fail();
    }
    expect(client.inspect()).toMatchObject({ streaming: false, stopped: false, ended: reason });
    vi.advanceTimersByTime(10_000);
    r.latest().fire("open");
    expect(client.inspect()).toMatchObject({ streaming: true, attempts: 0, ended: null });
    expect(link()).toEqual([`ended:${reason}`, "open"]);
  });

  it("says the stream dropped when it errs, and that it is back when the browser reopens it", () => {
    const r = rig();
    const { link } = subscribe(r);
    const s = r.latest();
    // The first open is no return.
    s.fire("open");
    expect(link()).toEqual([]);
    s.fire("error");
    s.fire("error");
    s.fire("open");
    expect(link()).toEqual(["ended:dropped", "open"]);
  });

  it("on resume replaces a stream quiet for more than 3 s and keeps a lively one", () => {
    const r = rig();
    subscribe(r);
    r.latest().fire("open");
    vi.advanceTimersByTime(2000);
    r.resume?.();
    expect(r.streams).toHaveLength(1);
    vi.advanceTimersByTime(1500);
    r.resume?.();
    expect(r.streams).toHaveLength(2);
  });

  it("closes everything when the last listener leaves", () => {
    const r = rig();
    const client = createCompanionEventStream(r.env);
    const a = client.subscribe(() => undefined);
    const b = client.subscribe(() => undefined);
    expect(r.streams).toHaveLength(1);
    a();
    expect(r.latest().closed).toBe(false);
    b();
    expect(r.latest().closed).toBe(true);
    expect(r.resume).toBeUndefined();
    vi.advanceTimersByTime(60_000);
    expect(r.streams).toHaveLength(1);
  });
});

describe("memory check", () => {
  it("soft-resets the stream at 72 % of the heap and reloads at 86 %, each no more often than its gap", () => {
    const r = rig();
    r.heap = { used: 10, limit: 100 };
    subscribe(r);
    r.latest().fire("open");
    vi.advanceTimersByTime(15_000);
    expect(r.streams).toHaveLength(1);
    r.heap = { used: 72, limit: 100 };
    // Frames keep coming so that only the memory check replaces the stream.
    r.latest().fire("engine_event", { type: "notification" });
    vi.advanceTimersByTime(15_000);
    expect(r.streams).toHaveLength(2);
    r.latest().fire("open");
    r.latest().fire("engine_event", { type: "notification" });
    vi.advanceTimersByTime(15_000);
    expect(r.streams).toHaveLength(2);
    r.heap = { used: 90, limit: 100 };
    vi.advanceTimersByTime(15_000);
    expect(r.reloads).toBe(1);
    vi.advanceTimersByTime(15_000);
    expect(r.reloads).toBe(1);
  });
});
