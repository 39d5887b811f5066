// Snapshot events arrive faster than the screen draws: the latest of each kind waits for the
// next animation frame and reaches the store in one step.
import type { DashboardSnapshot, DmiSnapshot } from "../../generated/records";
import { appStore } from "./appStore";
import type { EngineEvent } from "../api/events";

type Pending = { dmiSnapshot?: DmiSnapshot; dashboardSnapshot?: DashboardSnapshot };
let pending: Pending = {};
let frame: number | null = null;

function flush(): void {
  frame = null;
  const update = pending;
  pending = {};
  appStore.getState().setSnapshots(update);
}

export function queueSnapshot<K extends keyof Pending>(kind: K, snapshot: NonNullable<Pending[K]>): void {
  pending[kind] = snapshot;
  if (frame === null) frame = requestAnimationFrame(flush);
}

export function clearSnapshots(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
  pending = {};
  appStore.getState().setSnapshots({ dmiSnapshot: null, dashboardSnapshot: null });
}

/** The engine event without its tag: the snapshot's own fields sit beside "type". */
export function snapshotOf(event: EngineEvent): Omit<EngineEvent, "type"> {
  const { type: _type, ...snapshot } = event;
  return snapshot;
}
