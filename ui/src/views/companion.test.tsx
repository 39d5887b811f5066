// In a companion browser the views keep launching, stopping and opening, and disable every
// control that edits sessions, profiles or files.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { gameSessionStore } from "../stores/gameSessionStore";
import GameProfilesPanel from "./GameProfilesPanel";
import Home from "./Home";
import { profileSummary, sessionStatus, sessionSummary } from "../test/records";

vi.mock("../api/invoke", async (original) => ({ ...(await original<typeof import("../api/invoke")>()), companionMode: true }));

const invoke = vi.fn();
const A = sessionSummary({ id: "a", kind: "tsw6", display_name: "Alpha", can_reset: true, can_delete: true });
const B = sessionSummary({ id: "b", kind: "custom", display_name: "Beta" });

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  gameSessionStore.setState({
    sessions: [A, B],
    sessionsLoaded: true,
    active: sessionStatus({ state: "active", session: A, state_changed_at: "2026-03-01T12:00:00Z" }),
    detection: null,
    profilesBySession: { b: [profileSummary({ id: "p", session_id: "b", name: "Main", can_reset: true, can_delete: true, stock_id: "x" })] },
    loading: false,
    error: null,
  });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("companion browser", () => {
  it("the home view disables Add, Edit, Reset and Delete while Launch, Stop and Open work", async () => {
    render(
      <MemoryRouter>
        <Home />
      </MemoryRouter>,
    );
    expect((screen.getByRole("button", { name: /Add Game Session/ }) as HTMLButtonElement).disabled).toBe(true);
    for (const name of ["Stop", "Open", "Launch"]) expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Alpha menu" }));
    const items = screen.getAllByRole("menuitem") as HTMLButtonElement[];
    expect(items.map((b) => [b.textContent, b.disabled])).toEqual([
      ["Open", false],
      ["Edit", true],
      ["Reset", true],
      ["Delete", true],
    ]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Stop" })));
    expect(invoke).toHaveBeenCalledWith("stop_game_session", {});
  });

  it("the profile page disables New Profile, Import, Clone, Reset and Delete and keeps Edit controls and Export", () => {
    render(
      <MemoryRouter>
        <GameProfilesPanel sessionId="b" />
      </MemoryRouter>,
    );
    const disabled = (name: string) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled;
    expect(["New Profile", "Import", "Clone Game Profile", "Reset Game Profile", "Delete Game Profile"].map(disabled)).toEqual([true, true, true, true, true]);
    expect(["Edit controls", "Export Profile"].map(disabled)).toEqual([false, false]);
  });
});
