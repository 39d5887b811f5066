// The DMI screen as one record: the layout, the status, and what each area A to G shows, with a
// hint of how far each shown value can be trusted. Pure; the desktop and the companion share it.
import { englishT, type TranslateFn } from "../i18n/translator";
import { shellLayoutFor, type Rect } from "../shell/geometry";
import type { CurrentLoco, DashboardSnapshot, DiagnosticItem, DmiSnapshot, HealthSnapshot, LiveWeatherStatus, Settings } from "../../generated/records";
import { buildPlanningTargets, choosePlanningTarget, autoDistanceScale, readRouteMonitorItems, type PlanningChoice, type PlanningTarget, type RouteItem } from "./planning";
import { displayServiceName, finite, KPH_TO_MPH, speedUnits as speedUnitsOf, distanceUnits as distanceUnitsOf, type Units } from "./presentation";
import type { ScreenSpeedMeter } from "./speedDial";
import { buildDmiMessageList, buildTrainProtectionPanel, resolveProtectionMode, type DmiMessageEntry, type ProtectionMode, type TrainProtectionPanel } from "./protection";

export const HINT_STATES = ["observed", "calculated", "advisory", "unavailable", "bundled_metadata", "stale", "parser_rejected", "node_invalid", "unknown"] as const;
export type HintState = (typeof HINT_STATES)[number];

export interface ValueHint {
  state: HintState;
  tone: "normal" | "calculated" | "advisory" | "success" | "warning" | "muted";
  confidence: string;
  source: string;
  endpoint: string | null;
  ageMs: number | null;
  label: string;
}

const TONES: Partial<Record<HintState, ValueHint["tone"]>> = {
  observed: "normal",
  calculated: "calculated",
  advisory: "advisory",
  bundled_metadata: "success",
  stale: "warning",
};

function hint(state: HintState, rest: Partial<ValueHint> = {}): ValueHint {
  return {
    state,
    tone: TONES[state] ?? "muted",
    confidence: rest.confidence ?? "unknown",
    source: rest.source ?? "unknown",
    endpoint: rest.endpoint ?? null,
    ageMs: rest.ageMs ?? null,
    label: state.replace(/_/g, " "),
  };
}

const asState = (v: unknown): HintState => ((HINT_STATES as readonly string[]).includes(v as string) ? (v as HintState) : "unknown");

/** The hint a diagnostics item gives on its own. */
export function diagnosticHint(item: DiagnosticItem): ValueHint {
  const status = item.status;
  let state: HintState;
  if (status === "observed") state = item.provenance === "bundled_metadata" ? "bundled_metadata" : "observed";
  else if (status === "calculated" || status === "advisory" || status === "unavailable" || status === "stale" || status === "node_invalid" || status === "parser_rejected") state = status;
  else if (status === "endpoint_not_exposed" || status === "no_value_observed" || status === "ignored") state = "unavailable";
  else state = asState(item.provenance);
  return hint(state, { endpoint: item.endpoint, ageMs: item.age_ms });
}

export type DiagnosticsByField = Map<string, DiagnosticItem>;

export function diagnosticsByField(dmi: DmiSnapshot | null): DiagnosticsByField {
  const out: DiagnosticsByField = new Map();
  for (const item of dmi?.diagnostics.items ?? []) if (item.field && !out.has(item.field)) out.set(item.field, item);
  return out;
}

/** What a hint reads of one of the snapshot's value records: observed, endpoint and formula values and the speed. */
export type HintedValue = { value?: unknown; provenance?: string; source?: string; confidence?: string; endpoint?: string | null; age_ms?: number | null };

/** The hint of one of the snapshot's value records. */
export function valueHint(observed: HintedValue | null | undefined, diagnostics: DiagnosticsByField, fields: readonly string[]): ValueHint {
  if (!observed) return hint("unavailable");
  let state: HintState;
  if (observed.provenance !== undefined) state = asState(observed.provenance);
  else if (observed.value === null || observed.value === undefined) state = "unavailable";
  else state = observed.source === "tsw_api" ? "observed" : observed.source === "derived" ? "calculated" : observed.source === "bundled_metadata" ? "bundled_metadata" : "unknown";
  const base = hint(state, {
    confidence: observed.confidence ?? "unknown",
    source: observed.source ?? "unknown",
    endpoint: observed.endpoint ?? null,
    ageMs: finite(observed.age_ms) ? observed.age_ms : null,
  });
  const item = fields.map((f) => diagnostics.get(f)).find((x) => x !== undefined);
  if (!item) return base;
  const own = diagnosticHint(item);
  if (own.state === "observed" && base.state === "unavailable") return base;
  const next = own.state === "observed" ? base.state : own.state;
  return hint(next, { ...base, endpoint: own.endpoint ?? base.endpoint, ageMs: own.ageMs ?? base.ageMs });
}

export function joinHints(a: ValueHint, b: ValueHint): ValueHint {
  const state = a.state === "observed" && b.state !== "observed" && b.state !== "unavailable" ? b.state : a.state;
  return hint(state, {
    endpoint: a.endpoint ?? b.endpoint,
    ageMs: a.ageMs ?? b.ageMs,
    confidence: a.confidence !== "unknown" ? a.confidence : b.confidence,
    source: a.source !== "unknown" ? a.source : b.source,
  });
}

/** How far the planning data can be trusted as a whole. */
export function planningFreshnessHint(dmi: DmiSnapshot | null, diagnostics: DiagnosticsByField): ValueHint {
  for (const f of ["track_data", "driver_aid"]) {
    const item = diagnostics.get(f);
    if (item) {
      const h = diagnosticHint(item);
      if (h.state !== "observed") return h;
    }
  }
  for (const [f, item] of diagnostics) if (f.startsWith("planning.")) return diagnosticHint(item);
  const planning = dmi?.planning;
  const d = (r: { distance_m: { value: number | null } }) => finite(r.distance_m.value);
  const usable =
    !!planning &&
    (planning.speed_restrictions.some((r) => finite(r.kph.value) && d(r)) ||
      planning.signals.some((r) => r.aspect.value !== null && d(r)) ||
      planning.markers.some((r) => (r.label.value || r.kind.value) && d(r)) ||
      planning.stations.some((r) => r.name.value && d(r)) ||
      planning.track_profile.some((r) => d(r)) ||
      finite(planning.gradient_percent.value));
  return hint(usable ? "observed" : "unavailable");
}

export const PLANNING_NOTES: Partial<Record<HintState, string>> = {
  calculated: "Calculated presentation value.",
  stale: "Stale planning value; verify live simulator state.",
  bundled_metadata: "Bundled metadata value.",
};

export interface PresentedValue {
  value: number | string | null;
  displayValue: number | string | null;
  text: string;
  unit: string | null;
  hint: ValueHint;
}

export function presentSpeed(kph: number | null, units: Units, h: ValueHint): PresentedValue {
  const shown = kph === null ? null : units === "imperial" ? kph * KPH_TO_MPH : kph;
  const unit = units === "imperial" ? "mph" : "km/h";
  return { value: kph, displayValue: shown, text: shown === null ? "--" : `${Math.round(shown)} ${unit}`, unit, hint: h };
}

export function presentPercent(v: number | null, h: ValueHint): PresentedValue {
  return { value: v, displayValue: v, text: v === null ? "--" : `${v.toFixed(1)}%`, unit: "%", hint: h };
}

export function presentCount(v: number | null, h: ValueHint): PresentedValue {
  return { value: v, displayValue: v === null ? null : Math.round(v), text: v === null ? "--" : String(Math.round(v)), unit: null, hint: h };
}

export function presentText(v: string | null, h: ValueHint): PresentedValue {
  return { value: v, displayValue: v, text: v ?? "--", unit: null, hint: h };
}

/** kN with one decimal and a decimal comma; 0 below 0.05 kN. */
export function kiloNewtonText(n: number): string {
  const kn = n / 1000;
  if (Math.abs(kn) < 0.05) return "0 kN";
  return `${kn.toFixed(1).replace(".", ",")} kN`;
}

export function effortDisplay(tractive: number | null, brake: number | null, requestedPercent: number | null): { mode: "traction" | "braking" | "percent" | "none"; value: number | null; text: string } {
  const braking = brake !== null && Math.abs(brake) > 50 && !(tractive !== null && tractive >= 500) && (tractive === null || Math.abs(tractive) < 500 || Math.abs(brake) > Math.abs(tractive));
  if (!braking && tractive !== null) return { mode: "traction", value: tractive / 1000, text: kiloNewtonText(tractive) };
  if (braking) return { mode: "braking", value: -Math.abs(brake!) / 1000, text: kiloNewtonText(-Math.abs(brake!)) };
  if (requestedPercent !== null) return { mode: "percent", value: requestedPercent, text: `${Math.round(requestedPercent)}%` };
  return { mode: "none", value: null, text: "--" };
}

export function accelerationText(mps2: number | null): { text: string; trend: "unavailable" | "constant" | "accelerating" | "braking" } {
  if (mps2 === null) return { text: "--", trend: "unavailable" };
  if (Math.abs(mps2) < 0.05) return { text: "0.00", trend: "constant" };
  return { text: `${mps2 > 0 ? "+" : ""}${mps2.toFixed(2)}`, trend: mps2 > 0 ? "accelerating" : "braking" };
}

export interface ScreenState {
  t?: TranslateFn;
  connection?: { status: string; host?: string; port?: number; error?: string | null } | null;
  currentLoco?: CurrentLoco | null;
  health?: HealthSnapshot | null;
  serviceName?: string | null;
  messages?: DmiMessageEntry[];
  companionStatus?: unknown;
  crashReports?: ReadonlyArray<unknown>;
  simTime?: string | null;
  wallTime?: string | null;
  isSlipping?: boolean;
  speedSourceLabel?: string | null;
}

export interface ScreenModelInputs {
  state: ScreenState;
  readOnly: boolean;
  pathname: string;
  page?: string;
  settings: Settings | null;
  dashboardSnapshot: DashboardSnapshot | null;
  dmiSnapshot: DmiSnapshot | null;
  selectedPlanningTargetId: string | null;
  selectedPlanningDistanceScaleM: number | null;
  selectedSpeedDialRangeKph: number | null;
  softkeys?: unknown[];
}

const num = (v: unknown): number | null => (finite(v) ? v : null);

/** The dial range the screen draws: the user's choice, else for imperial users the metric range of an mph dial. */
export function screenDialRange(meterRange: number | null, selected: number | null, units: Units): number | null {
  if (finite(selected)) return selected;
  if (meterRange === null || units !== "imperial") return meterRange;
  const mph = meterRange * KPH_TO_MPH;
  return mph <= 80 ? 129 : mph <= 110 ? 180 : 225;
}

export function modeSymbol(connected: boolean, supervision: string, etcsMode: unknown, speedKph: number | null): "FS" | "SB" | null {
  if (!connected) return null;
  if ((supervision === "csm" || supervision === "tsm" || supervision === "rsm") && (etcsMode === null || etcsMode === undefined || etcsMode === "" || etcsMode === "FS")) return "FS";
  if (supervision === "none" && (speedKph === null || Math.abs(speedKph) < 2)) return "SB";
  return null;
}

export function areaEMode(preference: unknown, areaESetting: unknown, mode: ProtectionMode): "train_protection" | "messages" {
  if (preference === "custom") return areaESetting === "train_protection" || (areaESetting === "auto" && mode === "pzb") ? "train_protection" : "messages";
  return mode === "pzb" ? "train_protection" : "messages";
}

export interface DmiScreenModel {
  version: 1;
  generatedAtMs: number | null;
  readOnly: boolean;
  route: { pathname: string; page: string; selectedPlanningTargetId: string | null };
  shell: { size: { width: number; height: number }; zones: Record<string, Rect>; dashboardAreas: Record<string, Rect> };
  status: {
    connection: { status: string; host: string; port: number; error?: string | null };
    connected: boolean;
    freshness: string;
    currentLocoName: string | null;
    currentLocoClass: string | null;
    serviceName: string | null;
    health: HealthSnapshot | null;
    weather: LiveWeatherStatus | null;
    simTime: string | null;
    wallTime: string;
    dashboardUpdateRate: "live";
  };
  softkeys: { keys: unknown[]; readOnly: boolean };
  dashboard?: { areas: DmiAreas; forceGauge: ForceGauge };
  diagnostics: DiagnosticsByField;
}

export interface ForceGauge {
  tractiveKn: number | null;
  brakeKn: number | null;
  requestedPercent: number | null;
  hint: ValueHint;
}

type Supervision = DmiSnapshot["supervision"];
type Direction = DmiSnapshot["speed"]["direction"];

export type AreaA = {
  connected: boolean;
  distanceUnits: Units;
  supervision: Supervision;
  signalDistanceM: number | null;
  signalAspect: string | null;
  targetDistanceM: number | null;
  currentLimitKph: number | null;
  nextLimitKph: number | null;
  speedMeter: ScreenSpeedMeter | null;
};

export type AreaB = {
  active: boolean;
  speedKnown: boolean;
  speed: PresentedValue;
  signedKph: number;
  direction: Direction;
  sourceLabel: string | null;
  gaugeMaxKph: number;
  gaugeMaxDisplay: number;
  displayUnits: Units;
  distanceUnits: Units;
  speedUnit: "mph" | "km/h";
  currentLimitKph: number | null;
  nextLimitKph: number | null;
  targetDistanceM: number | null;
  cruiseTargetKph: number | null;
  confirmedCruiseTargetKph: number | null;
  signalAspect: string | null;
  signalDistanceM: number | null;
  isSlipping: boolean;
  supervision: Supervision;
  speedMeter: ScreenSpeedMeter | null;
  modeSymbol: "FS" | "SB" | null;
  protectionMode: ProtectionMode;
};

export type AreaC = {
  gradient: PresentedValue;
  throttleNotch: PresentedValue;
  throttleStatus: PresentedValue;
  automaticBrakeStatus: PresentedValue;
  directBrakeStatus: PresentedValue;
  effort: ReturnType<typeof effortDisplay>;
  powerDisplayLabel: string | null;
  powerDisplayMode: DmiSnapshot["controls"]["power_display"]["mode"];
  isSlipping: boolean;
  connected: boolean;
  connectionStatus: string;
  acceleration: { value: number | null; text: string; trend: ReturnType<typeof accelerationText>["trend"]; muted: boolean; unit: "m/s2"; kphPerSecond: number };
  direction: Direction;
  sourceLabel: string | null;
  interventionSymbol: boolean;
  etcsLevel: string | null;
  inTunnel: boolean;
  sifaStatus: DmiSnapshot["runtime"]["sifa_status"];
};

export type AreaD = {
  currentSpeedKph: number | null;
  currentLimitKph: number | null;
  routeMonitorItems: RouteItem[];
  gradientPercent: number | null;
  distanceScaleOptionsM: number[];
  distanceScaleM: number | null;
  displayUnits: Units;
  distanceUnits: Units;
  connected: boolean;
  targets: PlanningTarget[];
  choice: PlanningChoice;
  speedMeter: ScreenSpeedMeter | null;
  planningFreshness: ValueHint;
};

export type AreaE = {
  areaESetting: string;
  display: "train_protection" | "messages";
  mode: ProtectionMode;
  panel: TrainProtectionPanel;
  messages: DmiMessageEntry[];
  connectionStatus: string;
};

export type AreaG = {
  connectionStatus: string;
  locoName: string | null;
  serviceName: string | null;
  simTime: string | null;
  wallTime: string;
  sourceLabel: string | null;
  updateRate: "live";
  roundTripMs: number | null;
  isSlipping: boolean;
  planningTarget: PlanningTarget | null;
  planningMode: PlanningChoice["mode"];
  planningTargetCount: number;
};

export interface DmiAreas {
  A: AreaA;
  B: AreaB;
  C: AreaC;
  D: AreaD;
  E: AreaE;
  G: AreaG;
}

export function buildDmiScreenModel(inputs: ScreenModelInputs): DmiScreenModel {
  const { state, settings, dmiSnapshot: dmi, dashboardSnapshot: dash } = inputs;
  const t = state.t ?? englishT;
  const ui = settings?.ui;
  const units = speedUnitsOf(settings);
  const distUnits = distanceUnitsOf(settings);
  const diagnostics = diagnosticsByField(dmi);
  const vh = (observed: HintedValue | null | undefined, ...fields: string[]) => valueHint(observed, diagnostics, fields);

  const withPanel = ui?.accelerometer_panel !== false;
  const shellLayout = shellLayoutFor(withPanel);
  const fullLayout = shellLayoutFor(true);

  const connection = state.connection ?? dmi?.connection ?? dash?.connection;
  const conn = connection
    ? { status: connection.status, host: connection.host ?? "127.0.0.1", port: num(connection.port) ?? 0, error: connection.error ?? null }
    : settings
      ? { status: "disconnected", host: settings.tsw6.host, port: settings.tsw6.port }
      : { status: "disconnected", host: "127.0.0.1", port: 0 };
  const connected = conn.status === "connected";
  const freshness = dmi?.freshness ?? dash?.freshness ?? "unknown";
  const loco = dash?.loco ?? state.currentLoco ?? null;
  const serviceName = state.serviceName ?? displayServiceName(dmi?.identity.service_name.value);

  const meterRaw = dmi?.speed_meter ?? null;
  const range = screenDialRange(meterRaw?.dial_range_kph ?? null, inputs.selectedSpeedDialRangeKph, units);
  const speedMeter = meterRaw ? { ...meterRaw, dial_range_kph: range } : null;

  const supervision = dmi?.supervision ?? "none";
  const speedKph = dmi?.speed.kph ?? meterRaw?.current_speed_kph.value ?? null;
  const signedKph = dmi?.speed.signed_kph ?? speedKph ?? 0;
  const direction = dmi?.speed.direction ?? "forward";
  const gaugeMaxKph = range ?? 140;
  const accel = dmi?.motion.acceleration_mps2.value ?? null;
  const accelKphS = (accel ?? 0) * 3.6;

  let speedSource = state.speedSourceLabel ?? null;
  if (!speedSource && dmi && dmi.speed.kph !== null) {
    const s = dmi.speed;
    const parts = [s.endpoint ?? "dmi_snapshot"];
    if (s.source_key !== null) parts.push(`field ${s.source_key}`);
    if (s.raw !== null) parts.push(`raw ${String(s.raw)}${s.unit !== null ? ` ${s.unit}` : ""}`);
    speedSource = parts.join(" | ");
  } else if (!speedSource && meterRaw && meterRaw.current_speed_kph.value !== null) {
    speedSource = meterRaw.current_speed_kph.endpoint ?? "dmi_snapshot.speed_meter";
  }

  const protectionMode = resolveProtectionMode(dmi, dash, ui?.protection_mode_preference);
  const interventionSymbol = protectionMode !== "pzb" && meterRaw?.show_intervention_icon === true;
  const eDisplay = areaEMode(ui?.protection_mode_preference, ui?.area_e_display_mode, protectionMode);

  const limits = dmi?.limits;
  const currentLimit = limits?.current_permitted_speed_kph.value ?? meterRaw?.permitted_speed_kph.value ?? null;
  const nextLimit = limits?.next_speed_kph.value ?? meterRaw?.target_speed_kph.value ?? null;
  const targetDistance = limits?.target_distance_m.value ?? meterRaw?.target_distance_m.value ?? null;
  const signalAspect = limits?.signal_aspect.value ?? null;
  const signalDistance = limits?.signal_distance_m.value ?? null;
  const slipping = state.isSlipping ?? dmi?.runtime.wheel_slip === true;
  const etcsMode = dmi?.facts.etcs_mode.value;
  const symbol = modeSymbol(connected, supervision, etcsMode, speedKph);
  const controls = dmi?.controls;
  const planning = dmi?.planning;

  const targets = buildPlanningTargets(
    dmi,
    meterRaw,
    units,
    distUnits,
    (value, distance, fields) => joinHints(vh(value, ...fields), vh(distance, ...fields)),
    t,
  );
  const choice = choosePlanningTarget(targets, inputs.selectedPlanningTargetId, speedKph, currentLimit, supervision);
  const scaleOptions = planning?.route_monitor.distance_scale_options_m.length ? planning.route_monitor.distance_scale_options_m : (planning?.distance_scale_options_m ?? []);
  const distanceScaleM = ui?.route_canvas_auto_scale === true ? autoDistanceScale(speedKph, scaleOptions) : inputs.selectedPlanningDistanceScaleM;

  const effort = controls?.effort;
  const tractive = effort?.tractive_effort_n.value ?? null;
  const brakeEffort = effort?.brake_effort_n.value ?? null;
  const requested = effort?.requested_traction_percent.value ?? null;
  const effortHints = [
    vh(effort?.tractive_effort_n, "controls.effort.tractive_effort_n", "tractive_effort_n", "effort"),
    vh(effort?.brake_effort_n, "controls.effort.brake_effort_n", "brake_effort_n", "effort"),
    vh(effort?.requested_traction_percent, "controls.effort.requested_traction_percent", "requested_traction_percent", "effort"),
  ];
  const forceGauge: ForceGauge = {
    tractiveKn: tractive === null ? null : tractive / 1000,
    brakeKn: brakeEffort === null ? null : brakeEffort / 1000,
    requestedPercent: requested,
    hint: effortHints.find((h) => h.state === "observed") ?? effortHints[0],
  };
  const accelHint = vh(dmi?.motion.acceleration_mps2, "motion.acceleration_mps2", "acceleration_mps2");
  const accelShown = accelerationText(accel);
  const inTunnel = (planning?.track_profile ?? []).some((p) => {
    const at = p.distance_m.value;
    return p.tunnel === true && finite(at) && at >= 0 && at <= 500;
  });

  const panel = buildTrainProtectionPanel(dmi, dash, connected, supervision, interventionSymbol, t);
  const messageList = state.messages ?? buildDmiMessageList(inputs.readOnly, dmi?.messages, units, t);
  const page = inputs.page ?? (inputs.pathname.startsWith("/session") ? "session" : inputs.pathname === "/" || inputs.pathname.startsWith("/home") ? "home" : "other");

  const areas: DmiAreas = {
    A: {
      connected,
      distanceUnits: distUnits,
      supervision,
      signalDistanceM: signalDistance,
      signalAspect,
      targetDistanceM: targetDistance,
      currentLimitKph: currentLimit,
      nextLimitKph: nextLimit,
      speedMeter,
    },
    B: {
      active: connected && ui?.dashboard_update_rate !== "off",
      speedKnown: speedKph !== null,
      speed: presentSpeed(speedKph, units, vh(meterRaw?.current_speed_kph ?? dmi?.speed, "current_speed_kph")),
      signedKph,
      direction,
      sourceLabel: speedSource,
      gaugeMaxKph,
      gaugeMaxDisplay: units === "imperial" ? gaugeMaxKph * KPH_TO_MPH : gaugeMaxKph,
      displayUnits: units,
      distanceUnits: distUnits,
      speedUnit: units === "imperial" ? "mph" : "km/h",
      currentLimitKph: currentLimit,
      nextLimitKph: nextLimit,
      targetDistanceM: targetDistance,
      cruiseTargetKph: num(controls?.cruise_control_target_kph.value),
      confirmedCruiseTargetKph: num(controls?.confirmed_cruise_control_target_kph.value),
      signalAspect,
      signalDistanceM: signalDistance,
      isSlipping: slipping,
      supervision,
      speedMeter,
      modeSymbol: symbol,
      protectionMode,
    },
    D: {
      currentSpeedKph: speedKph,
      currentLimitKph: currentLimit,
      routeMonitorItems: readRouteMonitorItems(planning?.route_monitor.items),
      gradientPercent: planning?.gradient_percent.value ?? null,
      distanceScaleOptionsM: scaleOptions,
      distanceScaleM,
      displayUnits: units,
      distanceUnits: distUnits,
      connected,
      targets,
      choice,
      speedMeter,
      planningFreshness: planningFreshnessHint(dmi, diagnostics),
    },
    C: {
      gradient: presentPercent(planning?.gradient_percent.value ?? null, vh(planning?.gradient_percent, "planning.gradient_percent", "gradient_percent")),
      throttleNotch: presentCount(controls?.throttle_notch.value ?? null, vh(controls?.throttle_notch, "controls.throttle_notch", "throttle_notch")),
      throttleStatus: presentText(controls?.throttle_status.value ?? null, vh(controls?.throttle_status, "controls.throttle_status", "throttle_status")),
      automaticBrakeStatus: presentText(controls?.automatic_brake_status.value ?? null, vh(controls?.automatic_brake_status, "controls.automatic_brake_status", "automatic_brake_status")),
      directBrakeStatus: presentText(controls?.direct_brake_status.value ?? null, vh(controls?.direct_brake_status, "controls.direct_brake_status", "direct_brake_status")),
      effort: effortDisplay(tractive, brakeEffort, requested),
      powerDisplayLabel: controls?.power_display.label ?? null,
      powerDisplayMode: controls?.power_display.mode ?? null,
      isSlipping: slipping,
      connected,
      connectionStatus: conn.status,
      acceleration: { value: accel, text: accelShown.text, trend: accelShown.trend, muted: accelHint.state !== "observed", unit: "m/s2", kphPerSecond: accelKphS },
      direction,
      sourceLabel: speedSource,
      interventionSymbol,
      etcsLevel: dmi?.facts.etcs_level.value ?? null,
      inTunnel,
      sifaStatus: dmi?.runtime.sifa_status ?? "normal",
    },
    E: {
      areaESetting: ui?.area_e_display_mode ?? "auto",
      display: eDisplay,
      mode: protectionMode,
      panel,
      messages: messageList,
      connectionStatus: conn.status,
    },
    G: {
      connectionStatus: conn.status,
      locoName: loco?.friendly_name ?? null,
      serviceName,
      simTime: state.simTime ?? null,
      wallTime: state.wallTime ?? "--:--",
      sourceLabel: speedSource,
      updateRate: "live",
      roundTripMs: num(state.health?.rtt_ms),
      isSlipping: slipping,
      planningTarget: choice.target,
      planningMode: choice.mode,
      planningTargetCount: targets.length,
    },
  };

  return {
    version: 1,
    generatedAtMs: dmi?.generated_at_ms ?? dash?.generated_at_ms ?? null,
    readOnly: inputs.readOnly,
    route: { pathname: inputs.pathname, page, selectedPlanningTargetId: inputs.selectedPlanningTargetId },
    shell: { size: shellLayout.shell, zones: shellLayout.zones, dashboardAreas: fullLayout.areas },
    status: {
      connection: conn,
      connected,
      freshness,
      currentLocoName: loco?.friendly_name ?? null,
      currentLocoClass: loco?.object_class ?? null,
      serviceName,
      health: state.health ?? null,
      weather: dmi?.weather ?? dash?.weather ?? null,
      simTime: state.simTime ?? null,
      wallTime: state.wallTime ?? "--:--",
      dashboardUpdateRate: "live",
    },
    softkeys: { keys: inputs.softkeys ?? [], readOnly: inputs.readOnly },
    dashboard: page === "home" || page === "session" ? { areas, forceGauge } : undefined,
    diagnostics,
  };
}
