// The root attributes and properties through which the style sheet follows the settings.
import type { Settings } from "../../generated/records";

export const THEMES = ["dark", "classic-blue", "ink"] as const;
export type Theme = (typeof THEMES)[number];

export function themeFor(value: string | undefined): Theme {
  return THEMES.find((t) => t === value) ?? "dark";
}

/** Window opacity in percent to the background alpha: perceived fading, 0 and 100 exact. */
export function backgroundAlpha(percent: number | undefined): number {
  const p = Math.min(100, Math.max(0, Math.round(percent ?? 100)));
  if (p === 0 || p === 100) return p / 100;
  return Math.round(100 * Math.pow(p / 100, 2.2)) / 100;
}

export function applyRootPresentation(settings: Settings | null, companion: boolean, root: HTMLElement = document.documentElement): void {
  root.dataset.companion = companion ? "true" : "false";
  root.dataset.theme = themeFor(settings?.ui.theme);
  const alpha = companion ? 1 : backgroundAlpha(settings?.ui.window_opacity_percent);
  root.style.setProperty("--kestrelink-background-opacity", `${Math.round(alpha * 100)}%`);
  root.style.setProperty("--kestrelink-background-alpha", String(alpha));
}
