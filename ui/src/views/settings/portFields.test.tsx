// The settings view's port fields: a port applies when the field is committed, never key by key,
// since each applied port reconnects the simulator or restarts the companion server.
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
  appStore.getState().setSettings(settingsWith({ tsw6: { port: 31270 }, companion_display: { port: 51160, auto_start: false } }));
});
afterEach(() => {
  delete window.__KESTRELINK_SHELL__;
});

const saved = () => invoke.mock.calls.filter(([cmd]) => cmd === "update_settings").map(([, args]) => (args as { patch: SettingsRecord }).patch);

function portField(section: string): HTMLInputElement {
  render(<Settings scope="global" section={section} onSectionChange={() => undefined} onShowGuide={() => undefined} />);
  return screen.getByLabelText("Port") as HTMLInputElement;
}

/** Types the text over the field's own, one key at a time, as a keyboard does. */
function typeOver(field: HTMLInputElement, text: string): void {
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: "" } });
  for (let n = 1; n <= text.length; n++) fireEvent.change(field, { target: { value: text.slice(0, n) } });
}

const commits: Array<[string, (field: HTMLInputElement) => void]> = [
  ["leaving the field", (field) => fireEvent.blur(field)],
  ["Enter, then leaving the field", (field) => {
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
  }],
];
const fields: Array<[string, string, number, (s: SettingsRecord) => number]> = [
  ["network", "31271", 31271, (s) => s.tsw6.port],
  ["companion", "51161", 51161, (s) => s.companion_display.port],
];

describe("settings port fields", () => {
  describe.each(fields)("on the %s page", (section, typed, port, portOf) => {
    it.each(commits)(`apply nothing while ${typed} is typed, and ${typed} once on %s`, (_, commit) => {
      const field = portField(section);
      typeOver(field, typed);
      expect(saved().map(portOf)).toEqual([]);
      commit(field);
      expect(saved().map(portOf)).toEqual([port]);
    });

    it.each(["", "0", "-1", "1.5", "1e5", "3e4", "abc", "65536", "31 271", "+5"])("refuse %j with a note, keeping the stored port and sending nothing", (typed) => {
      const field = portField(section);
      const stored = field.value;
      typeOver(field, typed);
      fireEvent.keyDown(field, { key: "Enter" });
      fireEvent.blur(field);
      expect(saved()).toEqual([]);
      expect(field.value).toBe(stored);
      expect(field.getAttribute("aria-invalid")).toBe("true");
      expect(screen.getByRole("alert").textContent).toBe("Enter a whole number from 1 to 65535. The port is unchanged.");
      // Typing again takes the note away; a port then applies as usual.
      typeOver(field, "1");
      expect(screen.queryByRole("alert")).toBeNull();
      fireEvent.blur(field);
      expect(saved().map(portOf)).toEqual([1]);
    });

    it.each([
      ["1", 1],
      ["65535", 65535],
      [" 31271 ", 31271],
      ["08080", 8080],
    ])("accept %j as %d", (typed, applied) => {
      const field = portField(section);
      typeOver(field, typed);
      fireEvent.blur(field);
      expect(saved().map(portOf)).toEqual([applied]);
      expect(field.value).toBe(String(applied));
      expect(screen.queryByRole("alert")).toBeNull();
    });
  });
});
