// The telemetry view against a scripted shell.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { appStore, initialAppState } from "../stores/appStore";
import Telemetry from "./Telemetry";

const invoke = vi.fn();
const listings = () => invoke.mock.calls.filter(([c]) => c === "list_nodes").length;

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.setState(initialAppState);
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

it("lists the tree again when the link to the game is back after a failed listing", async () => {
  const refused = "TSW request failed: connection refused";
  appStore.getState().setConnectionUpdate({ status: "reconnecting", error: refused });
  invoke.mockRejectedValueOnce(refused);
  await act(async () => render(<Telemetry sessionId="s1" />));
  expect(document.querySelector(".telemetry-tree .telemetry-error")?.textContent).toBe(refused);

  invoke.mockResolvedValueOnce([{ name: "CurrentDrivableActor", path: "Root/CurrentDrivableActor", has_children: true, child_count: 3, collapsed_children: 0, endpoint_count: 0 }]);
  await act(async () => appStore.getState().setConnectionUpdate({ status: "connected", error: null }));
  expect(listings()).toBe(2);
  expect(screen.getByText("CurrentDrivableActor")).toBeTruthy();
  expect(document.querySelector(".telemetry-tree .telemetry-error")).toBeNull();

  // A link that drops and comes back again leaves a tree that listed well alone.
  await act(async () => appStore.getState().setConnectionUpdate({ status: "reconnecting", error: refused }));
  await act(async () => appStore.getState().setConnectionUpdate({ status: "connected", error: null }));
  expect(listings()).toBe(2);
});
