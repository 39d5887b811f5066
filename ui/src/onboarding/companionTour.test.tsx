// On a phone the guided tour and the follow of the desktop's session share the page: the tour
// moves it while it runs, and once it ends the phone follows the desktop's session again.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router";
import { beforeEach, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { useFollowDesktopSession } from "../shell/companionFollow";
import { gameSessionStore } from "../stores/gameSessionStore";
import { shellStore } from "../stores/shellStore";
import { sessionStatus, sessionSummary } from "../test/records";
import { OnboardingTour } from "./OnboardingTour";

vi.mock("../api/invoke", async (original) => ({ ...(await original<typeof import("../api/invoke")>()), companionMode: true }));

function Phone() {
  useFollowDesktopSession(true);
  const flow = shellStore((s) => s.onboardingFlow);
  return (
    <>
      {flow !== null && <OnboardingTour flow={flow} onDismiss={() => shellStore.getState().closeOnboarding()} />}
      <span data-testid="where">{useLocation().pathname}</span>
    </>
  );
}
const where = () => screen.getByTestId("where").textContent;
const click = (name: string) => act(() => fireEvent.click(screen.getByRole("button", { name })));
const running = (id: string) => sessionStatus({ state: "active", session: sessionSummary({ id, kind: "tsw6" }) });
const desktopRuns = (id: string) => act(() => gameSessionStore.setState({ active: running(id) }));

function renderPhone(path: string) {
  render(
    <LanguageProvider initial="en">
      <MemoryRouter initialEntries={[path]}>
        <Phone />
      </MemoryRouter>
    </LanguageProvider>,
  );
}
const openTour = () => act(() => shellStore.getState().openOnboarding("generic"));

beforeEach(() => {
  gameSessionStore.setState({ active: null });
  shellStore.setState({ onboardingFlow: null });
});

it("keeps the tour on its cards' pages while the desktop's session arrives and changes, then follows it", () => {
  renderPhone("/");
  openTour();
  desktopRuns("s1");
  expect(where()).toBe("/");
  expect(document.querySelector("[data-onboarding-step]")?.getAttribute("data-onboarding-step")).toBe("welcome");
  click("Go to slide 3: Settings");
  expect(where()).toBe("/settings");
  desktopRuns("s2");
  expect(where()).toBe("/settings");
  click("Go to slide 6: Ready to commission");
  click("Done");
  expect(where()).toBe("/session/s2");
  // Without a tour the page follows every new session again.
  desktopRuns("s3");
  expect(where()).toBe("/session/s3");
});

it.each([
  ["with Done after the steps moved it home", "Done", true],
  ["from the first step", "I'm Good", false],
])("leaves the tour for the session the desktop runs: %s", (_name, button, walk) => {
  gameSessionStore.setState({ active: running("s1") });
  renderPhone("/session/s1");
  openTour();
  if (walk) {
    click("Next step");
    expect(where()).toBe("/");
    click("Go to slide 6: Ready to commission");
  }
  click(button);
  expect(where()).toBe("/session/s1");
});

it("leaves the tour for its home when the desktop runs no session", () => {
  renderPhone("/settings");
  openTour();
  click("I'm Good");
  expect(where()).toBe("/");
});
