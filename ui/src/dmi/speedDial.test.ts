import { describe, expect, it } from "vitest";
import type { DmiFormulaValue, DmiSpeedMeter, Provenance } from "../../generated/records";
import { EMPTY_DMI_SNAPSHOT } from "./snapshot";
import { arcPath, buildSpeedDialModel, dialAngle, dialDisplayMax, dialRangeForUnit, dialTicks, dialUnit, DIAL_COLORS } from "./speedDial";

const mv = (value: number | null, provenance: Provenance = "observed"): DmiFormulaValue => ({ value, provenance, confidence: "confirmed", endpoint: "E", formula: null });

function meter(over: Partial<DmiSpeedMeter> = {}): DmiSpeedMeter {
  return { ...EMPTY_DMI_SNAPSHOT.speed_meter, current_speed_kph: mv(100), supervision: "csm", pointer_color: "white", hub_color: "white", ...over };
}

describe("dial angles and ranges", () => {
  it("places speeds on the three pieces of the 400 km/h dial", () => {
    expect(dialAngle(163, 400, "era")).toBeCloseTo(12.48, 6);
    expect(dialAngle(100, 400, "era")).toBeCloseTo(-48, 6);
    expect(dialAngle(0, 400, "era")).toBe(-144);
    expect(dialAngle(300, 400, "era")).toBe(96);
    expect(dialAngle(70, 140, "era")).toBe(0);
  });

  it("interpolates the uk-mph break points", () => {
    expect(dialAngle(0, 110, "uk-mph")).toBe(-136);
    expect(dialAngle(60, 110, "uk-mph")).toBeCloseTo(0, 9);
    expect(dialAngle(110, 110, "uk-mph")).toBe(136);
    expect(dialAngle(10, 110, "uk-mph")).toBeCloseTo(-120, 9);
    expect(dialAngle(5, 0, "uk-mph")).toBe(-136);
  });

  it.each([
    [225, "mph", "mph", 140],
    [250, "mph", "km/h", 250],
    [200, "mph", "km/h", 200],
    [129, "mph", "mph", 80],
    [180, "mph", "mph", 110],
    [160, "mph", "mph", 110],
    [160, "km/h", "km/h", 180],
    [500, "km/h", "km/h", 400],
  ] as const)("a %s km/h range for a %s user is a %s dial up to %s", (range, user, unit, max) => {
    expect(dialUnit(range, user)).toBe(unit);
    expect(dialRangeForUnit(range, user)).toBe(max);
  });

  it("picks the smallest dial that holds a speed", () => {
    expect(dialDisplayMax(139.6, "km/h")).toBe(140);
    expect(dialDisplayMax(140.6, "km/h")).toBe(180);
    expect(dialDisplayMax(150, "mph")).toBe(140);
  });

  it("writes arcs with two decimals and nothing for empty or full sweeps", () => {
    expect(arcPath(100, 0, 90)).toBe("M 140.00 50.00 A 100 100 0 0 1 240.00 150.00");
    expect(arcPath(100, -144, 288)).toMatch(/ 0 1 1 /);
    expect(arcPath(100, 0, 0)).toBe("");
    expect(arcPath(100, 0, 360)).toBe("");
  });
});

describe("ticks", () => {
  it("ticks a 110 mph dial every 5 with labels and majors every 10", () => {
    const ticks = dialTicks(110, "uk-mph");
    expect(ticks).toHaveLength(23);
    expect(ticks.filter((t) => t.hasLabel).map((t) => t.speed)).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110]);
    expect(ticks.find((t) => t.speed === 15)).toMatchObject({ major: false, length: 15, innerRadius: 110 });
    expect(ticks.find((t) => t.speed === 20)).toMatchObject({ major: true, length: 25, innerRadius: 100 });
  });

  it("makes 250 a major tick without a label on the 400 dial, and ends the 250 dial's labels at 240", () => {
    const t400 = dialTicks(400, "era");
    expect(t400.find((t) => t.speed === 250)).toMatchObject({ major: true, hasLabel: false });
    expect(t400.filter((t) => t.hasLabel).map((t) => t.speed)).toEqual([0, 50, 100, 150, 200, 300, 400]);
    const t250 = dialTicks(250, "era");
    expect(t250.filter((t) => t.hasLabel).at(-1)!.speed).toBe(240);
    expect(t250.at(-1)).toMatchObject({ speed: 250, major: false, hasLabel: false });
  });
});

describe("buildSpeedDialModel", () => {
  it("gives an mph user with a 225 km/h range a 140 mph uk-mph dial, and keeps a 250 range metric", () => {
    const mph = buildSpeedDialModel({ speedMeter: meter({ dial_range_kph: 225 }), unit: "mph" });
    expect(mph).toMatchObject({ displayMax: 140, dialScale: "uk-mph", displayUnits: "imperial", speedLabel: "62" });
    const metric = buildSpeedDialModel({ speedMeter: meter({ dial_range_kph: 250 }), unit: "mph" });
    expect(metric).toMatchObject({ displayMax: 250, dialScale: "era", displayUnits: "metric", speedLabel: "100" });
  });

  it("shows an unavailable speed as -- with the needle at the start and muted colours", () => {
    const m = buildSpeedDialModel({ speedMeter: meter({ current_speed_kph: mv(80, "unavailable") }), unit: "km/h" });
    expect(m.speedKnown).toBe(false);
    expect(m.speedLabel).toBe("--");
    expect(m.speedAngle).toBe(m.dialStartAngle);
    expect(m.colors).toEqual({ needle: "var(--dmi-dial-muted)", circleFill: "var(--dmi-dial-muted)", digitFill: DIAL_COLORS.WHITE });
  });

  it("draws three release bars and the zero-speed section for a shown release speed without segments", () => {
    const m = buildSpeedDialModel({
      speedMeter: meter({ dial_range_kph: 180, show_release_digital: true, release_speed_kph: mv(25, "advisory") }),
      unit: "km/h",
    });
    expect(m.releaseSpeed).toMatchObject({ visible: true, label: "25", digitalTextColor: "var(--dmi-brake-advisory)", opacity: 0.78 });
    expect(m.csgArcs.map((a) => [a.radius, a.width])).toEqual([
      [132.5, 9],
      [129.5, 3],
      [131.5, 1],
      [134.5, 5],
    ]);
    expect(m.csgArcs[0]).toMatchObject({ color: DIAL_COLORS.DARK_GREY, title: "Zero-speed CSG section." });
    expect(m.csgArcs[0].path).toBe(arcPath(132.5, -149, 5));
  });

  it("keeps the release speed hidden when it is not to be shown", () => {
    const m = buildSpeedDialModel({ speedMeter: meter({ release_speed_kph: mv(25) }), unit: "km/h" });
    expect(m.releaseSpeed).toMatchObject({ visible: false, title: "Release speed unavailable.", digitalTextColor: DIAL_COLORS.GRAY, opacity: 0.45 });
    expect(m.csgArcs).toEqual([]);
  });

  it("treats a next limit of 80 after 80.5 as no increase", () => {
    const m = buildSpeedDialModel({ unit: "km/h", value: 60, max: 140, limitSpeed: 80.5, nextLimitSpeed: 80, nextLimitDist: 900, supervisionState: "csm" });
    expect(m.nextLimitColor).toBe(DIAL_COLORS.NEXT_LIMIT_COLOR);
    expect(m.nextLimitSurface).toBe(DIAL_COLORS.NEXT_LIMIT_SURFACE);
    const rise = buildSpeedDialModel({ unit: "km/h", value: 60, max: 140, limitSpeed: 80, nextLimitSpeed: 120, nextLimitDist: 900 });
    expect(rise.nextLimitSurface).toBe(DIAL_COLORS.NEXT_LIMIT_INCREASE_SURFACE);
  });

  it("shows distances only for caution and stop signals", () => {
    const clear = buildSpeedDialModel({ unit: "km/h", value: 50, signalAspect: "Clear", signalDist: 700 });
    expect(clear).toMatchObject({ signalSeverity: "clear", signalDistanceLabel: null, signalAspectLabel: "SIG" });
    const stop = buildSpeedDialModel({ unit: "km/h", value: 50, signalAspect: "Red", signalDist: 1400 });
    expect(stop).toMatchObject({ signalSeverity: "stop", signalDistanceLabel: "1 km", signalDistance: { value: 1, unit: "km" }, signalAspectLabel: "STOP" });
    const caution = buildSpeedDialModel({ unit: "km/h", value: 50, signalAspect: "Double yellow", signalDist: 812, distanceUnit: "imperial" });
    expect(caution).toMatchObject({ signalDistanceLabel: "2664 ft", signalDistanceFontSize: 10, signalAspectLabel: "CAUT" });
  });

  it("colours the fallback dial by supervision state", () => {
    const over = buildSpeedDialModel({ unit: "km/h", value: 110, max: 140, limitSpeed: 100, supervisionState: "warning" });
    expect(over).toMatchObject({ showYellowArc: true, supervisionArcColor: DIAL_COLORS.ORANGE, supervisionArcRadius: 127, supervisionArcWidth: 20 });
    expect(over.yellowArcStart).toBe(over.ceilingAngle);
    expect(over.yellowArcSweep).toBeCloseTo(over.speedAngle - over.ceilingAngle!, 9);
    expect(over.colors.needle).toBe(DIAL_COLORS.ORANGE);
    expect(over.currentLimitSurface).toBe(DIAL_COLORS.WARNING_SURFACE);
    const stop = buildSpeedDialModel({ unit: "km/h", value: 110, max: 140, limitSpeed: 100, supervisionState: "intervention" });
    expect(stop).toMatchObject({ supervisionArcColor: DIAL_COLORS.RED, notchColor: DIAL_COLORS.RED, currentLimitColor: "var(--dmi-dial-light-text)" });
    const tsm = buildSpeedDialModel({ unit: "km/h", value: 90, max: 140, limitSpeed: 100, nextLimitSpeed: 60, nextLimitDist: 1200, supervisionState: "tsm" });
    expect(tsm).toMatchObject({ isTSMContext: true, showReductionBand: true, notchColor: DIAL_COLORS.YELLOW });
    expect(tsm.hooks.map((h) => [h.kind, h.color, h.width])).toEqual([
      ["vperm", DIAL_COLORS.WHITE, 6],
      ["vtarget", DIAL_COLORS.YELLOW, 10],
    ]);
  });

  it("skips unavailable hooks and segments that end at or below their start", () => {
    const m = buildSpeedDialModel({
      speedMeter: meter({
        hooks: [
          { kind: "vperm", speed_kph: 120, color: "white", provenance: "observed", confidence: "confirmed" },
          { kind: "vtarget", speed_kph: 60, color: "yellow", provenance: "unavailable", confidence: "unknown" },
        ],
        csg_segments: [
          { kind: "permitted", start_kph: 0, end_kph: 120, color: "grey", provenance: "observed", confidence: "confirmed", formula: null },
          { kind: "overspeed", start_kph: 120, end_kph: 120, color: "orange", provenance: "observed", confidence: "confirmed", formula: null },
        ],
      }),
      unit: "km/h",
    });
    expect(m.hooks).toHaveLength(1);
    expect(m.hooks[0]).toMatchObject({ key: "vperm-0", innerRadius: 117, outerRadius: 137, opacity: 1 });
    expect(m.csgArcs.map((a) => a.key)).toEqual(["csg-zero", "csg-permitted-0"]);
  });
});
