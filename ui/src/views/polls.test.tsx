// The views' own timers, held to their periods with fake timers.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deviceStore } from "../stores/deviceStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import { ACTIVITY_MARK_MS, RULE_MONITOR_POLL_MS, SessionDevicesPanel } from "./GameWorkspace";
import Home, { DETECTION_POLL_MS } from "./Home";
import { sessionSummary } from "../test/records";

const invoke = vi.fn();
const session = sessionSummary({ id: "b", kind: "custom", display_name: "Beta" });
const stick = { id: "sdl:0300", display_name: "Stick", vendor_id: 1, product_id: 2, axis_count: 0, button_count: 1, hat_count: 0 };
const tick = (pressed: boolean, press_count: number) => ({ axes: [], buttons: [{ device: stick.id, index: 0, pressed, press_count }], hats: [] });

const calls = (command: string) => invoke.mock.calls.filter(([c]) => c === command).length;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  invoke.mockImplementation((cmd: string) => Promise.resolve(cmd === "get_device_monitor_snapshot" ? tick(false, 0) : cmd === "get_input_rule_monitor_state" ? [] : null));
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  gameSessionStore.setState({ sessions: [session], sessionsLoaded: true, active: null, detection: null, profilesBySession: {}, loading: false, error: null });
  deviceStore.setState({ devices: [stick], monitorTick: null });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__KESTRELINK_SHELL__;
});

describe("view timers", () => {
  it("the home view asks for the game windows every 2500 ms while it is shown", async () => {
    expect(DETECTION_POLL_MS).toBe(2500);
    const { unmount } = render(
      <MemoryRouter>
        <Home />
      </MemoryRouter>,
    );
    const before = calls("detect_game_windows");
    await advance(2499);
    expect(calls("detect_game_windows")).toBe(before);
    await advance(1);
    expect(calls("detect_game_windows")).toBe(before + 1);
    await advance(2500);
    expect(calls("detect_game_windows")).toBe(before + 2);
    unmount();
    await advance(10_000);
    expect(calls("detect_game_windows")).toBe(before + 2);
  });

  it("the devices panel reads the rule monitor at once and every 1000 ms, and marks a press for 1500 ms", async () => {
    expect([RULE_MONITOR_POLL_MS, ACTIVITY_MARK_MS]).toEqual([1000, 1500]);
    const { unmount } = render(
      <MemoryRouter>
        <SessionDevicesPanel sessionId="b" />
      </MemoryRouter>,
    );
    await advance(0);
    expect(calls("get_input_rule_monitor_state")).toBe(1);
    await advance(999);
    expect(calls("get_input_rule_monitor_state")).toBe(1);
    await advance(1);
    expect(calls("get_input_rule_monitor_state")).toBe(2);
    await advance(1000);
    expect(calls("get_input_rule_monitor_state")).toBe(3);

    expect(screen.queryByText("Button 0 pressed (1)")).toBeNull();
    act(() => deviceStore.getState().setMonitorTick(tick(true, 1)));
    expect(screen.getByText("Button 0 pressed (1)")).toBeTruthy();
    await advance(1499);
    expect(screen.queryByText("Button 0 pressed (1)")).toBeTruthy();
    await advance(1);
    expect(screen.queryByText("Button 0 pressed (1)")).toBeNull();

    unmount();
    const read = calls("get_input_rule_monitor_state");
    await advance(5000);
    expect(calls("get_input_rule_monitor_state")).toBe(read);
  });
});
