// A phone that leaves the guided tour goes back to the desktop's session, not to a "/" that
// would hold it there.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { beforeEach, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { gameSessionStore } from "../stores/gameSessionStore";
import { sessionStatus, sessionSummary } from "../test/records";
import { OnboardingTour } from "./OnboardingTour";

vi.mock("../api/invoke", async (original) => ({ ...(await original<typeof import("../api/invoke")>()), companionMode: true }));

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}
const where = () => screen.getByTestId("where").textContent;
const click = (name: string) => act(() => fireEvent.click(screen.getByRole("button", { name })));

function renderTour(path: string) {
  render(
    <LanguageProvider initial="en">
      <MemoryRouter initialEntries={[path]}>
        <OnboardingTour flow="generic" onDismiss={() => undefined} />
        <Where />
      </MemoryRouter>
    </LanguageProvider>,
  );
}

beforeEach(() => gameSessionStore.setState({ active: null }));

it.each([
  ["with Done after the steps moved it home", "Done", true],
  ["from the first step", "I'm Good", false],
])("leaves the tour for the session the desktop runs: %s", (_name, button, walk) => {
  gameSessionStore.setState({ active: sessionStatus({ state: "active", session: sessionSummary({ id: "s1", kind: "tsw6" }) }) });
  renderTour("/session/s1");
  if (walk) {
    click("Next step");
    expect(where()).toBe("/");
    click("Go to slide 6: Ready to commission");
  }
  click(button);
  expect(where()).toBe("/session/s1");
});

it("leaves the tour for its home when the desktop runs no session", () => {
  renderTour("/settings");
  click("I'm Good");
  expect(where()).toBe("/");
});
