import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import type { LanguageCode } from "../../i18n/languages";
import { loadLanguage } from "../../i18n/translations";
import { appStore } from "../../stores/appStore";
import { gameSessionStore } from "../../stores/gameSessionStore";
import CustomDashboardSettings from "../CustomDashboardSettings";
import { axisKeys, control, profileSummary } from "../../test/records";
import { chooserSections, dashboardEntries, setControlShown, type CustomDashboard } from "./grid";
import { settingsWith } from "../../test/settings";

const invoke = vi.fn();
// The same profile as the engine lists it.
const LISTED = profileSummary({
  id: "p",
  session_id: "s",
  name: "Class 66",
  controls: [
    control({ id: "throttle", name: "Throttle", control_type: "axis", keys: axisKeys({ increase_target: "throttle_up", decrease_target: "throttle_down" }) }),
    control({ key: { code: "Space" } }),
    control({ id: "wipers", name: "Wipers", key: { code: "KeyV" } }),
    control({ id: "cab_light", name: "Cab light" }),
    control({ id: "brake", name: "Brake", control_type: "axis", key: { code: "KeyB" } }),
  ],
});

describe("chooser sections", () => {
  it("lists all controls under Controls / Main without a mapping blueprint", () => {
    expect(chooserSections(LISTED)).toEqual([{ id: "controls", name: "Controls", groups: [{ id: "main", name: "Main", controls: LISTED.controls }] }]);
    expect(chooserSections(null)).toEqual([]);
  });

  it("lists a control named in two groups only in the first, and the rest under Additional, for bare ids and for blueprint controls", () => {
    // Stock profiles and added controls hold blueprint controls, records with an id.
    const stock = (id: string) => ({ id, type: "button", name: id, output: { kind: "keyboard", key: "KeyH", target: id } });
    for (const form of [(id: string) => id, stock]) {
      const profile = {
        ...LISTED,
        mapping_blueprint: {
          tabs: [
            { id: "drive", name: "Driving", groups: [{ id: "g1", name: "Power", controls: [form("throttle"), form("horn")] }, { id: "g2", name: "Warning", controls: [form("horn"), form("gone"), { name: "no id" }] }] },
            { id: "bad", groups: [] },
            { id: "cab", name: "Cab", groups: [{ id: "g3", name: "Empty", controls: [form("horn")] }] },
          ],
        },
      };
      const sections = chooserSections(profile);
      expect(sections.map((s) => [s.id, s.groups.map((g) => [g.id, g.controls.map((c) => c.id)])])).toEqual([
        ["drive", [["g1", ["throttle", "horn"]]]],
        ["additional", [["additional", ["wipers", "cab_light", "brake"]]]],
      ]);
    }
  });

  it("adds an axis as two buttons at the next default places, the fifth button on row 2, and unticking removes both", () => {
    const entries = dashboardEntries(LISTED);
    let d: CustomDashboard = { columns: 12, controls: [] };
    d = setControlShown(d, entries, "horn", true);
    d = setControlShown(d, entries, "wipers", true);
    d = setControlShown(d, entries, "throttle", true);
    d = setControlShown(d, [...entries, { id: "bell:button", control_id: "bell", action: "bell", label: "Bell", variant: "button" }], "bell", true);
    expect(d.controls.map((c) => [c.id, c.column, c.row])).toEqual([
      ["horn:button", 1, 1],
      ["wipers:button", 4, 1],
      ["throttle:increase", 7, 1],
      ["throttle:decrease", 10, 1],
      ["bell:button", 1, 2],
    ]);
    expect(setControlShown(d, entries, "throttle", false).controls.map((c) => c.id)).toEqual(["horn:button", "wipers:button", "bell:button"]);
    expect(setControlShown(d, entries, "cab_light", true).controls).toHaveLength(5);
  });
});

describe("custom dashboard settings panel", () => {
  beforeEach(() => {
    invoke.mockReset();
    window.__KESTRELINK_SHELL__ = { invoke, listen: () => Promise.resolve(() => undefined) };
    gameSessionStore.setState({ profilesBySession: { s: [LISTED] } });
    const horn = { id: "horn:button", control_id: "horn", action: "horn", label: "Horn", variant: "button", column: 1, row: 1, width: 3, height: 1 };
    appStore.setState({ settings: settingsWith({ ui: { custom_dashboards: { s: { columns: 12, controls: [horn] }, other: { columns: 12, controls: [] } } }, live_weather: { enabled: false } }) });
  });
  afterEach(() => {
    delete window.__KESTRELINK_SHELL__;
  });

  it("shows a ticked control, adds another and saves the whole settings with the other sessions kept", async () => {
    invoke.mockResolvedValue(null);
    render(<CustomDashboardSettings sessionId="s" profileId="p" />);
    expect(screen.getByText("1 button on the live dashboard")).toBeTruthy();
    const wipers = screen.getByText("Wipers").closest("label")!;
    fireEvent.click(wipers.querySelector("input")!);
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("update_settings", expect.anything()));
    const [, args] = invoke.mock.calls.find(([c]) => c === "update_settings")!;
    expect(Object.keys(args.patch.ui.custom_dashboards)).toEqual(["s", "other"]);
    expect(args.patch.ui.custom_dashboards.s.controls.map((c: { id: string; column: number }) => [c.id, c.column])).toEqual([
      ["horn:button", 1],
      ["wipers:button", 4],
    ]);
    expect(screen.getByText("Cab light").closest("label")!.dataset.disabled).toBe("true");
    // An axis with a key and no axis keys is one plain button.
    const brake = screen.getByText("Brake").closest("label")!;
    expect(brake.dataset.disabled).toBe("false");
    expect(brake.textContent).toContain("Dashboard button");
    expect(screen.getByText("Throttle").closest("label")!.textContent).toContain("2 step buttons");
    expect(invoke.mock.calls.some(([c]) => c === "set_live_weather_enabled")).toBe(false);
  });

  it("puts the previous settings back and shows the error when saving fails", async () => {
    invoke.mockImplementation((cmd: string) => (cmd === "update_settings" ? Promise.reject("settings folder is read-only") : Promise.resolve(null)));
    const before = appStore.getState().settings;
    render(<CustomDashboardSettings sessionId="s" profileId="p" />);
    fireEvent.click(screen.getByRole("button", { name: "Clear dashboard" }));
    await screen.findByRole("alert");
    expect(screen.getByRole("alert").textContent).toContain("settings folder is read-only");
    expect(appStore.getState().settings).toBe(before);
    expect(screen.getByText("1 button on the live dashboard")).toBeTruthy();
  });

  it.each([
    ["en", 1, "1 control"],
    ["en", 2, "2 controls"],
    ["de", 1, "1 Bedienelement"],
    ["de", 2, "2 Bedienelemente"],
    ["fr", 1, "1 commande"],
    ["fr", 2, "2 commandes"],
    ["es", 1, "1 control"],
    ["es", 2, "2 controles"],
    ["it", 1, "1 comando"],
    ["it", 2, "2 comandi"],
  ] as const)("counts a section's controls in %s: %i as %j", async (language: LanguageCode, count, text) => {
    await loadLanguage(language);
    const profile = { ...LISTED, controls: LISTED.controls.slice(0, count) };
    gameSessionStore.setState({ profilesBySession: { s: [profile] } });
    render(
      <LanguageProvider initial={language}>
        <CustomDashboardSettings sessionId="s" profileId="p" />
      </LanguageProvider>,
    );
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("says when there is no profile", () => {
    render(<CustomDashboardSettings sessionId="s" profileId={null} />);
    expect(screen.getByText("Create or select a Game Profile to choose dashboard controls.")).toBeTruthy();
  });
});
