// The root attributes and properties through which the style sheet follows the settings.
import { field, type JsonRecord } from "../stores/json";

export const THEMES = ["dark", "classic-blue", "ink"] as const;
export type Theme = (typeof THEMES)[number];

export function themeFor(value: unknown): Theme {
  return THEMES.includes(value as Theme) ? (value as Theme) : "dark";
}

/** Window opacity in percent to the background alpha: perceived fading, 0 and 100 exact. */
export function backgroundAlpha(percent: unknown): number {
  const raw = typeof percent === "number" && Number.isFinite(percent) ? percent : 100;
  const p = Math.min(100, Math.max(0, Math.round(raw)));
  if (p === 0 || p === 100) return p / 100;
  return Math.round(100 * Math.pow(p / 100, 2.2)) / 100;
}

export function applyRootPresentation(settings: JsonRecord | null, companion: boolean, root: HTMLElement = document.documentElement): void {
  root.dataset.companion = companion ? "true" : "false";
  root.dataset.theme = themeFor(field(settings, "ui", "theme"));
  const alpha = companion ? 1 : backgroundAlpha(field(settings, "ui", "window_opacity_percent"));
  root.style.setProperty("--kestrelink-background-opacity", `${Math.round(alpha * 100)}%`);
  root.style.setProperty("--kestrelink-background-alpha", String(alpha));
}
