// The Safety System switch: once the supervision state has stood at intervention for 1,500 ms the
// interface asks the engine for the emergency brake, once per episode, unless the train is on
// PZB or area E shows the train-protection display.
export const INTERVENTION_HOLD_MS = 1500;

export interface TriggerClock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: TriggerClock = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface TriggerInputs {
  enabled: boolean;
  supervision: string;
  protectionMode: "etcs" | "pzb";
  areaE: "train_protection" | "messages";
}

/** Arms a timer on entering intervention and fires it once; leaving intervention ends the episode. */
export class InterventionTrigger {
  private timer: unknown = null;
  private inEpisode = false;
  private fired = false;

  constructor(
    private readonly fire: () => void,
    private readonly clock: TriggerClock = realClock,
  ) {}

  update(inputs: TriggerInputs): void {
    const intervening = inputs.supervision === "intervention";
    if (!intervening) {
      this.inEpisode = false;
      this.fired = false;
      this.cancel();
      return;
    }
    const allowed = inputs.enabled && inputs.protectionMode !== "pzb" && inputs.areaE !== "train_protection";
    if (!this.inEpisode) this.inEpisode = true;
    if (!allowed) {
      this.cancel();
      return;
    }
    if (this.fired || this.timer !== null) return;
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.fired = true;
      this.fire();
    }, INTERVENTION_HOLD_MS);
  }

  dispose(): void {
    this.cancel();
  }

  private cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
