import { describe, expect, it } from "vitest";
import { loadLanguage } from "../../i18n/translations";
import { lookup } from "../../i18n/translator";
import {
  buildDashboard,
  clampPlace,
  dashboardEntries,
  defaultPlace,
  dragCells,
  moveBy,
  moveTo,
  overlapping,
  setControlShown,
  stepFontSize,
  storedForm,
  styleControl,
  subtitleOf,
  widenBy,
  withDashboard,
  EMPTY_DASHBOARD,
  type CustomDashboard,
} from "./grid";
import { axisKeys, control, profileSummary } from "../../test/records";
import { settingsWith } from "../../test/settings";

const profile = profileSummary({
  controls: [
    control({ id: "throttle", name: "Throttle", control_type: "axis", keys: axisKeys({ increase_target: "throttle_up", decrease_target: "throttle_down" }) }),
    control({ key: { code: "Space" } }),
    control({ id: "reverser", name: "Reverser", control_type: "axis" }),
    control({ id: "bell", name: "Bell" }),
    control({ id: "brake", name: "Brake", control_type: "axis", key: { code: "KeyB" } }),
  ],
});

describe("dashboard entries", () => {
  it("an axis with axis keys gives two entries, a button with a key one, an axis with only a key one, the others none", () => {
    expect(dashboardEntries(profile)).toEqual([
      { id: "throttle:increase", control_id: "throttle", action: "throttle_up", label: "Throttle +", variant: "axis_increase" },
      { id: "throttle:decrease", control_id: "throttle", action: "throttle_down", label: "Throttle -", variant: "axis_decrease" },
      { id: "horn:button", control_id: "horn", action: "horn", label: "Horn", variant: "button" },
      { id: "brake:button", control_id: "brake", action: "brake", label: "Brake", variant: "button" },
    ]);
  });

  it("placed fresh, Throttle +, Throttle - and Horn take columns 1, 4 and 7 of row 1, each 3 wide; the fifth starts row 2", () => {
    expect([0, 1, 2, 4].map(defaultPlace)).toEqual([
      { column: 1, row: 1, width: 3, height: 1 },
      { column: 4, row: 1, width: 3, height: 1 },
      { column: 7, row: 1, width: 3, height: 1 },
      { column: 1, row: 2, width: 3, height: 1 },
    ]);
    const entries = dashboardEntries(profile);
    const stored = storedForm(setControlShown(setControlShown(EMPTY_DASHBOARD, entries, "throttle", true), entries, "horn", true));
    expect(buildDashboard(stored, entries).controls.map((c) => [c.label, c.column, c.row, c.width])).toEqual([
      ["Throttle +", 1, 1, 3],
      ["Throttle -", 4, 1, 3],
      ["Horn", 7, 1, 3],
    ]);
  });

  it("a stored control takes the current entry's fields, keeps its place and style, and one without an entry is dropped", () => {
    const stored = {
      columns: 12,
      controls: [
        { id: "gone:button", control_id: "gone", action: "gone", label: "Gone", variant: "button", column: 1, row: 1, width: 3, height: 1 },
        { id: "horn:button", control_id: "horn", label: "Old", action: "old", variant: "button", column: 5, row: 2, width: 4, height: 2, title: "HORN", color: "#ef4444", font_size: 16 },
      ],
    };
    expect(buildDashboard(stored, dashboardEntries(profile))).toEqual({
      columns: 12,
      controls: [{ id: "horn:button", control_id: "horn", action: "horn", label: "Horn", variant: "button", column: 5, row: 2, width: 4, height: 2, title: "HORN", color: "#ef4444", font_size: 16 }],
    });
  });
});

describe("grid limits", () => {
  it.each([
    [{ column: 5, row: 1, width: 20, height: 1 }, { column: 1, row: 1, width: 12, height: 1 }],
    [{ column: 3, row: 0, width: 3, height: 1 }, { column: 3, row: 1, width: 3, height: 1 }],
    [{ column: 12, row: 120, width: 1.4, height: 3 }, { column: 11, row: 99, width: 2, height: 2 }],
    [{ column: Number.NaN, row: "2", width: null, height: undefined }, { column: 1, row: 1, width: 2, height: 1 }],
    [{ column: 2.5, row: 1.49, width: 3.5, height: 1 }, { column: 3, row: 1, width: 4, height: 1 }],
  ])("%j becomes %j", (place, expected) => {
    expect(clampPlace(place as never)).toEqual(expected);
  });

  const dash = (): CustomDashboard => ({
    columns: 12,
    controls: [
      { id: "a", control_id: "a", action: "a", label: "A", variant: "button", column: 1, row: 1, width: 3, height: 1 },
      { id: "b", control_id: "b", action: "b", label: "B", variant: "button", column: 4, row: 1, width: 3, height: 1 },
    ],
  });

  it("a control dragged past the right edge stays with its right side at column 12", () => {
    const moved = moveBy(dash(), "a", 40, 0).controls[0];
    expect(moved.column + moved.width - 1).toBe(12);
    expect(widenBy(moveTo(dash(), "a", 10, 1), "a", 5).controls[0]).toMatchObject({ column: 5, width: 8 });
  });

  it("two controls in the same cell overlap until one is moved", () => {
    const same = moveTo(dash(), "b", 2, 1);
    expect([...overlapping(same)].sort()).toEqual(["a", "b"]);
    expect(overlapping(moveBy(same, "b", 2, 0)).size).toBe(0);
    expect(overlapping(moveBy(same, "b", 0, 1)).size).toBe(0);
  });

  it("a drag counts whole cells of the grid's columns and the control's rows", () => {
    const grid = { width: 600 + 11 * 6, gap: 6, columns: 12 };
    expect(dragCells(56 * 3, 0, grid, { height: 72, rows: 1 })).toEqual({ columns: 3, rows: 0 });
    expect(dragCells(-27, 42, grid, { height: 150, rows: 2 })).toEqual({ columns: 0, rows: 1 });
    expect(dragCells(-29, -40, grid, { height: 72, rows: 1 })).toEqual({ columns: -1, rows: -1 });
  });
});

describe("arrange panel", () => {
  it.each([
    [undefined, 1, 14],
    [undefined, -1, 12],
    [10, -1, 10],
    [22, 1, 22],
    [14, 1, 16],
    [15, 1, 14],
    [15, -1, 12],
  ] as const)("font size %s stepped by %d gives %d", (size, by, next) => {
    expect(stepFontSize(size, by)).toBe(next);
  });

  it.each([
    [{ variant: "axis_increase" }, "Increase"],
    [{ variant: "axis_decrease" }, "Decrease"],
    [{ variant: "button" }, "Hold"],
    [{ variant: "button", subtitle: "Long" }, "Long"],
  ] as const)("the subtitle of %j is %j", (c, text) => {
    expect(subtitleOf(c)).toBe(text);
  });

  it("gives the subtitle in the page's language", async () => {
    await loadLanguage("de");
    expect(subtitleOf({ variant: "axis_decrease" }, (key) => lookup(key, "de"))).toBe("Verringern");
  });

  it("empty title and colour remove them, and saving keeps the other sessions' dashboards", () => {
    const styled = styleControl(styleControl({ columns: 12, controls: [{ id: "a", control_id: "a", action: "a", label: "A", variant: "button", column: 1, row: 1, width: 3, height: 1, title: "T", color: "#10b981" }] }, "a", { title: "" }), "a", { color: undefined });
    expect(styled.controls[0]).not.toHaveProperty("title");
    expect(styled.controls[0]).not.toHaveProperty("color");
    const before = settingsWith({ live_weather: { enabled: true }, ui: { theme: "ink", custom_dashboards: { other: { columns: 12, controls: [] } } } });
    const settings = withDashboard(before, "mine", styled);
    expect(settings).toEqual({
      ...before,
      ui: {
        ...before.ui,
        custom_dashboards: {
          other: { columns: 12, controls: [] },
          mine: { columns: 12, controls: [{ id: "a", control_id: "a", action: "a", label: "A", variant: "button", column: 1, row: 1, width: 3, height: 1 }] },
        },
      },
    });
  });
});
