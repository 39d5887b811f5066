// The interface's audio cues: the catalogue of sound events and built-in sounds, how a stored rule
// is completed, the cool-down of each event, a pool of at most six players per sound file, and the
// click sound of audible controls. One playback state per page serves every view.
import { assetUrl } from "../api/shellBridge";
import type { AudioConfig } from "../../generated/records";
import { isRecord } from "../stores/json";
import { finite } from "./presentation";

/** The audio section as the players read it; null before the settings are known. */
type Audio = AudioConfig | null | undefined;

export interface SoundRule {
  enabled: boolean;
  sound_id: string;
  volume: number;
  cooldown_ms: number;
}

export interface SoundEvent {
  id: string;
  label: string;
  icon: string;
}

/** The sound events, in the order in which the settings view lists them. */
export const soundEvents: readonly SoundEvent[] = [
  { id: "button_press", label: "Interface button pressed", icon: "click" },
  { id: "throttle_notch_changed", label: "Throttle notch changes", icon: "throttle" },
  { id: "etcs_s1_overspeed", label: "ETCS S1 over-speed starts", icon: "speed" },
  { id: "etcs_s2_intervention", label: "ETCS S2 brake intervention starts", icon: "speed" },
  { id: "wheel_slip_warning", label: "Wheel slip warning starts", icon: "slip" },
  { id: "overspeed_clear", label: "Overspeed clears", icon: "check" },
  { id: "signal_changed_clear", label: "Signal changes to clear/open", icon: "signal-clear" },
  { id: "signal_changed_caution", label: "Signal changes to caution", icon: "signal-caution" },
  { id: "signal_changed_stop", label: "Signal changes to stop", icon: "signal-stop" },
  { id: "signal_passed_clear", label: "Clear signal passed", icon: "signal-clear" },
  { id: "doors_closed", label: "Passenger doors fully closed", icon: "check" },
  { id: "connection_restored", label: "TSW6 connected", icon: "plug" },
  { id: "connection_lost", label: "TSW6 disconnected", icon: "plug" },
];

export interface BuiltinSound {
  id: string;
  label: string;
  source: string;
}

/** The built-in sounds, served from the page's own server. */
export const builtinSounds: readonly BuiltinSound[] = [
  { id: "builtin.notch_tick", label: "Notch tick", source: "/sounds/notch.wav" },
  { id: "builtin.etcs_click", label: "ETCS click", source: "/sounds/S_click.wav" },
  { id: "builtin.etcs_info", label: "ETCS Sinfo", source: "/sounds/S_info.wav" },
  { id: "builtin.etcs_s1_toofast", label: "ETCS S1 over-speed", source: "/sounds/S1_toofast.wav" },
  { id: "builtin.etcs_s2_warning", label: "ETCS S2 warning", source: "/sounds/S2_warning.wav" },
  { id: "builtin.notification", label: "Notification", source: "/sounds/notification.mp3" },
  { id: "builtin.beep_notification", label: "Beep notification", source: "/sounds/beep_notification.mp3" },
  // The file is named "ding_confim" on purpose: stored installs and the build use that name.
  { id: "builtin.ding_confirm", label: "Ding confirm", source: "/sounds/ding_confim.mp3" },
  { id: "builtin.ding_acknowledge", label: "Ding acknowledge", source: "/sounds/ding_acknowledge.mp3" },
  { id: "builtin.buzzer", label: "Buzzer", source: "/sounds/buzzer.mp3" },
  { id: "builtin.short_beep", label: "Short beep", source: "/sounds/short_beep.mp3" },
  { id: "builtin.beep_beep", label: "Beep beep", source: "/sounds/beep_beep.mp3" },
];

/** Former sound ids and the ids that replace them. */
export const legacySoundAliases: Readonly<Record<string, string>> = {
  "builtin.ding": "builtin.ding_confirm",
  "builtin.soft_chime": "builtin.beep_notification",
  "builtin.warning_tone": "builtin.buzzer",
  "builtin.low_beep": "builtin.short_beep",
  "builtin.short_buzz": "builtin.beep_beep",
  "builtin.etcs_s1": "builtin.etcs_s1_toofast",
  "builtin.etcs_s2": "builtin.etcs_s2_warning",
};

const rule = (enabled: boolean, sound_id: string, cooldown_ms: number): SoundRule => ({ enabled, sound_id, volume: 1, cooldown_ms });

export const defaultSoundRules: Readonly<Record<string, SoundRule>> = {
  button_press: rule(true, "builtin.etcs_click", 60),
  throttle_notch_changed: rule(true, "builtin.notch_tick", 40),
  etcs_s1_overspeed: rule(true, "builtin.etcs_s1_toofast", 3000),
  etcs_s2_intervention: rule(true, "builtin.etcs_s2_warning", 2500),
  wheel_slip_warning: rule(true, "builtin.etcs_s2_warning", 2500),
  overspeed_clear: rule(false, "none", 1500),
  signal_changed_clear: rule(true, "builtin.etcs_info", 1500),
  signal_changed_caution: rule(true, "builtin.etcs_info", 1500),
  signal_changed_stop: rule(true, "builtin.etcs_info", 3000),
  signal_passed_clear: rule(true, "builtin.etcs_info", 1500),
  doors_closed: rule(true, "builtin.ding_confirm", 1500),
  connection_restored: rule(true, "builtin.etcs_info", 2000),
  connection_lost: rule(true, "builtin.etcs_info", 4000),
};

const BUILTIN_SOURCES = new Map(builtinSounds.map((s) => [s.id, s.source]));
const UNKNOWN_EVENT_RULE = rule(false, "none", 0);

const unit = (v: unknown) => (finite(v) ? Math.min(1, Math.max(0, v)) : 0);

/**
 * A stored rule completed from the event's default; former sound ids become their new ones. The
 * rules arrive as a map taken whole, so each rule is checked here, where it is read.
 */
export function resolveSoundRule(event: string, stored: unknown): SoundRule {
  const base = defaultSoundRules[event] ?? UNKNOWN_EVENT_RULE;
  if (!isRecord(stored)) return { ...base };
  const id = typeof stored.sound_id === "string" && stored.sound_id ? stored.sound_id : base.sound_id;
  return {
    enabled: typeof stored.enabled === "boolean" ? stored.enabled : base.enabled,
    sound_id: legacySoundAliases[id] ?? id,
    volume: unit("volume" in stored ? stored.volume : base.volume),
    cooldown_ms: Math.max(0, Math.round(finite(stored.cooldown_ms) ? stored.cooldown_ms : base.cooldown_ms)),
  };
}

/** The address a sound id plays from: a built-in file, a custom sound's file through the shell, or none. */
export function soundSource(id: string, audio?: Audio): string | null {
  if (id === "none") return null;
  const builtin = BUILTIN_SOURCES.get(legacySoundAliases[id] ?? id);
  if (builtin) return builtin;
  const custom = audio?.custom_sounds.find((c) => c.id === id);
  return custom?.stored_path ? assetUrl(custom.stored_path) : null;
}

export interface Player {
  paused: boolean;
  ended: boolean;
  volume: number;
  currentTime: number;
  play(): Promise<void> | void;
}

const POOL_SIZE = 6;

/** The connection sound a change of the game's connection status plays, if any. */
export function connectionSoundEvent(before: string | null | undefined, after: string | null | undefined): string | null {
  if (before === after || before == null) return null;
  if (after === "connected") return "connection_restored";
  if (before === "connected") return "connection_lost";
  return null;
}

/**
 * A player that decodes the fetched file with Web Audio. WebKitGTK's media element refuses the
 * page's own schemes, while fetch and the decoder take them; one decoded buffer serves every player
 * of a file.
 */
export class BufferPlayer implements Player {
  paused = true;
  ended = false;
  volume = 1;
  currentTime = 0;
  private node: AudioBufferSourceNode | null = null;

  constructor(
    private readonly src: string,
    private readonly context: () => AudioContext,
    private readonly decoded: (src: string) => Promise<AudioBuffer>,
  ) {}

  async play(): Promise<void> {
    this.stop();
    this.paused = false;
    this.ended = false;
    try {
      const ctx = this.context();
      if (ctx.state === "suspended") await ctx.resume();
      const buffer = await this.decoded(this.src);
      if (this.paused) return; // stopped while the file was loading
      const node = ctx.createBufferSource();
      const gain = ctx.createGain();
      gain.gain.value = this.volume;
      node.buffer = buffer;
      node.connect(gain).connect(ctx.destination);
      node.onended = () => {
        if (this.node !== node) return;
        this.node = null;
        this.paused = true;
        this.ended = true;
      };
      this.node = node;
      node.start(0, Math.min(this.currentTime, buffer.duration));
    } catch (error) {
      this.paused = true;
      throw error;
    }
  }

  private stop(): void {
    const node = this.node;
    this.node = null;
    this.paused = true;
    if (node) {
      node.onended = null;
      try {
        node.stop();
      } catch {
        // Never started: nothing to stop.
      }
    }
  }
}

/** The page's audio context and decoded files, made on first use. */
function webAudioPlayers(): ((src: string) => Player) | null {
  const Context = typeof window !== "undefined" ? (window.AudioContext ?? (window as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext) : undefined;
  if (!Context || typeof fetch === "undefined") return null;
  let context: AudioContext | null = null;
  const ctx = () => (context ??= new Context());
  const buffers = new Map<string, Promise<AudioBuffer>>();
  const decoded = (src: string) => {
    let buffer = buffers.get(src);
    if (!buffer) {
      buffer = fetch(src)
        .then((r) => {
          if (!r.ok) throw new Error(`${src}: HTTP ${r.status}`);
          return r.arrayBuffer();
        })
        .then((bytes) => ctx().decodeAudioData(bytes));
      // A failed load is tried again at the next start.
      buffer.catch(() => buffers.delete(src));
      buffers.set(src, buffer);
    }
    return buffer;
  };
  return (src) => new BufferPlayer(src, ctx, decoded);
}

function elementPlayer(src: string): Player {
  const a = new Audio(src);
  a.preload = "auto";
  return a;
}

const masterVolume = (audio: Audio) => (audio ? unit(audio.master_volume) : 1);

/** When each event last played and the players of each sound file. */
export class AudioEvents {
  private lastPlayed = new Map<string, number>();
  private pools = new Map<string, Array<{ player: Player; usedAt: number }>>();

  constructor(
    private readonly makePlayer: (src: string) => Player = webAudioPlayers() ?? elementPlayer,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Plays a sound id at master volume × `volume`; resolves false when the id has no source. */
  async playSound(id: string, audio: Audio, volume = 1): Promise<boolean> {
    const src = soundSource(id, audio);
    if (!src) return false;
    await this.start(src, masterVolume(audio) * unit(volume), this.now());
    return true;
  }

  /** Plays an event by its rule; resolves false when the rule or its cool-down kept it silent. */
  async playSoundRule(event: string, audio: Audio, time?: number): Promise<boolean> {
    const resolved = resolveSoundRule(event, audio?.rules[event]);
    if (!resolved.enabled) return false;
    const src = soundSource(resolved.sound_id, audio);
    if (!src) return false;
    const at = time ?? this.now();
    const last = this.lastPlayed.get(event);
    if (last !== undefined && at - last < resolved.cooldown_ms) return false;
    this.lastPlayed.set(event, at);
    await this.start(src, masterVolume(audio) * resolved.volume, at);
    return true;
  }

  private async start(src: string, volume: number, at: number): Promise<void> {
    let pool = this.pools.get(src);
    if (!pool) this.pools.set(src, (pool = []));
    let slot = pool.find((p) => p.player.paused || p.player.ended);
    if (!slot && pool.length < POOL_SIZE) pool.push((slot = { player: this.makePlayer(src), usedAt: at }));
    if (!slot) slot = pool.reduce((a, b) => (b.usedAt < a.usedAt ? b : a));
    slot.usedAt = at;
    slot.player.volume = volume;
    slot.player.currentTime = 0;
    await slot.player.play();
  }
}

let pageAudio: AudioEvents | null = null;
const page = () => (pageAudio ??= new AudioEvents());

/** Replaces the page's playback state (tests give their own players and clock). */
export function setPageAudio(events: AudioEvents | null): void {
  pageAudio = events;
}

export const playSound = (id: string, audio: Audio, volume = 1) => page().playSound(id, audio, volume);

export const playSoundRule = (event: string, audio: Audio, time?: number) => page().playSoundRule(event, audio, time);

function audibleTarget(target: EventTarget | null): Element | null {
  const start = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  const el = start?.closest('[data-audible-click="true"]') ?? null;
  if (!el || el.getAttribute("aria-disabled") === "true") return null;
  if ((el instanceof HTMLButtonElement || el instanceof HTMLInputElement) && el.disabled) return null;
  return el;
}

/**
 * Plays "button_press" for every primary-button press on an audible control, seen before the page
 * handles it; returns the function that removes the listener.
 */
export function installClickSound(audio: () => Audio, target: Window = window): () => void {
  const onPress = (e: PointerEvent) => {
    if (e.button !== 0 || e.isPrimary === false || !audibleTarget(e.target)) return;
    playSoundRule("button_press", audio()).catch(() => console.warn("Button press sound failed"));
  };
  target.addEventListener("pointerdown", onPress, { capture: true });
  return () => target.removeEventListener("pointerdown", onPress, { capture: true });
}
