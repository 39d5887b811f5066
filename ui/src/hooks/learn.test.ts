import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LEARN_GIVE_UP_MS, LEARN_POLL_MS, LEARN_WINDOW_MS, LearnController, committedInput, type LearnState } from "./useLearnMode";

const button = { kind: "button", device: "sdl:1", index: 4 };
const axis = { kind: "axis", device: "sdl:1", index: 0 };

function setup(polls: Array<() => Promise<unknown>>) {
  const states: LearnState[] = [];
  let inFlight = 0;
  let most = 0;
  const poll = vi.fn(async () => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    try {
      return await (polls.shift() ?? (() => Promise.resolve({ status: "listening", candidates: [] })))();
    } finally {
      inFlight -= 1;
    }
  });
  const start = vi.fn(async () => "learn-1");
  const controller = new LearnController((s) => states.push(s), { start, poll });
  return { controller, states, start, poll, most: () => most };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("learn hook", () => {
  it.each([
    ["a plain commit", { kind: "plain", input: button }, button],
    ["a modified commit, by its target", { kind: "modified", modifier: button, target: axis }, axis],
    ["nothing from an unknown kind", { kind: "other" }, null],
    ["nothing from a hat without its direction", { kind: "plain", input: { kind: "hat", device: "sdl:1", index: 0 } }, null],
    ["nothing from a modified commit without its target", { kind: "modified", modifier: button, input: axis }, null],
  ])("takes %s", (_name, commit, input) => {
    expect(committedInput(commit)).toEqual(input);
  });

  it("opens a session with a 4000 ms window, polls every 150 ms and reports the committed input", async () => {
    const { controller, states, start, poll } = setup([
      () => Promise.resolve({ status: "listening", candidates: [{ input: button, held: true }, { input: { ...axis, index: "0" }, held: false }, { input: axis, held: "no" }] }),
      () => Promise.resolve({ status: "committed", commit: { kind: "plain", input: button } }),
    ]);
    controller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(start).toHaveBeenCalledWith(LEARN_WINDOW_MS);
    expect(poll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS);
    expect(poll).toHaveBeenCalledWith("learn-1");
    expect(controller.state.candidates).toEqual([{ input: button, held: true, value: undefined }]);
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS);
    expect(controller.state).toMatchObject({ status: "idle", outcome: "detected", detected: button });
    await vi.advanceTimersByTimeAsync(1000);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(states[0].status).toBe("listening");
  });

  it("never has two polls in flight, even when an answer takes longer than the interval", async () => {
    let release!: (v: unknown) => void;
    const { controller, poll, most } = setup([() => new Promise((r) => (release = r))]);
    controller.start();
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS * 5);
    expect(poll).toHaveBeenCalledTimes(1);
    release({ status: "listening", candidates: [] });
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(most()).toBe(1);
  });

  it.each([
    ["the session expires", [() => Promise.resolve({ status: "expired" })], "expired"],
    ["a poll fails", [() => Promise.reject("unknown learn session: learn-1")], "error"],
  ])("returns to idle when %s", async (_name, polls, outcome) => {
    const { controller } = setup(polls);
    controller.start();
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS);
    expect(controller.state).toMatchObject({ status: "idle", outcome });
  });

  it.each([
    ["the session expires", () => Promise.resolve({ status: "expired" }), [{ input: axis, held: false, value: 0.9 }]],
    ["the hook gives up", () => new Promise(() => undefined), [{ input: axis, held: false, value: 0.9 }]],
    ["a poll fails", () => Promise.reject("unknown learn session: learn-1"), []],
  ])("when %s, keeps the inputs heard but not committed only if the window passed", async (_name, last, kept) => {
    const { controller } = setup([() => Promise.resolve({ status: "listening", candidates: [{ input: axis, held: false, value: 0.9 }] }), last]);
    controller.start();
    await vi.advanceTimersByTimeAsync(LEARN_GIVE_UP_MS);
    expect(controller.state).toMatchObject({ status: "idle", candidates: kept });
    controller.start();
    expect(controller.state.candidates).toEqual([]);
  });

  it("gives up by itself after 4200 ms and drops what answers later", async () => {
    const { controller, poll } = setup([]);
    controller.start();
    await vi.advanceTimersByTimeAsync(LEARN_GIVE_UP_MS - 1);
    expect(controller.state.status).toBe("listening");
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.state).toMatchObject({ status: "idle", outcome: "expired" });
    const calls = poll.mock.calls.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(poll.mock.calls.length).toBe(calls);
  });

  it("a cancelled session stops polling and ignores the answer under way", async () => {
    let release!: (v: unknown) => void;
    const { controller, poll } = setup([() => new Promise((r) => (release = r))]);
    controller.start();
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS);
    controller.cancel();
    release({ status: "committed", commit: { kind: "plain", input: button } });
    await vi.advanceTimersByTimeAsync(LEARN_POLL_MS * 3);
    expect(controller.state).toMatchObject({ status: "idle", outcome: "cancelled", detected: null });
    expect(poll).toHaveBeenCalledTimes(1);
  });
});
