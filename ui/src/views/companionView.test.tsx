// The desktop's companion management view: its status, start and stop under the busy rule, the
// clients with their disconnect buttons, and the port field's rules.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { loadLanguage } from "../i18n/translations";
import { appStore } from "../stores/appStore";
import { gameSessionStore } from "../stores/gameSessionStore";
import { toastStore } from "../stores/toastStore";
import Companion from "./Companion";
import Settings from "./Settings";
import { companionErrorText } from "./companionModel";
import { companionStatus } from "../test/dashboard";
import { settingsWith } from "../test/settings";

const invoke = vi.fn();
const held = "failed to bind LAN companion server on port 51160: Address already in use. Close the other Kestrelink instance or choose another companion display port in Settings.";
const heldInGerman = "Teilen konnte nicht starten: Port 51160 wird von einem anderen Programm belegt. Beende dieses Programm oder wähle einen anderen Port.";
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

  // The status the page shows holds the reason; a toast would say it again. A reason the status
  // does not hold comes as the toast.
  it.each([
    ["under Sharing alone, as the status holds it", companionStatus({ state: "error", error: held, error_kind: "port_in_use", error_port: 51160 }), []],
    ["in a toast where the status holds none", stopped, [`Companion-Aktualisierung fehlgeschlagen: ${held}`]],
  ])("says once, in the window's language, why a start failed: %s", async (_, after, toasts) => {
    let status = stopped;
    invoke.mockImplementation((cmd: string) => {
      if (cmd === "start_companion_display_session") {
        status = after;
        return Promise.reject(held);
      }
      return Promise.resolve(status);
    });
    toastStore.setState({ toasts: [] });
    await loadLanguage("de");
    render(
      <LanguageProvider initial="de">
        <Companion status={null} setStatus={() => undefined} />
      </LanguageProvider>,
    );
    const start = await screen.findByText("Teilen starten");
    fireEvent.click(start);
    // Settled: the start was sent and its button is free again.
    await waitFor(() => expect([invoke.mock.calls.some(([cmd]) => cmd === "start_companion_display_session"), start.closest("button")?.disabled]).toEqual([true, false]));
    expect(toastStore.getState().toasts.map((toast) => toast.title)).toEqual(toasts);
    const page = [...document.querySelectorAll(".companion-error")].map((e) => e.textContent);
    expect(page).toEqual(after.error ? [heldInGerman] : []);
  });

  // The running server stays on its port; the Companion page and the settings' Companion page
  // say why as a start is said, from the save's kind and port.
  it.each([
    ["the Companion page, in its notice", () => <Companion status={running} setStatus={() => undefined} />, () => toastStore.getState().toasts.map((toast) => toast.title)],
    [
      "the settings' Companion page, under the settings",
      () => <Settings scope="global" section="companion" onSectionChange={() => undefined} onShowGuide={() => undefined} />,
      () => [...document.querySelectorAll(".settings-overlay-error")].map((e) => e.textContent),
    ],
  ])("words a port save refused on a held port from its kind, on %s", async (_, view, said) => {
    const refusal = JSON.stringify({
      code: "companion_port_refused",
      error_kind: "port_in_use",
      error_port: 51170,
      message: "Invalid settings: failed to bind LAN companion server on port 51170: Address already in use. Close the other Kestrelink instance or choose another companion display port in Settings.",
    });
    invoke.mockImplementation((cmd: string) => (cmd === "update_settings" ? Promise.reject(refusal) : Promise.resolve(running)));
    toastStore.setState({ toasts: [] });
    await loadLanguage("de");
    render(<LanguageProvider initial="de">{view()}</LanguageProvider>);
    const field = screen.getByLabelText("Port") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "51170" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(said()).toEqual(["Das Teilen bleibt auf seinem Port: Port 51170 wird von einem anderen Programm belegt. Beende dieses Programm oder wähle einen anderen Port."]));
    expect(appStore.getState().settings?.companion_display.port).toBe(51160);
  });

  it.each([
    ["port_in_use", "Sharing could not start: port 80 is in use by another program. Close that program or choose another port."],
    ["port_not_permitted", "Sharing could not start: port 80 is not allowed for this program. Choose another port."],
    ["start_failed", "Sharing could not start: port 80 could not be opened."],
    ["accept_failed", "Sharing stopped: port 80 no longer takes connections. Start sharing again."],
  ] as const)("words the error %s by its kind and port", (kind, text) => {
    expect(companionErrorText(companionStatus({ state: "error", error: "engine words", error_kind: kind, error_port: 80 }))).toBe(text);
  });

  it("shows the engine's words for an error without a kind, and nothing without an error", () => {
    expect(companionErrorText(companionStatus({ state: "error", error: "engine words" }))).toBe("engine words");
    expect(companionErrorText(stopped)).toBeNull();
  });

  it("says what a new port does: a running server moves at once, a stopped one starts there", () => {
    invoke.mockResolvedValue(running);
    const { unmount } = render(<Companion status={running} setStatus={() => undefined} />);
    expect(screen.getByText("HTTP port for companion clients. Sharing moves to a new port at once; devices then open the new address.")).toBeTruthy();
    unmount();
    invoke.mockResolvedValue(stopped);
    render(<Companion status={stopped} setStatus={() => undefined} />);
    expect(screen.getByText("HTTP port for companion clients. Used when sharing starts.")).toBeTruthy();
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
