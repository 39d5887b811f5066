import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { audioWith } from "../test/settings";
import { AudioEvents, BufferPlayer, builtinSounds, connectionSoundEvent, defaultSoundRules, installClickSound, resolveSoundRule, setPageAudio, soundEvents, soundSource, type Player } from "./audio";

type FakePlayer = Player & { src: string; plays: number; startedAt: number[] };

/** A playback state whose players record every start, on a clock the test moves. */
function recorder(refuse = false) {
  const clock = { now: 0 };
  const made: FakePlayer[] = [];
  const events = new AudioEvents(
    (src) => {
      const p: FakePlayer = {
        src,
        paused: false,
        ended: false,
        volume: 1,
        currentTime: 5,
        plays: 0,
        startedAt: [],
        play() {
          p.plays++;
          p.startedAt.push(clock.now);
          return refuse ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve();
        },
      };
      made.push(p);
      return p;
    },
    () => clock.now,
  );
  const starts = () => made.flatMap((p) => p.startedAt.map((at) => ({ src: p.src, at })));
  return { clock, made, events, starts };
}

describe("sound catalogue", () => {
  it("has a default rule for every event and a source for every built-in sound", () => {
    expect(soundEvents.map((e) => e.id)).toEqual(Object.keys(defaultSoundRules));
    for (const { sound_id } of Object.values(defaultSoundRules)) if (sound_id !== "none") expect(soundSource(sound_id)).toMatch(/^\/sounds\//);
    expect(builtinSounds).toHaveLength(12);
  });

  it.each([
    ["builtin.ding", "/sounds/ding_confim.mp3"],
    ["builtin.ding_confirm", "/sounds/ding_confim.mp3"],
    ["builtin.etcs_s2", "/sounds/S2_warning.wav"],
    ["builtin.short_buzz", "/sounds/beep_beep.mp3"],
    ["none", null],
    ["builtin.no_such_sound", null],
    ["custom.unknown", null],
  ])("finds the source of %s", (id, source) => {
    expect(soundSource(id, audioWith())).toBe(source);
  });

  it("plays a custom sound through the shell's file address only when the settings list it", () => {
    const audio = audioWith({ custom_sounds: [{ id: "custom.3f2a", stored_path: "/data/sounds/custom.3f2a.wav" }, { id: "custom.nopath" }] });
    expect(soundSource("custom.3f2a", audio)).toBe(`asset://localhost/${encodeURIComponent("/data/sounds/custom.3f2a.wav")}`);
    expect(soundSource("custom.nopath", audio)).toBeNull();
    expect(soundSource("custom.3f2a", audioWith())).toBeNull();
  });
});

describe("resolveSoundRule", () => {
  it.each([
    ["doors_closed", undefined, { enabled: true, sound_id: "builtin.ding_confirm", volume: 1, cooldown_ms: 1500 }],
    ["doors_closed", { sound_id: "builtin.ding" }, { enabled: true, sound_id: "builtin.ding_confirm", volume: 1, cooldown_ms: 1500 }],
    ["button_press", { volume: 1.7, cooldown_ms: -5 }, { enabled: true, sound_id: "builtin.etcs_click", volume: 1, cooldown_ms: 0 }],
    ["button_press", { cooldown_ms: 12.6 }, { enabled: true, sound_id: "builtin.etcs_click", volume: 1, cooldown_ms: 13 }],
    ["button_press", { volume: "loud", sound_id: "" }, { enabled: true, sound_id: "builtin.etcs_click", volume: 0, cooldown_ms: 60 }],
    ["button_press", { volume: Number.NaN, cooldown_ms: Number.POSITIVE_INFINITY }, { enabled: true, sound_id: "builtin.etcs_click", volume: 0, cooldown_ms: 60 }],
    ["overspeed_clear", { enabled: true, sound_id: "builtin.buzzer", volume: 0.25 }, { enabled: true, sound_id: "builtin.buzzer", volume: 0.25, cooldown_ms: 1500 }],
    ["connection_lost", { enabled: false }, { enabled: false, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 4000 }],
  ])("completes %s from %j", (event, stored, expected) => {
    expect(resolveSoundRule(event, stored)).toEqual(expected);
  });

  it("hands out copies, so a caller cannot change the defaults", () => {
    resolveSoundRule("button_press", undefined).cooldown_ms = 9999;
    expect(resolveSoundRule("button_press", undefined).cooldown_ms).toBe(60);
  });
});

describe("playSoundRule", () => {
  it("plays a former id's new file at master volume × the rule's volume, both clamped", async () => {
    const { events, made } = recorder();
    expect(await events.playSoundRule("doors_closed", audioWith({ master_volume: 0.5, rules: { doors_closed: { sound_id: "builtin.ding", volume: 0.5 } } }))).toBe(true);
    expect(made.map((p) => [p.src, p.volume, p.currentTime])).toEqual([["/sounds/ding_confim.mp3", 0.25, 0]]);
    expect(await events.playSoundRule("signal_changed_stop", audioWith({ master_volume: 3 }))).toBe(true);
    expect(made[1].volume).toBe(1);
  });

  it.each([
    [50, 1],
    [60, 2],
    [70, 2],
  ])("two presses %i ms apart play %i time(s) under the 60 ms cool-down", async (gap, count) => {
    const { events, starts } = recorder();
    await events.playSoundRule("button_press", audioWith(), 1000);
    await events.playSoundRule("button_press", audioWith(), 1000 + gap);
    expect(starts()).toHaveLength(count);
  });

  it("keeps the cool-down of each event apart and reads the page clock without a time", async () => {
    const { events, clock, starts } = recorder();
    await events.playSoundRule("etcs_s1_overspeed", audioWith());
    await events.playSoundRule("signal_changed_clear", audioWith());
    clock.now = 2999;
    expect(await events.playSoundRule("etcs_s1_overspeed", audioWith())).toBe(false);
    clock.now = 3000;
    expect(await events.playSoundRule("etcs_s1_overspeed", audioWith())).toBe(true);
    expect(starts().map((s) => s.src)).toEqual(["/sounds/S1_toofast.wav", "/sounds/S_info.wav", "/sounds/S1_toofast.wav"]);
  });

  it("starts no cool-down when the rule is off or its sound has no source", async () => {
    const { events, starts } = recorder();
    const silent = audioWith({ rules: { doors_closed: { sound_id: "custom.gone" } } });
    expect(await events.playSoundRule("doors_closed", silent, 0)).toBe(false);
    expect(await events.playSoundRule("overspeed_clear", audioWith(), 0)).toBe(false);
    expect(await events.playSoundRule("doors_closed", audioWith(), 10)).toBe(true);
    expect(await events.playSoundRule("no_such_event", audioWith(), 10)).toBe(false);
    expect(starts().map((s) => s.src)).toEqual(["/sounds/ding_confim.mp3"]);
    // The cool-down runs from the given time of the first sound that played.
    expect(await events.playSoundRule("doors_closed", audioWith(), 1509)).toBe(false);
    expect(await events.playSoundRule("doors_closed", audioWith(), 1510)).toBe(true);
  });

  it("fails the call when the browser refuses, with the cool-down already started", async () => {
    const { events, made } = recorder(true);
    await expect(events.playSoundRule("button_press", audioWith(), 0)).rejects.toThrow("NotAllowedError");
    expect(await events.playSoundRule("button_press", audioWith(), 30)).toBe(false);
    expect(made[0].plays).toBe(1);
  });

  it("overlaps one sound up to six times and restarts the player used longest ago on the seventh", async () => {
    const { events, made, clock } = recorder();
    const audio = audioWith({ rules: { button_press: { cooldown_ms: 0 } } });
    for (let i = 0; i < 7; i++) {
      clock.now = 100 + i;
      await events.playSoundRule("button_press", audio);
    }
    expect(made).toHaveLength(6);
    expect(made[0].startedAt).toEqual([100, 106]);
    expect(made.slice(1).map((p) => p.plays)).toEqual([1, 1, 1, 1, 1]);
    // A player that has finished is taken before the oldest one.
    made[3].ended = true;
    clock.now = 200;
    await events.playSoundRule("button_press", audio);
    expect(made[3].startedAt).toEqual([103, 200]);
    expect(made).toHaveLength(6);
  });

  it("plays a sound to try it at master volume × the given volume, without any cool-down", async () => {
    const { events, made } = recorder();
    const audio = audioWith({ master_volume: 0.8 });
    expect(await events.playSound("builtin.buzzer", audio, 0.5)).toBe(true);
    expect(await events.playSound("builtin.buzzer", audio)).toBe(true);
    expect(await events.playSound("none", audio)).toBe(false);
    expect(made.map((p) => [p.src, p.volume])).toEqual([
      ["/sounds/buzzer.mp3", 0.4],
      ["/sounds/buzzer.mp3", 0.8],
    ]);
  });
});

describe("click sound", () => {
  let rec: ReturnType<typeof recorder>;
  let remove: () => void;
  const audio = audioWith({ master_volume: 1, rules: { button_press: { cooldown_ms: 0 } } });

  beforeEach(() => {
    rec = recorder();
    setPageAudio(rec.events);
    document.body.innerHTML = `
      <div data-audible-click="true" id="cell"><span id="label">Home</span></div>
      <button data-audible-click="true" id="off" disabled>Off</button>
      <button data-audible-click="true" id="aria" aria-disabled="true">Aria</button>
      <button id="mute">No cue</button>
      <div data-audible-click="false"><button id="unmarked">Marked false</button></div>`;
    remove = installClickSound(() => audio);
  });
  afterEach(() => {
    remove();
    setPageAudio(null);
    document.body.innerHTML = "";
  });

  const press = (id: string, init: PointerEventInit = {}) => {
    rec.clock.now += 100;
    document.getElementById(id)!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true, ...init }));
  };

  it("plays button_press for a primary press on an audible element or inside one", async () => {
    press("cell");
    press("label");
    await vi.waitFor(() => expect(rec.starts()).toHaveLength(2));
    expect(rec.made[0].src).toBe("/sounds/S_click.wav");
  });

  it.each([
    ["a disabled button", "off", {}],
    ["an element marked aria-disabled", "aria", {}],
    ["an element without the marker", "mute", {}],
    ["an element whose marker is not true", "unmarked", {}],
    ["the secondary button", "cell", { button: 2 }],
    ["a second touch", "cell", { isPrimary: false }],
  ])("plays nothing for %s", async (_name, id, init) => {
    press(id, init);
    press("cell");
    await vi.waitFor(() => expect(rec.starts()).toHaveLength(1));
    expect(rec.starts()[0].at).toBe(rec.clock.now);
  });

  it("hears the press before the page handles it, even when the page stops it", async () => {
    document.getElementById("cell")!.addEventListener("pointerdown", (e) => e.stopPropagation());
    press("label");
    await vi.waitFor(() => expect(rec.starts()).toHaveLength(1));
  });

  it("logs a refused playback and stops listening once removed", async () => {
    const refusing = recorder(true);
    setPageAudio(refusing.events);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    try {
      press("cell");
      await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("Button press sound failed"));
      remove();
      press("cell");
      expect(refusing.made[0].plays).toBe(1);
    } finally {
      warn.mockRestore();
    }
  });
});

describe("connection sounds", () => {
  it.each([
    ["connecting", "connected", "connection_restored"],
    ["reconnecting", "connected", "connection_restored"],
    ["connected", "disconnected", "connection_lost"],
    ["connected", "reconnecting", "connection_lost"],
    ["connected", "connected", null],
    ["connecting", "disconnected", null],
    [null, "connected", null],
  ])("%s to %s plays %s", (before, after, event) => {
    expect(connectionSoundEvent(before, after)).toBe(event);
  });
});

describe("buffer player", () => {
  /** An audio context whose sources record their starts and stops and end when the test says. */
  function fakeContext() {
    const sources: Array<{ started: number | null; stopped: boolean; onended: (() => void) | null; gain: number }> = [];
    const ctx = {
      state: "running",
      destination: {},
      resume: vi.fn(() => Promise.resolve()),
      createGain() {
        const g = { gain: { value: 1 }, connect: (next: unknown) => next };
        return g;
      },
      createBufferSource() {
        const rec = { started: null as number | null, stopped: false, onended: null as (() => void) | null, gain: 0 };
        const node = {
          buffer: null as unknown,
          set onended(f: (() => void) | null) {
            rec.onended = f;
          },
          get onended() {
            return rec.onended;
          },
          connect: (g: { gain: { value: number } }) => {
            rec.gain = g.gain.value;
            return g;
          },
          start: (_when: number, offset: number) => {
            rec.started = offset;
          },
          stop: () => {
            rec.stopped = true;
          },
        };
        sources.push(rec);
        return node;
      },
    };
    return { ctx: ctx as unknown as AudioContext, sources };
  }

  it("plays the decoded file at its volume and is free again once it ended", async () => {
    const { ctx, sources } = fakeContext();
    const decoded = vi.fn(() => Promise.resolve({ duration: 1 } as AudioBuffer));
    const player = new BufferPlayer("/sounds/S_click.wav", () => ctx, decoded);
    player.volume = 0.4;
    const playing = player.play();
    expect(player.paused).toBe(false);
    await playing;
    expect(sources).toHaveLength(1);
    expect(sources[0]).toMatchObject({ started: 0, gain: 0.4 });
    sources[0].onended!();
    expect(player).toMatchObject({ paused: true, ended: true });
  });

  it("cuts its own earlier start short when started again, and that start does not count as ended", async () => {
    const { ctx, sources } = fakeContext();
    const player = new BufferPlayer("/a.wav", () => ctx, () => Promise.resolve({ duration: 1 } as AudioBuffer));
    await player.play();
    await player.play();
    expect(sources.map((s) => s.stopped)).toEqual([true, false]);
    expect(sources[0].onended).toBeNull();
    expect(player.ended).toBe(false);
    sources[1].onended!();
    expect(player.ended).toBe(true);
  });

  it("fails the start when the file cannot be decoded, and is free for the next one", async () => {
    const { ctx } = fakeContext();
    const player = new BufferPlayer("/missing.wav", () => ctx, () => Promise.reject(new Error("EncodingError")));
    await expect(player.play()).rejects.toThrow("EncodingError");
    expect(player.paused).toBe(true);
  });

  it("wakes a suspended context before it starts", async () => {
    const { ctx, sources } = fakeContext();
    (ctx as unknown as { state: string }).state = "suspended";
    await new BufferPlayer("/a.wav", () => ctx, () => Promise.resolve({ duration: 1 } as AudioBuffer)).play();
    expect(ctx.resume).toHaveBeenCalled();
    expect(sources).toHaveLength(1);
  });
});
