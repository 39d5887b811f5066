// Playing the interface's audio events: the event's rule from the audio settings (or its
// default), its cool-down, and a pool of at most six players per sound file.
import { field, isRecord, type JsonRecord } from "../stores/json";
import { finite } from "./presentation";

export interface SoundRule {
  enabled: boolean;
  sound_id: string;
  volume: number;
  cooldown_ms: number;
}

export const DEFAULT_SOUND_RULES: Record<string, SoundRule> = {
  button_press: { enabled: true, sound_id: "builtin.etcs_click", volume: 1, cooldown_ms: 60 },
  throttle_notch_changed: { enabled: true, sound_id: "builtin.notch_tick", volume: 1, cooldown_ms: 40 },
  etcs_s1_overspeed: { enabled: true, sound_id: "builtin.etcs_s1_toofast", volume: 1, cooldown_ms: 3000 },
  etcs_s2_intervention: { enabled: true, sound_id: "builtin.etcs_s2_warning", volume: 1, cooldown_ms: 2500 },
  wheel_slip_warning: { enabled: true, sound_id: "builtin.etcs_s2_warning", volume: 1, cooldown_ms: 2500 },
  overspeed_clear: { enabled: false, sound_id: "none", volume: 1, cooldown_ms: 1500 },
  signal_changed_clear: { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 1500 },
  signal_changed_caution: { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 1500 },
  signal_changed_stop: { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 3000 },
  signal_passed_clear: { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 1500 },
  doors_closed: { enabled: true, sound_id: "builtin.ding_confirm", volume: 1, cooldown_ms: 1500 },
  connection_restored: { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 2000 },
  connection_lost: { enabled: true, sound_id: "builtin.etcs_info", volume: 1, cooldown_ms: 4000 },
};

const BUILTIN_SOURCES: Record<string, string> = {
  "builtin.etcs_click": "/sounds/S_click.wav",
  "builtin.notch_tick": "/sounds/notch.wav",
  "builtin.etcs_info": "/sounds/S_info.wav",
  "builtin.etcs_s1_toofast": "/sounds/S1_toofast.wav",
  "builtin.etcs_s2_warning": "/sounds/S2_warning.wav",
  "builtin.notification": "/sounds/notification.mp3",
  "builtin.beep_notification": "/sounds/beep_notification.mp3",
  "builtin.ding_confirm": "/sounds/ding_confim.mp3",
  "builtin.ding_acknowledge": "/sounds/ding_acknowledge.mp3",
  "builtin.buzzer": "/sounds/buzzer.mp3",
  "builtin.short_beep": "/sounds/short_beep.mp3",
  "builtin.beep_beep": "/sounds/beep_beep.mp3",
};

const LEGACY: Record<string, string> = {
  "builtin.ding": "builtin.ding_confirm",
  "builtin.soft_chime": "builtin.beep_notification",
  "builtin.warning_tone": "builtin.buzzer",
  "builtin.low_beep": "builtin.short_beep",
  "builtin.short_buzz": "builtin.beep_beep",
  "builtin.etcs_s1": "builtin.etcs_s1_toofast",
  "builtin.etcs_s2": "builtin.etcs_s2_warning",
};

const unit = (v: unknown) => (finite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function resolveSoundRule(event: string, stored: unknown): SoundRule {
  const base = DEFAULT_SOUND_RULES[event] ?? { enabled: false, sound_id: "none", volume: 1, cooldown_ms: 0 };
  if (!isRecord(stored)) return { ...base };
  const id = typeof stored.sound_id === "string" && stored.sound_id ? stored.sound_id : base.sound_id;
  return {
    enabled: typeof stored.enabled === "boolean" ? stored.enabled : base.enabled,
    sound_id: LEGACY[id] ?? id,
    volume: unit("volume" in stored ? stored.volume : base.volume),
    cooldown_ms: Math.max(0, Math.round(finite(stored.cooldown_ms) ? stored.cooldown_ms : base.cooldown_ms)),
  };
}

export function soundSource(id: string): string | null {
  return BUILTIN_SOURCES[LEGACY[id] ?? id] ?? null;
}

export interface Player {
  paused: boolean;
  ended: boolean;
  volume: number;
  currentTime: number;
  play(): Promise<void> | void;
}

const POOL_SIZE = 6;

/** Per page: when each event last played and the players of each sound file. */
export class AudioEvents {
  private lastPlayed = new Map<string, number>();
  private pools = new Map<string, Array<{ player: Player; usedAt: number }>>();

  constructor(
    private readonly makePlayer: (src: string) => Player = (src) => {
      const a = new Audio(src);
      a.preload = "auto";
      return a;
    },
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Plays an event by its rule; resolves false when the rule kept it silent. */
  async play(event: string, audio: JsonRecord | null): Promise<boolean> {
    const rule = resolveSoundRule(event, field(audio, "rules", event));
    if (!rule.enabled) return false;
    const src = soundSource(rule.sound_id);
    if (!src) return false;
    const at = this.now();
    const last = this.lastPlayed.get(event);
    if (last !== undefined && at - last < rule.cooldown_ms) return false;
    this.lastPlayed.set(event, at);
    const master = field(audio, "master_volume");
    await this.start(src, unit(master === undefined ? 1 : master) * rule.volume, at);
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
