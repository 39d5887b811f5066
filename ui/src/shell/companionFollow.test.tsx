// The companion page follows the desktop's session, and its "/" tells what the desktop runs.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { gameSessionStore } from "../stores/gameSessionStore";
import CompanionNoSession from "../views/CompanionNoSession";
import { followStep, useFollowDesktopSession } from "./companionFollow";
import { sessionStatus, sessionSummary } from "../test/records";
import type { SessionState } from "../../generated/records";

const status = (state: SessionState, id?: string) => sessionStatus({ state, session: id ? sessionSummary({ id, display_name: `Game ${id}` }) : null });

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
  it.each([
    [status("no_session"), "No active session", "Start a game session from the desktop to begin."],
    [null, "No active session", "Start a game session from the desktop to begin."],
    [status("starting", "a"), "Game a", "Starting…"],
    [status("waiting_for_window", "a"), "Game a", "Waiting for game window…"],
    [status("stopping", "a"), "Game a", "Stopping…"],
    [status("error", "a"), "Game a", "Session error"],
    [status("active", "a"), "Game a", "Connecting…"],
  ])("%j shows %s", (active, title, detail) => {
    gameSessionStore.setState({ active });
    render(<CompanionNoSession />);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(detail)).toBeTruthy();
  });

  it.each([
    ["no_session", status("no_session"), "Keine aktive Sitzung", "Starte zuerst eine Spielsitzung am Desktop."],
    ["starting", status("starting", "a"), "Game a", "Startet…"],
    ["active", status("active", "a"), "Game a", "Verbinde…"],
  ])("in German, %s shows %s", async (_state, active, title, detail) => {
    await loadLanguage("de");
    gameSessionStore.setState({ active });
    render(
      <LanguageProvider initial="de">
        <CompanionNoSession />
      </LanguageProvider>,
    );
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(detail)).toBeTruthy();
  });
});
