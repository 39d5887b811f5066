// The devices panel changes its session one edit at a time: each edit is built from the session as
// the saves before it left it, so that quick edits (Set Min on two axes, a toggle and a delete)
// all reach the store instead of the last one replacing the others.
import type { GameSession } from "../../../generated/records";

/** The members of a session the devices panel changes. */
export type SessionPatch = Partial<Pick<GameSession, "device_calibration" | "virtual_inputs" | "input_rules">>;

/** Queues an edit; `build` makes its patch from the saved session (null: nothing to save). */
export type SessionEdit = (build: (session: GameSession) => SessionPatch | null) => Promise<boolean>;

/**
 * `saved` reads the session as last stored (the answer of the last successful save), `save` sends
 * one patch. An edit starts once the one before it has finished, whether that one saved or failed.
 */
export function editQueue(saved: () => GameSession | undefined, save: (patch: SessionPatch) => Promise<boolean>): SessionEdit {
  let last: Promise<unknown> = Promise.resolve();
  return (build) => {
    const next = last.then(() => {
      const session = saved();
      const patch = session ? build(session) : null;
      return patch ? save(patch) : false;
    });
    last = next.catch(() => undefined);
    return next;
  };
}
