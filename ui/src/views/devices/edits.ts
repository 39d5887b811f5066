// The devices panel changes its session one edit at a time: each edit is built from the session as
// the saves before it left it, so that quick edits (Set Min on two axes, a toggle and a delete)
// all reach the store instead of the last one replacing the others.
import type { GameSession } from "../../../generated/records";
import type { JsonRecord } from "../../stores/json";

/** Queues an edit; `build` makes its patch from the saved session (null: nothing to save). */
export type SessionEdit = (build: (session: GameSession) => JsonRecord | null) => Promise<boolean>;

/**
 * `saved` reads the session as last stored (the answer of the last successful save), `save` sends
 * one patch. An edit starts once the one before it has finished, whether that one saved or failed.
 */
export function editQueue(saved: () => GameSession | undefined, save: (patch: JsonRecord) => Promise<boolean>): SessionEdit {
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
