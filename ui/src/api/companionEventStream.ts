// The companion browser's one event stream from the companion display server. Mobile browsers
// drop, freeze and throttle long-lived connections, so the client reconnects with back-off,
// notices silence, resumes when the page returns to the foreground, drops snapshot frames that
// arrive too late, delivers at most one dashboard and one DMI snapshot per animation frame, and
// starts afresh when the script heap grows too large. It tells its listeners when the stream
// ends and why, and when one opens again; after the desktop stopped or moved sharing it keeps
// trying, slowly, until sharing is back.
import { endWaitsForSharing, streamEndOf, type StreamEnd } from "./companionLink";
import type { EngineEvent, EngineEventListener } from "./events";

export const LATE_FRAME_TOLERANCE_MS = 2500;
export const SILENCE_LIMIT_MS = 12_000;
export const RESUME_SILENCE_LIMIT_MS = 3000;
export const WATCHDOG_PERIOD_MS = 3000;
export const FIRST_RECONNECT_DELAY_MS = 1000;
export const MAX_RECONNECT_DELAY_MS = 10_000;
export const RECONNECT_ATTEMPTS = 3;
export const MEMORY_CHECK_PERIOD_MS = 15_000;
const MIB = 1024 * 1024;
export const SOFT_RESET_RATIO = 0.72;
export const SOFT_RESET_BYTES = 420 * MIB;
export const RELOAD_RATIO = 0.86;
export const RELOAD_BYTES = 620 * MIB;
export const SOFT_RESET_GAP_MS = 60_000;
export const RELOAD_GAP_MS = 300_000;
export const UNAVAILABLE_TEXT = "Kestrelink companion service unavailable";
/**
 * The client's own event: {"type": LINK_EVENT, "state": "ended", "reason": a StreamEnd} when the
 * stream ends, {"type": LINK_EVENT, "state": "open"} when one opens after that.
 */
export const LINK_EVENT = "companion_link";

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

/** Deep merge of `b` into `a`: lists replace wholly, objects merge key by key, anything else replaces. */
export function deepMerge(a: unknown, b: unknown): unknown {
  if (b === undefined) return a;
  if (isObject(a) && isObject(b)) {
    const out: Json = { ...a };
    for (const [key, value] of Object.entries(b)) out[key] = key in a ? deepMerge(a[key], value) : value;
    return out;
  }
  return b;
}

function larger(a: unknown, b: unknown): unknown {
  if (typeof a === "number" && typeof b === "number") return Math.max(a, b);
  return b === undefined ? a : b;
}

function withOrder(merged: Json, base: Json, delta: Json): Json {
  merged.sequence = larger(base.sequence, delta.sequence);
  merged.generated_at_ms = larger(base.generated_at_ms, delta.generated_at_ms);
  return merged;
}

/** A DMI delta, context or full planning frame merged onto the base snapshot. */
export function mergeDmiDelta(base: Json, delta: Json): Json {
  return withOrder(deepMerge(base, delta) as Json, base, delta);
}

const POSITIONAL_LISTS = ["speed_restrictions", "signals", "markers", "stations", "track_profile"] as const;

/** A planning delta merged onto the base snapshot's planning part. */
export function mergePlanningDelta(base: Json, delta: Json): Json {
  const planning: Json = isObject(base.planning) ? { ...base.planning } : {};
  if (delta.gradient_percent !== undefined) planning.gradient_percent = deepMerge(planning.gradient_percent, delta.gradient_percent);
  for (const name of POSITIONAL_LISTS) {
    const given = delta[name];
    const held = planning[name];
    if (!Array.isArray(given) || !Array.isArray(held)) continue;
    // The list keeps the base's length: entries past it are ignored.
    planning[name] = held.map((entry, i) => (i < given.length && given[i] !== null ? deepMerge(entry, given[i]) : entry));
  }
  if (isObject(planning.route_monitor) && isObject(delta.route_monitor)) {
    const held = planning.route_monitor;
    const given = delta.route_monitor;
    const monitor: Json = { ...held };
    for (const key of ["revision", "origin_distance_m", "generated_at_ms"]) if (given[key] !== undefined) monitor[key] = given[key];
    if (Array.isArray(held.items)) {
      const byId = new Map<unknown, unknown>();
      if (Array.isArray(given.items)) for (const item of given.items) if (isObject(item)) byId.set(item.id, item);
      monitor.items = held.items.map((item) => (isObject(item) && byId.has(item.id) ? deepMerge(item, byId.get(item.id)) : item));
    }
    planning.route_monitor = monitor;
  }
  return withOrder({ ...base, planning }, base, delta);
}

/** The browser pieces the client uses; tests give their own. */
export interface StreamLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent<string> | Event) => void): void;
  close(): void;
}
export interface StreamEnvironment {
  /** The stream address, or null when this browser has no credential. */
  address(): string | null;
  open(address: string): StreamLike;
  now(): number;
  requestFrame(run: () => void): void;
  /** Script heap use and limit in bytes, or null when the browser does not tell. */
  heap(): { used: number; limit: number } | null;
  reload(): void;
  host(): { hostname: string; port: number };
  /** Installs the resume triggers; gives back their removal. */
  onResume(run: () => void): () => void;
}

const OPEN = 1;
const CLOSED = 2;
type SnapshotKind = "dashboard" | "dmi";

export interface CompanionEventStream {
  subscribe(listener: EngineEventListener): () => void;
  /** For tests: whether a stream is open, the attempt count, the flags and why the stream ended. */
  inspect(): { streaming: boolean; attempts: number; stopped: boolean; givenUp: boolean; ended: StreamEnd | null };
}

export function createCompanionEventStream(env: StreamEnvironment): CompanionEventStream {
  const listeners = new Set<EngineEventListener>();
  let stream: StreamLike | null = null;
  const pending: { dashboard: Json | null; dmi: Json | null } = { dashboard: null, dmi: null };
  const delivered: Record<SnapshotKind, number> = { dashboard: 0, dmi: 0 };
  let base: Json | null = null;
  let leastLag: number | null = null;
  let lastFrameAt = 0;
  let attempts = 0;
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  let watchdog: ReturnType<typeof setInterval> | null = null;
  let memoryCheck: ReturnType<typeof setInterval> | null = null;
  let removeResume: (() => void) | null = null;
  let frameRequested = false;
  let stopped = false;
  let givenUp = false;
  // Why the stream last ended, until one opens again.
  let ended: StreamEnd | null = null;
  let unavailableReported = false;
  let lastSoftReset = 0;
  let lastReload = 0;

  const emit = (event: EngineEvent) => {
    for (const listener of [...listeners]) listener(event);
  };

  function clearSnapshotState(withSequences: boolean): void {
    pending.dashboard = null;
    pending.dmi = null;
    base = null;
    leastLag = null;
    if (withSequences) {
      delivered.dashboard = 0;
      delivered.dmi = 0;
    }
  }

  function cancelReconnect(): void {
    if (reconnectTimer !== null) clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }

  function forget(): void {
    stream?.close();
    stream = null;
  }

  function flush(): void {
    frameRequested = false;
    const dashboard = pending.dashboard;
    const dmi = pending.dmi;
    pending.dashboard = null;
    pending.dmi = null;
    if (dashboard) {
      delivered.dashboard = Number(dashboard.sequence) || 0;
      emit(dashboard as EngineEvent);
    }
    if (dmi) {
      delivered.dmi = Number(dmi.sequence) || 0;
      emit(dmi as EngineEvent);
    }
  }

  function deliverSnapshot(kind: SnapshotKind, event: Json, fromDelta: boolean): void {
    const generated = event.generated_at_ms;
    const now = env.now();
    if (typeof generated === "number" && Number.isFinite(generated) && Number.isFinite(now)) {
      const lag = now - generated;
      leastLag = leastLag === null ? lag : Math.min(leastLag, lag);
      if (lag - leastLag > LATE_FRAME_TOLERANCE_MS) return;
    }
    const sequence = Number(event.sequence) || 0;
    const tooOld = (than: number) => sequence < than || (!fromDelta && sequence === than);
    if (tooOld(delivered[kind])) return;
    const waiting = pending[kind];
    if (waiting && tooOld(Number(waiting.sequence) || 0)) return;
    pending[kind] = event;
    if (kind === "dmi") base = event;
    if (!frameRequested) {
      frameRequested = true;
      env.requestFrame(flush);
    }
  }

  function mergeAndDeliver(merge: (base: Json, delta: Json) => Json, delta: Json): void {
    // Deltas without a full snapshot to build on are dropped.
    if (!base) return;
    base = merge(base, delta);
    deliverSnapshot("dmi", { ...base, type: "dmi_snapshot" }, true);
  }

  function parseData(frame: Event): unknown {
    try {
      return JSON.parse((frame as MessageEvent<string>).data) as unknown;
    } catch {
      return null;
    }
  }

  function parse(frame: Event): Json | null {
    const data = parseData(frame);
    return isObject(data) ? data : null;
  }

  function endLink(reason: StreamEnd): void {
    if (ended === reason) return;
    ended = reason;
    emit({ type: LINK_EVENT, state: "ended", reason });
  }

  // After three failed reconnects the page shows no session; the client goes on trying at the
  // longest delay, since sharing may come back at any time.
  function giveUp(): void {
    givenUp = true;
    lastFrameAt = 0;
    forget();
    clearSnapshotState(true);
    if (unavailableReported) return;
    unavailableReported = true;
    const { hostname, port } = env.host();
    emit({ type: "connection", status: "disconnected", host: hostname, port, error: UNAVAILABLE_TEXT });
  }

  function askReconnect(): void {
    if (stopped || listeners.size === 0 || reconnectTimer !== null) return;
    if (attempts >= RECONNECT_ATTEMPTS) giveUp();
    const delay = attempts < RECONNECT_ATTEMPTS ? FIRST_RECONNECT_DELAY_MS * 2 ** attempts : MAX_RECONNECT_DELAY_MS;
    attempts = Math.min(attempts + 1, RECONNECT_ATTEMPTS);
    reconnectTimer = setTimeout(() => {
      reconnectTimer = null;
      if (listeners.size === 0) return;
      if (stream && stream.readyState === OPEN && env.now() - lastFrameAt <= SILENCE_LIMIT_MS) return;
      forceReconnect();
    }, delay);
  }

  function forceReconnect(): void {
    cancelReconnect();
    forget();
    clearSnapshotState(true);
    connect();
  }

  function openStream(): void {
    const address = env.address();
    if (address === null) return;
    const current = env.open(address);
    stream = current;
    let opened = false;
    const mine = (run: (frame: Event) => void) => (frame: Event) => {
      // A stream that was replaced speaks no more.
      if (stream !== current) return;
      run(frame);
    };
    const live = (run: (data: Json) => void) =>
      mine((frame) => {
        lastFrameAt = env.now();
        const data = parse(frame);
        if (data) run(data);
      });
    current.addEventListener(
      "open",
      mine(() => {
        opened = true;
        attempts = 0;
        givenUp = false;
        unavailableReported = false;
        cancelReconnect();
        if (ended === null) return;
        ended = null;
        emit({ type: LINK_EVENT, state: "open" });
      }),
    );
    current.addEventListener(
      "error",
      mine(() => {
        clearSnapshotState(false);
        // A stream that never opened is a failed try: the browser's own retries of it would not
        // keep to the back-off.
        if (!opened) forget();
        if (ended === null) endLink("dropped");
        askReconnect();
      }),
    );
    current.addEventListener(
      "engine_event",
      live((event) => {
        if (event.type === "dashboard_snapshot") deliverSnapshot("dashboard", event, false);
        else if (event.type === "dmi_snapshot") {
          leastLag = null;
          deliverSnapshot("dmi", event, false);
        } else if (typeof event.type === "string") emit(event as EngineEvent);
      }),
    );
    for (const name of ["companion_dmi_delta", "companion_dmi_context_delta", "companion_dmi_planning_full"]) {
      current.addEventListener(name, live((delta) => mergeAndDeliver(mergeDmiDelta, delta)));
    }
    current.addEventListener("companion_dmi_planning_delta", live((delta) => mergeAndDeliver(mergePlanningDelta, delta)));
    current.addEventListener(
      "stopped",
      mine((frame) => {
        lastFrameAt = env.now();
        const reason = streamEndOf(parseData(frame));
        // After a kick or a newer page of this device, a reconnect would only be refused or
        // take the stream back from that page.
        stopped = !endWaitsForSharing(reason);
        cancelReconnect();
        forget();
        endLink(reason);
        askReconnect();
      }),
    );
  }

  function checkMemory(): void {
    const heap = env.heap();
    if (!heap) return;
    const ratio = heap.limit > 0 ? heap.used / heap.limit : 0;
    const now = env.now();
    if ((ratio >= RELOAD_RATIO || heap.used >= RELOAD_BYTES) && now - lastReload >= RELOAD_GAP_MS) {
      lastReload = now;
      env.reload();
      return;
    }
    if ((ratio >= SOFT_RESET_RATIO || heap.used >= SOFT_RESET_BYTES) && now - lastSoftReset >= SOFT_RESET_GAP_MS) {
      lastSoftReset = now;
      clearSnapshotState(true);
      if (stream && !stopped && listeners.size > 0) forceReconnect();
    }
  }

  function resume(): void {
    if (stopped || listeners.size === 0) return;
    if (givenUp) {
      givenUp = false;
      unavailableReported = false;
      attempts = 0;
    }
    if (!stream) {
      cancelReconnect();
      connect();
    } else if (stream.readyState === CLOSED || env.now() - lastFrameAt > RESUME_SILENCE_LIMIT_MS) forceReconnect();
  }

  function connect(): void {
    if (!removeResume) removeResume = env.onResume(resume);
    if (watchdog === null) {
      watchdog = setInterval(() => {
        if (listeners.size === 0 || stopped) return;
        if (!stream || env.now() - lastFrameAt > SILENCE_LIMIT_MS) askReconnect();
      }, WATCHDOG_PERIOD_MS);
    }
    if (memoryCheck === null && env.heap() !== null) memoryCheck = setInterval(checkMemory, MEMORY_CHECK_PERIOD_MS);
    if (stream || listeners.size === 0) return;
    clearSnapshotState(true);
    lastFrameAt = env.now();
    stopped = false;
    openStream();
  }

  function teardown(): void {
    cancelReconnect();
    if (watchdog !== null) clearInterval(watchdog);
    if (memoryCheck !== null) clearInterval(memoryCheck);
    watchdog = null;
    memoryCheck = null;
    removeResume?.();
    removeResume = null;
    attempts = 0;
    lastFrameAt = 0;
    stopped = false;
    givenUp = false;
    unavailableReported = false;
    ended = null;
    forget();
    clearSnapshotState(true);
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      if (listeners.size === 1) connect();
      return () => {
        if (!listeners.delete(listener)) return;
        if (listeners.size === 0) teardown();
      };
    },
    inspect: () => ({ streaming: stream !== null, attempts, stopped, givenUp, ended }),
  };
}

/** The browser's own pieces. */
export function browserStreamEnvironment(address: () => string | null): StreamEnvironment {
  return {
    address,
    open: (url) => new EventSource(url),
    now: () => Date.now(),
    requestFrame: (run) => {
      requestAnimationFrame(() => run());
    },
    heap: () => {
      const memory = (performance as Performance & { memory?: { usedJSHeapSize?: number; jsHeapSizeLimit?: number } }).memory;
      if (!memory || typeof memory.usedJSHeapSize !== "number") return null;
      return { used: memory.usedJSHeapSize, limit: typeof memory.jsHeapSizeLimit === "number" ? memory.jsHeapSizeLimit : 0 };
    },
    reload: () => window.location.reload(),
    host: () => ({ hostname: window.location.hostname, port: Number(window.location.port) || 0 }),
    onResume: (run) => {
      const visible = () => {
        if (!document.hidden) run();
      };
      window.addEventListener("pageshow", run);
      window.addEventListener("focus", run);
      window.addEventListener("online", run);
      document.addEventListener("visibilitychange", visible);
      return () => {
        window.removeEventListener("pageshow", run);
        window.removeEventListener("focus", run);
        window.removeEventListener("online", run);
        document.removeEventListener("visibilitychange", visible);
      };
    },
  };
}
