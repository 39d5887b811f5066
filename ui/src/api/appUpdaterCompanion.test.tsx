import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import AppUpdateNotice from "../views/AppUpdateNotice";
import { UpdatesGroup } from "../views/settings/UpdatesGroup";

vi.mock("./invoke", async (original) => ({ ...(await original<typeof import("./invoke")>()), companionMode: true }));

const invoke = vi.fn(() => Promise.resolve(null));
beforeEach(() => {
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
  vi.useRealTimers();
});

it("a companion client never checks: no notice, and a settings row that cannot be pressed", async () => {
  vi.useFakeTimers();
  render(
    <>
      <AppUpdateNotice />
      <UpdatesGroup />
    </>,
  );
  await act(async () => vi.advanceTimersByTime(2000));
  expect(document.querySelector(".app-update-notice")).toBeNull();
  const row = screen.getByRole("button", { name: /Check for updates/ }) as HTMLButtonElement;
  expect(row.textContent).toContain("Current version 3.3.6 - Desktop only");
  expect(row.disabled).toBe(true);
  expect(invoke).not.toHaveBeenCalled();
});
