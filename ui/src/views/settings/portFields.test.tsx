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

    it("clamp a committed port to 1..65535, an empty text counting as 1", () => {
      const field = portField(section);
      typeOver(field, "0");
      expect(saved()).toEqual([]);
      fireEvent.blur(field);
      expect(saved().map(portOf)).toEqual([1]);
      typeOver(field, "");
      fireEvent.blur(field);
      // An empty text becomes the minimum, which is already the port: nothing more is sent.
      expect(field.value).toBe("1");
      expect(saved()).toHaveLength(1);
      typeOver(field, "70000");
      fireEvent.blur(field);
      expect(saved().map(portOf)).toEqual([1, 65535]);
    });
  });
});
