// The settings view's host field: a host applies when the field is committed, and a text that no
// link could reach is refused with a note in the window's language, the stored host kept.
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings as SettingsRecord } from "../../../generated/records";
import { appStore } from "../../stores/appStore";
import { settingsWith } from "../../test/settings";
import Settings from "../Settings";

const invoke = vi.fn();

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
  appStore.getState().setSettings(settingsWith({ tsw6: { host: "127.0.0.1" } }));
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

const savedHosts = () =>
  invoke.mock.calls.filter(([cmd]) => cmd === "update_settings").map(([, args]) => (args as { patch: SettingsRecord }).patch.tsw6.host);

function hostField(): HTMLInputElement {
  render(<Settings scope="global" section="network" onSectionChange={() => undefined} onShowGuide={() => undefined} />);
  return screen.getByLabelText("Host") as HTMLInputElement;
}

function commit(field: HTMLInputElement, text: string): void {
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: text } });
  fireEvent.keyDown(field, { key: "Enter" });
  fireEvent.blur(field);
}

const label63 = "a".repeat(63);
const name253 = [label63, label63, label63, "b".repeat(61)].join(".");

describe("settings host field", () => {
  it.each([
    ["localhost", "localhost"],
    ["gaming_pc.local", "gaming_pc.local"],
    [" 192.168.1.20 ", "192.168.1.20"],
    ["::1", "::1"],
    ["[::1]", "[::1]"],
    ["2001:db8::8a2e:370:7334", "2001:db8::8a2e:370:7334"],
    ["tsw.example.com.", "tsw.example.com."],
    [name253, name253],
  ])("applies %j as %j once", (typed, applied) => {
    const field = hostField();
    commit(field, typed);
    expect(savedHosts()).toEqual([applied]);
    expect(field.value).toBe(applied);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    "",
    "   ",
    "my host",
    "127.0.0.1\u0000x",
    "127.0.0.1\u001b",
    "a".repeat(300),
    `${name253}b`,
    `${label63}a.com`,
    "127.0.0.1:31270",
    "http://127.0.0.1",
    "user@host",
    "a..b",
    "b\u00fcro",
    "ex%61mple",
    "[127.0.0.1]",
    "::zz",
    "fe80::1%eth0",
    "999.1.1.1",
  ])("refuses %j with a note, keeping the stored host and sending nothing", (typed) => {
    const field = hostField();
    commit(field, typed);
    expect(savedHosts()).toEqual([]);
    expect(field.value).toBe("127.0.0.1");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe(
      "Enter a host name or an IP address of at most 253 characters, without spaces, control characters or a port. The host is unchanged.",
    );
    fireEvent.change(field, { target: { value: "127.0.0.2" } });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.blur(field);
    expect(savedHosts()).toEqual(["127.0.0.2"]);
  });
});
