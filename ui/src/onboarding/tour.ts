// The guided tour's rules: the steps of each flow, the page each step shows, when a tour opens,
// what leaving it remembers, where its lights go, and the quick setup's choices.
import { updateSettings } from "../api/commands";
import { companionMode } from "../api/invoke";
import { appStore } from "../stores/appStore";
import type { GameSessionStatus, Settings, UiConfig } from "../../generated/records";
import { withSection } from "../stores/settings";
import { shellStore } from "../stores/shellStore";

export type TourIcon = "radio" | "settings" | "monitor" | "gamepad" | "circle-dot" | "gauge" | "sliders";
export type SessionPage = "root" | "settings" | "devices" | "mapping";
export type TourFlow = "generic" | "session" | "tsw" | "tsw-dashboard";

export interface TourStep {
  id: string;
  icon: TourIcon;
  titleKey: string;
  bodyKey: string;
  sinceVersion: number;
  position: "center" | "left-panel";
  requiresPath?: string;
  requiresActiveSessionPath?: SessionPage;
  highlights?: string[];
  spotlight?: string;
  isSetup?: boolean;
}

const marker = (id: string) => `[data-onboarding-id="${id}"]`;
const softkey = (action: string) => `[data-softkey-action="${action}"]`;

function step(id: string, icon: TourIcon, slide: string, page: { path?: string; session?: SessionPage }, lights: Partial<TourStep> = {}): TourStep {
  return {
    id,
    icon,
    titleKey: `onboarding.${slide}.title`,
    bodyKey: `onboarding.${slide}.body`,
    sinceVersion: 1,
    position: "center",
    ...(page.path !== undefined ? { requiresPath: page.path } : { requiresActiveSessionPath: page.session }),
    ...lights,
  };
}

const GENERIC: readonly TourStep[] = [
  step("welcome", "radio", "welcome", { path: "/" }, { highlights: [marker("home-game-sessions")] }),
  step("settings-menu", "settings", "settingsMenu", { path: "/" }, { spotlight: softkey("nav.settings") }),
  step("settings", "settings", "settingsIntro", { path: "/settings" }, { highlights: [marker("settings-panel")] }),
  step("companion-menu", "monitor", "companionMenu", { path: "/settings" }, { spotlight: softkey("nav.companion") }),
  step("companion", "monitor", "companion", { path: "/companion" }, { highlights: [marker("companion-sharing")] }),
  step("allset", "radio", "allSet", { path: "/" }),
];

const SESSION: readonly TourStep[] = [
  step("session-active", "radio", "sessionActive", { session: "root" }, { highlights: [marker("session-dashboard")] }),
  step("session-settings-menu", "settings", "sessionSettingsMenu", { session: "root" }, { spotlight: softkey("session.settings") }),
  step("session-settings", "settings", "sessionSettings", { session: "settings" }, { highlights: [marker("settings-panel")] }),
  step("session-devices", "gamepad", "devices", { session: "devices" }, { highlights: [marker("session-devices")] }),
  step("session-mapping", "circle-dot", "mapping", { session: "mapping" }, { highlights: [marker("session-profiles")] }),
  step("session-ready", "radio", "sessionReady", { session: "root" }),
];

const TSW_DASHBOARD: readonly TourStep[] = [
  step("tsw-dmi", "gauge", "tswDmi", { session: "root" }),
  step("quick-setup", "sliders", "quickSetup", { session: "root" }, { isSetup: true }),
  step("tsw-ready", "gauge", "sessionReady", { session: "root" }),
];

/** Any flow name but the session ones is the generic tour. */
export const isGenericFlow = (flow: string) => flow !== "session" && flow !== "tsw" && flow !== "tsw-dashboard";

/** The steps of a flow; an unknown flow name gives the generic tour. */
export function tourSteps(flow: string): readonly TourStep[] {
  switch (flow) {
    case "session":
      return SESSION;
    case "tsw":
      return [...SESSION.filter((s) => s.id !== "session-ready"), ...TSW_DASHBOARD];
    case "tsw-dashboard":
      return TSW_DASHBOARD;
    default:
      return GENERIC;
  }
}

const SESSION_SUFFIX: Record<SessionPage, string> = { root: "", settings: "/dashboard/settings", devices: "/devices", mapping: "/mapping" };

/** The page a step shows, or null for a session step without an active session. */
export function stepPage(s: TourStep, activeSessionId: string | null): string | null {
  if (s.requiresPath !== undefined) return s.requiresPath;
  if (!s.requiresActiveSessionPath || !activeSessionId) return null;
  return `/session/${activeSessionId}${SESSION_SUFFIX[s.requiresActiveSessionPath]}`;
}

// The start view and a session's root hold other pages below them (a session's DMI has its
// devices, mapping and settings): only the page itself is that page.
const holdsOtherPages = (page: string) => page === "/" || /^\/session\/[^/]+$/.test(page);

/** Whether moving to a page means navigating from the current path; a path below a page is on it. */
export function needsNavigation(path: string, page: string | null): page is string {
  if (page === null) return false;
  const here = path.length > 1 ? path.replace(/\/+$/, "") : path;
  if (here === page) return false;
  return holdsOtherPages(page) || !here.startsWith(`${page}/`);
}

// Remembered versions in the settings' interface section.
export const GENERIC_DONE = 5;
export const SESSION_DONE = 1;
export const TSW_DONE = 2;

type TourVersion = "onboarding_version" | "game_session_onboarding_version" | "tsw_onboarding_version";
const version = (settings: Settings | null, key: TourVersion): number => settings?.ui[key] ?? 0;

export const genericTourPending = (settings: Settings | null) => version(settings, "onboarding_version") < GENERIC_DONE;

/** The flow a newly active session opens, or null. */
export function sessionTourFlow(settings: Settings | null, status: GameSessionStatus): TourFlow | null {
  const sessionPending = version(settings, "game_session_onboarding_version") < SESSION_DONE;
  const tsw = status.session?.kind === "tsw6";
  const tswPending = tsw && version(settings, "tsw_onboarding_version") < TSW_DONE;
  if (tsw && (sessionPending || tswPending)) return sessionPending ? "tsw" : "tsw-dashboard";
  return sessionPending ? "session" : null;
}

/** What leaving a flow with the do-not-show-again box ticked stores in the interface section. */
export function dismissedVersions(flow: string): Partial<Pick<UiConfig, TourVersion>> {
  switch (flow) {
    case "session":
      return { game_session_onboarding_version: SESSION_DONE };
    case "tsw":
      return { game_session_onboarding_version: SESSION_DONE, tsw_onboarding_version: TSW_DONE };
    case "tsw-dashboard":
      return { tsw_onboarding_version: TSW_DONE };
    default:
      return { onboarding_version: GENERIC_DONE };
  }
}

/** Puts the changed settings into the store at once and sends them whole; a refused save keeps the choice. */
export function storeSettings(next: Settings): void {
  appStore.getState().setSettings(next);
  updateSettings(next).catch(() => undefined);
}

const withUi = (settings: Settings, changes: Partial<UiConfig>): Settings => withSection(settings, "ui", changes);

// Start rules, run by the shell's state.
let genericChecked = false;

/** The first time the settings are known in this page, opens the generic tour when it is due. */
export function onSettingsKnown(settings: Settings | null): void {
  if (genericChecked || !settings) return;
  genericChecked = true;
  if (genericTourPending(settings)) shellStore.getState().openOnboarding("generic");
}

/** On a session becoming active (desktop only): opens the session's tour when one is due and none is open. */
export function onSessionActive(status: GameSessionStatus): void {
  if (companionMode || shellStore.getState().onboardingFlow !== null) return;
  const settings = appStore.getState().settings;
  if (!settings) return;
  const flow = sessionTourFlow(settings, status);
  if (flow) shellStore.getState().openOnboarding(flow);
}

/** Closes the tour; with the box ticked, remembers the flow as done. */
export function dismissOnboarding(flow: string, doNotShowAgain: boolean): void {
  shellStore.getState().closeOnboarding();
  const settings = appStore.getState().settings;
  if (doNotShowAgain && settings) storeSettings(withUi(settings, dismissedVersions(flow)));
}

/** Lets the generic tour open again in this page (tests start several pages in one). */
export function resetOnboardingStartRules(): void {
  genericChecked = false;
}

// Lights.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
export interface Circle {
  x: number;
  y: number;
  r: number;
}

export const spotlightCircle = (b: Box): Circle => ({ x: b.left + b.width / 2, y: b.top + b.height / 2, r: 0.78 * Math.max(b.width, b.height) });

export const OUTLINE_MARGIN = 4;
export const widenedBox = (b: Box): Box => ({
  left: b.left - OUTLINE_MARGIN,
  top: b.top - OUTLINE_MARGIN,
  width: b.width + 2 * OUTLINE_MARGIN,
  height: b.height + 2 * OUTLINE_MARGIN,
});

const CARD_HALF_WIDTH = 154;

/** The card's left edge beside the settings overlay, from the letterbox's and the overlay's left edges. */
export function leftPanelCardLeft(overlayLeft: number, letterboxLeft: number | null): number {
  if (letterboxLeft === null) return Math.max(4, overlayLeft / 2 - CARD_HALF_WIDTH);
  return Math.max(letterboxLeft + 4, letterboxLeft + (overlayLeft - letterboxLeft) / 2 - CARD_HALF_WIDTH);
}

/**
 * The backdrop's mask as an SVG image: opaque everywhere but a soft round hole at the spotlight
 * (1.45 × its radius, fully open to 65 % of that and fading to the edge) and a sharp hole for each
 * widened outline.
 */
export function backdropMask(width: number, height: number, spot: Circle | null, outlines: Box[]): string | null {
  if (!spot && outlines.length === 0) return null;
  const n = (v: number) => String(Math.round(v * 100) / 100);
  const holes = [
    spot ? `<circle cx="${n(spot.x)}" cy="${n(spot.y)}" r="${n(1.45 * spot.r)}" fill="url(#f)"/>` : "",
    ...outlines.map((b) => `<rect x="${n(b.left)}" y="${n(b.top)}" width="${n(b.width)}" height="${n(b.height)}" fill="#000"/>`),
  ].join("");
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${n(width)}" height="${n(height)}">` +
    `<defs><radialGradient id="f"><stop offset="0.65" stop-color="#000"/><stop offset="1" stop-color="#fff"/></radialGradient>` +
    `<mask id="m"><rect width="100%" height="100%" fill="#fff"/>${holes}</mask></defs>` +
    `<rect width="100%" height="100%" fill="#000" mask="url(#m)"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// Quick setup.

export type DisplayMode = "realistic" | "helpful";
export type UnitsChoice = "metric" | "uk" | "imperial";

const DISPLAY_MODES: Record<DisplayMode, Partial<UiConfig>> = {
  realistic: { accelerometer_panel: false, supplementary_left_mode: "off", supplementary_right_mode: "off", route_canvas_auto_scale: false },
  helpful: { accelerometer_panel: true, supplementary_left_mode: "throttle", supplementary_right_mode: "brakes", route_canvas_auto_scale: true },
};
const UNITS: Record<UnitsChoice, Partial<UiConfig>> = {
  metric: { speed_units: "metric", distance_units: "metric" },
  uk: { speed_units: "imperial", distance_units: "metric" },
  imperial: { speed_units: "imperial", distance_units: "imperial" },
};

export function displayModeOf(settings: Settings | null): DisplayMode {
  const ui = settings?.ui;
  const off = ui?.accelerometer_panel === false && ui.supplementary_left_mode === "off" && ui.supplementary_right_mode === "off";
  return off ? "realistic" : "helpful";
}

export function unitsOf(settings: Settings | null): UnitsChoice {
  const speed = settings?.ui.speed_units === "imperial";
  const distance = settings?.ui.distance_units === "imperial";
  return speed && distance ? "imperial" : speed ? "uk" : "metric";
}

export const withDisplayMode = (settings: Settings, mode: DisplayMode) => withUi(settings, DISPLAY_MODES[mode]);
export const withUnits = (settings: Settings, units: UnitsChoice) => withUi(settings, UNITS[units]);
export const withLiveWeather = (settings: Settings, enabled: boolean): Settings => withSection(settings, "live_weather", { enabled });
