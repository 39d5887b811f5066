// The companion page follows the desktop's session, and its "/" tells what the desktop runs.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { appStore, type ConnectionStatus } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import CompanionNoSession from "../views/CompanionNoSession";
import { followStep, useFollowDesktopSession } from "./companionFollow";
import { sessionStatus, sessionSummary } from "../test/records";
import type { GameSessionKind, SessionState } from "../../generated/records";

const status = (state: SessionState, id?: string, kind: GameSessionKind = "custom") =>
  sessionStatus({ state, session: id ? sessionSummary({ id, kind, display_name: `Game ${id}` }) : null });

describe("following the desktop's session", () => {
  it.each([
    ["unknown status stays", null, null, null],
    ["no session goes home", status("no_session"), "a", { path: "/", replace: true, followed: "home:" }],
    ["a status without a session goes home", status("error"), null, { path: "/", replace: true, followed: "home:" }],
    ["no session again stays where the user went", status("no_session"), "home:", null],
    [
      "a new reason for no session goes home again",
      { ...status("no_session"), error: "service unavailable" },
      "home:",
      { path: "/", replace: true, followed: "home:service unavailable" },
    ],
    ["a new session opens its page", status("starting", "b"), "a", { path: "/session/b", replace: false, followed: "b" }],
    ["the followed session stays", status("active", "a"), "a", null],
  ])("%s", (_name, active, followed, want) => expect(followStep(active, followed)).toEqual(want));

  function Where() {
    useFollowDesktopSession(true);
    return <div data-testid="path">{useLocation().pathname}</div>;
  }

  beforeEach(() => gameSessionStore.setState({ active: null }));

  it("moves from wherever it was opened, and lets the user browse within the session", () => {
    render(
      <MemoryRouter initialEntries={["/settings"]}>
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(screen.getByTestId("path").textContent).toBe("/settings");
    act(() => gameSessionStore.setState({ active: status("starting", "a") }));
    expect(screen.getByTestId("path").textContent).toBe("/session/a");
    act(() => gameSessionStore.setState({ active: status("active", "a") }));
    expect(screen.getByTestId("path").textContent).toBe("/session/a");
    act(() => gameSessionStore.setState({ active: status("no_session") }));
    expect(screen.getByTestId("path").textContent).toBe("/");
  });
});

describe("companion home", () => {
  // A running session reads as the desktop's card and link read it: active, once its game's link
  // is connected where it has one.
  it.each([
    ["no session", status("no_session"), "connected", "No active session", "Start a game session from the desktop to begin."],
    ["no status", null, "connected", "No active session", "Start a game session from the desktop to begin."],
    ["starting", status("starting", "a"), "connected", "Game a", "Starting…"],
    ["waiting for its window", status("waiting_for_window", "a"), "connected", "Game a", "Waiting for game window…"],
    ["stopping", status("stopping", "a"), "connected", "Game a", "Stopping…"],
    ["error", status("error", "a"), "connected", "Game a", "Session error"],
    ["active without a link", status("active", "a"), "disconnected", "Game a", "Active"],
    ["active, Train Sim World connected", status("active", "a", "tsw6"), "connected", "Game a", "Active"],
    ["active, Train Sim World connecting", status("active", "a", "tsw6"), "connecting", "Game a", "Connecting…"],
  ] as const)("%s: its words", (_name, active, connection: ConnectionStatus, title, detail) => {
    gameSessionStore.setState({ active });
    appStore.setState({ status: connection });
    render(<CompanionNoSession />);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(detail)).toBeTruthy();
  });

  it.each([
    ["no_session", status("no_session"), "Keine aktive Sitzung", "Starte zuerst eine Spielsitzung am Desktop."],
    ["starting", status("starting", "a"), "Game a", "Startet…"],
    ["active", status("active", "a", "tsw6"), "Game a", "Aktiv"],
  ])("in German, %s shows its words", async (_state, active, title, detail) => {
    await loadLanguage("de");
    gameSessionStore.setState({ active });
    appStore.setState({ status: "connected" });
    render(
      <LanguageProvider initial="de">
        <CompanionNoSession />
      </LanguageProvider>,
    );
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(detail)).toBeTruthy();
  });
});
