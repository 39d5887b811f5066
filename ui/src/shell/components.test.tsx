import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { appStore, initialAppState, type ConnectionStatus } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import { shellStore } from "../stores/shellStore";
import { toastStore } from "../stores/toastStore";
import { sessionSettingsPath, sessionSettingsProfileId } from "./AppRoutes";
import { PairingDialog } from "./PairingDialog";
import { Toaster } from "./Toaster";
import { BottomStrip, TopStrip } from "./StatusStrips";
import { settingsWith } from "../test/settings";
import { LINK_FAILURE_TEXTS, linkFailure, profileSummary, sessionStatus, sessionSummary } from "../test/records";
import { companionClient, companionStatus, currentLoco, pendingPairing } from "../test/dashboard";
import { EMPTY_DMI_SNAPSHOT } from "../dmi/snapshot";
import type { LiveWeatherErrorKind } from "../../generated/records";

const invoke = vi.fn();

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.setState(initialAppState);
  shellStore.setState({ companionStatus: null, crashReports: [], appAlert: null });
  toastStore.setState({ toasts: [] });
  gameSessionStore.setState({ active: null });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("pairing approval", () => {
  const status = (codes: string[]) => companionStatus({ state: "active", pending_pairings: codes.map((code) => pendingPairing(code, { device_name: code === "111111" ? "Pixel" : null })) });

  it("moves on to the next pending pairing with the status the command answers", async () => {
    shellStore.setState({ companionStatus: status(["111111", "222222"]) });
    invoke.mockResolvedValueOnce(status(["222222"]));
    render(<PairingDialog />);
    expect(screen.getByRole("dialog", { name: "Companion Pairing" }).textContent).toContain("Pixel");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(invoke).toHaveBeenCalledWith("approve_companion_display_pairing", { code: "111111" });
    expect(screen.getByText("222222")).toBeTruthy();
    expect(screen.getByText("New device")).toBeTruthy();
  });

  it("shows an error toast when the decision fails and keeps the dialog", async () => {
    shellStore.setState({ companionStatus: status(["333333"]) });
    invoke.mockRejectedValueOnce("pairing code not found or expired");
    render(<PairingDialog />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Reject" })));
    expect(invoke).toHaveBeenCalledWith("reject_companion_display_pairing", { code: "333333" });
    expect(toastStore.getState().toasts[0]).toMatchObject({ kind: "error", title: "Pairing failed", description: "pairing code not found or expired" });
    expect(screen.getByText("333333")).toBeTruthy();
  });

  it("says when a pairing would replace a trusted device", () => {
    const cases = [
      { entry: { code: "444444", device_name: "Phone", re_pairing: true, trusted_device_name: "Pixel" }, note: "Re-pairing of the trusted device Pixel" },
      { entry: { code: "555555", device_name: null, re_pairing: true, trusted_device_name: null }, note: "Re-pairing of the trusted device" },
      { entry: { code: "666666", device_name: "Phone", re_pairing: false, trusted_device_name: null }, note: null },
    ];
    for (const { entry, note } of cases) {
      shellStore.setState({ companionStatus: companionStatus({ state: "active", pending_pairings: [pendingPairing(entry.code, entry)] }) });
      const { unmount } = render(<PairingDialog />);
      expect(screen.queryByRole("alert")?.textContent ?? null).toBe(note);
      unmount();
    }
  });

  it("draws nothing without pending pairings", () => {
    shellStore.setState({ companionStatus: status([]) });
    const { container } = render(<PairingDialog />);
    expect(container.innerHTML).toBe("");
  });
});

describe("status strips", () => {
  it.each([
    [false, "connected", null, "Kestrelink"],
    [true, "connected", currentLoco({ friendly_name: "DB BR 101" }), "Kestrelink - DB BR 101"],
    [true, "connected", null, "Detecting locomotive"],
    [true, "reconnecting", null, "No locomotive"],
  ])("active TSW session %s, %s, loco %j shows %j", (active, status, loco, text) => {
    appStore.setState({ status: status as ConnectionStatus, currentLoco: loco });
    render(<TopStrip activeTswSession={active} onActiveTswSessionPage={active} />);
    expect(screen.getByTestId("status-identity").textContent).toBe(text);
  });

  it.each([
    ["connection_refused", "TSW6 NICHT ERREICHBAR"],
    ["timeout", "TSW6 ANTWORTET NICHT"],
    ["network", "NETZWERKFEHLER"],
    ["http_status", "TSW6 HTTP-FEHLER"],
    ["unexpected_answer", "UNERWARTETE ANTWORT"],
  ] as const)("the top strip's pill says in German why the game cannot be reached (%s), naming its address", async (kind, label) => {
    await loadLanguage("de");
    appStore.getState().setConnectionUpdate(linkFailure(kind));
    render(
      <LanguageProvider initial="de">
        <TopStrip activeTswSession onActiveTswSessionPage />
      </LanguageProvider>,
    );
    const pill = document.querySelector(".etcs-status-pill");
    expect(pill?.textContent).toBe(label);
    const title = pill?.getAttribute("title") ?? "";
    expect(title.split("\n")).toContain("Adresse: 192.168.1.20:31270");
    expect(title.includes("HTTP-Status: 404")).toBe(kind === "http_status");
    expect(title).not.toContain(LINK_FAILURE_TEXTS[kind]);
  });

  it("window controls call the shell and a failure stays silent", () => {
    invoke.mockRejectedValue("Command plugin:window|close not allowed by ACL");
    render(<TopStrip activeTswSession={false} onActiveTswSessionPage={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Close window" }));
    fireEvent.click(screen.getByRole("button", { name: "Minimize window" }));
    expect(invoke.mock.calls.map(([c]) => c)).toEqual(["plugin:window|close", "plugin:window|minimize"]);
  });

  it.each([
    ["en", [companionClient("a"), companionClient("b")], "http://192.0.2.1:31280/", "CMP 2", "Companion display sharing is active for 2 client(s). http://192.0.2.1:31280/"],
    ["en", [], null, "CMP ON", "Companion display sharing is active for 0 client(s)."],
    ["de", [], null, "CMP EIN", "Die Companion-Anzeige wird geteilt mit 0 Client(s)."],
    ["fr", [], null, "CMP ACTIF", null],
  ] as const)("shows the companion display in %s with %j clients", async (language, clients, url, label, title) => {
    await loadLanguage(language);
    shellStore.setState({ companionStatus: companionStatus({ state: "active", clients: [...clients], url }) });
    render(
      <LanguageProvider initial={language}>
        <BottomStrip />
      </LanguageProvider>,
    );
    const text = screen.getByText(label);
    if (title !== null) expect(text.parentElement?.getAttribute("title")).toBe(title);
  });

  it("lists the unmapped needs by their ids in the window's language, the engine's text where an id is unknown or missing", async () => {
    await loadLanguage("de");
    const unresolvedNeeds = [
      { label: "Traction lock state", id: "traction_lock" },
      { label: "Speed control / AFB", id: "speed_control" },
      { label: "Gradient telemetry", id: "gradient" },
      { label: "Door state", id: null },
    ];
    appStore.setState({ dashboardShellSummary: { ...appStore.getState().dashboardShellSummary, unresolvedNeeds } });
    invoke.mockResolvedValue({ file_path: "/x/report.json", discovered_candidate_count: 0, new_candidate_count: 0, updated_candidate_count: 0, truncated: false });
    render(
      <LanguageProvider initial="de">
        <TopStrip activeTswSession onActiveTswSessionPage />
      </LanguageProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: /LÜCKEN 4/ }));
    const panel = screen.getByRole("dialog");
    expect([...panel.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Zustand der Zugkraftsperre", "Geschwindigkeitsregelung / AFB", "Gradient telemetry", "Door state"]);
    // The scan is asked for the needs as the engine named them.
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "KANDIDATEN ERFASSEN" })));
    expect(invoke).toHaveBeenCalledWith("scan_endpoint_investigation_candidates", { needs: unresolvedNeeds.map((need) => need.label) });
  });

  const needsReported = () =>
    appStore.setState({ dashboardShellSummary: { ...appStore.getState().dashboardShellSummary, unresolvedNeeds: [{ label: "Door state", id: null }] } });

  it("shows the unmapped needs only while the Train Sim World session runs, and a stopped session takes the open panel with it", () => {
    needsReported();
    const { rerender } = render(<TopStrip activeTswSession onActiveTswSessionPage />);
    fireEvent.click(screen.getByRole("button", { name: /GAPS 1/ }));
    expect(screen.getByRole("dialog", { name: "Unmapped dashboard data needs" })).toBeTruthy();
    // The feed's last snapshot outlives the session: another game's page must not show its needs.
    rerender(<TopStrip activeTswSession={false} onActiveTswSessionPage={false} />);
    expect(screen.queryByRole("button", { name: /GAPS/ })).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    // Nor its freshness.
    for (const freshness of ["stale", "unavailable"]) {
      appStore.setState({ dashboardShellSummary: { ...appStore.getState().dashboardShellSummary, freshness } });
      rerender(<TopStrip activeTswSession={false} onActiveTswSessionPage={false} />);
      expect(screen.queryByText(/^FEED /)).toBeNull();
    }
    rerender(<TopStrip activeTswSession onActiveTswSessionPage />);
    expect(screen.getByRole("button", { name: /GAPS 1/ })).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closes the unmapped needs panel on Escape and gives the focus back to its button", () => {
    needsReported();
    render(<TopStrip activeTswSession onActiveTswSessionPage />);
    const gaps = screen.getByRole("button", { name: /GAPS 1/ });
    fireEvent.click(gaps);
    const close = screen.getByRole("button", { name: "Close" });
    close.focus();
    fireEvent.keyDown(close, { key: "Enter" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.keyDown(close, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(gaps);
  });

  const weatherShown = () => {
    appStore.setState({
      settings: settingsWith({ ui: { distance_units: "imperial" } }),
      dashboardShellSummary: {
        ...appStore.getState().dashboardShellSummary,
        liveWeatherEnabled: true,
        weather: { ...EMPTY_DMI_SNAPSHOT.weather, enabled: true, state: "live", last_applied: { temperature: 12.5, cloudiness: 0.75, precipitation: 0.002, wetness: 0, ground_snow: 0, piled_snow: 0, fog_density: 0 } },
      },
    });
  };

  it("shows the live weather summary while a Train Sim World session is active, in Fahrenheit for imperial distances", () => {
    weatherShown();
    gameSessionStore.setState({ active: sessionStatus({ state: "active", session: sessionSummary({ id: "s", kind: "tsw6" }) }) });
    const { container } = render(<BottomStrip />);
    const weather = container.querySelector("[data-weather]")!;
    expect(weather.textContent).toBe("WX LIVE 55 F / 75% CLD / 1% RAIN");
    expect(weather.getAttribute("data-status-tone")).toBe("success");
    expect(weather.getAttribute("title")).toBe("WX LIVE: 55 F / 75% CLD / 1% RAIN.");
    expect(weather.getAttribute("aria-label")).toBe("WX LIVE: 55 F / 75% CLD / 1% RAIN.");
    expect(container.querySelector(".etcs-status-strip-bottom")!.firstElementChild).toBe(weather);
  });

  it.each([
    ["the forecast service refused", "forecast_refused", "Open-Meteo returned HTTP 503 Service Unavailable", "WX FEHLER Wetterdienst lehnt die Anfrage ab"],
    ["the game took no value", "game_weather_not_written", "PATCH WeatherManager.Wetness failed: HTTP error: status 500", "WX FEHLER Spiel nimmt das Wetter nicht an"],
    ["a failure the page does not know", "something_new", "something new", "WX FEHLER Neuer Versuch"],
  ])("says in German that %s, without the engine's English", async (_name, kind, english, shown) => {
    await loadLanguage("de");
    weatherShown();
    const summary = appStore.getState().dashboardShellSummary;
    appStore.setState({
      dashboardShellSummary: { ...summary, weather: { ...summary.weather!, state: "error", message: "Weather poll failed; retrying", last_error: english, last_error_kind: kind as LiveWeatherErrorKind } },
    });
    gameSessionStore.setState({ active: sessionStatus({ state: "active", session: sessionSummary({ id: "s", kind: "tsw6" }) }) });
    const { container } = render(
      <LanguageProvider initial="de">
        <BottomStrip />
      </LanguageProvider>,
    );
    const weather = container.querySelector("[data-weather]")!;
    expect(weather.textContent).toBe(shown);
    expect(weather.getAttribute("data-status-tone")).toBe("error");
  });

  it.each([
    ["no session", null],
    ["a stopped Train Sim World session", sessionStatus({ state: "stopping", session: sessionSummary({ id: "s", kind: "tsw6" }) })],
    ["another game's session", sessionStatus({ state: "active", session: sessionSummary({ id: "c", kind: "custom" }) })],
  ])("shows no weather with %s", (_name, active) => {
    weatherShown();
    gameSessionStore.setState({ active });
    const { container } = render(<BottomStrip />);
    expect(container.querySelector("[data-weather]")).toBeNull();
  });
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const toast = () => document.querySelector(".kestrelink-toast");
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it("leaves after 5 s when nobody points at it", () => {
    render(<Toaster />);
    act(() => void toastStore.getState().show({ kind: "warning", title: "Profile missing", action: { label: "Manage profiles", run: () => undefined } }));
    wait(4999);
    expect(toast()).not.toBeNull();
    wait(1);
    expect(toast()).toBeNull();
  });

  it.each([
    ["the pointer is over it", (el: Element) => fireEvent.pointerEnter(el), (el: Element) => fireEvent.pointerLeave(el)],
    ["the focus is inside it", (el: Element) => (el.querySelector("button") as HTMLButtonElement).focus(), (el: Element) => (el.querySelector("button") as HTMLButtonElement).blur()],
  ])("stays while %s and leaves 5 s after it is gone", (_name, enter, leave) => {
    render(<Toaster />);
    act(() => void toastStore.getState().show({ kind: "warning", title: "Profile missing", action: { label: "Manage profiles", run: () => undefined } }));
    wait(3000);
    act(() => enter(toast()!));
    wait(20_000);
    expect(toast()).not.toBeNull();
    act(() => leave(toast()!));
    wait(4999);
    expect(toast()).not.toBeNull();
    wait(1);
    expect(toast()).toBeNull();
  });
});

describe("session settings profile", () => {
  const session = { id: "s1", preferred_profile_id: "pref" };
  it.each([
    ["the active profile of this session", sessionStatus({ session: sessionSummary({ id: "s1" }), profile: profileSummary({ id: "act" }) }), session, [{ id: "first" }], "act"],
    ["the preferred profile when another session runs", sessionStatus({ session: sessionSummary({ id: "s2" }), profile: profileSummary({ id: "act" }) }), session, [{ id: "first" }], "pref"],
    ["the first game profile", null, { id: "s1" }, [{ id: "first" }], "first"],
    ["none", null, { id: "s1" }, [], null],
  ])("%s", (_n, active, s, profiles, expected) => {
    expect(sessionSettingsProfileId(s, active, profiles)).toBe(expected);
  });
});

describe("session settings path", () => {
  it.each([
    ["/session/s1/dashboard/settings", { sessionId: "s1", section: null }],
    ["/session/s1/dashboard/settings/", { sessionId: "s1", section: null }],
    ["/session/s1/dashboard/settings/display", { sessionId: "s1", section: "display" }],
    ["/session/s1/dashboard/settings/sounds/doors_closed", { sessionId: "s1", section: "sounds/doors_closed" }],
    ["/session/s1/dashboard", null],
    ["/settings/sounds", null],
  ])("%s", (path, expected) => {
    expect(sessionSettingsPath(path)).toEqual(expected);
  });
});
