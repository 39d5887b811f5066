// The interface's learn hook: opens a learn session, polls it until it reports an input, expires
// or fails, and gives up by itself shortly after the session's window.
import { useEffect, useRef, useState } from "react";
import { pollLearnCommit, startLearnMode } from "../api/commands";
import { errorText } from "../api/invoke";
import type { LearnCandidate, LearnCommit, LearnPoll } from "../../generated/records";
import { absentOr, bool, entriesOf, num, oneOf, recordOf, recordOrNull, type Check } from "../stores/recordForm";
import { isDetectedInput, type DetectedInput } from "../views/devices/rules";

export const LEARN_WINDOW_MS = 4000;
export const LEARN_POLL_MS = 150;
export const LEARN_GIVE_UP_MS = 4200;

export type { LearnCandidate };

export type LearnOutcome = "detected" | "expired" | "error" | "cancelled";

export interface LearnState {
  status: "idle" | "listening";
  /** The inputs heard so far; after an expired window, the ones it heard but did not commit. */
  candidates: LearnCandidate[];
  detected: DetectedInput | null;
  /** How the last session ended. */
  outcome: LearnOutcome | null;
  error: string | null;
}

export const IDLE_LEARN: LearnState = { status: "idle", candidates: [], detected: null, outcome: null, error: null };

export interface LearnApi {
  start(windowMs: number): Promise<unknown>;
  poll(session: string): Promise<unknown>;
}
const commandApi: LearnApi = { start: startLearnMode, poll: pollLearnCommit };

const isCommit: Check = (v) =>
  recordOf({ kind: oneOf(["plain"]), input: isDetectedInput })(v) || recordOf({ kind: oneOf(["modified"]), modifier: isDetectedInput, target: isDetectedInput })(v);
const isCandidate = recordOf({ input: isDetectedInput, held: bool, value: absentOr(num) });
// The status alone: a commit or candidate of another form is looked at by itself.
const isPoll = recordOf({ status: oneOf(["listening", "committed", "expired"]) });

/** The detected input of a commit: a plain commit's input, a modified commit's target. */
export function committedInput(commit: unknown): DetectedInput | null {
  const c = recordOrNull<LearnCommit>(commit, isCommit);
  if (!c) return null;
  return c.kind === "modified" ? c.target : c.input;
}

/** One learn run after another; each start ends the run before it. */
export class LearnController {
  private run = 0;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private giveUpTimer: ReturnType<typeof setTimeout> | null = null;
  state: LearnState = IDLE_LEARN;

  constructor(
    private readonly onChange: (state: LearnState) => void,
    private readonly api: LearnApi = commandApi,
  ) {}

  private set(state: LearnState): void {
    this.state = state;
    this.onChange(state);
  }

  private clearTimers(): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    if (this.giveUpTimer !== null) clearTimeout(this.giveUpTimer);
    this.pollTimer = null;
    this.giveUpTimer = null;
  }

  private finish(run: number, outcome: LearnOutcome, detected: DetectedInput | null = null, error: string | null = null): void {
    if (run !== this.run) return;
    this.run += 1;
    this.clearTimers();
    // An expired window keeps what it heard: a lever held away is heard but never committed.
    const heard = outcome === "expired" ? this.state.candidates : [];
    this.set({ status: "idle", candidates: heard, detected, outcome, error });
  }

  start(): void {
    this.cancel();
    const run = ++this.run;
    this.set({ status: "listening", candidates: [], detected: null, outcome: null, error: null });
    this.giveUpTimer = setTimeout(() => this.finish(run, "expired"), LEARN_GIVE_UP_MS);
    this.api.start(LEARN_WINDOW_MS).then(
      (session) => {
        if (run !== this.run) return;
        if (typeof session !== "string") this.finish(run, "error", null, "learn mode gave no session");
        else this.schedule(run, session);
      },
      (error) => this.finish(run, "error", null, errorText(error)),
    );
  }

  private schedule(run: number, session: string): void {
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      this.api.poll(session).then(
        (poll) => this.handle(run, session, poll),
        (error) => this.finish(run, "error", null, errorText(error)),
      );
    }, LEARN_POLL_MS);
  }

  private handle(run: number, session: string, answer: unknown): void {
    if (run !== this.run) return;
    const poll = recordOrNull<LearnPoll>(answer, isPoll);
    if (poll?.status === "committed") {
      const input = committedInput(poll.commit);
      if (input) this.finish(run, "detected", input);
      else this.finish(run, "error", null, "learn mode committed no input");
      return;
    }
    if (poll?.status === "listening") {
      this.set({ ...this.state, candidates: entriesOf<LearnCandidate>(poll.candidates, isCandidate) });
      this.schedule(run, session);
      return;
    }
    this.finish(run, "expired");
  }

  /** Stops listening; a poll still under way is dropped when it answers. */
  cancel(): void {
    if (this.state.status === "listening") this.finish(this.run, "cancelled");
    this.clearTimers();
  }
}

export function useLearnMode(): { state: LearnState; start(): void; cancel(): void } {
  const [state, setState] = useState<LearnState>(IDLE_LEARN);
  const controller = useRef<LearnController | null>(null);
  if (!controller.current) controller.current = new LearnController(setState);
  useEffect(() => () => controller.current?.cancel(), []);
  return { state, start: () => controller.current?.start(), cancel: () => controller.current?.cancel() };
}
