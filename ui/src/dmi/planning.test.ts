import { describe, expect, it } from "vitest";
import { loadLanguage } from "../i18n/translations";
import { lookup } from "../i18n/translator";
import {
  autoDistanceScale,
  brakingDistanceM,
  buildPlanningAreaModel,
  buildPlanningTargets,
  choosePlanningTarget,
  conditionFor,
  gradientLabel,
  planningTargetScore,
  readRouteMonitorItems,
  signalCode,
  yAt,
  type PlanningTarget,
  type RouteItem,
} from "./planning";
import type { EndpointNumber, EndpointText } from "../../generated/records";
import { dmiWith } from "../test/dmi";

const limit = (id: string, d: number, kph: number): RouteItem => ({ id, type: "speed_limit", distanceStartM: d, distanceEndM: d, speedLimit: { kph } });

describe("distance axis and scale", () => {
  it("places distances on the logarithmic axis", () => {
    expect(yAt(0, 4000)).toBe(285);
    expect(yAt(4000, 4000)).toBe(15);
    expect(yAt(100, 4000)).toBeCloseTo(285 - (Math.log(2) / Math.log(41)) * 270, 9);
    expect(yAt(100, 4000)).toBeCloseTo(234.6, 1);
    expect((285 - yAt(1000, 4000)) / 270).toBeCloseTo(0.646, 3);
    expect(yAt(9000, 4000)).toBe(15);
  });

  it("falls back to 4000 m for an unsupported scale and lists unsupported backend options as ignored", () => {
    const m = buildPlanningAreaModel({ selectedDistanceScaleM: 5000, distanceScaleOptionsM: [1000, 5000, 2000.0004, 1000], connected: true, currentLimitKph: 100 });
    expect(m.distanceScale).toMatchObject({ max: 4000, supportedOptionsM: [1000, 2000], ignoredBackendOptionsM: [5000], majorMarks: [0, 1000, 2000, 4000] });
    expect(m.tooltip).toContain(" Unsupported backend planning scales ignored: 5000 m.");
  });

  it("labels the imperial maximum with miles and metres", () => {
    const m = buildPlanningAreaModel({ selectedDistanceScaleM: 32000, distanceUnit: "imperial" });
    expect(m.distanceScale.maxLabel).toBe("20 mi (32000 m)");
    expect(buildPlanningAreaModel({ selectedDistanceScaleM: 1000, distanceUnit: "imperial" }).distanceScale.maxLabel).toBe("3281 ft (1000 m)");
    expect(buildPlanningAreaModel({ selectedDistanceScaleM: 2000, distanceUnit: "imperial" }).distanceScale.maxLabel).toBe("1.2 mi (2000 m)");
  });

  it.each([
    [null, [], 4000],
    [20, [], 1000],
    [-45, [], 2000],
    [150, [], 8000],
    [300, [], 32000],
    [150, [1000, 4000, 16000], 4000],
    [120, [2000, 16000], 2000],
  ] as const)("chooses an automatic scale for %s km/h with options %j", (speed, options, want) => {
    expect(autoDistanceScale(speed, options)).toBe(want);
  });
});

describe("speed profile", () => {
  it("narrows at restrictions in width steps and never widens again", () => {
    const m = buildPlanningAreaModel({
      routeMonitorItems: [limit("a", 300, 80), limit("b", 900, 60), limit("c", 2000, 120)],
      currentLimitKph: 160,
      connected: true,
    });
    expect(m.limitAnnotations.map((a) => [a.key, a.restriction, a.fraction])).toEqual([
      ["a", true, 0.5],
      ["b", true, 0.5],
      ["c", false, 0.5],
    ]);
    expect(m.firstRestriction?.key).toBe("a");
    expect(m.profileSegments.at(-1)).toMatchObject({ yTop: 15, width: 25 + 0.5 * 82 });
    expect(m.profileSegments[0]).toMatchObject({ yBottom: 285, width: 107 });
  });

  it("rounds 60 after 160 up to half width", () => {
    const m = buildPlanningAreaModel({ routeMonitorItems: [limit("a", 500, 60)], currentLimitKph: 160 });
    expect(m.limitAnnotations[0].fraction).toBe(0.5);
  });

  it("shows only the first of two close labels", () => {
    // 1000 m and about 1080 m lie some 15 units apart on the 4000 m axis.
    const near = 100 * ((1 + 1000 / 100) * Math.exp((15 / 270) * Math.log(41)) - 1);
    const m = buildPlanningAreaModel({ routeMonitorItems: [limit("a", 1000, 140), limit("b", near, 160)], currentLimitKph: 120 });
    expect(Math.abs(m.limitAnnotations[0].y - m.limitAnnotations[1].y)).toBeCloseTo(15, 6);
    expect(m.visibleLimitLabelKeys).toEqual(["a"]);
  });

  it("gives the advisory brake marker to the first restriction, else to the stop signal", () => {
    const withLimit = buildPlanningAreaModel({ routeMonitorItems: [limit("a", 1500, 80)], currentLimitKph: 120, advisoryBrakeMarkerDistanceM: 2000 });
    expect(withLimit.firstRestriction).toMatchObject({ brakeStartM: 1500 });
    expect(withLimit.firstStopSignalBrakeMarker).toBeNull();
    const withSignal = buildPlanningAreaModel({
      routeMonitorItems: [{ id: "s", type: "signal", distanceStartM: 800, distanceEndM: 800, signal: { aspect: "Stop" } }],
      currentLimitKph: 120,
      advisoryBrakeMarkerDistanceM: 300,
    });
    expect(withSignal.firstStopSignalBrakeMarker).toMatchObject({ distanceM: 300 });
    expect(withSignal.indicationY).toBeCloseTo(yAt(800, 4000), 9);
  });

  it("shifts the items by the travelled offset", () => {
    const m = buildPlanningAreaModel({ routeMonitorItems: [limit("a", 500, 80)], routeMonitorOffsetM: 40, currentLimitKph: 120 });
    expect(m.sortedLimits[0].distanceM).toBe(460);
  });
});

describe("route condition icons and objects", () => {
  it.each([
    [{ label: "Neutral Section End", kind: null }, "PL08"],
    [{ label: "Neutral section", kind: null }, "PL06"],
    [{ label: null, kind: "horn-board" }, "PL24"],
    [{ label: "Pan down", kind: "pantograph" }, "PL02"],
    [{ label: "Hornby Road", kind: "station-board" }, null],
    [{ label: "PNT_LOWER", kind: null }, "PL02"],
  ] as const)("chooses the symbol of %j", (marker, symbol) => {
    expect(conditionFor(marker)?.symbol ?? null).toBe(symbol);
  });

  it("places condition icons into lanes and drops route objects that crowd each other", () => {
    const marker = (id: string, d: number, label: string): RouteItem => ({ id, type: "route_marker", distanceStartM: d, distanceEndM: d, marker: { label, kind: null } });
    const m = buildPlanningAreaModel({
      routeMonitorItems: [marker("h1", 500, "Horn"), marker("h2", 520, "Whistle"), marker("k1", 1500, "Km 12"), marker("k2", 1510, "Km 12.1")],
      connected: true,
    });
    expect(m.routeConditionIcons.map((i) => [i.key, i.x])).toEqual([
      ["h2", 77.5],
      ["h1", 52.5],
    ]);
    expect(m.visibleRouteObjects.map((o) => o.key)).toEqual(["k1"]);
  });

  it("names the conditions and describes the area in the page's language", async () => {
    await loadLanguage("de");
    const m = buildPlanningAreaModel({
      routeMonitorItems: [{ id: "n1", type: "route_marker", distanceStartM: 800, distanceEndM: 800, marker: { label: "OHNS", kind: null } }],
      connected: true,
      t: (key) => lookup(key, "de"),
    });
    expect(m.routeConditionIcons.map((i) => [i.label, i.title])).toEqual([["Schutzstrecke", "Schutzstrecke voraus: Hauptschalter aus / rollen"]]);
    expect(m.tooltip.startsWith("Streckenzustand voraus. Unten ist der Zug, oben sind")).toBe(true);
    expect(m.tooltip).toContain("Nächster Streckenzustand Schutzstrecke.");
  });
});

describe("gradients, tunnels and labels", () => {
  const sector = (id: string, s: number, e: number, permille: number, tunnel = false): RouteItem => ({
    id,
    type: "gradient_sector",
    distanceStartM: s,
    distanceEndM: e,
    gradient: { permille, tunnel },
  });

  it("merges short pieces into one section and lets a long tall piece stand alone", () => {
    const m = buildPlanningAreaModel({
      routeMonitorItems: [sector("g1", 0, 50, 5), sector("g2", 50, 100, 10), sector("g3", 100, 150, -3), sector("g4", 150, 750, 12)],
    });
    expect(m.gradientSections.map((s) => [s.key, s.startM, s.endM])).toEqual([
      ["g1+g2+g3", 0, 150],
      ["g4", 150, 750],
    ]);
    expect(m.gradientSections[0].permille).toBe(4);
    expect(m.gradientSections[1]).toMatchObject({ direction: "rising", sign: "+", label: "12" });
  });

  it("merges touching tunnel sectors into one band", () => {
    const m = buildPlanningAreaModel({
      routeMonitorItems: [
        { id: "t1", type: "tunnel_sector", distanceStartM: 100, distanceEndM: 300, gradient: undefined },
        { id: "t2", type: "tunnel_sector", distanceStartM: 300.005, distanceEndM: 600 },
      ],
    });
    expect(m.tunnelBands).toHaveLength(1);
    expect(m.tunnelBands[0]).toMatchObject({ key: "t1+t2", startM: 100, endM: 600 });
  });

  it("writes the gradient label and signal codes", () => {
    expect(gradientLabel(0.04)).toBe("GR 0.0%");
    expect(gradientLabel(1.25)).toBe("GR +1.3%");
    expect(gradientLabel(-1.2)).toBe("GR -1.2%");
    expect(gradientLabel(null)).toBeNull();
    expect(["Proceed", "Danger", "Approach", "Flashing"].map(signalCode)).toEqual(["CLR", "STP", "APR", "---"]);
  });

  it("reads route monitor items and drops blank ids", () => {
    const items = readRouteMonitorItems([
      { id: "a", type: "signal", distance_start_m: 812, distance_end_m: 812, signal: { aspect: "stop" } },
      { id: " ", type: "signal", distance_start_m: 1, distance_end_m: 1 },
      { id: "c", type: "platform", distance_start_m: 2400, distance_end_m: 2400, platform: { label: "Km", length_m: 220 } },
    ]);
    expect(items.map((i) => i.id)).toEqual(["a", "c"]);
    expect(items[1]).toMatchObject({ distanceEndM: 2400, platform: { lengthM: 220 } });
  });
});

describe("planning targets", () => {
  const target = (over: Partial<PlanningTarget>): PlanningTarget => ({
    id: "t",
    areaKey: "t",
    kind: "signal",
    kindLabel: "",
    label: "",
    valueText: "",
    distanceM: 800,
    distanceText: "",
    sourceEndpoint: "",
    freshnessHint: "observed",
    confidence: "confirmed",
    notes: [],
    speedKph: null,
    aspect: null,
    markerKind: null,
    stationLabel: null,
    ...over,
  });

  it("scores a stop signal 800 m ahead at 100 km/h with the highest urgency", () => {
    expect(brakingDistanceM(100, 0)).toBeCloseTo(857.3, 1);
    const score = planningTargetScore(target({ aspect: "Stop" }), 100, 120, "csm");
    expect(score).toBeCloseTo(115 * 3.4 * (1 / 1.8), 6);
  });

  it("focuses the most urgent target, keeps a manual choice and reports a missing one", () => {
    const list = [target({ id: "station", kind: "station", distanceM: 300 }), target({ id: "stop", aspect: "Red", distanceM: 800 })];
    expect(choosePlanningTarget(list, null, 100, 120, "csm")).toMatchObject({ mode: "auto", selectedTargetId: "stop" });
    expect(choosePlanningTarget(list, "station", 100, 120, "csm")).toMatchObject({ mode: "manual", selectedTargetId: "station" });
    expect(choosePlanningTarget(list, "gone", 100, 120, "csm")).toMatchObject({ mode: "missing", selectedTargetId: "stop" });
    expect(choosePlanningTarget([], null, 100, 120, "csm")).toMatchObject({ mode: "none", target: null });
  });

  it("builds targets from route monitor items in distance and kind order", () => {
    const snapshot = dmiWith({
      planning: {
        route_monitor: {
          items: [
            { id: "sig", type: "signal", distance_start_m: 812, distance_end_m: 812, signal: { aspect: "stop" } },
            { id: "brake-marker-speed-limit:1:80", type: "brake_marker", distance_start_m: 400, distance_end_m: 400, brake_marker: { reason: "speed_limit" } },
            { id: "lim", type: "speed_limit", distance_start_m: 400, distance_end_m: 400, speed_limit: { kph: 80 } },
          ],
        },
      },
    });
    const list = buildPlanningTargets(snapshot, null, "imperial", "metric");
    expect(list.map((t) => [t.id, t.label])).toEqual([
      ["brake-marker-speed-limit:1:80", "Brake for 50 mph"],
      ["lim", "50 mph"],
      ["sig", "stop"],
    ]);
    expect(list[2]).toMatchObject({ valueText: "Aspect stop", sourceEndpoint: "dmi_snapshot.planning.route_monitor.items[0]" });
  });

  it("builds targets from the older lists with slugged ids and the advisory brake target", () => {
    const at = { source: "tsw_api", confidence: "confirmed", endpoint: "DriverAid.TrackData", observed_at_ms: null, age_ms: null } as const;
    const ov = (value: number): EndpointNumber => ({ ...at, value });
    const text = (value: string): EndpointText => ({ ...at, value });
    const snapshot = dmiWith({
      planning: {
        speed_restrictions: [{ kph: ov(60), distance_m: ov(1500) }],
        stations: [{ name: text("Köln Hbf"), distance_m: ov(3100), platform_length_m: ov(200), platform_length_raw: null }],
        signals: [{ aspect: text("stop"), distance_m: ov(-5) }],
        route_monitor: { items: [] },
      },
    });
    const meter = dmiWith({ speed_meter: { advisory_target_guidance: true, advisory_brake_marker_distance_m: { value: 700, formula: "stop_signal_distance_m - braking" }, target_speed_kph: { value: 0 } } }).speed_meter;
    const list = buildPlanningTargets(snapshot, meter, "metric", "metric");
    expect(list.map((t) => t.id)).toEqual(["planning:brake-marker:0:advisory", "planning:speed-limit:0:60", "planning:station:0:k-ln-hbf"]);
    expect(list[0].label).toBe("Brake for stop signal");
    expect(list[2].areaKey).toBe("station|0|k-ln-hbf");
  });
});
