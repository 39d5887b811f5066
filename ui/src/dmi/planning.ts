// The planning area of the DMI (area D): what lies ahead on a logarithmic distance axis in a
// drawing of 246 × 300 units, and the planning targets that the status area lists.
import { englishT, type TranslateFn } from "../i18n/translator";
import type { DmiPlanning, DmiSnapshot, RouteMonitorItem } from "../../generated/records";
import type { HintedValue } from "./screenModel";
import type { ScreenSpeedMeter } from "./speedDial";
import { aspectClass, distanceText, finite, KPH_TO_MPH, provenanceText, type Units } from "./presentation";

export const PLANNING_GEOMETRY = {
  VBW: 246,
  VBH: 300,
  CHART_T: 15,
  CHART_B: 285,
  CHART_H: 270,
  D1_X: 0,
  D1_W: 40,
  D2_X: 40,
  D2_W: 25,
  D3_X: 65,
  D3_W: 25,
  D4_X: 90,
  D4_W: 25,
  D5_X: 115,
  D5_W: 11,
  D6_X: 126,
  D6_W: 14,
  D7_X: 140,
  D7_W: 93,
  SCALE_X: 39,
  SCALE_GUIDE_X: 45,
  SIGNAL_X: 77.5,
  PROFILE_W: 19,
  PROFILE_X: 93,
  TRACK_X: 126,
  TRACK_W_MIN: 25,
  TRACK_W_MAX: 107,
  GRID_RIGHT_X: 233,
  PROFILE_CONNECTOR_GAP: 2,
  ROUTE_OBJECT_X: 222,
  ROUTE_LABEL_X: 216,
  GRADIENT_X: 231,
  GRADIENT_Y: 22,
} as const;

const G = PLANNING_GEOMETRY;
export const SUPPORTED_SCALES = [1000, 2000, 4000, 8000, 16000, 32000] as const;
export const DEFAULT_SCALE = 4000;
export const MILE_M = 1609.344;
const WIDTH_STEPS = [0.25, 0.5, 0.75, 0.875, 1];
const OBJECT_SPACING = 17;

const MAJOR_MARKS: Record<number, number[]> = {
  1000: [0, 250, 500, 1000],
  2000: [0, 500, 1000, 2000],
  4000: [0, 1000, 2000, 4000],
  8000: [0, 1000, 2000, 4000, 8000],
  16000: [0, 2000, 4000, 8000, 16000],
  32000: [0, 4000, 8000, 16000, 32000],
};
const SECONDARY_MARKS: Record<number, number[]> = {
  1000: [100, 200, 300, 400, 600, 700, 800, 900],
  2000: [250, 750, 1500],
  4000: [500, 1500, 3000],
  8000: [500, 1500, 3000, 6000],
  16000: [1000, 6000, 12000],
  32000: [2000, 12000, 24000],
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function isSupportedScale(v: unknown): v is number {
  if (!finite(v)) return false;
  const r = Math.round(v);
  return Math.abs(v - r) <= 0.001 && (SUPPORTED_SCALES as readonly number[]).includes(r);
}

export function yAt(d: number, scale: number): number {
  const dd = clamp(d, 0, scale);
  const f = dd <= 0 ? 0 : Math.min(1, Math.log(1 + dd / 100) / Math.log(1 + scale / 100));
  return G.CHART_B - f * G.CHART_H;
}

export function imperialDistanceLabel(m: number): string {
  if (m === 0) return "0";
  const miles = m / MILE_M;
  if (miles < 1) return `${Math.round(miles * 5280)} ft`;
  const text = miles < 10 ? miles.toFixed(1).replace(/\.0$/, "") : String(Math.round(miles));
  return `${text} mi`;
}

export function distanceLabel(m: number, units: Units): string {
  if (units === "imperial") return imperialDistanceLabel(m);
  return m === 0 ? "0" : String(Math.round(m));
}

export function autoDistanceScale(speedKph: number | null | undefined, options: readonly unknown[] = []): number {
  const v = Math.abs(finite(speedKph) ? speedKph : 80);
  const scale = v < 30 ? 1000 : v < 60 ? 2000 : v < 100 ? 4000 : v < 160 ? 8000 : v < 240 ? 16000 : 32000;
  const usable = [...new Set(options.filter(finite).map((o) => Math.round(o)).filter((o) => isSupportedScale(o)))].sort((a, b) => a - b);
  if (usable.length === 0 || usable.includes(scale)) return scale;
  let best = usable[0];
  for (const o of usable) if (Math.abs(o - scale) < Math.abs(best - scale)) best = o;
  return best;
}

export function signalCode(aspect: unknown): string {
  const c = aspectClass(typeof aspect === "string" ? aspect.toLowerCase() : null);
  return c === "clear" ? "CLR" : c === "stop" ? "STP" : c === "caution" ? "APR" : "---";
}

export function gradientLabel(percent: number | null | undefined, t: TranslateFn = englishT): string | null {
  if (!finite(percent)) return null;
  const short = t("planning.gradientShort");
  if (Math.abs(percent) < 0.05) return `${short} 0.0%`;
  return `${short} ${percent > 0 ? "+" : ""}${percent.toFixed(1)}%`;
}

export interface RouteItem {
  id: string;
  type: string;
  distanceStartM: number;
  distanceEndM: number;
  speedLimit?: { kph: number | null };
  signal?: { aspect: string | null };
  marker?: { label: string | null; kind: string | null };
  station?: { name: string | null };
  platform?: { label: string | null; lengthM: number | null };
  gradient?: { permille: number | null; tunnel: boolean };
  brakeMarker?: { reason: string | null };
}

const numOrNull = (v: unknown): number | null => (finite(v) ? v : null);

/** The route monitor items of a snapshot as the planning area reads them. */
export function readRouteMonitorItems(items: readonly RouteMonitorItem[] | undefined): RouteItem[] {
  const out: RouteItem[] = [];
  for (const raw of items ?? []) {
    const { id, distance_start_m: start, distance_end_m: end } = raw;
    if (!id.trim() || !finite(start) || !finite(end)) continue;
    const item: RouteItem = { id, type: raw.type, distanceStartM: start, distanceEndM: end };
    if (raw.speed_limit) item.speedLimit = { kph: numOrNull(raw.speed_limit.kph) };
    if (raw.signal) item.signal = { aspect: raw.signal.aspect };
    if (raw.marker) item.marker = { label: raw.marker.label, kind: raw.marker.kind };
    if (raw.station) item.station = { name: raw.station.name };
    if (raw.platform) item.platform = { label: raw.platform.label, lengthM: numOrNull(raw.platform.length_m) };
    if (raw.gradient) item.gradient = { permille: numOrNull(raw.gradient.permille), tunnel: raw.gradient.tunnel };
    if (raw.brake_marker) item.brakeMarker = { reason: raw.brake_marker.reason };
    out.push(item);
  }
  return out;
}

export interface PlanLimit {
  key: string;
  distanceM: number;
  speedKph: number;
}
export interface PlanSignal {
  key: string;
  distanceM: number;
  aspect: string;
}
export interface PlanMarker {
  key: string;
  distanceM: number;
  label: string | null;
  kind: string | null;
  platformLengthM?: number | null;
}
export interface PlanStation {
  key: string;
  distanceM: number;
  name: string;
  platformLengthM?: number | null;
}
export interface PlanProfilePoint {
  distanceM: number;
  heightM: number | null;
  tunnel: boolean;
}

export interface PlanningAreaInputs {
  routeMonitorItems?: RouteItem[];
  routeMonitorOffsetM?: number;
  speedLimitsAhead?: PlanLimit[];
  signalsAhead?: PlanSignal[];
  markers?: PlanMarker[];
  stations?: PlanStation[];
  trackProfile?: PlanProfilePoint[];
  currentLimitKph?: number | null;
  advisoryBrakeMarkerDistanceM?: number | null;
  gradientPercent?: number | null;
  selectedDistanceScaleM?: number | null;
  distanceScaleOptionsM?: readonly unknown[];
  displayUnit?: Units;
  distanceUnit?: Units;
  connected?: boolean;
  routeDataState?: string;
  /** The translator of the area's description; English when none is given. */
  t?: TranslateFn;
}

export interface ProfileSegment {
  yTop: number;
  yBottom: number;
  width: number;
  fraction: number;
  speedKph: number | null;
  restriction: boolean;
}

export interface LimitAnnotation {
  key: string;
  limit: PlanLimit;
  y: number;
  previousKph: number | null;
  restriction: boolean;
  fraction: number;
  brakeStartM: number | null;
  brakeStartY: number | null;
}

export interface ConditionIcon {
  key: string;
  icon: string;
  symbol: string;
  label: string;
  title: string;
  distanceM: number;
  y: number;
  x: number;
}

export interface RouteObject {
  key: string;
  label: string;
  kind: "marker" | "station";
  distanceM: number;
  y: number;
  platformLengthM: number | null;
}

export interface TunnelBand {
  key: string;
  startM: number;
  endM: number;
  yTop: number;
  height: number;
}

export interface GradientSection {
  key: string;
  startM: number;
  endM: number;
  permille: number;
  tunnel: boolean;
  direction: "level" | "rising" | "falling";
  sign: "+" | "-" | null;
  yTop: number;
  yBottom: number;
  boxTop: number;
  boxHeight: number;
  label: string;
  labelInside: boolean;
}

export interface BrakeMarkerPlace {
  key: string;
  distanceM: number;
  y: number;
  width: number;
}

export interface PlanningAreaModel {
  distanceScale: {
    max: number;
    maxLabel: string;
    canonicalLabel: string;
    majorMarks: number[];
    secondaryMarks: number[];
    supportedOptionsM: number[];
    ignoredBackendOptionsM: number[];
  };
  sortedLimits: PlanLimit[];
  sortedSignals: PlanSignal[];
  layeredSignals: PlanSignal[];
  profileSegments: ProfileSegment[];
  renderedProfileSegments: ProfileSegment[];
  limitAnnotations: LimitAnnotation[];
  firstRestriction: LimitAnnotation | null;
  firstStopSignalBrakeMarker: BrakeMarkerPlace | null;
  routeBrakeMarkers: BrakeMarkerPlace[];
  indicationY: number | null;
  indicationWidth: number | null;
  brakeStartWidth: number | null;
  visibleLimitLabelKeys: string[];
  visibleLimitLines: string[];
  routeConditionIcons: ConditionIcon[];
  visibleRouteObjects: RouteObject[];
  visibleTrackProfile: PlanProfilePoint[];
  trackProfilePath: string;
  tunnelBands: TunnelBand[];
  gradientSections: GradientSection[];
  gradientLabel: string | null;
  hasFutureEvents: boolean;
  routeDataState: string;
  routeDataMuted: boolean;
  tooltip: string;
  unitLabel: string;
  speedMarkerLineStartX: number;
  primaryGuideMarks: number[];
  displaySpeed(kph: number): number;
  yAt(d: number): number;
  isBoundaryGuide(d: number): boolean;
  distanceLabel(d: number): string;
  signalCode(aspect: unknown): string;
}

const CONDITION_GROUPS: ReadonlyArray<{ words: string[]; icon: string; symbol: string; label: string; title: string; labelKey: string; titleKey: string }> = [
  {
    words: ["endofneutralsection", "endneutralsection", "neutralsectionend", "endohns", "mainpowerswitchon", "poweron"],
    icon: "end_neutral_section",
    symbol: "PL08",
    label: "End of neutral section",
    title: "End of neutral section ahead: power may be restored",
    labelKey: "planning.endNeutralSection",
    titleKey: "planning.endNeutralSectionTitle",
  },
  {
    words: ["ohns", "neutralsection", "mainpowerswitchoff", "poweroff", "swt"],
    icon: "neutral_section",
    symbol: "PL06",
    label: "Neutral section",
    title: "Neutral section ahead: power off / coast",
    labelKey: "planning.neutralSection",
    titleKey: "planning.neutralSectionTitle",
  },
  {
    words: ["lowerpantograph", "pantographdown", "pandown", "pntlower", "pntdown"],
    icon: "lower_pantograph",
    symbol: "PL02",
    label: "Lower pantograph",
    title: "Lower pantograph ahead",
    labelKey: "planning.lowerPantograph",
    titleKey: "planning.lowerPantographTitle",
  },
  {
    words: ["raisepantograph", "pantographup", "panup", "pntraise", "pntup"],
    icon: "raise_pantograph",
    symbol: "PL04",
    label: "Raise pantograph",
    title: "Raise pantograph ahead",
    labelKey: "planning.raisePantograph",
    titleKey: "planning.raisePantographTitle",
  },
  {
    words: ["soundhorn", "horn", "whistle"],
    icon: "sound_horn",
    symbol: "PL24",
    label: "Sound horn",
    title: "Sound horn ahead",
    labelKey: "planning.soundHorn",
    titleKey: "planning.soundHornTitle",
  },
];

/** Whole-word tokens of texts: each lower-cased to letters and digits, whole and split at separators. */
export function markerTokens(...texts: Array<string | null | undefined>): Set<string> {
  const out = new Set<string>();
  const squash = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");
  for (const text of texts) {
    if (!text) continue;
    const whole = squash(text);
    if (whole) out.add(whole);
    for (const part of text.split(/[\s/_:;,.()[\]-]+/)) {
      const t = squash(part);
      if (t) out.add(t);
    }
  }
  return out;
}

export function conditionFor(marker: { label: string | null; kind: string | null }) {
  const tokens = markerTokens(marker.kind, marker.label);
  return CONDITION_GROUPS.find((g) => g.words.some((w) => tokens.has(w))) ?? null;
}

function roundUpStep(f: number): number {
  return WIDTH_STEPS.find((s) => s >= f - 1e-9) ?? 1;
}

const segWidth = (fraction: number) => G.TRACK_W_MIN + fraction * (G.TRACK_W_MAX - G.TRACK_W_MIN);

function slug(text: string): string {
  const s = text
    .toLowerCase()
    .replace(/[^a-z0-9.-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 48);
  return s || "target";
}

export function buildPlanningAreaModel(inputs: PlanningAreaInputs): PlanningAreaModel {
  const t = inputs.t ?? englishT;
  const displayUnits = inputs.displayUnit ?? "metric";
  const distUnits = inputs.distanceUnit ?? displayUnits;
  const S = isSupportedScale(inputs.selectedDistanceScaleM) ? Math.round(inputs.selectedDistanceScaleM) : DEFAULT_SCALE;
  const options = (inputs.distanceScaleOptionsM ?? []).filter(finite);
  const supportedOptionsM = [...new Set(options.filter(isSupportedScale).map((o) => Math.round(o)))].sort((a, b) => a - b);
  const ignoredBackendOptionsM = options.filter((o) => !isSupportedScale(o)).map((o) => Math.round(o));
  const canonicalLabel = `${S} m`;
  const maxLabel = distUnits === "imperial" ? `${imperialDistanceLabel(S)} (${S} m)` : canonicalLabel;
  const y = (d: number) => yAt(d, S);
  const unitLabel = displayUnits === "imperial" ? "mph" : "km/h";
  const displaySpeed = (kph: number) => (displayUnits === "imperial" ? kph * KPH_TO_MPH : kph);
  const offset = finite(inputs.routeMonitorOffsetM) && inputs.routeMonitorOffsetM > 0 ? inputs.routeMonitorOffsetM : 0;

  const items = (inputs.routeMonitorItems ?? []).map((it) =>
    offset > 0 ? { ...it, distanceStartM: it.distanceStartM - offset, distanceEndM: it.distanceEndM - offset } : it,
  );
  const withItems = items.length > 0;
  const at = (it: RouteItem) => Math.max(0, it.distanceStartM);

  let limits: PlanLimit[];
  let signals: PlanSignal[];
  let markers: PlanMarker[];
  let stations: PlanStation[];
  let brakeMarkers: Array<{ key: string; distanceM: number }> = [];
  let profile: PlanProfilePoint[];
  if (withItems) {
    const platformFor = (startM: number, label: string | null) => {
      const p = items.find(
        (it) => it.type === "platform" && it.platform && Math.abs(it.distanceEndM - startM) <= 0.5 && (it.platform.label === null || it.platform.label === label),
      );
      if (!p) return null;
      if (finite(p.platform!.lengthM) && p.platform!.lengthM > 0) return p.platform!.lengthM;
      const len = p.distanceEndM - p.distanceStartM;
      return len > 0 ? len : null;
    };
    limits = items.filter((it) => it.type === "speed_limit" && it.speedLimit).map((it) => ({ key: it.id, distanceM: at(it), speedKph: it.speedLimit!.kph as number }));
    signals = items.filter((it) => it.type === "signal" && it.signal).map((it) => ({ key: it.id, distanceM: at(it), aspect: it.signal!.aspect as string }));
    markers = items
      .filter((it) => it.type === "route_marker" && it.marker)
      .map((it) => ({ key: it.id, distanceM: at(it), label: it.marker!.label, kind: it.marker!.kind, platformLengthM: platformFor(it.distanceStartM, it.marker!.label) }));
    stations = items
      .filter((it) => it.type === "station" && it.station)
      .map((it) => ({ key: it.id, distanceM: at(it), name: it.station!.name as string, platformLengthM: platformFor(it.distanceStartM, it.station!.name) }));
    brakeMarkers = items.filter((it) => it.type === "brake_marker" && it.brakeMarker).map((it) => ({ key: it.id, distanceM: at(it) }));
    profile = [];
  } else {
    limits = inputs.speedLimitsAhead ?? [];
    signals = inputs.signalsAhead ?? [];
    markers = inputs.markers ?? [];
    stations = inputs.stations ?? [];
    profile = inputs.trackProfile ?? [];
  }
  const inHorizon = (d: unknown) => finite(d) && d >= 0 && d <= S;
  const sortedLimits = limits.filter((l) => finite(l.speedKph) && l.speedKph >= 0 && inHorizon(l.distanceM)).sort((a, b) => a.distanceM - b.distanceM);
  const sortedSignals = signals.filter((s) => typeof s.aspect === "string" && s.aspect.trim() && inHorizon(s.distanceM)).sort((a, b) => a.distanceM - b.distanceM);
  const layeredSignals = [...sortedSignals].reverse();
  markers = markers.filter((m) => (m.label || m.kind) && inHorizon(m.distanceM));
  stations = stations.filter((s) => typeof s.name === "string" && s.name && inHorizon(s.distanceM));
  const visibleTrackProfile = profile.filter((p) => inHorizon(p.distanceM)).sort((a, b) => a.distanceM - b.distanceM);

  // Speed profile.
  const currentLimit = finite(inputs.currentLimitKph) ? inputs.currentLimitKph : null;
  const brakeDist = finite(inputs.advisoryBrakeMarkerDistanceM) ? inputs.advisoryBrakeMarkerDistanceM : null;
  const profileSegments: ProfileSegment[] = [];
  const limitAnnotations: LimitAnnotation[] = [];
  let runSpeed = currentLimit;
  let runFraction = 1;
  let lowerY: number = G.CHART_B;
  let firstRestriction: LimitAnnotation | null = null;
  for (const limit of sortedLimits) {
    const ly = y(limit.distanceM);
    const restriction = runSpeed !== null && limit.speedKph < runSpeed - 0.5;
    profileSegments.push({ yTop: ly, yBottom: lowerY, width: segWidth(runFraction), fraction: runFraction, speedKph: runSpeed, restriction });
    let fraction = runFraction;
    if (restriction) {
      const f = runSpeed! <= 0 ? 1 : roundUpStep(clamp(limit.speedKph / runSpeed!, 0, 1));
      fraction = Math.min(runFraction, f);
      runFraction = fraction;
    }
    const annotation: LimitAnnotation = { key: limit.key, limit, y: ly, previousKph: runSpeed, restriction, fraction, brakeStartM: null, brakeStartY: null };
    if (restriction && !firstRestriction) {
      firstRestriction = annotation;
      if (brakeDist !== null) {
        annotation.brakeStartM = clamp(brakeDist, 0, limit.distanceM);
        annotation.brakeStartY = y(annotation.brakeStartM);
      }
    }
    limitAnnotations.push(annotation);
    runSpeed = limit.speedKph;
    lowerY = ly;
  }
  const anything = sortedLimits.length > 0 || markers.length > 0 || stations.length > 0 || visibleTrackProfile.length > 0 || currentLimit !== null;
  if (anything)
    profileSegments.push({
      yTop: G.CHART_T,
      yBottom: lowerY,
      width: segWidth(runFraction),
      fraction: runFraction,
      speedKph: runSpeed,
      restriction: false,
    });
  const renderedProfileSegments: ProfileSegment[] = [];
  for (const seg of profileSegments) {
    const last = renderedProfileSegments[renderedProfileSegments.length - 1];
    if (last && Math.abs(last.width - seg.width) <= 0.01 && last.restriction === seg.restriction) last.yTop = seg.yTop;
    else renderedProfileSegments.push({ ...seg });
  }
  const widthAtY = (yy: number) => profileSegments.find((s) => yy >= s.yTop && yy <= s.yBottom)?.width ?? segWidth(runFraction);

  // Stop signal and brake markers.
  const stopSignal = sortedSignals.find((s) => aspectClass(s.aspect.toLowerCase()) === "stop") ?? null;
  const indicationY = stopSignal ? y(stopSignal.distanceM) : null;
  const indicationWidth = stopSignal ? widthAtY(indicationY!) : null;
  let firstStopSignalBrakeMarker: BrakeMarkerPlace | null = null;
  if (stopSignal && brakeDist !== null && !(firstRestriction && firstRestriction.brakeStartM !== null)) {
    const d = clamp(brakeDist, 0, stopSignal.distanceM);
    firstStopSignalBrakeMarker = { key: `${stopSignal.key}:brake`, distanceM: d, y: y(d), width: widthAtY(y(d)) };
  }
  const brakeStartWidth = firstRestriction
    ? firstRestriction.brakeStartY !== null
      ? widthAtY(firstRestriction.brakeStartY)
      : segWidth(firstRestriction.fraction)
    : null;
  const routeBrakeMarkers = brakeMarkers.filter((b) => inHorizon(b.distanceM)).map((b) => ({ ...b, y: y(b.distanceM), width: widthAtY(y(b.distanceM)) }));

  // Limit labels.
  const visibleLimitLabelKeys: string[] = [];
  let lastLabelY: number | null = null;
  let previous = currentLimit;
  for (const a of limitAnnotations) {
    const speed = Math.round(displaySpeed(a.limit.speedKph));
    const differs = previous === null || Math.abs(speed - Math.round(displaySpeed(previous))) >= 5;
    const spacing = a.restriction ? 22 : 20;
    if (differs && (lastLabelY === null || Math.abs(lastLabelY - a.y) > spacing)) {
      visibleLimitLabelKeys.push(a.key);
      lastLabelY = a.y;
    }
    previous = a.limit.speedKph;
  }
  const visibleLimitLines = [...visibleLimitLabelKeys];
  if (firstRestriction && !visibleLimitLines.includes(firstRestriction.key)) visibleLimitLines.push(firstRestriction.key);

  // Route condition icons and route objects, nearest first, returned furthest first.
  const lanes = [52.5, 77.5, 102.5];
  const placedByLane: number[][] = [[], [], []];
  const routeConditionIcons: ConditionIcon[] = [];
  const plainMarkers: PlanMarker[] = [];
  for (const m of [...markers].sort((a, b) => a.distanceM - b.distanceM)) {
    const group = conditionFor(m);
    if (!group) {
      plainMarkers.push(m);
      continue;
    }
    const my = y(m.distanceM);
    let lane = lanes.findIndex((_, i) => placedByLane[i].every((other) => Math.abs(other - my) >= OBJECT_SPACING));
    if (lane < 0) lane = 2;
    placedByLane[lane].push(my);
    routeConditionIcons.push({ key: m.key, icon: group.icon, symbol: group.symbol, label: t(group.labelKey), title: t(group.titleKey), distanceM: m.distanceM, y: my, x: lanes[lane] });
  }
  routeConditionIcons.reverse();
  const candidates: RouteObject[] = [
    ...plainMarkers.map((m) => ({ key: m.key, label: m.label || m.kind || t("planning.marker"), kind: "marker" as const, distanceM: m.distanceM, y: y(m.distanceM), platformLengthM: m.platformLengthM ?? null })),
    ...stations.map((s) => ({ key: s.key, label: s.name || t("planning.station"), kind: "station" as const, distanceM: s.distanceM, y: y(s.distanceM), platformLengthM: s.platformLengthM ?? null })),
  ].sort((a, b) => a.distanceM - b.distanceM);
  const visibleRouteObjects: RouteObject[] = [];
  for (const o of candidates) if (visibleRouteObjects.every((p) => Math.abs(p.y - o.y) >= OBJECT_SPACING)) visibleRouteObjects.push(o);
  visibleRouteObjects.reverse();

  // Track profile.
  const heights = visibleTrackProfile.filter((p) => finite(p.heightM));
  let trackProfilePath = "";
  if (heights.length >= 2) {
    const lo = Math.min(...heights.map((p) => p.heightM!));
    const hi = Math.max(...heights.map((p) => p.heightM!));
    const range = Math.max(1, hi - lo);
    trackProfilePath = heights
      .map((p, i) => `${i === 0 ? "M" : "L"} ${(95 + ((p.heightM! - lo) / range) * 15).toFixed(2)} ${y(p.distanceM).toFixed(2)}`)
      .join(" ");
  }

  // Tunnel bands.
  const tunnelBands: TunnelBand[] = [];
  const band = (key: string, startM: number, endM: number): TunnelBand => {
    const top = y(endM);
    return { key, startM, endM, yTop: top, height: Math.max(1, y(startM) - top) };
  };
  if (withItems) {
    // Items are already shifted by the offset; the bands are clamped once more after merging.
    let sectors = items.filter((it) => it.type === "tunnel_sector");
    if (sectors.length === 0) sectors = items.filter((it) => it.type === "gradient_sector" && it.gradient?.tunnel);
    const spans = sectors
      .map((it) => ({ key: it.id, start: clamp(it.distanceStartM, 0, S), end: clamp(it.distanceEndM, 0, S) }))
      .filter((s) => s.end > s.start)
      .sort((a, b) => a.start - b.start);
    const merged: typeof spans = [];
    for (const s of spans) {
      const last = merged[merged.length - 1];
      if (last && s.start <= last.end + 0.01) {
        last.end = Math.max(last.end, s.end);
        last.key = `${last.key}+${s.key}`;
      } else merged.push({ ...s });
    }
    for (const s of merged) tunnelBands.push(band(s.key, clamp(s.start, 0, S), clamp(s.end, 0, S)));
  } else {
    visibleTrackProfile.forEach((p, i) => {
      if (!p.tunnel) return;
      const next = visibleTrackProfile[i + 1];
      const end = clamp(next ? next.distanceM : p.distanceM + 0.08 * S, 0, S);
      if (end > p.distanceM) tunnelBands.push(band(`tunnel-${i}`, p.distanceM, end));
    });
  }

  const gradientSections = withItems ? buildGradientSections(items, S, y) : [];
  const gLabel = gradientLabel(inputs.gradientPercent, inputs.t);
  const hasFutureEvents = sortedLimits.length > 0 || sortedSignals.length > 0 || markers.length > 0 || stations.length > 0 || routeBrakeMarkers.length > 0;

  // Tooltip.
  const state = inputs.routeDataState ?? "observed";
  const routeDataMuted = state !== "observed" && state !== "bundled_metadata";
  const sentences: string[] = [];
  const shown = currentLimit !== null || hasFutureEvents || gLabel !== null;
  const ahead = t("planning.routeAhead");
  const top = `${t("planning.scalePrefix")} ${canonicalLabel}`;
  const within = (m: number) => `${t("planning.inPrefix")} ${distanceText(m, distUnits)}`;
  if (inputs.connected && shown) {
    sentences.push(`${ahead} ${top} ${t("planning.scaleOfPrefix")} ${maxLabel} ${t("planning.scaleSuffix")}.`);
    if (currentLimit !== null) sentences.push(`${t("planning.currentLimitPrefix")} ${Math.round(displaySpeed(currentLimit))} ${unitLabel}.`);
    const nextLimit = sortedLimits[0];
    if (nextLimit) sentences.push(`${t("planning.nextLimitPrefix")} ${Math.round(displaySpeed(nextLimit.speedKph))} ${unitLabel} ${within(nextLimit.distanceM)}.`);
    const nextSignal = sortedSignals[0];
    if (nextSignal) sentences.push(`${t("planning.nextSignalPrefix")} ${signalCode(nextSignal.aspect)} ${within(nextSignal.distanceM)}.`);
    const nextCondition = routeConditionIcons[routeConditionIcons.length - 1];
    if (nextCondition) sentences.push(`${t("planning.nextConditionPrefix")} ${nextCondition.label}.`);
    const nearest = visibleRouteObjects[visibleRouteObjects.length - 1];
    if (nearest) sentences.push(`${t("planning.nearestItemPrefix")} ${nearest.label}.`);
    if (gLabel) sentences.push(`${gLabel}.`);
    if (routeDataMuted) sentences.push(`${t("planning.dataStatePrefix")} ${provenanceText(state, t)}.`);
  } else if (inputs.connected) {
    sentences.push(`${ahead} ${t("planning.noTargets")} ${top}.`);
  } else {
    sentences.push(`${ahead} ${t("planning.connect")} ${top}.`);
  }
  let tooltip = sentences.join(" ");
  if (ignoredBackendOptionsM.length > 0) tooltip += ` ${t("planning.ignoredScalesPrefix")} ${ignoredBackendOptionsM.join(", ")} m.`;

  return {
    distanceScale: { max: S, maxLabel, canonicalLabel, majorMarks: MAJOR_MARKS[S], secondaryMarks: SECONDARY_MARKS[S], supportedOptionsM, ignoredBackendOptionsM },
    sortedLimits,
    sortedSignals,
    layeredSignals,
    profileSegments,
    renderedProfileSegments,
    limitAnnotations,
    firstRestriction,
    firstStopSignalBrakeMarker,
    routeBrakeMarkers,
    indicationY,
    indicationWidth,
    brakeStartWidth,
    visibleLimitLabelKeys,
    visibleLimitLines,
    routeConditionIcons,
    visibleRouteObjects,
    visibleTrackProfile,
    trackProfilePath,
    tunnelBands,
    gradientSections,
    gradientLabel: gLabel,
    hasFutureEvents,
    routeDataState: state,
    routeDataMuted,
    tooltip,
    unitLabel,
    speedMarkerLineStartX: 114,
    primaryGuideMarks: [0, S],
    displaySpeed,
    yAt: y,
    isBoundaryGuide: (d) => d === 0 || d === S,
    distanceLabel: (d) => distanceLabel(d, distUnits),
    signalCode,
  };
}

interface GradientPiece {
  key: string;
  start: number;
  end: number;
  permille: number;
  tunnel: boolean;
}

function buildGradientSections(items: RouteItem[], S: number, y: (d: number) => number): GradientSection[] {
  const pieces: GradientPiece[] = items
    .filter((it) => it.type === "gradient_sector" && it.gradient && finite(it.gradient.permille))
    .map((it) => ({ key: it.id, start: clamp(it.distanceStartM, 0, S), end: clamp(it.distanceEndM, 0, S), permille: it.gradient!.permille as number, tunnel: it.gradient!.tunnel }))
    .filter((p) => p.end > p.start)
    .sort((a, b) => a.start - b.start);
  const minLength = Math.max(200, 0.1 * S);
  const minHeight = (p: { permille: number }) => (Math.abs(p.permille) < 1 ? 22 : 34);
  const heightOf = (p: { start: number; end: number }) => y(p.start) - y(p.end);
  const sections: GradientPiece[] = [];
  let group: GradientPiece[] = [];
  const close = () => {
    if (group.length === 0) return;
    if (group.length === 1) sections.push(group[0]);
    else {
      const total = group.reduce((n, p) => n + (p.end - p.start), 0);
      const tunnelLength = group.filter((p) => p.tunnel).reduce((n, p) => n + (p.end - p.start), 0);
      sections.push({
        key: group.map((p) => p.key).join("+"),
        start: group[0].start,
        end: group[group.length - 1].end,
        permille: total > 0 ? group.reduce((n, p) => n + p.permille * (p.end - p.start), 0) / total : group[group.length - 1].permille,
        tunnel: tunnelLength >= total / 2,
      });
    }
    group = [];
  };
  for (const p of pieces) {
    if (heightOf(p) >= minHeight(p) && p.end - p.start >= minLength) {
      close();
      sections.push(p);
      continue;
    }
    group.push(p);
    const span = { start: group[0].start, end: group[group.length - 1].end };
    const needed = Math.max(64, ...group.map(minHeight));
    if (group.length >= 3 && span.end - span.start >= minLength && heightOf(span) >= needed) close();
  }
  close();
  return sections.map((s) => {
    const permille = Math.round(s.permille);
    const level = Math.abs(s.permille) < 1;
    const min = level ? 22 : 34;
    const yTop = y(s.end);
    const yBottom = y(s.start);
    const natural = yBottom - yTop;
    const boxHeight = Math.min(270, Math.max(min, natural));
    const centre = (yTop + yBottom) / 2;
    const boxTop = clamp(centre - boxHeight / 2, G.CHART_T, G.CHART_B - boxHeight);
    return {
      key: s.key,
      startM: s.start,
      endM: s.end,
      permille,
      tunnel: s.tunnel,
      direction: level ? "level" : s.permille > 0 ? "rising" : "falling",
      sign: level ? null : s.permille > 0 ? "+" : "-",
      yTop,
      yBottom,
      boxTop,
      boxHeight,
      label: level ? "0" : String(Math.abs(permille)),
      labelInside: natural >= min,
    };
  });
}

// Planning targets.

export type PlanningTargetKind = "advisory_brake_marker" | "speed_limit" | "signal" | "route_marker" | "station";

export interface PlanningTarget {
  id: string;
  areaKey: string;
  kind: PlanningTargetKind;
  kindLabel: string;
  label: string;
  valueText: string;
  distanceM: number;
  distanceText: string;
  sourceEndpoint: string;
  freshnessHint: string;
  confidence: string;
  notes: string[];
  speedKph: number | null;
  aspect: string | null;
  markerKind: string | null;
  stationLabel: string | null;
}

const KIND_RANK: Record<PlanningTargetKind, number> = { advisory_brake_marker: 0, speed_limit: 1, signal: 2, route_marker: 3, station: 4 };
const KIND_LABEL: Record<PlanningTargetKind, string> = {
  advisory_brake_marker: "planning.kindBrakeMarker",
  speed_limit: "planning.kindSpeedLimit",
  signal: "planning.kindSignal",
  route_marker: "planning.kindRouteMarker",
  station: "planning.station",
};

export function comparePlanningTargets(a: PlanningTarget, b: PlanningTarget): number {
  if (Math.abs(a.distanceM - b.distanceM) > 0.001) return a.distanceM - b.distanceM;
  if (KIND_RANK[a.kind] !== KIND_RANK[b.kind]) return KIND_RANK[a.kind] - KIND_RANK[b.kind];
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** The trust of an older list's entry from its value and distance: its state and confidence. */
export type EntryHint = (value: HintedValue, distance: HintedValue, fields: string[]) => { state: string; confidence: string };

const ENTRY_NOTES: Record<string, string> = {
  calculated: "planning.noteCalculated",
  stale: "planning.noteStale",
  bundled_metadata: "planning.noteBundledMetadata",
};

export function buildPlanningTargets(
  snapshot: DmiSnapshot | null,
  speedMeter: ScreenSpeedMeter | null,
  speedUnits: Units,
  distanceUnitsChoice: Units,
  entryHint?: EntryHint,
  tr: TranslateFn = englishT,
): PlanningTarget[] {
  const planning = snapshot?.planning;
  const speedText = (kph: number) => `${Math.round(speedUnits === "imperial" ? kph * KPH_TO_MPH : kph)} ${speedUnits === "imperial" ? "mph" : "km/h"}`;
  const make = (t: Omit<PlanningTarget, "kindLabel" | "distanceText" | "freshnessHint" | "confidence" | "notes"> & Partial<PlanningTarget>): PlanningTarget => ({
    kindLabel: tr(KIND_LABEL[t.kind]),
    distanceText: distanceText(t.distanceM, distanceUnitsChoice),
    freshnessHint: "observed",
    confidence: "unknown",
    notes: [],
    ...t,
  });
  const out: PlanningTarget[] = [];
  const usable = (planning?.route_monitor.items ?? []).map((it, index) => ({ it, index })).filter(({ it }) => finite(it.distance_start_m));
  if (usable.length > 0) {
    for (const { it, index } of usable) {
      const id = it.id;
      const d = it.distance_start_m;
      const base = { id, areaKey: id, distanceM: d, sourceEndpoint: `dmi_snapshot.planning.route_monitor.items[${index}]`, speedKph: null, aspect: null, markerKind: null, stationLabel: null };
      const sl = it.speed_limit?.kph;
      if (it.type === "speed_limit" && finite(sl)) out.push(make({ ...base, kind: "speed_limit", label: speedText(sl), valueText: speedText(sl), speedKph: sl }));
      else if (it.type === "signal" && it.signal) {
        const aspect = it.signal.aspect;
        out.push(make({ ...base, kind: "signal", label: aspect, valueText: `${tr("planning.aspectPrefix")} ${aspect}`, aspect }));
      } else if (it.type === "route_marker" && it.marker) {
        const label = it.marker.label || it.marker.kind || tr("planning.marker");
        const kind = it.marker.kind;
        out.push(make({ ...base, kind: "route_marker", label, valueText: kind ? `${label} (${kind})` : label, markerKind: kind }));
      } else if (it.type === "station" && it.station?.name) {
        const name = it.station.name;
        out.push(make({ ...base, kind: "station", label: name, valueText: name, stationLabel: name }));
      } else if (it.type === "brake_marker" && it.brake_marker) {
        const reason = it.brake_marker.reason;
        let label = tr("planning.advisoryBrakeMarker");
        let speedKph: number | null = null;
        if (reason === "stop_signal") {
          label = tr("planning.brakeForStopSignal");
          speedKph = 0;
        } else if (reason === "speed_limit") {
          const m = /^brake-marker-speed-limit:[^:]+:(-?\d+(?:\.\d+)?)$/.exec(id);
          if (m) {
            speedKph = Number(m[1]);
            label = `${tr("planning.brakeForPrefix")} ${speedText(speedKph)}`;
          } else label = tr("planning.brakeForSpeedLimit");
        }
        out.push(make({ ...base, kind: "advisory_brake_marker", label, valueText: label, speedKph, aspect: reason === "stop_signal" ? "stop signal" : null }));
      }
    }
    return out.sort(comparePlanningTargets);
  }
  const list = <K extends "speed_restrictions" | "signals" | "markers" | "stations">(key: K): DmiPlanning[K] => planning?.[key] ?? [];
  const ok = (v: unknown): v is number => finite(v) && v >= 0;
  const hinted = (t: PlanningTarget, value: HintedValue, distance: HintedValue, field: string): PlanningTarget => {
    if (!entryHint) return t;
    const h = entryHint(value, distance, [field]);
    const note = ENTRY_NOTES[h.state];
    return { ...t, freshnessHint: h.state, confidence: h.confidence, notes: note ? [tr(note)] : [] };
  };
  list("speed_restrictions").forEach((r, i) => {
    const kph = r.kph.value;
    const d = r.distance_m.value;
    if (!ok(kph) || !ok(d)) return;
    const s = slug(String(kph));
    out.push(hinted(make({ id: `planning:speed-limit:${i}:${s}`, areaKey: `speed_limit|${i}|${s}`, kind: "speed_limit", label: speedText(kph), valueText: speedText(kph), distanceM: d, sourceEndpoint: endpointOf(r.kph), speedKph: kph, aspect: null, markerKind: null, stationLabel: null }), r.kph, r.distance_m, "planning.speed_restrictions"));
  });
  list("signals").forEach((r, i) => {
    const aspect = r.aspect.value;
    const d = r.distance_m.value;
    if (!aspect?.trim() || !ok(d)) return;
    const s = slug(aspect);
    out.push(hinted(make({ id: `planning:signal:${i}:${s}`, areaKey: `signal|${i}|${s}`, kind: "signal", label: aspect, valueText: `${tr("planning.aspectPrefix")} ${aspect}`, distanceM: d, sourceEndpoint: endpointOf(r.aspect), speedKph: null, aspect, markerKind: null, stationLabel: null }), r.aspect, r.distance_m, "planning.signals"));
  });
  list("markers").forEach((r, i) => {
    const kind = r.kind.value;
    const d = r.distance_m.value;
    const text = r.label.value || kind || "";
    if (!text || !ok(d)) return;
    const s = slug(text);
    const k = kind;
    out.push(hinted(make({ id: `planning:marker:${i}:${s}`, areaKey: `route_marker|${i}|${s}`, kind: "route_marker", label: text, valueText: k ? `${text} (${k})` : text, distanceM: d, sourceEndpoint: endpointOf(r.label), speedKph: null, aspect: null, markerKind: k, stationLabel: null }), r.label, r.distance_m, "planning.markers"));
  });
  list("stations").forEach((r, i) => {
    const name = r.name.value;
    const d = r.distance_m.value;
    if (!name || !ok(d)) return;
    const s = slug(name);
    out.push(hinted(make({ id: `planning:station:${i}:${s}`, areaKey: `station|${i}|${s}`, kind: "station", label: name, valueText: name, distanceM: d, sourceEndpoint: endpointOf(r.name), speedKph: null, aspect: null, markerKind: null, stationLabel: name }), r.name, r.distance_m, "planning.stations"));
  });
  const brake = speedMeter?.advisory_brake_marker_distance_m;
  if (speedMeter?.advisory_target_guidance && brake && ok(brake.value)) {
    const formula = brake.formula ?? "";
    const targetKph = speedMeter.target_speed_kph.value;
    const label = formula.includes("stop_signal_distance_m")
      ? tr("planning.brakeForStopSignal")
      : finite(targetKph)
        ? `${tr("planning.brakeForPrefix")} ${speedText(targetKph)}`
        : tr("planning.advisoryBrakeMarker");
    out.push(
      make({ id: "planning:brake-marker:0:advisory", areaKey: "advisory_brake_marker|0|advisory", kind: "advisory_brake_marker", label, valueText: label, distanceM: brake.value, sourceEndpoint: "dmi_snapshot.speed_meter.advisory_brake_marker_distance_m", freshnessHint: "advisory", speedKph: finite(targetKph) ? targetKph : null, aspect: null, markerKind: null, stationLabel: null }),
    );
  }
  return out.sort(comparePlanningTargets);
}

const endpointOf = (v: { endpoint: string | null }) => v.endpoint ?? "dmi_snapshot.planning";

export interface PlanningChoice {
  selectedTargetId: string | null;
  target: PlanningTarget | null;
  mode: "none" | "manual" | "auto" | "missing";
}

/** The target after the one in focus, in list order and round again; the first when none is in focus. */
export function nextPlanningTargetId(targets: readonly PlanningTarget[], focusedId: string | null): string | null {
  if (targets.length === 0) return null;
  const at = targets.findIndex((t) => t.id === focusedId);
  return targets[(at + 1) % targets.length].id;
}

export function brakingDistanceM(speedKph: number | null, targetKph: number | null): number | null {
  if (!finite(speedKph) || !finite(targetKph)) return null;
  const v = speedKph / 3.6;
  const vt = targetKph / 3.6;
  if (v <= vt) return null;
  return (v * v - vt * vt) / (2 * 0.45);
}

const urgencyByMargin = (margin: number | null) => (margin === null ? 1 : margin < 0 ? 3.4 : margin < 300 ? 2.7 : margin < 1000 ? 1.7 : 0.9);

export function planningTargetScore(t: PlanningTarget, speedKph: number | null, currentLimitKph: number | null, supervision: string): number {
  const d = t.distanceM;
  let weight: number;
  let horizon: number;
  let urgency: number;
  if (t.kind === "advisory_brake_marker") {
    weight = 140;
    horizon = 2000;
    urgency = supervision === "tsm" || supervision === "warning" ? 2.4 : 1.9;
  } else if (t.kind === "signal") {
    const a = (t.aspect ?? "").toLowerCase();
    if (a.includes("stop") || a.includes("danger") || a.includes("red")) {
      const bd = brakingDistanceM(speedKph, 0);
      weight = 115;
      horizon = Math.min(4000, Math.max(1200, (bd ?? 0) + 1800));
      urgency = urgencyByMargin(bd === null ? null : d - bd);
    } else {
      weight = 45;
      horizon = 1400;
      urgency = 0.7;
    }
  } else if (t.kind === "speed_limit") {
    const reference = currentLimitKph ?? speedKph;
    const lower = reference === null || (t.speedKph !== null && t.speedKph < reference - 0.5);
    weight = 90;
    if (lower) {
      const bd = brakingDistanceM(speedKph, t.speedKph);
      horizon = bd === null ? 3000 : Math.min(3000, bd + 1500);
      urgency = urgencyByMargin(bd === null ? null : d - bd);
    } else {
      horizon = 900;
      urgency = 0.35;
    }
  } else if (t.kind === "station") {
    weight = 25;
    horizon = 1000;
    urgency = 0.7;
  } else {
    weight = 18;
    horizon = 1000;
    urgency = 0.7;
  }
  if (d < 0 || d > horizon) return 0;
  const confidence = t.confidence === "confirmed" ? 1 : t.confidence === "probable" ? 0.9 : 0.6;
  return weight * urgency * (1 / (1 + d / 1000)) * confidence;
}

export function choosePlanningTarget(
  targets: PlanningTarget[],
  selectedId: string | null,
  speedKph: number | null,
  currentLimitKph: number | null,
  supervision: string,
): PlanningChoice {
  if (targets.length === 0) return { selectedTargetId: null, target: null, mode: "none" };
  if (selectedId) {
    const chosen = targets.find((t) => t.id === selectedId);
    if (chosen) return { selectedTargetId: chosen.id, target: chosen, mode: "manual" };
  }
  let focus: PlanningTarget | null = null;
  let focusScore = 0;
  for (const t of targets) {
    const score = planningTargetScore(t, speedKph, currentLimitKph, supervision);
    if (!(score > 0)) continue;
    if (!focus || score > focusScore || (Math.abs(score - focusScore) <= 0.001 && comparePlanningTargets(t, focus) < 0)) {
      focus = t;
      focusScore = score;
    }
  }
  const target = focus ?? targets[0];
  return { selectedTargetId: target.id, target, mode: selectedId ? "missing" : "auto" };
}
