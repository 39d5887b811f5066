// The live previews of the rule wizard: what the rule would do with the input as it moves now.
// Each is a small state machine stepped once per live tick.
import { englishT, type TranslateFn } from "../../i18n/translator";
import type { RuleDraft } from "./rules";

export const PEDAL_MIN_ARM_MS = 300;
export const PEDAL_FIRE_SHOW_MS = 700;
export const FLICK_FLASH_MS = 500;

export interface PreviewInput {
  /** The calibrated value of an axis source; 1 or 0 for a button source. */
  value: number;
  pressed: boolean;
  now: number;
}

export interface PreviewState {
  held: boolean;
  wasPressed: boolean | null;
  armedUntil: number | null;
  firedUntil: number | null;
  flashUntil: number | null;
  pressedSince: number | null;
}

export const initialPreview = (): PreviewState => ({ held: false, wasPressed: null, armedUntil: null, firedUntil: null, flashUntil: null, pressedSince: null });

/** Whether the draft's input counts as pressed: a pressed button, or an axis at or past the threshold. */
export function previewPressed(draft: RuleDraft, input: Omit<PreviewInput, "now">): boolean {
  return "axis" in draft.input ? input.value >= draft.threshold : input.pressed;
}

export function stepPreview(state: PreviewState, draft: RuleDraft, input: PreviewInput): PreviewState {
  const next = { ...state };
  const pressed = previewPressed(draft, input);
  switch (draft.template) {
    case "axis_as_button":
      next.held = state.held ? input.value > draft.releasePoint : input.value >= draft.threshold;
      break;
    case "pedal_tap_gesture":
      if (state.wasPressed === true && !pressed) next.armedUntil = input.now + Math.max(PEDAL_MIN_ARM_MS, draft.windowMs);
      else if (state.wasPressed === false && pressed && state.armedUntil !== null && input.now <= state.armedUntil) {
        next.firedUntil = input.now + PEDAL_FIRE_SHOW_MS;
        next.armedUntil = null;
      }
      break;
    case "flick_switch_pulse":
      if (state.wasPressed !== null && state.wasPressed !== pressed) next.flashUntil = input.now + FLICK_FLASH_MS;
      break;
    case "long_press":
      next.pressedSince = pressed ? (state.wasPressed && state.pressedSince !== null ? state.pressedSince : input.now) : null;
      break;
    default:
      break;
  }
  if (next.armedUntil !== null && input.now > next.armedUntil) next.armedUntil = null;
  next.wasPressed = pressed;
  return next;
}

/** The nearest moment at which the preview changes by itself, for a redraw without a new tick. */
export function nextExpiry(state: PreviewState, draft: RuleDraft, now: number): number | null {
  const times = [state.armedUntil, state.firedUntil, state.flashUntil, state.pressedSince === null ? null : state.pressedSince + draft.durationMs];
  const future = times.filter((t): t is number => t !== null && t > now);
  return future.length ? Math.min(...future) : null;
}

export function longPressText(state: PreviewState, draft: RuleDraft, now: number, t: TranslateFn = englishT): string {
  const ms = Math.round(draft.durationMs);
  if (state.pressedSince === null) return `${t("rules.holdPastPrefix")} ${ms}ms ${t("rules.holdPastSuffix")}`;
  if (now - state.pressedSince >= draft.durationMs) return t("rules.longFired");
  return `${t("rules.holdingPrefix")} ${ms}ms ${t("rules.holdingSuffix")}`;
}

export function splitLit(value: number, deadZone: number): { low: boolean; high: boolean } {
  const dz = Math.abs(deadZone);
  return { low: value < -dz, high: value > dz };
}

export const signed = (value: number) => `${value >= 0 ? "+" : ""}${value.toFixed(2)}`;
