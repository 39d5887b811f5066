// The speed dial of the DMI (area B) as numbers, texts and colour references in a drawing of
// 280 × 300 units; the view only draws what this model says.
import { englishT, type TranslateFn } from "../i18n/translator";
import type { DmiSpeedMeter } from "../../generated/records";
import { aspectClass, distanceText, finite, KPH_TO_MPH, M_TO_FT, provenanceText, type Units } from "./presentation";

export const DIAL_GEOMETRY = {
  VB_W: 280,
  VB_H: 300,
  CX: 140,
  CY: 150,
  B0_RADIUS: 125,
  B1_SIZE: 50,
  B1_HALF: 25,
  B2_INNER: 128,
  B2_OUTER: 137,
  B2_R: 132.5,
  B2_W: 9,
  B2_PHYSICAL_START: -149,
  B2_PHYSICAL_END: 149,
  CSG_START: -149,
  CSG_END: 144,
  SPEED_START: -144,
  SPEED_END: 144,
  GAUGE_START: -144,
  GAUGE_SWEEP: 288,
  ARC_INNER: 128,
  ARC_OUTER: 137,
  ARC_R: 132.5,
  ARC_W: 9,
  RELEASE_PERMITTED_W: 3,
  RELEASE_SEPARATOR_W: 1,
  RELEASE_SPEED_W: 5,
  HOOK_LENGTH: 20,
  VPERM_HOOK_W: 6,
  BASIC_HOOK_W: 10,
  TICK_OUTER: 125,
  MAJOR_TICK_INNER: 100,
  MINOR_TICK_INNER: 110,
  LONG_TICK_LENGTH: 25,
  SHORT_TICK_LENGTH: 15,
  TICK_LINE_WIDTH: 1,
  LABEL_R: 88,
  CENTER_R: 25,
  CENTER_SPEED_RIGHT_X: 162,
  NEEDLE_TIP: 112,
  NEEDLE_BASE: 19,
  NEEDLE_W: 8,
  NEEDLE_NECK_W: 3,
  NEEDLE_NECK_START: 76,
  NEEDLE_NECK_END: 88,
  NEEDLE_TIP_START: 106,
  BOTTOM_BOX_H: 34,
  BOTTOM_BOX_BOTTOM_PADDING: 6,
  BOTTOM_BOX_Y: 260,
} as const;

export const BOTTOM_BOXES = { width: 36, releaseSpeed: 6, currentLimit: 82, limitTransition: 122, nextLimit: 162, nextSignal: 238 } as const;

export const DIAL_FONTS = {
  SPEED_LABEL_FONT_SIZE: 18,
  SPEED_LABEL_FONT_SIZE_WIDE: 16,
  SPEED_BOX_FONT_SIZE_1_DIGIT: 20,
  SPEED_BOX_FONT_SIZE_2_DIGIT: 17,
  SPEED_BOX_FONT_SIZE_3_DIGIT: 14,
  SPEED_BOX_FONT_WEIGHT: 600,
  CENTER_SPEED_FONT_SIZE: 26,
  SIGNAL_DISTANCE_VALUE_FONT_SIZE: 12,
  SIGNAL_DISTANCE_VALUE_FONT_SIZE_WIDE: 10,
  SIGNAL_DISTANCE_UNIT_FONT_SIZE: 7,
  SIGNAL_ASPECT_FONT_SIZE: 6,
} as const;

export const DIAL_COLORS = {
  ORANGE: "var(--dmi-supervision-warning)",
  WHITE: "var(--color-gauge-text)",
  YELLOW: "var(--dmi-dial-yellow)",
  RED: "var(--dmi-supervision-intervention)",
  GRAY: "var(--color-gauge-muted)",
  DARK_GREY: "var(--tsy-era-dark-grey)",
  BOX_BEVEL_LIGHT: "var(--dmi-box-bevel-light)",
  BOX_BEVEL_DARK: "var(--dmi-box-bevel-dark)",
  BLACK_PANEL: "var(--kestrelink-dashboard-bg)",
  ARC_DARK: "var(--color-gauge-track)",
  NEXT_LIMIT_COLOR: "var(--color-warning-dim)",
  NEXT_LIMIT_SURFACE: "var(--color-warning-surface)",
  NEXT_LIMIT_INCREASE_SURFACE: "var(--dmi-dial-target-bg)",
  WARNING_SURFACE: "var(--dmi-supervision-warning-surface)",
  INTERVENTION_SURFACE: "var(--dmi-supervision-intervention-surface)",
} as const;

const DARK_TEXT = "var(--dmi-dial-dark-text)";
const LIGHT_TEXT = "var(--dmi-dial-light-text)";
const MUTED = "var(--dmi-dial-muted)";
const TARGET_BG = "var(--dmi-dial-target-bg)";
const C = DIAL_COLORS;

export type DialScale = "era" | "uk-mph";
export type DialUnit = "km/h" | "mph";
export type Supervision = "none" | "csm" | "tsm" | "rsm" | "overspeed" | "warning" | "intervention" | (string & {});

export function colorRef(word: unknown): string {
  switch (word) {
    case "black":
      return DARK_TEXT;
    case "grey":
      return C.GRAY;
    case "white":
      return C.WHITE;
    case "yellow":
      return C.YELLOW;
    case "orange":
      return C.ORANGE;
    case "red":
      return C.RED;
    default:
      return MUTED;
  }
}

export function provenanceOpacity(p: unknown): number {
  if (p === "observed" || p === "calculated" || p === "presentation") return 1;
  if (p === "advisory") return 0.78;
  if (p === "unavailable") return 0.35;
  return 0.6;
}

const clampTo = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const two = (v: number) => v.toFixed(2);

export function polar(r: number, angle: number): { x: number; y: number } {
  const a = (angle * Math.PI) / 180;
  return { x: DIAL_GEOMETRY.CX + r * Math.sin(a), y: DIAL_GEOMETRY.CY - r * Math.cos(a) };
}

export function arcPath(r: number, start: number, sweep: number): string {
  if (!(sweep > 0) || sweep >= 360) return "";
  const a = polar(r, start);
  const b = polar(r, start + sweep);
  return `M ${two(a.x)} ${two(a.y)} A ${r} ${r} 0 ${sweep > 180 ? 1 : 0} 1 ${two(b.x)} ${two(b.y)}`;
}

export function dialUnit(dialRangeKph: unknown, unit: DialUnit): DialUnit {
  if (unit === "mph" && (dialRangeKph === 200 || dialRangeKph === 250)) return "km/h";
  return unit === "mph" ? "mph" : "km/h";
}

export function dialDisplayMax(v: number, unit: DialUnit): number {
  const r = Math.round(v);
  const steps = unit === "mph" ? [80, 110, 140] : [140, 180, 200, 250, 400];
  return steps.find((s) => s >= r) ?? steps[steps.length - 1];
}

export function dialRangeForUnit(dialRangeKph: number, unit: DialUnit): number {
  const u = dialUnit(dialRangeKph, unit);
  if (u === "mph") {
    const fixed: Record<number, number> = { 129: 80, 180: 110, 225: 140 };
    return fixed[dialRangeKph] ?? dialDisplayMax(dialRangeKph * KPH_TO_MPH, "mph");
  }
  return dialDisplayMax(dialRangeKph, "km/h");
}

const UK_BREAKS: ReadonlyArray<readonly [number, number]> = [
  [0, -136],
  [20 / 110, -104],
  [40 / 110, -56],
  [60 / 110, 0],
  [80 / 110, 56],
  [100 / 110, 112],
  [1, 136],
];

export function dialAngle(v: number, max: number, scale: DialScale): number {
  if (scale === "uk-mph") {
    const r = max > 0 ? clampTo(v / max, 0, 1) : 0;
    for (let i = 1; i < UK_BREAKS.length; i++) {
      const [r1, a1] = UK_BREAKS[i];
      const [r0, a0] = UK_BREAKS[i - 1];
      if (r <= r1) return a0 + ((r - r0) / (r1 - r0)) * (a1 - a0);
    }
    return 136;
  }
  if (max === 400) {
    if (v <= 150) return -144 + (v / 150) * 144;
    if (v <= 200) return ((v - 150) / 50) * 48;
    return 48 + ((v - 200) / 200) * 96;
  }
  return -144 + (v / max) * 288;
}

function labelSet(max: number, scale: DialScale): number[] {
  const every = (step: number, to: number) => Array.from({ length: Math.floor(to / step) + 1 }, (_, i) => i * step);
  if (scale === "uk-mph" && (max === 80 || max === 110)) return every(10, max);
  if (max === 400) return [0, 50, 100, 150, 200, 300, 400];
  if (max === 250) return every(20, 240);
  return every(20, max);
}

export interface DialTick {
  speed: number;
  angle: number;
  major: boolean;
  length: number;
  innerRadius: number;
  outerRadius: number;
  lineWidth: number;
  hasLabel: boolean;
  label: string;
  labelX: number;
  labelY: number;
}

export function dialTicks(max: number, scale: DialScale): DialTick[] {
  const step = scale === "uk-mph" && (max === 80 || max === 110) ? 5 : 10;
  const labels = new Set(labelSet(max, scale));
  const majors = max === 400 ? new Set(Array.from({ length: 9 }, (_, i) => i * 50)) : labels;
  const out: DialTick[] = [];
  for (let s = 0; s <= max + 1e-9; s += step) {
    const major = majors.has(s);
    const length = major ? DIAL_GEOMETRY.LONG_TICK_LENGTH : DIAL_GEOMETRY.SHORT_TICK_LENGTH;
    const angle = dialAngle(s, max, scale);
    const at = polar(DIAL_GEOMETRY.LABEL_R, angle);
    out.push({
      speed: s,
      angle,
      major,
      length,
      innerRadius: DIAL_GEOMETRY.TICK_OUTER - length,
      outerRadius: DIAL_GEOMETRY.TICK_OUTER,
      lineWidth: DIAL_GEOMETRY.TICK_LINE_WIDTH,
      hasLabel: labels.has(s),
      label: String(s),
      labelX: at.x,
      labelY: at.y,
    });
  }
  return out;
}

const { CX, CY } = DIAL_GEOMETRY;
export const NEEDLE_POINTS = [
  [CX - 4, CY - 19],
  [CX + 4, CY - 19],
  [CX + 4, CY - 76],
  [CX + 1.5, CY - 88],
  [CX + 1.5, CY - 106],
  [CX, CY - 112],
  [CX - 1.5, CY - 106],
  [CX - 1.5, CY - 88],
  [CX - 4, CY - 76],
]
  .map(([x, y]) => `${x},${y}`)
  .join(" ");

export interface DialArc {
  key: string;
  path: string;
  radius: number;
  width: number;
  color: string;
  opacity: number;
  title?: string;
}

export interface DialHook {
  key: string;
  kind: string;
  angle: number;
  color: string;
  width: number;
  length: number;
  innerRadius: number;
  outerRadius: number;
  title: string;
  opacity: number;
}

export interface ReleaseSpeedModel {
  visible: boolean;
  value: number | null;
  label: string | null;
  provenance: string;
  title: string;
  digitalFill: string;
  digitalTextColor: string;
  opacity: number;
}

/** The snapshot's speed meter as the screen draws it: its range may be unknown. */
export type ScreenSpeedMeter = Omit<DmiSpeedMeter, "dial_range_kph"> & { dial_range_kph: number | null };

type MeterKey = "current_speed_kph" | "permitted_speed_kph" | "target_speed_kph" | "target_distance_m" | "release_speed_kph";

export interface SpeedDialInputs {
  speedMeter?: ScreenSpeedMeter | null;
  unit: DialUnit;
  displayUnit?: Units;
  distanceUnit?: Units;
  value?: number | null;
  displayedSpeed?: number | null;
  max?: number;
  limitSpeed?: number | null;
  nextLimitSpeed?: number | null;
  nextLimitDist?: number | null;
  targetIndicationSpeed?: number | null;
  supervisionState?: Supervision | null;
  signalAspect?: string | null;
  signalDist?: number | null;
  isSlipping?: boolean;
  /** The translator of the dial's descriptions; English when none is given. */
  t?: TranslateFn;
}


export interface SpeedDialModel {
  displayMax: number;
  dialScale: DialScale;
  dialStartAngle: number;
  speedKnown: boolean;
  speedLabel: string;
  clamped: number;
  speedAngle: number;
  ceilingAngle: number | null;
  hookAngle: number | null;
  hooks: DialHook[];
  releaseSpeed: ReleaseSpeedModel;
  isTSMContext: boolean;
  showReductionBand: boolean;
  colors: { needle: string; circleFill: string; digitFill: string };
  showPermittedArc: boolean;
  permittedArcSweep: number;
  permittedArcColor: string;
  showYellowArc: boolean;
  csgArcs: DialArc[];
  yellowArcStart: number;
  yellowArcSweep: number;
  supervisionArcColor: string;
  supervisionArcRadius: number;
  supervisionArcWidth: number;
  notchColor: string;
  ticks: DialTick[];
  needlePoints: string;
  displayUnits: Units;
  tooltip: string;
  currentLimitLabel: string | null;
  currentLimitFontSize: number;
  currentLimitColor: string;
  currentLimitSurface: string;
  nextLimitLabel: string | null;
  nextLimitFontSize: number;
  nextLimitDistanceLabel: string | null;
  nextLimitColor: string;
  nextLimitSurface: string;
  signalSeverity: "clear" | "stop" | "caution" | "unknown";
  signalDistanceLabel: string | null;
  signalDistance: { value: number; unit: string } | null;
  signalDistanceFontSize: number;
  signalFill: string;
  signalColor: string;
  signalAspectTextColor: string;
  signalAspectLabel: string;
}

interface MeterValue {
  value: number | null;
  provenance: string;
  endpoint: string | null;
  formula: string | null;
}

function meterValue(meter: ScreenSpeedMeter, key: MeterKey): MeterValue {
  const { value, provenance, endpoint, formula } = meter[key];
  return { value, provenance, endpoint, formula };
}

const fontForDigits = (label: string) =>
  label.length >= 3 ? DIAL_FONTS.SPEED_BOX_FONT_SIZE_3_DIGIT : label.length === 2 ? DIAL_FONTS.SPEED_BOX_FONT_SIZE_2_DIGIT : DIAL_FONTS.SPEED_BOX_FONT_SIZE_1_DIGIT;

const boxLabel = (v: number | null) => (v === null ? null : String(clampTo(Math.round(v), 0, 999)));

function signalDistanceOf(m: number, units: Units): { value: number; unit: string } {
  if (units === "imperial") {
    const f = m * M_TO_FT;
    return f >= 5280 ? { value: Math.round(f / 5280), unit: "mi" } : { value: Math.round(f), unit: "ft" };
  }
  return m >= 1000 ? { value: Math.round(m / 1000), unit: "km" } : { value: Math.round(m), unit: "m" };
}

export function buildSpeedDialModel(inputs: SpeedDialInputs): SpeedDialModel {
  const t = inputs.t ?? englishT;
  const meter = inputs.speedMeter ?? null;
  const rangeKph = meter?.dial_range_kph ?? null;
  const unit = dialUnit(rangeKph, inputs.unit);
  const displayUnits: Units =
    inputs.unit === "mph" && unit === "km/h" ? "metric" : (inputs.displayUnit ?? (unit === "mph" ? "imperial" : "metric"));
  const distUnits = inputs.distanceUnit ?? displayUnits;
  const conv = (kph: number | null) => (kph === null ? null : displayUnits === "imperial" ? kph * KPH_TO_MPH : kph);
  const unitLabel = displayUnits === "imperial" ? "mph" : "km/h";

  const M = rangeKph === null ? dialDisplayMax(inputs.max ?? 140, unit) : dialRangeForUnit(rangeKph, unit);
  const dialScale: DialScale = unit === "mph" ? "uk-mph" : "era";
  const angleOf = (v: number) => dialAngle(clampTo(v, 0, M), M, dialScale);
  const dialStartAngle = dialAngle(0, M, dialScale);

  const current = meter ? meterValue(meter, "current_speed_kph") : null;
  const speed = meter ? conv(current!.value) : finite(inputs.value) ? inputs.value : null;
  const speedKnown = finite(speed) && (!meter || current!.provenance !== "unavailable");
  const clamped = speedKnown ? clampTo(speed!, 0, M) : 0;
  const speedLabel = speedKnown ? String(Math.round(speed!)) : "--";
  const shown = finite(inputs.displayedSpeed) ? inputs.displayedSpeed : speed;
  const speedAngle = speedKnown && finite(shown) ? angleOf(shown) : dialStartAngle;

  const permitted = meter ? meterValue(meter, "permitted_speed_kph") : null;
  const target = meter ? meterValue(meter, "target_speed_kph") : null;
  const targetDistance = meter ? meterValue(meter, "target_distance_m") : null;
  const b = meter ? conv(permitted!.value) : finite(inputs.limitSpeed) ? inputs.limitSpeed : null;
  const x = meter ? conv(target!.value) : finite(inputs.nextLimitSpeed) ? inputs.nextLimitSpeed : null;
  const dist = meter ? targetDistance!.value : finite(inputs.nextLimitDist) ? inputs.nextLimitDist : null;
  const ceilingAngle = b === null ? null : angleOf(b);
  const T: Supervision = (meter ? meter.supervision : inputs.supervisionState) ?? "none";

  // Hooks.
  const hooks: DialHook[] = [];
  const hookSource: Array<{ kind: string; speed: number; color: unknown; provenance: string }> = [];
  if (meter) {
    for (const h of meter.hooks) {
      if (h.provenance === "unavailable" || !finite(h.speed_kph)) continue;
      hookSource.push({ kind: h.kind, speed: conv(h.speed_kph)!, color: h.color, provenance: h.provenance });
    }
  } else {
    if (b !== null) hookSource.push({ kind: "vperm", speed: b, color: "white", provenance: "observed" });
    if (T === "tsm" && x !== null) hookSource.push({ kind: "vtarget", speed: x, color: "yellow", provenance: "advisory" });
  }
  hookSource.forEach((h, i) =>
    hooks.push({
      key: `${h.kind}-${i}`,
      kind: h.kind,
      angle: angleOf(h.speed),
      color: colorRef(h.color),
      width: h.kind === "vperm" ? DIAL_GEOMETRY.VPERM_HOOK_W : DIAL_GEOMETRY.BASIC_HOOK_W,
      length: DIAL_GEOMETRY.HOOK_LENGTH,
      innerRadius: 117,
      outerRadius: 137,
      title: `${h.kind} ${Math.round(h.speed)} ${unitLabel} (${provenanceText(h.provenance, t)})`,
      opacity: provenanceOpacity(h.provenance),
    }),
  );

  // Release speed.
  const release = meter ? meterValue(meter, "release_speed_kph") : null;
  const releaseVisible = !!meter && meter.show_release_digital && release!.value !== null && release!.provenance !== "unavailable";
  const releaseValue = releaseVisible ? conv(release!.value) : null;
  const releaseSpeed: ReleaseSpeedModel = releaseVisible
    ? {
        visible: true,
        value: releaseValue,
        label: String(Math.round(releaseValue!)),
        provenance: release!.provenance,
        title: `${t("dial.releaseSpeed")} ${Math.round(releaseValue!)} ${unitLabel} (${provenanceText(release!.provenance, t)}).`,
        digitalFill: TARGET_BG,
        digitalTextColor: release!.provenance === "advisory" ? "var(--dmi-brake-advisory)" : C.WHITE,
        opacity: provenanceOpacity(release!.provenance),
      }
    : { visible: false, value: null, label: null, provenance: "unavailable", title: t("dial.releaseSpeedUnavailable"), digitalFill: TARGET_BG, digitalTextColor: C.GRAY, opacity: 0.45 };

  // Ceiling speed gauge.
  const csgArcs: DialArc[] = [];
  const arcFrom = (key: string, r: number, w: number, from: number, to: number, color: string, opacity: number, title?: string): DialArc => {
    const a0 = angleOf(from);
    return { key, path: arcPath(r, a0, angleOf(to) - a0), radius: r, width: w, color, opacity, title };
  };
  const releaseBars = (key: string, from: number, to: number, color: string, opacity: number) => [
    arcFrom(`${key}-permitted`, 129.5, 3, from, to, C.GRAY, opacity),
    arcFrom(`${key}-separator`, 131.5, 1, from, to, C.ARC_DARK, 1),
    arcFrom(`${key}-release`, 134.5, 5, from, to, color, opacity),
  ];
  let hasReleaseSegment = false;
  if (meter) {
    meter.csg_segments.forEach((s, i) => {
      if (s.provenance === "unavailable" || !finite(s.start_kph) || !finite(s.end_kph) || !(s.end_kph > s.start_kph)) return;
      const from = conv(s.start_kph)!;
      const to = conv(s.end_kph)!;
      const color = colorRef(s.color);
      const opacity = provenanceOpacity(s.provenance);
      const key = `csg-${s.kind}-${i}`;
      if (s.kind === "release") {
        hasReleaseSegment = true;
        csgArcs.push(...releaseBars(key, from, to, color, opacity));
      } else if (s.kind === "release_guidance") csgArcs.push(arcFrom(key, 134.5, 5, from, to, color, opacity, t("dial.rsmGuidance")));
      else if (s.kind === "overspeed") csgArcs.push(arcFrom(key, 127, 20, from, to, color, opacity));
      else csgArcs.push(arcFrom(key, 132.5, 9, from, to, color, opacity));
    });
    if (releaseVisible && !hasReleaseSegment) csgArcs.push(...releaseBars("csg-release-digital", 0, releaseValue!, releaseSpeed.digitalTextColor, releaseSpeed.opacity));
    if (csgArcs.length > 0)
      csgArcs.unshift({
        key: "csg-zero",
        path: arcPath(132.5, -149, dialStartAngle + 149),
        radius: 132.5,
        width: 9,
        color: C.DARK_GREY,
        opacity: 1,
        title: t("dial.zeroSpeedCsg"),
      });
  }

  // Fallback arcs.
  const fallback = !meter && csgArcs.length === 0;
  const isTSMContext = x !== null && b !== null && x < b && dist !== null && dist < 2500;
  const overspeed = b !== null && clamped > b;
  const indication = isTSMContext && (T === "tsm" || (finite(inputs.targetIndicationSpeed) && speedKnown && speed! > inputs.targetIndicationSpeed));
  const hot = T === "overspeed" || T === "warning" || T === "intervention";
  const overspeedArc = fallback && overspeed && ceilingAngle !== null && !indication && hot;
  const reduction = fallback && isTSMContext && indication && (T === "tsm" || hot);
  const showReductionBand = reduction && T === "tsm";
  const showPermittedArc = fallback && ceilingAngle !== null && (T === "none" || T === "csm" || reduction || hot);
  const showYellowArc = fallback && (T === "rsm" || reduction || overspeedArc);
  const yStart = overspeedArc ? ceilingAngle! : reduction ? angleOf(x!) : dialStartAngle;
  const yEnd = overspeedArc ? speedAngle : reduction ? ceilingAngle! : speedAngle;
  const supervisionArcColor = T === "intervention" ? C.RED : T === "warning" || T === "overspeed" ? C.ORANGE : C.YELLOW;

  // Needle, hub and digits.
  const stateColors = (state: Supervision) => {
    switch (state) {
      case "csm":
        return { needle: C.WHITE, digits: DARK_TEXT };
      case "tsm":
      case "rsm":
        return { needle: C.YELLOW, digits: DARK_TEXT };
      case "overspeed":
      case "warning":
        return { needle: C.ORANGE, digits: DARK_TEXT };
      case "intervention":
        return { needle: C.RED, digits: LIGHT_TEXT };
      default:
        return { needle: MUTED, digits: C.WHITE };
    }
  };
  let colors: SpeedDialModel["colors"];
  if (!speedKnown) {
    const c = stateColors("none");
    colors = { needle: c.needle, circleFill: c.needle, digitFill: c.digits };
  } else if (meter) colors = { needle: colorRef(meter.pointer_color), circleFill: colorRef(meter.hub_color), digitFill: colorRef(meter.digit_color) };
  else {
    const c = stateColors(showReductionBand ? "tsm" : T);
    colors = { needle: c.needle, circleFill: c.needle, digitFill: c.digits };
  }
  const notchColor = T === "intervention" ? C.RED : showReductionBand ? C.YELLOW : T === "warning" || T === "overspeed" ? C.ORANGE : MUTED;

  // Bottom boxes.
  const currentLimitLabel = releaseSpeed.visible && T === "rsm" ? null : boxLabel(b);
  const limitColors =
    T === "warning" || T === "overspeed"
      ? { color: DARK_TEXT, surface: C.WARNING_SURFACE }
      : T === "intervention"
        ? { color: LIGHT_TEXT, surface: C.INTERVENTION_SURFACE }
        : { color: C.WHITE, surface: TARGET_BG };
  const nextLimitLabel = boxLabel(x);
  const rises = x !== null && b !== null && x > b + 1;
  const nextLimitDistanceLabel = x !== null && dist !== null ? distanceText(dist, distUnits) : null;

  const severity = aspectClass(inputs.signalAspect ? inputs.signalAspect.toLowerCase() : null);
  const sigDist = finite(inputs.signalDist) ? inputs.signalDist : null;
  const showSignalDistance = (severity === "caution" || severity === "stop") && sigDist !== null;
  const signalDistanceLabel = showSignalDistance ? distanceText(sigDist, distUnits) : null;
  const stop = severity === "stop";

  // Tooltip.
  const sentences: string[] = [];
  const inText = (m: number | null) => (m !== null ? ` ${t("dial.inPrefix")} ${distanceText(m, distUnits)}` : "");
  sentences.push(speedKnown ? `${t("dial.speedPrefix")} ${Math.round(speed!)} ${unitLabel}.` : t("dial.speedUnavailable"));
  if (T !== "none") sentences.push(`${t("dial.modePrefix")} ${T.toUpperCase()}.`);
  if (b !== null) sentences.push(`${t("dial.ceilingPrefix")} ${Math.round(b)} ${unitLabel}.`);
  if (isTSMContext && finite(inputs.targetIndicationSpeed)) sentences.push(`${t("dial.indicationPrefix")} ${Math.round(inputs.targetIndicationSpeed)} ${unitLabel}.`);
  if (x !== null) sentences.push(`${t("dial.nextLimitPrefix")} ${Math.round(x)} ${unitLabel}${inText(dist)}.`);
  if (inputs.signalAspect) sentences.push(`${t("dial.nextSignalPrefix")} ${inputs.signalAspect}${inText(sigDist)}.`);
  if (inputs.isSlipping) sentences.push(t("dial.slip"));
  if (meter) {
    const describe = (key: string, v: MeterValue, speedValue: boolean) => {
      const label = t(key);
      if (v.value === null || v.provenance === "unavailable") return `${label}: ${t("hint.unavailable")}.`;
      const shownValue = speedValue ? conv(v.value)! : v.value;
      const where = v.endpoint ?? v.formula;
      return `${label}: ${Math.round(shownValue)} ${speedValue ? unitLabel : "m"} (${provenanceText(v.provenance, t)}${where ? `, ${where}` : ""}).`;
    };
    sentences.push(describe("dial.speedSource", current!, true));
    sentences.push(describe("dial.permittedSpeed", permitted!, true));
    sentences.push(describe("dial.targetSpeed", target!, true));
    sentences.push(describe("dial.targetDistance", targetDistance!, false));
    sentences.push(describe("dial.releaseSpeed", release!, true));
    if (meter.advisory_target_guidance === true) sentences.push(t("dial.advisoryGuidance"));
  }

  return {
    displayMax: M,
    dialScale,
    dialStartAngle,
    speedKnown,
    speedLabel,
    clamped,
    speedAngle,
    ceilingAngle,
    hookAngle: ceilingAngle,
    hooks,
    releaseSpeed,
    isTSMContext,
    showReductionBand,
    colors,
    showPermittedArc,
    permittedArcSweep: showPermittedArc ? Math.max(0, ceilingAngle! - dialStartAngle) : 0,
    permittedArcColor: C.GRAY,
    showYellowArc,
    csgArcs,
    yellowArcStart: yStart,
    yellowArcSweep: Math.max(0, yEnd - yStart),
    supervisionArcColor,
    supervisionArcRadius: overspeedArc ? 127 : 132.5,
    supervisionArcWidth: overspeedArc ? 20 : 9,
    notchColor,
    ticks: dialTicks(M, dialScale),
    needlePoints: NEEDLE_POINTS,
    displayUnits,
    tooltip: sentences.join(" "),
    currentLimitLabel,
    currentLimitFontSize: currentLimitLabel ? fontForDigits(currentLimitLabel) : DIAL_FONTS.SPEED_BOX_FONT_SIZE_1_DIGIT,
    currentLimitColor: limitColors.color,
    currentLimitSurface: limitColors.surface,
    nextLimitLabel,
    nextLimitFontSize: nextLimitLabel ? fontForDigits(nextLimitLabel) : DIAL_FONTS.SPEED_BOX_FONT_SIZE_1_DIGIT,
    nextLimitDistanceLabel,
    nextLimitColor: rises ? C.WHITE : C.NEXT_LIMIT_COLOR,
    nextLimitSurface: rises ? C.NEXT_LIMIT_INCREASE_SURFACE : C.NEXT_LIMIT_SURFACE,
    signalSeverity: severity,
    signalDistanceLabel,
    signalDistance: showSignalDistance ? signalDistanceOf(sigDist!, distUnits) : null,
    signalDistanceFontSize:
      signalDistanceLabel && signalDistanceLabel.length > 5 ? DIAL_FONTS.SIGNAL_DISTANCE_VALUE_FONT_SIZE_WIDE : DIAL_FONTS.SIGNAL_DISTANCE_VALUE_FONT_SIZE,
    signalFill: stop ? "var(--dmi-dial-stop-surface)" : "var(--dmi-dial-caution-surface)",
    signalColor: stop ? C.RED : C.YELLOW,
    signalAspectTextColor: stop ? C.WHITE : DARK_TEXT,
    signalAspectLabel: stop ? "STOP" : severity === "caution" ? "CAUT" : "SIG",
  };
}
