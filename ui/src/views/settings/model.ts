// The settings view's rules: section routing, normalisation before saving, stepping through
// a list of choices, and the sound events with their built-in sounds.
import { builtinSounds, resolveSoundRule, soundEvents, type SoundRule } from "../../dmi/audio";
import type { AudioConfig, Settings } from "../../../generated/records";

export type Page = "main" | "display" | "weather" | "sounds" | "sound" | "general" | "network" | "companion";

export const SOUND_EVENTS = soundEvents.map((e) => e.id);

export const BUILTIN_SOUNDS = builtinSounds.map((s) => s.id);

/** The translation key of a sound event's label and of a built-in sound's label. */
const camel = (text: string) => text.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());
export const eventLabelKey = (event: string) => `sound.event.${camel(event)}`;
export const builtinLabelKey = (id: string) => `sound.builtin.${camel(id.replace(/^builtin\./, ""))}`;

const DISPLAY_SECTIONS = new Set(["units", "safety", "speed-meter", "route-canvas", "display"]);
const OWN_PAGES = new Set(["weather", "sounds", "general", "network", "companion"]);

export function parseSection(section: string | null): { page: Page; event?: string } {
  const parts = (section ?? "").split("/");
  if (parts[0] === "sounds" && parts.length > 1) {
    return SOUND_EVENTS.includes(parts[1]) ? { page: "sound", event: parts[1] } : { page: "main" };
  }
  if (DISPLAY_SECTIONS.has(parts[0])) return { page: "display" };
  if (OWN_PAGES.has(parts[0])) return { page: parts[0] as Page };
  return { page: "main" };
}

/** What the page saves: the record with its choices held to their lists. */
export function normalizeSettings(settings: Settings): Settings {
  const ui = settings.ui;
  const oneOf = (v: string, allowed: string[], other: string) => (allowed.includes(v) ? v : other);
  return {
    ...settings,
    input: { ...settings.input, injection_mode: "post_message" },
    ui: {
      ...ui,
      route_canvas_area_d_mode: oneOf(ui.route_canvas_area_d_mode, ["force", "route"], "auto"),
      area_e_display_mode: oneOf(ui.area_e_display_mode, ["messages", "train_protection"], "auto"),
      protection_mode_preference: oneOf(ui.protection_mode_preference, ["etcs", "pzb", "custom"], "auto"),
      supplementary_left_mode: ui.supplementary_left_mode === "off" ? "off" : "throttle",
      supplementary_right_mode: ui.supplementary_right_mode === "off" ? "off" : "brakes",
      force_gauge_max_traction_kn: Math.max(5, ui.force_gauge_max_traction_kn),
      force_gauge_max_brake_kn: Math.max(5, ui.force_gauge_max_brake_kn),
      force_gauge_display_unit: ui.force_gauge_display_unit === "percent" ? "percent" : "kN",
      window_opacity_percent: Math.min(100, Math.max(0, ui.window_opacity_percent)),
    },
  };
}

/** The neighbour of `value` in `values`, wrapping at the ends. Numbers step to the nearest list
 * value below or above even when the value is not in the list. */
export function stepValue<T>(values: readonly T[], value: T, direction: -1 | 1): T {
  if (values.length === 0) return value;
  if (typeof value === "number" && values.every((v) => typeof v === "number")) {
    const nums = values as readonly number[];
    if (direction < 0) {
      const below = nums.filter((v) => v < value);
      return (below.length ? Math.max(...below) : nums[nums.length - 1]) as T;
    }
    const above = nums.filter((v) => v > value);
    return (above.length ? Math.min(...above) : nums[0]) as T;
  }
  const i = values.indexOf(value);
  if (i < 0) return direction < 0 ? values[values.length - 1] : values[0];
  return values[(i + direction + values.length) % values.length];
}

export function isLoopbackHost(host: string): boolean {
  const h = host.trim().toLowerCase();
  return h === "localhost" || h === "::1" || h === "[::1]" || h.startsWith("127.");
}

export function keyFileName(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  return name || path;
}

export function effectiveRule(audio: Pick<AudioConfig, "rules">, event: string): SoundRule {
  return resolveSoundRule(event, audio.rules[event]);
}

export const SPEED_RANGES: Record<"metric" | "imperial", Array<number | null>> = {
  metric: [null, 140, 180, 250, 400],
  imperial: [null, 129, 180, 200, 225, 250],
};
const MPH_LABELS: Record<number, number> = { 129: 80, 180: 110, 225: 140 };

export function speedRangeLabel(units: "metric" | "imperial", kph: number | null, auto: string): string {
  if (kph === null) return auto;
  if (units === "imperial" && MPH_LABELS[kph] !== undefined) return `${MPH_LABELS[kph]} mph`;
  return `${kph} km/h`;
}
