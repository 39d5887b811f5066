import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { LANGUAGES } from "../i18n/languages";
import { loadLanguage } from "../i18n/translations";
import { makeTranslator } from "../i18n/translator";
import { buildSoftkeyPage, softkeyTarget, type RouteSoftkey } from "../shell/softkeys";
import { handleEngineEvent } from "../stores/engineSync";
import { appStore, initialAppState } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { JsonRecord } from "../stores/json";
import { shellStore } from "../stores/shellStore";
import { LIGHTS_SETTLE_MS, OnboardingTour } from "./OnboardingTour";
import {
  backdropMask,
  dismissOnboarding,
  displayModeOf,
  leftPanelCardLeft,
  needsNavigation,
  onSettingsKnown,
  resetOnboardingStartRules,
  spotlightCircle,
  stepPage,
  tourSteps,
  unitsOf,
  widenedBox,
} from "./tour";
import type { GameSessionKind, Settings, UiConfig } from "../../generated/records";
import { sessionStatus, sessionSummary } from "../test/records";
import { settingsWith } from "../test/settings";

const invoke = vi.fn((_cmd: string, _args?: unknown) => Promise.resolve(null as unknown));
const sent = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a as JsonRecord);

const SETTINGS = (ui: Partial<UiConfig> = {}): Settings =>
  settingsWith({
    ui: { theme: "dark", speed_units: "metric", distance_units: "metric", accelerometer_panel: true, supplementary_left_mode: "throttle", supplementary_right_mode: "brakes", ...ui },
    live_weather: { enabled: false, poll_interval_secs: 450 },
    audio: { master_volume: 0.7, rules: {} },
  });
const activeStatus = (id: string, kind: string) =>
  sessionStatus({ state: "active", session: sessionSummary({ id, kind: kind as GameSessionKind }), started_at: "2026-02-01T09:00:00Z" });

beforeEach(() => {
  invoke.mockClear();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.setState(initialAppState);
  shellStore.setState({ onboardingFlow: null });
  gameSessionStore.setState({ active: null });
  resetOnboardingStartRules();
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("flows", () => {
  it.each([
    ["generic", ["welcome", "settings-menu", "settings", "companion-menu", "companion", "allset"]],
    ["session", ["session-active", "session-settings-menu", "session-settings", "session-devices", "session-mapping", "session-ready"]],
    ["tsw", ["session-active", "session-settings-menu", "session-settings", "session-devices", "session-mapping", "tsw-dmi", "quick-setup", "tsw-ready"]],
    ["tsw-dashboard", ["tsw-dmi", "quick-setup", "tsw-ready"]],
    ["no-such-flow", ["welcome", "settings-menu", "settings", "companion-menu", "companion", "allset"]],
  ])("%s has its steps", (flow, ids) => {
    expect(tourSteps(flow).map((s) => s.id)).toEqual(ids);
  });

  it("gives each step translation keys of its slide and only the quick setup a form", () => {
    const all = ["generic", "tsw"].flatMap((f) => tourSteps(f));
    for (const s of all) expect([s.titleKey, s.bodyKey]).toEqual([expect.stringMatching(/^onboarding\.\w+\.title$/), expect.stringMatching(/^onboarding\.\w+\.body$/)]);
    expect(all.filter((s) => s.isSetup).map((s) => s.id)).toEqual(["quick-setup"]);
    expect(tourSteps("tsw-dashboard")[2].titleKey).toBe("onboarding.sessionReady.title");
  });

  // The session rail has no Companion key: the card must say that it sits on the other pages and
  // name the session rail's key that leads back to them.
  const SESSION_WORD = { en: /session/i, de: /sitzung/i, fr: /session/i, es: /sesión/i, it: /sessione/i };
  it.each(LANGUAGES.map((l) => l.code))("the companion softkey card in %s tells the way the rails give", async (code) => {
    await loadLanguage(code);
    const { t } = makeTranslator(code);
    const step = tourSteps("generic").find((s) => s.id === "companion-menu")!;
    const body = t(step.bodyKey);
    const keys = (path: string) => buildSoftkeyPage(path, { translate: t }).slots.filter((s): s is RouteSoftkey => s?.kind === "route");
    const railOfStep = keys(step.requiresPath!);
    expect(railOfStep.map((k) => k.id)).toContain("nav.companion");
    for (const k of railOfStep.filter((k) => k.id.startsWith("nav.") && k.id !== "nav.companion")) expect(body).toContain(k.label);

    const root = "/session/s1";
    expect(keys(root).map((k) => k.id)).not.toContain("nav.companion");
    const out = keys(root).find((k) => softkeyTarget(k, root) === "/")!;
    expect(keys("/").map((k) => k.id)).toContain("nav.companion");
    expect(body).toMatch(SESSION_WORD[code]);
    expect(body).toContain(out.label);
  });

  it.each([
    ["session-active", "s1", "/session/s1"],
    ["session-settings", "s1", "/session/s1/dashboard/settings"],
    ["session-devices", "s1", "/session/s1/devices"],
    ["session-mapping", "s1", "/session/s1/mapping"],
    ["session-mapping", null, null],
  ])("shows %s of session %s at %s", (id, session, page) => {
    expect(stepPage(tourSteps("tsw").find((s) => s.id === id)!, session)).toBe(page);
  });

  it.each([
    ["/", "/", false],
    ["/settings", "/", true],
    ["/settings/sounds", "/settings", false],
    ["/settingsx", "/settings", true],
    ["/", "/settings", true],
    ["/session/s1", "/session/s1", false],
    ["/session/s1/", "/session/s1", false],
    // A session's root is its DMI; the session's other pages lie below it but are not it.
    ["/session/s1/mapping", "/session/s1", true],
    ["/session/s1/devices", "/session/s1", true],
    ["/session/s1/dashboard/settings", "/session/s1", true],
    ["/session/s10", "/session/s1", true],
    ["/session/s1/mapping", "/session/s1/mapping", false],
    ["/session/s1/mapping/setup", "/session/s1/mapping", false],
    ["/session/s1/dashboard/settings/sounds", "/session/s1/dashboard/settings", false],
    ["/session/s1/devices", "/session/s1/mapping", true],
    ["/companion", null, false],
  ])("from %s to %s navigates: %s", (path, page, expected) => {
    expect(needsNavigation(path, page)).toBe(expected);
  });
});

describe("start rules", () => {
  it.each([
    [{ onboarding_version: 4 }, "generic"],
    [{}, "generic"],
    [{ onboarding_version: 5 }, null],
  ])("with %j the page opens %s once", (ui, flow) => {
    onSettingsKnown(SETTINGS(ui));
    expect(shellStore.getState().onboardingFlow).toBe(flow);
    shellStore.getState().closeOnboarding();
    onSettingsKnown(SETTINGS(ui));
    expect(shellStore.getState().onboardingFlow).toBeNull();
  });

  it.each([
    ["tsw6", { game_session_onboarding_version: 1, tsw_onboarding_version: 0 }, "tsw-dashboard"],
    ["tsw6", { game_session_onboarding_version: 0, tsw_onboarding_version: 0 }, "tsw"],
    ["tsw6", { game_session_onboarding_version: 0, tsw_onboarding_version: 2 }, "tsw"],
    ["tsw6", { game_session_onboarding_version: 1, tsw_onboarding_version: 2 }, null],
    ["custom", { game_session_onboarding_version: 0, tsw_onboarding_version: 0 }, "session"],
    ["custom", { game_session_onboarding_version: 1 }, null],
  ])("a %s session becoming active with %j opens %s", (kind, ui, flow) => {
    appStore.getState().setSettings(SETTINGS({ onboarding_version: 5, ...ui }));
    handleEngineEvent({ type: "game_session_active", status: activeStatus("s1", kind) });
    expect(gameSessionStore.getState().active).toMatchObject({ session: { id: "s1" } });
    expect(shellStore.getState().onboardingFlow).toBe(flow);
  });

  it("opens no second tour while one is open, and none before the settings are known", () => {
    handleEngineEvent({ type: "game_session_active", status: activeStatus("s1", "custom") });
    expect(shellStore.getState().onboardingFlow).toBeNull();
    appStore.getState().setSettings(SETTINGS({ onboarding_version: 0 }));
    shellStore.getState().openOnboarding("generic");
    handleEngineEvent({ type: "game_session_active", status: activeStatus("s2", "tsw6") });
    expect(shellStore.getState().onboardingFlow).toBe("generic");
  });

  it.each([
    ["generic", { onboarding_version: 5 }],
    ["session", { game_session_onboarding_version: 1 }],
    ["tsw", { game_session_onboarding_version: 1, tsw_onboarding_version: 2 }],
    ["tsw-dashboard", { tsw_onboarding_version: 2 }],
  ])("leaving %s with the box ticked stores %j at once", (flow, stored) => {
    appStore.getState().setSettings(SETTINGS());
    shellStore.getState().openOnboarding(flow);
    dismissOnboarding(flow, true);
    expect(shellStore.getState().onboardingFlow).toBeNull();
    expect(appStore.getState().settings?.ui).toMatchObject({ ...stored, theme: "dark" });
    expect(sent("update_settings")).toEqual([{ patch: appStore.getState().settings }]);
  });

  it("leaving unticked stores nothing, and a refused save keeps the store's versions", async () => {
    appStore.getState().setSettings(SETTINGS());
    dismissOnboarding("tsw", false);
    expect(sent("update_settings")).toEqual([]);
    expect(appStore.getState().settings?.ui.tsw_onboarding_version).toBe(0);
    invoke.mockImplementationOnce(() => Promise.reject("Settings could not be saved"));
    dismissOnboarding("tsw", true);
    await Promise.resolve();
    expect(appStore.getState().settings?.ui).toMatchObject({ tsw_onboarding_version: 2 });
  });
});

describe("lights", () => {
  it("circles the spotlight at 0.78 × its larger side and widens outlines by 4 pixels", () => {
    expect(spotlightCircle({ left: 900, top: 100, width: 50, height: 40 })).toEqual({ x: 925, y: 120, r: 39 });
    expect(widenedBox({ left: 10, top: 20, width: 100, height: 50 })).toEqual({ left: 6, top: 16, width: 108, height: 58 });
  });

  it.each([
    [600, 100, 196],
    [300, 100, 104],
    [600, null, 146],
    [200, null, 4],
  ])("puts a left-panel card beside an overlay at %i (letterbox %s) at %i", (overlay, letterbox, left) => {
    expect(leftPanelCardLeft(overlay, letterbox)).toBe(left);
  });

  it("masks nothing without lights, and cuts a soft hole and sharp ones otherwise", () => {
    expect(backdropMask(1000, 700, null, [])).toBeNull();
    const svg = decodeURIComponent(backdropMask(1000, 700, { x: 100, y: 50, r: 20 }, [{ left: 6, top: 16, width: 108, height: 58 }])!);
    expect(svg).toContain('<circle cx="100" cy="50" r="29" fill="url(#f)"/>');
    expect(svg).toContain('<stop offset="0.65" stop-color="#000"/>');
    expect(svg).toContain('<rect x="6" y="16" width="108" height="58" fill="#000"/>');
  });
});

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}

function renderTour(flow: string, path = "/", onDismiss = vi.fn()) {
  render(
    <LanguageProvider initial="en">
      <MemoryRouter initialEntries={[path]}>
        <OnboardingTour flow={flow} onDismiss={onDismiss} />
        <Where />
        <nav>
          <button type="button" data-softkey-action="nav.settings" />
        </nav>
        <div data-onboarding-id="home-game-sessions" />
      </MemoryRouter>
    </LanguageProvider>,
  );
  return onDismiss;
}
const where = () => screen.getByTestId("where").textContent;
const counter = () => document.querySelector(".onboarding-counter")!.textContent;
const click = (name: string | RegExp) => act(() => fireEvent.click(screen.getByRole("button", { name })));

describe("OnboardingTour", () => {
  it("walks the generic tour, moving the interface to each step's page", () => {
    const onDismiss = renderTour("generic", "/settings");
    expect(where()).toBe("/");
    expect(counter()).toBe("1 / 6");
    expect(screen.getByRole("dialog", { name: "Game Sessions" })).toBeTruthy();
    expect(document.querySelectorAll(".onboarding-highlight-ring")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Previous step" })).toBeNull();
    click("Next step");
    expect(where()).toBe("/");
    expect(document.querySelector(".onboarding-spotlight-ring")).toBeTruthy();
    click("Next step");
    expect([where(), counter()]).toEqual(["/settings", "3 / 6"]);
    click("Next step");
    expect(where()).toBe("/settings");
    click("Next step");
    expect(where()).toBe("/companion");
    click("Go to slide 2: Settings softkey");
    expect([where(), counter()]).toEqual(["/", "2 / 6"]);
    expect(document.querySelector(".onboarding-content")!.getAttribute("data-direction")).toBe("back");
    click("Go to slide 6: Ready to commission");
    expect(document.querySelector(".onboarding-content")!.getAttribute("data-direction")).toBe("forward");
    expect(document.querySelector(".onboarding-nav-done")!.textContent).toBe("Done");
    expect(screen.getAllByRole("button", { name: /^Go to slide/ }).map((b) => b.getAttribute("data-active"))).toEqual([null, null, null, null, null, "true"]);
    click("Done");
    expect(onDismiss).toHaveBeenCalledWith(false);
  });

  // A card that speaks of one page must not stand over another.
  it.each([
    ["session", "/companion", "s1", "/session/s1"],
    ["tsw", "/session/s1/mapping", "s1", "/session/s1"],
    ["generic", "/session/s1/dashboard/settings", "s1", "/"],
    ["generic", "/settings/sounds", null, "/"],
    ["generic", "/", null, "/"],
    ["session", "/companion", null, "/companion"],
  ])("opens the %s tour from %s on its first step's page", (flow, from, active, page) => {
    if (active) gameSessionStore.setState({ active: activeStatus(active, flow === "tsw" ? "tsw6" : "custom") });
    renderTour(flow, from);
    expect([where(), counter()]).toEqual([page, `1 / ${tourSteps(flow).length}`]);
  });

  it("leaves from the first step with the box's state and returns home from elsewhere", () => {
    const onDismiss = renderTour("generic");
    click("Next step");
    click("Next step");
    click("Previous step");
    click("Previous step");
    act(() => fireEvent.click(screen.getByRole("checkbox", { name: "Do not show again until next update" })));
    act(() => fireEvent.click(screen.getByRole("button", { name: "I'm Good" })));
    expect(onDismiss).toHaveBeenCalledWith(true);
    expect(where()).toBe("/");
  });

  it("leaves the path alone on session steps without an active session and shows a card without a hole", () => {
    renderTour("session", "/logs");
    expect(where()).toBe("/logs");
    click("Next step");
    expect(where()).toBe("/logs");
    expect(document.querySelector(".onboarding-spotlight-ring")).toBeNull();
    expect(document.querySelector(".onboarding-backdrop")!.getAttribute("data-holes")).toBe("0");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("runs the dashboard tour on the active session and saves each quick setup choice whole", () => {
    gameSessionStore.setState({ active: activeStatus("s9", "tsw6") });
    appStore.getState().setSettings(SETTINGS());
    renderTour("tsw-dashboard", "/logs");
    expect(where()).toBe("/session/s9");
    click("Next step");
    expect(where()).toBe("/session/s9");
    expect(document.querySelector(".ob-setup-form")).toBeTruthy();
    const active = () => [...document.querySelectorAll('[data-active="true"][data-choice]')].map((b) => b.getAttribute("data-choice"));
    expect(active()).toEqual(["helpful", "metric", "off"]);
    click(/^Realistic/);
    click("UK");
    click("On");
    expect(active()).toEqual(["realistic", "uk", "on"]);
    const patches = sent("update_settings").map((a) => a.patch as JsonRecord);
    expect(patches).toHaveLength(3);
    expect(patches[2]).toEqual(appStore.getState().settings);
    expect(patches[2]).toMatchObject({
      ui: { accelerometer_panel: false, supplementary_left_mode: "off", supplementary_right_mode: "off", route_canvas_auto_scale: false, speed_units: "imperial", distance_units: "metric", theme: "dark" },
      live_weather: { enabled: true, poll_interval_secs: 450 },
    });
  });

  it("lights an element that a late view draws after the settling re-run", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    render(
      <LanguageProvider initial="en">
        <MemoryRouter initialEntries={["/"]}>
          <OnboardingTour flow="generic" onDismiss={vi.fn()} />
        </MemoryRouter>
      </LanguageProvider>,
    );
    act(() => vi.advanceTimersByTime(LIGHTS_SETTLE_MS));
    expect(document.querySelectorAll(".onboarding-highlight-ring")).toHaveLength(0);
    const late = document.createElement("div");
    late.setAttribute("data-onboarding-id", "home-game-sessions");
    onTestFinished(() => late.remove());
    await act(async () => {
      document.body.appendChild(late);
      await Promise.resolve();
      vi.advanceTimersByTime(20);
    });
    expect(document.querySelectorAll(".onboarding-highlight-ring")).toHaveLength(1);
  });

  it("measures an outlined element again when it changes size", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const observers: Array<{ callback: () => void; observed: Element[] }> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observed: Element[] = [];
        constructor(readonly callback: () => void) {
          observers.push(this);
        }
        observe(el: Element) {
          this.observed.push(el);
        }
        disconnect() {
          this.observed = [];
        }
      },
    );
    onTestFinished(() => {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    });
    let height = 20;
    const rect = () => ({ left: 10, top: 30, width: 100, height, right: 110, bottom: 30 + height, x: 10, y: 30, toJSON: () => ({}) });
    const boxes = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(rect as () => DOMRect);
    onTestFinished(() => boxes.mockRestore());
    renderTour("generic");
    const ring = () => document.querySelector<HTMLElement>(".onboarding-highlight-ring")!.style.height;
    expect(ring()).toBe("28px");
    const list = document.querySelector('[data-onboarding-id="home-game-sessions"]')!;
    expect(observers.flatMap((o) => o.observed)).toContain(list);
    height = 200;
    act(() => {
      for (const o of observers) o.callback();
      vi.advanceTimersByTime(1);
    });
    expect(ring()).toBe("208px");
  });

  it("draws no quick setup before the settings are known", () => {
    renderTour("tsw-dashboard");
    click("Next step");
    expect(document.querySelector(".ob-setup-form")).toBeNull();
    expect(screen.getByText("Dashboard setup")).toBeTruthy();
  });

  it("reads the current choices from the settings", () => {
    expect(displayModeOf(SETTINGS({ accelerometer_panel: false, supplementary_left_mode: "off", supplementary_right_mode: "off" }))).toBe("realistic");
    expect(displayModeOf(SETTINGS({ accelerometer_panel: false, supplementary_left_mode: "throttle", supplementary_right_mode: "off" }))).toBe("helpful");
    expect([unitsOf(SETTINGS({ speed_units: "imperial", distance_units: "imperial" })), unitsOf(SETTINGS({ speed_units: "imperial" })), unitsOf(SETTINGS({ distance_units: "imperial" }))]).toEqual(["imperial", "uk", "metric"]);
  });
});
