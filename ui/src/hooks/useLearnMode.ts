// The interface's learn hook: opens a learn session, polls it until it reports an input, expires
// or fails, and gives up by itself shortly after the session's window.
import { useEffect, useRef, useState } from "react";
import { pollLearnCommit, startLearnMode } from "../api/commands";
import { errorText } from "../api/invoke";
import { isRecord } from "../stores/json";
import { detectedInput, type DetectedInput } from "../views/devices/rules";

export const LEARN_WINDOW_MS = 4000;
export const LEARN_POLL_MS = 150;
export const LEARN_GIVE_UP_MS = 4200;

export interface LearnCandidate {
  input: DetectedInput;
  held: boolean;
  value?: number;
}

export type LearnOutcome = "detected" | "expired" | "error" | "cancelled";

export interface LearnState {
  status: "idle" | "listening";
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

/** The detected input of a commit: a plain commit's input, a modified commit's target. */
export function committedInput(commit: unknown): DetectedInput | null {
  if (!isRecord(commit)) return null;
  return detectedInput(commit.kind === "modified" ? commit.target : commit.input);
}

function candidatesOf(value: unknown): LearnCandidate[] {
  if (!Array.isArray(value)) return [];
  const out: LearnCandidate[] = [];
  for (const c of value) {
    const input = isRecord(c) ? detectedInput(c.input) : null;
    if (!input || !isRecord(c)) continue;
    out.push({ input, held: c.held === true, value: typeof c.value === "number" ? c.value : undefined });
  }
  return out;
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
    this.set({ status: "idle", candidates: [], detected, outcome, error });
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

  private handle(run: number, session: string, poll: unknown): void {
    if (run !== this.run) return;
    const status = isRecord(poll) ? poll.status : undefined;
    if (status === "committed") {
      const input = committedInput(isRecord(poll) ? poll.commit : null);
      if (input) this.finish(run, "detected", input);
      else this.finish(run, "error", null, "learn mode committed no input");
      return;
    }
    if (status === "listening") {
      this.set({ ...this.state, candidates: candidatesOf(isRecord(poll) ? poll.candidates : null) });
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
