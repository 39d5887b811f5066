// Area E of the DMI: the protection mode, the PZB/LZB train-protection panel, the message list
// with its acknowledgement buttons, the symbols of modes, levels and links, and the sound intents.
import { withPrefix } from "../i18n/join";
import { englishT, type TranslateFn } from "../i18n/translator";
import type { DashboardSnapshot, DmiMessage, DmiSnapshot, FeedValue, SoundIntent } from "../../generated/records";
import type { EngineEvent } from "../api/events";
import { isRecord } from "../stores/json";
import { finite, KPH_TO_MPH, type Units } from "./presentation";

export type ProtectionMode = "etcs" | "pzb";

/** A JSON boolean, 1 or "true", 0 or "false", or an object's `Value` read the same way. */
export function readBool(v: unknown): boolean | null {
  if (typeof v === "boolean") return v;
  if (v === 1 || v === "true") return true;
  if (v === 0 || v === "false") return false;
  if (isRecord(v) && "Value" in v) return readBool(v.Value);
  return null;
}

type FeedGroupName = "sifa_enabled" | "sifa_cut_in" | "pzb_program_mode" | "pzb_enabled" | "pzb_active" | "pzb_influence" | "pzb_overspeed" | "lzb_enabled" | "lzb_isolated";
const feedGroup = (dashboard: DashboardSnapshot | null, name: FeedGroupName): FeedValue | null => dashboard?.feed[name] ?? null;
const feedBool = (dashboard: DashboardSnapshot | null, name: FeedGroupName) => readBool(feedGroup(dashboard, name)?.value);

export function detectedSystems(dmi: DmiSnapshot | null): Set<string> {
  const out = new Set<string>();
  for (const { value: v } of dmi?.facts.protection_systems ?? []) {
    if (typeof v !== "string") continue;
    const upper = v.toUpperCase();
    for (const sys of ["PZB", "LZB", "SIFA", "AWS", "TPWS", "ETCS"]) if (upper.includes(sys)) out.add(sys);
  }
  return out;
}

interface SifaState {
  enabled: boolean | null;
  cutIn: boolean | null;
  status: string;
  present: boolean;
}

function sifaState(dmi: DmiSnapshot | null, dashboard: DashboardSnapshot | null, detected: Set<string>): SifaState {
  const runtime = dmi?.runtime;
  const read = (key: "sifa_enabled" | "sifa_cut_in") => {
    const own = runtime?.[key] ? readBool(runtime[key].value) : null;
    return own ?? feedBool(dashboard, key);
  };
  const enabled = read("sifa_enabled");
  const cutIn = read("sifa_cut_in");
  const status = runtime?.sifa_status ?? "normal";
  const present = enabled !== null || cutIn !== null || (status !== "normal" && status !== "disabled") || detected.has("SIFA");
  return { enabled, cutIn, status, present };
}

export interface PzbModeReading {
  label: string;
  letter: string | null;
  title: string;
}

const MODE_LABELS = ["55", "70", "85"];
const MODE_LETTERS = ["U", "M", "O"];
const MODE_KEYS = ["trainProtection.pzbModeU", "trainProtection.pzbModeM", "trainProtection.pzbModeO"];

// The program-mode endpoints count the modes from 1, with 0 for none; the others from 0. The
// engine reads them the same way.
const PROGRAM_MODE_ENDPOINTS = [
  "pzb_service_v3.function.pzb_getprogrammode",
  "/pzb.function.pzb_getprogrammode",
  "/pzb.property.programmode",
  "pzb_service.function.pzb_getprogrammode",
  "pzb_service.property.programmode",
];
const countsModesFromOne = (endpoint: string) => {
  const lower = endpoint.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return PROGRAM_MODE_ENDPOINTS.some((e) => lower.includes(e));
};

export function readPzbProgramMode(group: FeedValue | null, t: TranslateFn = englishT): PzbModeReading | null {
  if (!group) return null;
  // The simulator's own value, as read: a number, a text or an object holding one.
  let value: unknown = group.value;
  if (isRecord(value) && Object.keys(value).length === 1) value = value[Object.keys(value)[0]];
  const numberOf = (v: unknown): number | null => {
    if (finite(v)) return v;
    if (typeof v === "string" && v.trim() && Number.isFinite(Number(v))) return Number(v);
    if (isRecord(v)) return numberOf(v.value) ?? numberOf(v.ReturnValue);
    return null;
  };
  const textOf = (v: unknown): string | null => {
    if (typeof v === "string" && v.trim()) return v.trim();
    if (finite(v)) return String(v);
    if (isRecord(v)) return textOf(v.value) ?? textOf(v.ReturnValue);
    return null;
  };
  const n = numberOf(value);
  const text = textOf(value);
  let index: number | null = n !== null ? Math.round(n) : null;
  if (index === null && text) {
    const w = text.toLowerCase();
    if (["u", "untere", "lower", "heavy"].includes(w) || w.includes("55")) index = 0;
    else if (["m", "mittlere", "medium"].includes(w) || w.includes("70")) index = 1;
    else if (["o", "obere", "upper", "passenger"].includes(w) || w.includes("85")) index = 2;
  }
  const endpoint = group.endpoint;
  const countsFromOne = countsModesFromOne(endpoint);
  if (index !== null && countsFromOne) index = index === 0 ? null : index - 1;
  const { freshness } = group;
  const description = [endpoint || null, freshness.state, finite(freshness.age_ms) ? `${freshness.age_ms} ms old` : null]
    .filter((x): x is string => !!x)
    .join(", ");
  if (index !== null && index >= 0 && index <= 2) return { label: MODE_LABELS[index], letter: MODE_LETTERS[index], title: `${t(MODE_KEYS[index])}. ${description}` };
  if (text && (index === null || index < 0 || index > 2) && !(n !== null && countsFromOne && Math.round(n) === 0)) {
    const upper = text.toUpperCase();
    return { label: upper.length > 4 ? `${upper.slice(0, 3)}~` : upper, letter: null, title: `${t("trainProtection.pzbProgramModePrefix")} ${text}. ${description}` };
  }
  return null;
}

export function resolveProtectionMode(dmi: DmiSnapshot | null, dashboard: DashboardSnapshot | null, preference: string | undefined): ProtectionMode {
  if (preference === "etcs" || preference === "pzb") return preference;
  const detected = detectedSystems(dmi);
  const sifa = sifaState(dmi, dashboard, detected);
  const pzb = dmi?.runtime.pzb;
  const lzb = dmi?.runtime.lzb;
  if (pzb || lzb) return pzb?.system_on === true || lzb?.system_on === true || sifa.present ? "pzb" : "etcs";
  const pzbEnabled = feedBool(dashboard, "pzb_enabled");
  const pzbActive = feedBool(dashboard, "pzb_active");
  if (pzbEnabled === true || pzbActive === true) return "pzb";
  if (feedBool(dashboard, "lzb_enabled") === true && feedBool(dashboard, "lzb_isolated") !== true) return "pzb";
  if (sifa.present) return "pzb";
  if (pzbEnabled !== false && pzbActive !== false && readPzbProgramMode(feedGroup(dashboard, "pzb_program_mode"))) return "pzb";
  return "etcs";
}

export interface Influence {
  hz500: boolean;
  hz1000: boolean;
  hz2000: boolean;
  acknowledged: boolean;
  restricted: boolean;
  overrideValid: boolean;
  influenceRange: boolean;
  releaseRange: boolean;
  emergency: boolean;
  overspeed: boolean;
  forcedBrake: boolean;
  speedLimitKph: number | null;
}

const noInfluence = (): Influence => ({
  hz500: false,
  hz1000: false,
  hz2000: false,
  acknowledged: false,
  restricted: false,
  overrideValid: false,
  influenceRange: false,
  releaseRange: false,
  emergency: false,
  overspeed: false,
  forcedBrake: false,
  speedLimitKph: null,
});

export interface PanelLamp {
  id: "b_ready" | "pzb_mode" | "pzb_freq" | "pzb_s" | "pzb" | "pzb_spare";
  label: string;
  value: string | null;
  tone: string;
  title: string;
}

export interface PanelMessage {
  id: string;
  text: string;
  tone: string;
  title: string;
}

export interface TrainProtectionPanel {
  available: boolean;
  lamps: PanelLamp[];
  anyDoorOpen: boolean;
  messages: PanelMessage[];
}

export function buildTrainProtectionPanel(
  dmi: DmiSnapshot | null,
  dashboard: DashboardSnapshot | null,
  connected: boolean,
  supervision: string,
  interventionSymbol: boolean,
  t: TranslateFn = englishT,
): TrainProtectionPanel {
  const detected = detectedSystems(dmi);
  const sifa = sifaState(dmi, dashboard, detected);
  const pzbRec = dmi?.runtime.pzb;
  const lzbRec = dmi?.runtime.lzb;

  let mode: PzbModeReading | null = null;
  let inf = noInfluence();
  let pzbOn: boolean;
  let lzbReady: boolean;
  let lzbIsolated: boolean | null;
  let pzbPresent: boolean;
  let lzbPresent: boolean;
  if (pzbRec || lzbRec) {
    const m = pzbRec?.mode;
    const i = m === "u" ? 0 : m === "m" ? 1 : m === "o" ? 2 : -1;
    if (i >= 0) mode = { label: MODE_LABELS[i], letter: MODE_LETTERS[i], title: t(MODE_KEYS[i]) };
    if (pzbRec) {
      inf = {
        hz500: pzbRec.hz500,
        hz1000: pzbRec.hz1000,
        hz2000: pzbRec.hz2000,
        acknowledged: pzbRec.acknowledged,
        restricted: pzbRec.restricted,
        overrideValid: pzbRec.override_valid,
        influenceRange: pzbRec.influence_range,
        releaseRange: pzbRec.release_range,
        emergency: pzbRec.emergency,
        overspeed: pzbRec.overspeed,
        forcedBrake: pzbRec.forced_brake,
        speedLimitKph: pzbRec.speed_limit_kph,
      };
    }
    pzbOn = pzbRec?.system_on === true;
    lzbReady = lzbRec?.system_on === true;
    lzbIsolated = lzbRec ? lzbRec.isolated : null;
    pzbPresent = !!pzbRec || detected.has("PZB");
    lzbPresent = !!lzbRec || detected.has("LZB");
  } else {
    const enabled = feedBool(dashboard, "pzb_enabled");
    const active = feedBool(dashboard, "pzb_active");
    const read = readPzbProgramMode(feedGroup(dashboard, "pzb_program_mode"), t);
    mode = enabled === false || (enabled === null && active === false) ? null : read;
    const influence = feedGroup(dashboard, "pzb_influence")?.value;
    if (isRecord(influence)) {
      const flag = (prefix: string) => Object.entries(influence).some(([k, v]) => k.startsWith(prefix) && readBool(v) === true);
      inf.hz500 = flag("500Hz_Active_");
      inf.hz1000 = flag("1000Hz_Active_");
      inf.hz2000 = flag("2000Hz_Active_");
      inf.acknowledged = flag("isAcknowledged_");
      inf.restricted = flag("isRestricted_");
      inf.overrideValid = flag("isOverrideValid_");
      inf.influenceRange = flag("influenceRange_");
      inf.releaseRange = flag("1000Hz_ReleaseRange_");
      inf.emergency = flag("isEmergency_");
      inf.overspeed = flag("isOverspeed_");
      const limitKey = Object.keys(influence).find((k) => k.startsWith("speedLimit_"));
      if (limitKey && finite(influence[limitKey])) inf.speedLimitKph = influence[limitKey] as number;
    }
    const over = feedGroup(dashboard, "pzb_overspeed")?.value;
    if (isRecord(over)) {
      const on = (v: unknown) => v === true || v === 1;
      if (on(over.IsOverspeed)) inf.overspeed = true;
      if (on(over.IsForcedBrake)) {
        inf.forcedBrake = true;
        inf.emergency = true;
      }
    } else if (readBool(over) === true) inf.overspeed = true;
    pzbOn = enabled === true || active === true || (enabled === null && active === null && read !== null);
    lzbIsolated = feedBool(dashboard, "lzb_isolated");
    lzbReady = feedBool(dashboard, "lzb_enabled") === true && lzbIsolated !== true;
    pzbPresent = enabled !== null || active !== null || read !== null || detected.has("PZB");
    lzbPresent = lzbReady || lzbIsolated === false || detected.has("LZB");
  }

  const blinking1000 = inf.hz1000 && !(inf.acknowledged && inf.releaseRange);
  const on = pzbPresent && pzbOn;
  const lamps: PanelLamp[] = [
    {
      id: "b_ready",
      label: "B",
      value: null,
      tone: lzbReady ? "active" : "inactive",
      title: t(
        lzbReady
          ? "trainProtection.lzbReady"
          : lzbIsolated
            ? "trainProtection.lzbIsolated"
            : lzbPresent
              ? "trainProtection.lzbDetectedNotReady"
              : "trainProtection.lzbNotDetected",
      ),
    },
    {
      id: "pzb_mode",
      label: mode?.label ?? "--",
      value: null,
      tone: !on ? "inactive" : !mode ? "unknown" : blinking1000 ? "blinking" : "active",
      title: mode?.title ?? t("trainProtection.pzbModeUnavailable"),
    },
    pzbOn
      ? inf.overspeed
        ? { id: "pzb_freq", label: "G", value: null, tone: "blinking-warning", title: t("trainProtection.pzbCheckSpeedExceeded") }
        : inf.hz500
          ? { id: "pzb_freq", label: "500", value: "Hz", tone: "warning-red", title: t("trainProtection.pzb500HzTitle") }
          : blinking1000
            ? { id: "pzb_freq", label: "1000", value: "Hz", tone: "warning", title: t("trainProtection.pzb1000HzTitle") }
            : { id: "pzb_freq", label: "--", value: null, tone: "inactive", title: t("trainProtection.pzbFrequencyNone") }
      : { id: "pzb_freq", label: "--", value: null, tone: "inactive", title: t("trainProtection.pzbFrequencyNone") },
    {
      id: "pzb_s",
      label: "S",
      value: null,
      tone: pzbOn && inf.emergency ? "warning-red" : "inactive",
      title: t(pzbOn && inf.emergency ? "trainProtection.pzbForcedBraking" : "trainProtection.pzbNoEmergency"),
    },
    {
      id: "pzb",
      label: "PZB",
      value: null,
      tone: pzbOn ? "active" : "inactive",
      title: t(pzbOn ? "trainProtection.pzbActive" : pzbPresent ? "trainProtection.pzbKnownDisabled" : "trainProtection.pzbNotDetected"),
    },
    { id: "pzb_spare", label: "", value: null, tone: "inactive", title: "" },
  ];

  const others = ["AWS", "TPWS", "ETCS"].filter((s) => detected.has(s));
  const hot = supervision === "intervention" || supervision === "overspeed" || supervision === "warning";
  const available = pzbPresent || lzbPresent || sifa.present || others.length > 0 || interventionSymbol || hot;
  const anyDoorOpen = dashboard?.feed.typed.controls.passenger_doors.some((d) => d.value?.is_open === true) ?? false;

  const messages: PanelMessage[] = [];
  const add = (id: string, key: string, tone: string, titleKey?: string) =>
    messages.push({ id, text: t(`trainProtection.${key}`), tone, title: t(`trainProtection.${titleKey ?? key.replace(/Text$/, "Title")}`) });
  if (!connected) add("connection", "noConnectionText", "warning");
  if (sifa.status === "emergency") add("sifa-penalty", "sifaPenaltyText", "error");
  else if (sifa.status === "second_warning") add("sifa-warning", "sifaWarningText", "warning", "sifaSecondWarningTitle");
  else if (sifa.status === "first_warning") add("sifa-warning", "sifaWarningText", "warning", "sifaFirstWarningTitle");
  if (interventionSymbol || supervision === "intervention") add("intervention", "brakeInterventionText", "error");
  else if (supervision === "overspeed" || supervision === "warning") add("overspeed", "overspeedText", "warning");
  if (pzbOn && inf.emergency) add("pzb-emergency", "pzbEmergencyText", "error");
  if (pzbOn && inf.overrideValid && !inf.emergency) add("pzb-befehl", "pzbOverrideText", "warning");
  if (pzbOn && (inf.hz1000 || inf.influenceRange) && !inf.acknowledged && !inf.emergency) add("pzb-wachsam", "pzbWachsamText", "warning");
  if (pzbOn && inf.hz1000 && inf.acknowledged && inf.restricted && inf.releaseRange && !inf.emergency) add("pzb-release", "pzbReleaseText", "warning");
  if (!sifa.present && others.length > 0) {
    const joined = others.join(" ");
    messages.push({
      id: "other-systems",
      text: joined.length > 26 ? `${joined.slice(0, 25)}~` : joined,
      tone: "muted",
      title: `${t("trainProtection.otherSystemsPrefix")} ${others.join(", ")}.`,
    });
  }
  return { available, lamps, anyDoorOpen, messages: messages.slice(0, 3) };
}

// Message list.

export interface AckAction {
  id: string;
  label: "ACK";
  disabled: boolean;
  readOnlyDisabled: boolean;
  unavailableReason: string | null;
}

export interface DmiMessageEntry {
  id: string;
  time: string;
  timestampMs: number | null;
  text: string;
  type: "error" | "warn" | "info";
  source: "dmi";
  sourceDetail: string | null;
  backendMessageId: string;
  ackRequired: boolean;
  ackDisabled?: boolean;
  ackUnavailableReason?: string | null;
  ackAction?: AckAction;
}

export const READ_ONLY_ACK_REASON = "read-only rendering disables acknowledgement commands";

const pad2 = (n: number) => String(n).padStart(2, "0");

export function localClock(ms: unknown): string {
  if (!finite(ms)) return "--:--";
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return "--:--";
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

const LIMIT_CHANGE = String.raw`(\d+(?:\.\d+)?) -> (\d+(?:\.\d+)?) km\/h`;
const LIMIT_TEXT = new RegExp(`Limit: ${LIMIT_CHANGE}`, "g");

/** "{old} -> {new} {unit}" of a limit change in km/h, in the user's units. */
function limitChange(a: string, b: string, units: Units): string {
  const factor = units === "imperial" ? KPH_TO_MPH : 1;
  return `${Math.round(Number(a) * factor)} -> ${Math.round(Number(b) * factor)} ${units === "imperial" ? "mph" : "km/h"}`;
}

export function localiseLimitText(text: string, units: Units): string {
  return text.replace(LIMIT_TEXT, (_all, a: string, b: string) => `Limit: ${limitChange(a, b, units)}`);
}

// The engine's runtime messages, which it writes in English, shown by their ids in the window's
// language.
const RUNTIME_TEXTS: Readonly<Record<string, string>> = {
  "dmi-supervision-overspeed": "dashboard.supervisionOverspeed",
  "dmi-supervision-tsm": "dashboard.supervisionTsm",
  "dmi-supervision-rsm": "dashboard.supervisionRsm",
  "dmi-supervision-warning": "dashboard.supervisionWarning",
  "dmi-supervision-intervention": "dashboard.supervisionIntervention",
  "dmi-supervision-degraded": "dashboard.supervisionDegraded",
  "dmi-supervision-normalized": "dashboard.supervisionNormalized",
  "dmi-wheel-slip": "dashboard.wheelSlip",
  "dmi-doors-open": "dashboard.doorOpen",
  "dmi-doors-closed": "dashboard.doorsClosed",
};
// Texts that carry a value, read back from the engine's one English form; null when it does not read.
const RUNTIME_VALUES: Readonly<Record<string, (text: string, units: Units, t: TranslateFn) => string | null>> = {
  "dmi-signal-changed": (text, _units, t) => {
    const aspect = /^Signal - (\S.*)$/.exec(text)?.[1];
    return aspect === undefined ? null : withPrefix("dashboard.signalChangedPrefix", aspect, t);
  },
  "dmi-speed-limit-changed": (text, units, t) => {
    const limit = new RegExp(`^Limit: ${LIMIT_CHANGE}$`).exec(text);
    return limit ? withPrefix("dashboard.limitChangedPrefix", limitChange(limit[1], limit[2], units), t) : null;
  },
};
const isRuntimeId = (id: string) => Object.hasOwn(RUNTIME_TEXTS, id) || Object.hasOwn(RUNTIME_VALUES, id);

/** The runtime message an id names: the id itself, or the id before the time that a message waiting for acknowledgement carries. */
function runtimeId(id: string): string | null {
  if (isRuntimeId(id)) return id;
  const plain = /^(.+)-\d+$/.exec(id)?.[1];
  return plain !== undefined && isRuntimeId(plain) ? plain : null;
}

/** A DMI message's text in the window's language: a runtime message of the engine by its id; any other, or one whose value does not read, as the engine wrote it. */
export function dmiMessageText(message: Pick<DmiMessage, "id" | "text">, units: Units, t: TranslateFn = englishT): string {
  const id = runtimeId(message.id);
  const shown = id === null ? null : Object.hasOwn(RUNTIME_TEXTS, id) ? t(RUNTIME_TEXTS[id]) : RUNTIME_VALUES[id](message.text, units, t);
  return shown ?? localiseLimitText(message.text, units);
}

const TYPE_RANK = { error: 0, warn: 1, info: 2 } as const;

export function buildDmiMessageList(readOnly: boolean, messages: readonly DmiMessage[] | undefined, units: Units, t: TranslateFn = englishT): DmiMessageEntry[] {
  const out: DmiMessageEntry[] = (messages ?? []).map((m, i) => {
    const backendId = m.id;
    const ts = m.timestamp_ms;
    const entry: DmiMessageEntry = {
      id: `dmi:${backendId}:${i}`,
      time: localClock(ts),
      timestampMs: ts,
      text: dmiMessageText(m, units, t),
      type: m.severity === "error" ? "error" : m.severity === "warning" ? "warn" : "info",
      source: "dmi",
      sourceDetail: m.source_detail,
      backendMessageId: backendId,
      ackRequired: m.ack_required,
    };
    if (entry.ackRequired) {
      const reason = readOnly ? READ_ONLY_ACK_REASON : null;
      entry.ackDisabled = readOnly;
      entry.ackUnavailableReason = reason;
      entry.ackAction = { id: `dmi.message.ack.${backendId}`, label: "ACK", disabled: readOnly, readOnlyDisabled: readOnly, unavailableReason: reason };
    }
    return entry;
  });
  return out.sort((a, b) => {
    if (a.timestampMs !== b.timestampMs) {
      if (a.timestampMs === null) return 1;
      if (b.timestampMs === null) return -1;
      return b.timestampMs - a.timestampMs;
    }
    if (a.ackRequired !== b.ackRequired) return a.ackRequired ? -1 : 1;
    if (a.type !== b.type) return TYPE_RANK[a.type] - TYPE_RANK[b.type];
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

/** A cab acknowledgement (PZB or safety acknowledge pressed) acknowledges the newest message that asks for it. */
export function cabAcknowledgement(event: EngineEvent, entries: readonly DmiMessageEntry[], readOnly: boolean): string | null {
  if (readOnly) return null;
  const action = event.action ?? event.action_id;
  const value = event.value;
  if ((action !== "pzb_acknowledge" && action !== "safety_ack") || !finite(value) || value < 0.5) return null;
  return entries.find((e) => e.ackRequired)?.backendMessageId ?? null;
}

// Symbols.

export const DMI_ICON_BASE = "/dmi-icons/";

export function modeSymbolIcon(mode: string | null, t: TranslateFn = englishT): { file: string; title: string } | null {
  if (mode === "FS") return { file: "MO11.png", title: `${t("dashboard.symbolFullSupervision")} (MO11)` };
  if (mode === "SB") return { file: "MO13.png", title: `${t("dashboard.symbolStandBy")} (MO13)` };
  return null;
}

export function levelIcon(level: unknown, t: TranslateFn = englishT): { file: string; title: string } {
  const files: Record<string, string> = { "0": "LE01.png", "1": "LE03.png", "2": "LE04.png", "3": "LE05.png" };
  const key = typeof level === "string" ? level : finite(level) ? String(level) : "";
  const file = files[key] ?? "LE02.png";
  return { file, title: `${t("dashboard.symbolLevelPrefix")} ${key || "NTC"} (${file.replace(".png", "")})` };
}

export function connectionIcon(status: string, reconnecting = false, t: TranslateFn = englishT): { file: string; title: string } {
  if (status === "connected") return { file: "ST03.png", title: `${t("dashboard.symbolRadioConnected")} (ST03)` };
  if (status === "connecting") return { file: "ST05.png", title: `${t("dashboard.symbolRadioConnecting")} (ST05)` };
  const lost = reconnecting || status === "reconnecting" ? "dashboard.symbolRadioReconnecting" : "dashboard.symbolRadioLost";
  return { file: "ST04.png", title: `${t(lost)} (ST04)` };
}

export function feedDegradedIcon(freshness: string, t: TranslateFn = englishT): { file: string; title: string } | null {
  return freshness === "stale" || freshness === "unavailable" ? { file: "MO21.png", title: `${t("dashboard.symbolFeedDegraded")} (MO21)` } : null;
}

// Sounds.

export const SOUND_INTENT_EVENTS: Record<string, string> = {
  click: "button_press",
  throttle_notch_changed: "throttle_notch_changed",
  sinfo_once: "signal_changed_clear",
  s1_once: "etcs_s1_overspeed",
  s2_start: "wheel_slip_warning",
  s2_stop: "overspeed_clear",
  brake_intervention: "etcs_s2_intervention",
  signal_clear: "signal_changed_clear",
  signal_caution: "signal_changed_caution",
  signal_stop: "signal_changed_stop",
  signal_passed_clear: "signal_passed_clear",
  doors_closed: "doors_closed",
};

const PZB_SILENT = new Set(["sinfo_once", "s1_once", "s2_start", "s2_stop", "brake_intervention"]);
export const SEEN_INTENT_LIMIT = 200;

/** The intents of a snapshot not seen before, with the sound event each plays; `seen` remembers kind and time across snapshots. */
export function soundIntentsToPlay(intents: readonly SoundIntent[] | undefined, mode: ProtectionMode, seen: Set<string>): Array<{ kind: string; event: string }> {
  const out: Array<{ kind: string; event: string }> = [];
  for (const intent of intents ?? []) {
    const kind = intent.kind;
    if (mode === "pzb" && PZB_SILENT.has(kind)) continue;
    const key = `${kind}:${String(intent.timestamp_ms)}`;
    if (seen.has(key)) continue;
    if (seen.size > SEEN_INTENT_LIMIT) seen.clear();
    seen.add(key);
    const event = SOUND_INTENT_EVENTS[kind];
    if (event) out.push({ kind, event });
  }
  return out;
}
