import { act, render } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LOCO_PROFILES_KEY, loadProfile, normaliseValues, saveProfile } from "../dmi/locoProfiles";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { appStore } from "../stores/appStore";
import { shellStore } from "../stores/shellStore";
import { useLocoDisplayProfiles } from "./locoDisplayProfiles";
import { settingsWith } from "../test/settings";
import { currentLoco } from "../test/dashboard";

const invoke = vi.fn();
const LOCO = currentLoco({ object_class: "RVM_DB_BR146_C", friendly_name: "DB BR 146.2" });

function Probe() {
  useLocoDisplayProfiles();
  return null;
}

function mount(path = "/", language: "en" | "de" = "en") {
  const router = createMemoryRouter([{ path: "*", element: <Probe /> }], { initialEntries: [path] });
  render(
    <LanguageProvider initial={language}>
      <RouterProvider router={router} />
    </LanguageProvider>,
  );
  return router;
}

describe("locomotive display profiles in the desktop interface", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    window.localStorage.clear();
    invoke.mockReset().mockResolvedValue(null);
    window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
    appStore.setState({ currentLoco: null, settings: settingsWith({ ui: { speed_units: "metric", theme: "ink" } }) });
    shellStore.setState({ profileMessages: [], speedDialRangeKph: null, planningDistanceScaleM: null, areaDMode: "auto" });
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__KESTRELINK_SHELL__;
  });

  it("applies a stored profile when the locomotive changes", () => {
    saveProfile(LOCO, normaliseValues({ speedUnits: "imperial", speedDialRangeKph: 180, planningDistanceScaleM: 8000, areaDMode: "route" }), window.localStorage);
    mount();
    act(() => appStore.setState({ currentLoco: LOCO }));
    expect(appStore.getState().settings).toMatchObject({ ui: { speed_units: "imperial", theme: "ink", route_canvas_area_d_mode: "route" } });
    expect(invoke).toHaveBeenCalledWith("update_settings", { patch: appStore.getState().settings });
    expect(shellStore.getState()).toMatchObject({ speedDialRangeKph: 180, planningDistanceScaleM: 8000, areaDMode: "route" });
    expect(shellStore.getState().profileMessages.map((m) => m.text)).toEqual(["Profile loaded"]);
  });

  it("says so in the language shown", async () => {
    await loadLanguage("de");
    saveProfile(LOCO, normaliseValues({ speedUnits: "imperial" }), window.localStorage);
    const router = mount("/settings/display", "de");
    act(() => appStore.setState({ currentLoco: LOCO }));
    act(() => appStore.setState({ settings: settingsWith({ ui: { speed_units: "metric" } }) }));
    act(() => void router.navigate("/"));
    expect(shellStore.getState().profileMessages.map((m) => m.text)).toEqual(["Profil geladen", "Profil aktualisiert"]);
  });

  it("keeps the values 10 s after the last change, and says so when the user leaves the settings pages", () => {
    const router = mount("/settings/display");
    act(() => appStore.setState({ currentLoco: LOCO }));
    act(() => vi.advanceTimersByTime(9_999));
    expect(window.localStorage.getItem(LOCO_PROFILES_KEY)).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(loadProfile(LOCO)?.values.speedUnits).toBe("metric");
    act(() => appStore.setState({ settings: settingsWith({ ui: { speed_units: "imperial" } }) }));
    act(() => void router.navigate("/session/x"));
    expect(loadProfile(LOCO)?.values.speedUnits).toBe("imperial");
    expect(shellStore.getState().profileMessages.map((m) => m.text)).toEqual(["Profile updated"]);
  });
});
