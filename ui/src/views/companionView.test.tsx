// The desktop's companion management view: its status, start and stop under the busy rule, the
// clients with their disconnect buttons, and the port field's rules.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import Companion from "./Companion";
import { companionStatus } from "../test/dashboard";
import { settingsWith } from "../test/settings";

const invoke = vi.fn();
const stopped = companionStatus();
const running = companionStatus({
  state: "active",
  url: "http://192.168.1.5:51160/?t=0123456789abcdef0123456789abcdef",
  bound_addr: "0.0.0.0:51160",
  clients: [
    { id: "p1", remote_addr: "192.168.1.7:5000", device_name: null, connected_at_ms: 1, last_seen_at_ms: 2 },
    { id: "p2", remote_addr: "192.168.1.8:5000", device_name: "Tablet", connected_at_ms: 1, last_seen_at_ms: 2 },
  ],
});

beforeEach(() => {
  invoke.mockReset();
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.getState().setSettings(settingsWith({ companion_display: { port: 51160, auto_start: false } }));
  gameSessionStore.setState({ active: null });
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

describe("companion management view", () => {
  it("lists clients, names nameless ones and disconnects one", async () => {
    invoke.mockImplementation((cmd: string) => Promise.resolve(cmd === "kick_companion_display_client" ? { ...running, clients: [] } : running));
    const setStatus = vi.fn();
    render(<Companion status={running} setStatus={setStatus} />);
    expect(screen.getByText("Stop Sharing")).toBeTruthy();
    expect(screen.getByText("Companion browser")).toBeTruthy();
    expect(screen.getByText("Tablet")).toBeTruthy();
    expect(screen.getByText("Connected devices (2)")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Disconnect Companion client" })[0]);
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("kick_companion_display_client", { clientId: "p1" }));
  });

  it("sends one start while the first still runs", async () => {
    let finish: (v: unknown) => void = () => undefined;
    invoke.mockImplementation((cmd: string) =>
      cmd === "start_companion_display_session" ? new Promise((resolve) => (finish = resolve)) : Promise.resolve(stopped),
    );
    render(<Companion status={stopped} setStatus={() => undefined} />);
    const start = screen.getByText("Start Sharing");
    fireEvent.click(start);
    fireEvent.click(start);
    await act(async () => finish(running));
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "start_companion_display_session")).toHaveLength(1);
  });

  it("shows the stopped box for an active status without an address", () => {
    invoke.mockResolvedValue(stopped);
    render(<Companion status={{ ...running, url: null }} setStatus={() => undefined} />);
    expect(screen.getByText("Sharing is stopped.")).toBeTruthy();
    expect(screen.queryByAltText("Companion QR code")).toBeNull();
  });

  // Only a whole number from 1 to 65535 is a port; anything else would move the server elsewhere.
  it.each(["0", "65536", "8080.5", "3e4", "abc", ""])("refuses %j with a note and puts the stored port back", async (typed) => {
    invoke.mockResolvedValue(stopped);
    render(<Companion status={stopped} setStatus={() => undefined} />);
    const field = screen.getByLabelText("Port") as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect(field.value).toBe("51160");
    expect(screen.getByRole("alert").textContent).toBe("Enter a whole number from 1 to 65535. The port is unchanged.");
    expect(invoke.mock.calls.some(([cmd]) => cmd === "update_settings")).toBe(false);
    fireEvent.change(field, { target: { value: " 51170 " } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("update_settings", { patch: settingsWith({ companion_display: { port: 51170, auto_start: false } }) }),
    );
  });
});
