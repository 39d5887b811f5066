import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import type { LanguageCode } from "../i18n/languages";
import { loadLanguage } from "../i18n/translations";
import { gameSessionStore } from "../stores/gameSessionStore";
import GameProfilesPanel from "./GameProfilesPanel";
import { control, profileSummary, sessionSummary } from "../test/records";

const invoke = vi.fn();
beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

it.each([
  ["en", 1, "1 control"],
  ["en", 2, "2 controls"],
  ["de", 1, "1 Bedienelement"],
  ["fr", 1, "1 commande"],
  ["it", 2, "2 comandi"],
] as const)("a profile's card counts its controls in %s: %i as %j", async (language: LanguageCode, count, text) => {
  await loadLanguage(language);
  const controls = [control({ id: "horn" }), control({ id: "bell" })].slice(0, count);
  gameSessionStore.setState({
    sessions: [sessionSummary({ id: "b", kind: "custom", display_name: "Beta" })],
    sessionsLoaded: true,
    profilesBySession: { b: [profileSummary({ id: "p", session_id: "b", name: "Main", controls })] },
    loading: false,
    error: null,
  });
  render(
    <LanguageProvider initial={language}>
      <MemoryRouter>
        <GameProfilesPanel sessionId="b" />
      </MemoryRouter>
    </LanguageProvider>,
  );
  expect((await screen.findByText(new RegExp(`^${text} ·`))).textContent).toMatch(new RegExp(`^${text} · `));
});
