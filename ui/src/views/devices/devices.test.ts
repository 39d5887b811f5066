import { describe, expect, it } from "vitest";
import type { SessionInputRule, SessionRuleOutput, SessionRuleTrigger, VirtualInput } from "../../../generated/records";
import {
  calibrationEntries,
  captureAxis,
  countsText,
  importPatch,
  invertAxis,
  latestActivity,
  liveOf,
  newAxisCalibration,
  resetAxis,
  tickOf,
  type CalibrationEntry,
  type MonitorTick,
} from "./model";
import { deviceListOf } from "../../stores/deviceStore";
import { initialPreview, longPressText, splitLit, stepPreview, type PreviewState } from "./previews";
import {
  addRulePatch,
  buildRule,
  canAddRule,
  describeRule,
  duplicatedRules,
  MAX_ID_CHARACTERS,
  makeId,
  monitorRows,
  newRuleDraft,
  ruleEntries,
  sourceOf,
  templatesFor,
  toggledRules,
  usedBy,
  type IdSource,
  type RuleDraft,
  type RuleSource,
} from "./rules";

const DEV = "sdl:0300";
const tick = (parts: Partial<MonitorTick>): MonitorTick => ({ axes: [], buttons: [], hats: [], ...parts });
const axisRow = (index: number, raw: number, calibrated: number, device = DEV) => ({ device, index, raw, calibrated, post_mode: calibrated, in_game: null });
const vi = (id: string, name = id): VirtualInput => ({ id, name, type: "button" });
const tap = (virtual_input_id = "vb"): SessionRuleOutput => ({ type: "tap_virtual_button", virtual_input_id });
const rule = (id: string, source: RuleSource, trigger: SessionRuleTrigger = { type: "button_pressed" }, output = tap(), extra: Partial<SessionInputRule> = {}): SessionInputRule =>
  ({ id, name: id, source, trigger, output, ...extra }) as SessionInputRule;

describe("device list", () => {
  it.each([
    [{ axis_count: 7, button_count: 44, hat_count: 0 }, "—", "7A / 44B"],
    [{ axis_count: 0, button_count: 0, hat_count: 2 }, "—", "2H"],
    [{ axis_count: 4, button_count: 12, hat_count: 1 }, "—", "4A / 12B / 1H"],
    [{ axis_count: 0, button_count: 0, hat_count: 0 }, "—", "—"],
    [{ axis_count: 0, button_count: 0, hat_count: 0 }, "none", "none"],
  ])("counts %j read %j", (device, none, text) => {
    expect(countsText(device, none)).toBe(text);
  });

  it("a device or monitor row of a form the engine never writes is left out where it arrives", () => {
    const pad = { id: DEV, display_name: "Pad", vendor_id: 1, product_id: 2, axis_count: 2, button_count: 8, hat_count: 1 };
    expect(deviceListOf([pad, { id: "rd", display_name: "RailDriver" }, null])).toEqual([pad]);
    expect(deviceListOf({ devices: [pad] })).toEqual([]);
    const button = { device: DEV, index: 1, pressed: true, press_count: 3 };
    const checked = tickOf({
      type: "device_monitor_tick",
      axes: [axisRow(0, 0.5, 0.5), { device: DEV, index: 1, raw: 0.5, calibrated: 0.5 }, { ...axisRow(2, 0, 0), raw: null }],
      buttons: [button, { ...button, pressed: 1 }],
      hats: [{ device: DEV, index: 0 }],
    });
    expect(checked && [checked.axes, checked.buttons, checked.hats]).toEqual([[axisRow(0, 0.5, 0.5)], [button], []]);
    expect(tickOf("tick")).toBeNull();
  });

  it("an index without live data is raw 0, calibrated 0, not pressed and centred", () => {
    const live = liveOf(tickOf({ axes: [axisRow(0, 0.5, 0.5, "other")], buttons: [], hats: [] }), DEV);
    expect([live.axis(0), live.button(3), live.hat(1)]).toEqual([{ raw: 0, calibrated: 0 }, { pressed: false, press_count: 0 }, "Center"]);
  });
});

describe("latest activity", () => {
  const before = tick({
    axes: [
      axisRow(0, 0.1, 0.1),
      axisRow(1, 0, 0),
    ],
    buttons: [{ device: DEV, index: 2, pressed: true, press_count: 1 }],
    hats: [{ device: DEV, index: 0, direction: "Center" }],
  });
  it.each([
    ["a new press of a held button by its count", { buttons: [{ device: DEV, index: 2, pressed: true, press_count: 2 }] }, "Button 2 pressed (2)"],
    ["a button pressed for the first time", { buttons: [{ device: DEV, index: 5, pressed: true, press_count: 1 }] }, "Button 5 pressed (1)"],
    ["a hat turned", { hats: [{ device: DEV, index: 0, direction: "NE" }] }, "Hat 0 NE"],
    [
      "the axis that moved most",
      {
        axes: [
          axisRow(0, 0.3, 0.31234),
          axisRow(1, -0.5, -0.5),
        ],
      },
      "Axis 1 -0.500",
    ],
  ])("%s", (_name, parts, text) => {
    expect(latestActivity(before, { ...before, ...parts })).toEqual({ device: DEV, text });
  });

  it.each([
    ["a button still held", before],
    ["a hat back at the centre", { ...before, hats: [{ device: DEV, index: 0, direction: "Center" }] }],
    ["an axis that moved 0.01 or less", { ...before, axes: [axisRow(0, 0.11, 0.11)] }],
  ])("nothing for %s", (_name, next) => {
    expect(latestActivity(before, next)).toBeNull();
  });

  it("nothing before a first tick to compare with", () => {
    expect(latestActivity(null, before)).toBeNull();
  });
});

describe("session calibration", () => {
  const desk: CalibrationEntry = { device_guid: "desk", axes: [{ ...newAxisCalibration(0), user_reviewed: true }] };

  it.each([
    [0.15, true],
    [-0.15, true],
    [0.25, false],
    [-0.2, false],
  ])("Set Center at %d stores the centre and sprung %s", (raw, sprung) => {
    const [entry] = captureAxis([], DEV, 2, "center", raw);
    expect(entry).toEqual({ device_guid: DEV, axes: [{ ...newAxisCalibration(2), center: raw, sprung, user_reviewed: true }] });
  });

  it("Set Min and Set Max change their value only and keep the axes in index order", () => {
    const one = captureAxis([desk], DEV, 3, "max", 0.9);
    const two = captureAxis(one, DEV, 1, "min", -0.8);
    expect(two[0]).toBe(desk);
    expect(two[1].axes.map((a) => [a.index, a.min, a.max, a.sprung])).toEqual([
      [1, -0.8, 1, false],
      [3, -1, 0.9, false],
    ]);
  });

  it("an axis is sprung only after Set Center saw it rest near the middle", () => {
    // A throttle calibrated by its ends alone stays where it is left.
    const throttle = captureAxis(captureAxis([], DEV, 0, "min", -1), DEV, 0, "max", 1);
    expect(throttle[0].axes[0]).toMatchObject({ min: -1, max: 1, center: 0, sprung: false });
    expect(invertAxis([], DEV, 0, true)[0].axes[0].sprung).toBe(false);
    expect(captureAxis(throttle, DEV, 0, "center", 0.1)[0].axes[0].sprung).toBe(true);
    // An axis stored as sprung keeps it through Set Min and Set Max.
    const stick: CalibrationEntry = { device_guid: DEV, axes: [{ ...newAxisCalibration(1), sprung: true, user_reviewed: true }] };
    expect(captureAxis(captureAxis([stick], DEV, 1, "min", -0.9), DEV, 1, "max", 0.9)[0].axes[0].sprung).toBe(true);
  });

  it("invert sets inverted and marks the axis reviewed", () => {
    expect(invertAxis([], DEV, 0, true)[0].axes[0]).toMatchObject({ inverted: true, user_reviewed: true });
  });

  it("resetting the last calibrated axis of a device removes the device's entry", () => {
    const entries = captureAxis([desk], DEV, 0, "min", -0.9);
    expect(resetAxis(entries, DEV, 0)).toEqual([desk]);
    expect(resetAxis(resetAxis(entries, DEV, 0), "desk", 0)).toEqual([]);
  });

  it("a calibration entry the engine would not write is left out of the session's entries", () => {
    const { deadzone: _, ...noDeadzone } = newAxisCalibration(1);
    const session = { device_calibration: [desk, { device_guid: DEV, axes: [noDeadzone] }, { axes: [] }, "desk"] };
    expect(calibrationEntries(session)).toEqual([desk]);
    expect(calibrationEntries({ device_calibration: "desk" })).toEqual([]);
  });

  it("importing from another session puts its entries in place and replaces rules and virtual inputs", () => {
    const theirs = { device_guid: DEV, axes: [newAxisCalibration(1)] };
    const button = { device: DEV, button: 1 };
    const target = { device_calibration: [desk, { device_guid: DEV, axes: [newAxisCalibration(0)] }], virtual_inputs: [vi("mine")], input_rules: [rule("r-mine", button)] };
    const source = { device_calibration: [{ ...desk, axes: [{ ...newAxisCalibration(0), center: 0.1 }] }, theirs], virtual_inputs: [vi("theirs")], input_rules: [rule("r-theirs", button)] };
    expect(importPatch(target, source, [DEV])).toEqual({ device_calibration: [desk, theirs], virtual_inputs: [vi("theirs")], input_rules: [rule("r-theirs", button)] });
  });
});

describe("input rules", () => {
  const seq = (values: number[]): IdSource => {
    let i = 0;
    return { now: () => 1_700_000_000_000, random: () => values[i++ % values.length] };
  };
  const ids = () => seq([0, 0.5, 0.99]);
  const draft = (template: RuleDraft["template"], input: RuleDraft["input"], change: Partial<RuleDraft> = {}): RuleDraft => ({ ...newRuleDraft(template, input), ...change });
  const button = { device: DEV, button: 4 };
  const axis = { device: DEV, axis: 1 };

  it.each([
    ["Horn Whistle", "horn-whistle"],
    ["  --Ä!  ", "virtual-input"],
    ["Pedal 2", "pedal-2"],
  ])("an id is a slug of %j, the time in base 36 and six random characters", (name, slug) => {
    expect(makeId(name, ids())).toBe(`${slug}-${(1_700_000_000_000).toString(36)}-0iz0iz`);
  });

  // The longest names the engine takes (256 characters), at today's time and at one a digit longer.
  const longest: [string, string, number][] = [
    ["256 × W", "W".repeat(256), 1_700_000_000_000],
    ["256 × ö", "ö".repeat(256), 1_700_000_000_000],
    ["W and ö in turn", "Wö".repeat(128), 36 ** 9],
    ["words cut at a space", `${"ab ".repeat(85)}c`, 36 ** 9],
  ];
  it.each(longest)("the id of %s stays within the engine's bound and keeps its time and random characters", (_, name, now) => {
    const end = (joint: string) => `${joint}${now.toString(36)}${joint}0iz0iz`;
    const made = (form: Parameters<typeof makeId>[2]) => makeId(name, { ...ids(), now: () => now }, form);
    for (const [id, prefix, joint] of [
      [made({}), "", "-"],
      [made({ prefix: "control_", joint: "_" }), "control_", "_"],
    ]) {
      expect([...id].length).toBeLessThanOrEqual(MAX_ID_CHARACTERS);
      expect(id).toMatch(/^[a-z0-9_-]+$/);
      expect(id.startsWith(prefix) && id.endsWith(end(joint))).toBe(true);
      expect(id.slice(0, -end(joint).length)).not.toMatch(/[-_]$/);
    }
    const built = buildRule(draft("two_position_switch", button, { outputName: name, secondOutputName: name }), seq([0, 0.5, 0.99, 0.1]));
    const [a, b] = built.virtualInputs.map((v) => v.id);
    expect(a).not.toBe(b);
    expect(Math.max(...[a, b].map((id) => id.length))).toBeLessThanOrEqual(MAX_ID_CHARACTERS);
  });

  it("a long-press rule named Horn with outputs Short and Long", () => {
    const built = buildRule(draft("long_press", button, { name: "Horn", outputName: "Short", secondOutputName: "Long" }), ids());
    expect(built.virtualInputs.map((v) => [v.name, v.type])).toEqual([
      ["Short", "button"],
      ["Long", "button"],
    ]);
    const [short, long] = built.virtualInputs.map((v) => v.id);
    expect(built.rules.map(({ id: _id, ...r }) => r)).toEqual([
      { name: "Horn short", enabled: true, source: button, trigger: { type: "button_pressed" }, output: { type: "hold_virtual_button", virtual_input_id: short } },
      { name: "Horn long", enabled: true, source: button, trigger: { type: "button_held", min_ms: 650 }, output: { type: "tap_virtual_button", virtual_input_id: long } },
    ]);
  });

  it.each([
    ["flick_switch_pulse", button, {}, [["Flick switch pulse", { type: "button_changed" }, "tap_virtual_button", 0]]],
    [
      "two_position_switch",
      button,
      { name: "Pan" },
      [
        ["Pan pressed", { type: "button_pressed" }, "hold_virtual_button", 0],
        ["Pan released", { type: "button_released" }, "hold_virtual_button", 1],
      ],
    ],
    ["axis_as_button", axis, {}, [["Axis as button", { type: "axis_crosses_above", threshold: 0.7, release_point: 0.55 }, "hold_virtual_button", 0]]],
    [
      "split_spring_axis",
      axis,
      { name: "Wipers", deadZone: 0.12 },
      [
        ["Wipers low", { type: "axis_crosses_below", threshold: -0.12, release_point: 0 }, "hold_virtual_button", 0],
        ["Wipers high", { type: "axis_crosses_above", threshold: 0.12, release_point: 0 }, "hold_virtual_button", 1],
      ],
    ],
    [
      "pedal_tap_gesture",
      axis,
      { windowMs: 812.4, threshold: 0.6 },
      [
        [
          "Pedal tap gesture",
          {
            type: "sequence",
            timeout_ms: 812,
            steps: [
              { type: "axis_below", axis: 1, threshold: 0.6 },
              { type: "axis_above", axis: 1, threshold: 0.6 },
            ],
          },
          "tap_virtual_button",
          0,
        ],
      ],
    ],
    [
      "pedal_tap_gesture",
      button,
      {},
      [
        [
          "Pedal tap gesture",
          {
            type: "sequence",
            timeout_ms: 1000,
            steps: [
              { type: "button_released", button: 4 },
              { type: "button_pressed", button: 4 },
            ],
          },
          "tap_virtual_button",
          0,
        ],
      ],
    ],
  ] as const)("the %s template makes its rules", (template, input, change, expected) => {
    const built = buildRule(draft(template, input, change), ids());
    const outputs = built.virtualInputs.map((v) => v.id);
    expect(built.rules.map((r) => [r.name, "trigger" in r && r.trigger, r.output.type, outputs.indexOf(r.output.virtual_input_id)])).toEqual(expected);
    expect(built.rules.every((r) => "source" in r && r.source === input && r.enabled === true)).toBe(true);
  });

  it("offers the axis templates for an axis and the button templates for a button or a hat", () => {
    const names = (input: Parameters<typeof sourceOf>[0]) => {
      const source = sourceOf(input);
      return templatesFor("axis" in source ? "axis" : "button").map((t) => t.id);
    };
    expect(names({ kind: "axis", device: DEV, index: 0 })).toEqual(["axis_as_button", "split_spring_axis", "pedal_tap_gesture"]);
    expect(names({ kind: "hat", device: DEV, index: 0, direction: "N" })).toEqual(["flick_switch_pulse", "two_position_switch", "long_press"]);
  });

  it.each([
    ["flick_switch_pulse", {}, true],
    ["flick_switch_pulse", { outputName: "  " }, false],
    ["long_press", { secondOutputName: "" }, false],
    ["split_spring_axis", {}, true],
  ] as const)("Add rule for %s %j is enabled: %s", (template, change, ok) => {
    expect(canAddRule(draft(template, button, change))).toBe(ok);
  });

  it("a stored rule appends, and only new virtual inputs are added", () => {
    const session = { virtual_inputs: [vi("a")], input_rules: [rule("r0", button)] };
    const patch = addRulePatch(session, { virtualInputs: [vi("a"), vi("b")], rules: [rule("r1", button)] });
    expect(patch).toEqual({ virtual_inputs: [session.virtual_inputs[0], vi("b")], input_rules: [rule("r0", button), rule("r1", button)] });
  });

  it.each([
    [rule("r", { device: DEV, button: 3 }, { type: "button_held", min_ms: 400 }), "When Button 3 held for 400 ms -> tap virtual button"],
    [rule("r", { device: DEV, axis: 2 }, { type: "axis_crosses_above", threshold: 0.655 }, { type: "hold_virtual_button", virtual_input_id: "vb" }), "When Axis 2 above 66% -> hold virtual button"],
    [rule("r", { device: DEV, axis: 2 }, { type: "axis_crosses_below", threshold: -0.12 }, { type: "release_virtual_button", virtual_input_id: "vb" }), "When Axis 2 below -12% -> release virtual button"],
    [rule("r", { device: DEV, axis: 0 }, { type: "axis_in_range", min: -0.2, max: 0.2 }, { type: "toggle_virtual_button", virtual_input_id: "vb" }), "When Axis 0 in -20% to 20% -> toggle virtual button"],
    [rule("r", { device: DEV, hat: 0, direction: "N" }, { type: "button_released" }), "When Hat 0 N released -> tap virtual button"],
    [rule("r", { device: DEV, button: 1 }, { type: "sequence", timeout_ms: 900, steps: [] }), "When Button 1 sequence within 900 ms -> tap virtual button"],
    [rule("r", { device: DEV, button: 1 }, { type: "sequence", timeout_ms: null, steps: [] }), "When Button 1 sequence -> tap virtual button"],
    [
      { id: "c", name: "C", kind: "modifier_combo", modifier: { device: DEV, button: 0 }, target: { device: DEV, axis: 3 }, output: { type: "virtual_axis", virtual_input_id: "va" } } as SessionInputRule,
      "When Axis 3  -> virtual axis",
    ],
  ])("describes %j", (rule, text) => {
    expect(describeRule(rule)).toBe(text);
  });

  it("a rule, virtual input or monitor row of a form the engine never writes is left out where it arrives", () => {
    const kept = [rule("r1", { device: DEV, button: 1 }), rule("r2", { device: DEV, axis: 0 }, { type: "axis_crosses_above", threshold: 0.5 }, tap(), { enabled: false, cooldown_ms: null })];
    const session = {
      input_rules: [...kept, { ...kept[0], source: { device: DEV } }, { ...kept[0], output: { type: "tap_virtual_button" } }, { ...kept[0], enabled: "no" }, { id: "r3" }, "r4"],
      virtual_inputs: [vi("a"), { id: "b", name: "B", type: "lever" }, { id: "c" }],
    };
    expect(ruleEntries(session)).toEqual(kept);
    expect(usedBy(ruleEntries(session), [vi("a")]).rules).toEqual(["r1", "r2"]);
    expect(monitorRows([{ rule_id: "r1", name: "R", state: "armed" }, { rule_id: "r2", name: "R", state: "asleep" }, { rule_id: "r3" }, null])).toEqual([{ rule_id: "r1", name: "R", state: "armed" }]);
    expect(monitorRows({ rule_id: "r1" })).toEqual([]);
  });

  it("toggles, duplicates and tells which virtual inputs more than one rule emits", () => {
    const rules = [
      rule("r1", { device: DEV, button: 1 }, undefined, tap("horn"), { name: "Horn" }),
      rule("r2", { device: DEV, button: 2 }, undefined, tap("horn"), { name: "Horn 2", enabled: false }),
    ];
    expect(toggledRules(rules, "r1").map((r) => r.enabled)).toEqual([false, false]);
    expect(toggledRules(rules, "r2").map((r) => r.enabled)).toEqual([undefined, true]);
    const copy = duplicatedRules(rules, "r1", ids())[2];
    expect([copy.name, copy.id.startsWith("rule-")]).toEqual(["Horn copy", true]);
    expect(usedBy(rules, [vi("horn", "Horn VI")])).toEqual({ rules: ["Horn", "Horn 2"], virtualInputs: ["Horn VI"], duplicates: ["Horn VI"] });
  });
});

describe("live previews", () => {
  const run = (d: RuleDraft, steps: Array<[number, boolean, number]>): PreviewState[] => {
    let state = initialPreview();
    return steps.map(([value, pressed, now]) => (state = stepPreview(state, d, { value, pressed, now })));
  };

  it("axis as button holds from the threshold until the value falls to the release point", () => {
    const d = newRuleDraft("axis_as_button", { device: DEV, axis: 0 });
    const held = run(d, [0.5, 0.7, 0.6, 0.56, 0.55, 0.69].map((v, i) => [v, false, i]));
    expect(held.map((s) => s.held)).toEqual([false, true, true, true, false, false]);
  });

  it("split spring axis lights a side beyond the dead zone", () => {
    expect([-0.2, -0.12, 0, 0.12, 0.13].map((v) => splitLit(v, 0.12))).toEqual([
      { low: true, high: false },
      { low: false, high: false },
      { low: false, high: false },
      { low: false, high: false },
      { low: false, high: true },
    ]);
  });

  it("a pedal tap fires when pressed again within the window after a release", () => {
    const d = { ...newRuleDraft("pedal_tap_gesture", { device: DEV, button: 1 }), windowMs: 100 };
    const states = run(d, [
      [1, true, 0],
      [0, false, 10],
      [1, true, 250],
    ]);
    expect(states[1].armedUntil).toBe(310);
    expect(states[2].firedUntil).toBe(950);
    const late = run(d, [
      [1, true, 0],
      [0, false, 10],
      [1, true, 400],
    ]);
    expect(late[2].firedUntil).toBeNull();
  });

  it("a flick flashes on each change of the button", () => {
    const d = newRuleDraft("flick_switch_pulse", { device: DEV, button: 1 });
    const states = run(d, [
      [0, false, 0],
      [1, true, 100],
      [1, true, 200],
      [0, false, 300],
    ]);
    expect(states.map((s) => s.flashUntil)).toEqual([null, 600, 600, 800]);
  });

  it("a long press counts from the press and fires once held for the duration", () => {
    const d = newRuleDraft("long_press", { device: DEV, button: 1 });
    const [idle, pressed, held] = run(d, [
      [0, false, 0],
      [1, true, 1000],
      [1, true, 1400],
    ]);
    expect(longPressText(idle, d, 0)).toBe("Hold past 650ms to fire second key");
    expect(longPressText(held, d, 1400)).toBe("Holding… 650ms for long");
    expect(longPressText(pressed, d, 1650)).toBe("Long fired — both active");
  });
});
