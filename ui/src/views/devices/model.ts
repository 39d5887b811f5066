// The devices panel's rules over live input and the session's own axis calibrations.
import { englishT, type TranslateFn } from "../../i18n/translator";
import type {
  AxisCalibration,
  DeviceCalibrationEntry,
  DeviceMonitorAxis,
  DeviceMonitorButton,
  DeviceMonitorHat,
  DeviceMonitorSnapshot,
  GameSession,
} from "../../../generated/records";
import type { DeviceRecord } from "../../stores/deviceStore";
import { isRecord } from "../../stores/json";
import { bool, entriesOf, listOf, nullOr, num, recordOf, text } from "../../stores/recordForm";
import { ruleEntries, virtualInputEntries } from "./rules";

export type AxisRow = DeviceMonitorAxis;
export type ButtonRow = DeviceMonitorButton;
export type HatRow = DeviceMonitorHat;
export type MonitorTick = DeviceMonitorSnapshot;

const AXIS_ROW = recordOf({ device: text, index: num, raw: num, calibrated: num, post_mode: num, in_game: nullOr(num) });
const BUTTON_ROW = recordOf({ device: text, index: num, pressed: bool, press_count: num });
const HAT_ROW = recordOf({ device: text, index: num, direction: text });

/** The monitor record of a tick event or snapshot, or null when it is none; a row of another form is left out. */
export function tickOf(value: unknown): MonitorTick | null {
  if (!isRecord(value)) return null;
  return {
    axes: entriesOf(value.axes, AXIS_ROW),
    buttons: entriesOf(value.buttons, BUTTON_ROW),
    hats: entriesOf(value.hats, HAT_ROW),
  };
}

/** One device's live values; an index without data is raw 0, calibrated 0, not pressed, centred. */
export interface DeviceLive {
  axis(index: number): { raw: number; calibrated: number };
  button(index: number): { pressed: boolean; press_count: number };
  hat(index: number): string;
}

export function liveOf(tick: MonitorTick | null, device: string): DeviceLive {
  const axes = new Map<number, AxisRow>();
  const buttons = new Map<number, ButtonRow>();
  const hats = new Map<number, HatRow>();
  for (const r of tick?.axes ?? []) if (r.device === device) axes.set(r.index, r);
  for (const r of tick?.buttons ?? []) if (r.device === device) buttons.set(r.index, r);
  for (const r of tick?.hats ?? []) if (r.device === device) hats.set(r.index, r);
  return {
    axis: (i) => axes.get(i) ?? { raw: 0, calibrated: 0 },
    button: (i) => buttons.get(i) ?? { pressed: false, press_count: 0 },
    hat: (i) => hats.get(i)?.direction ?? "Center",
  };
}

/** "{n}A / {n}B / {n}H" without the zero counts; `none` when every count is zero. */
export function countsText(device: Pick<DeviceRecord, "axis_count" | "button_count" | "hat_count">, none = "—"): string {
  const parts = [
    [device.axis_count, "A"],
    [device.button_count, "B"],
    [device.hat_count, "H"],
  ]
    .filter(([count]) => Number(count) > 0)
    .map(([count, letter]) => `${count}${letter}`);
  return parts.length ? parts.join(" / ") : none;
}

export interface Activity {
  device: string;
  text: string;
}

const key = (r: { device: string; index: number }) => `${r.device}\u0000${r.index}`;

/**
 * What moved between two ticks: the first newly pressed button, else the first hat that turned to
 * a new direction, else the axis whose raw value moved most (by more than 0.01).
 */
export function latestActivity(previous: MonitorTick | null, next: MonitorTick | null, t: TranslateFn = englishT): Activity | null {
  if (!previous || !next) return null;
  const prevButtons = new Map(previous.buttons.map((r) => [key(r), r]));
  for (const b of next.buttons) {
    const before = prevButtons.get(key(b));
    if (b.pressed && (!before || !before.pressed || before.press_count !== b.press_count)) {
      return { device: b.device, text: `${t("devices.buttonPrefix")} ${b.index} ${t("devices.pressed")} (${b.press_count})` };
    }
  }
  const prevHats = new Map(previous.hats.map((r) => [key(r), r.direction]));
  for (const h of next.hats) {
    if (h.direction !== "Center" && h.direction !== (prevHats.get(key(h)) ?? "Center")) return { device: h.device, text: `${t("devices.hatPrefix")} ${h.index} ${h.direction}` };
  }
  const prevAxes = new Map(previous.axes.map((r) => [key(r), r.raw]));
  let best: AxisRow | null = null;
  let moved = 0.01;
  for (const a of next.axes) {
    const delta = Math.abs(a.raw - (prevAxes.get(key(a)) ?? 0));
    if (delta > moved) {
      moved = delta;
      best = a;
    }
  }
  return best ? { device: best.device, text: `${t("devices.axisPrefix")} ${best.index} ${best.calibrated.toFixed(3)}` } : null;
}

/** The device's id as shown under its name. */
export const shownDeviceId = (id: string) => id.replace(/^sdl:/, "");

// ---- Session axis calibrations ------------------------------------------------------------------

export type { AxisCalibration };
export type CalibrationEntry = DeviceCalibrationEntry;

const AXIS = recordOf({ index: num, min: num, max: num, center: num, noise_floor: num, deadzone: num, sprung: bool, inverted: bool, user_reviewed: bool });
const isCalibrationEntry = recordOf({ device_guid: text, axes: listOf(AXIS) });

/** The members of a session the devices panel reads: a listed session or the answer of a save. */
export type SessionParts = { readonly [K in "device_calibration" | "virtual_inputs" | "input_rules"]?: unknown };

/** An axis is sprung only once Set Center has seen it rest near the middle. */
export const newAxisCalibration = (index: number): AxisCalibration => ({
  index,
  min: -1,
  max: 1,
  center: 0,
  noise_floor: 0.02,
  deadzone: 0.04,
  sprung: false,
  inverted: false,
  user_reviewed: false,
});

/** A rest position within this distance of zero is a lever that springs back. */
export const SPRUNG_LIMIT = 0.2;

/** The session's calibrations; the session list only checks that this is a list, so an entry of another form is left out. */
export function calibrationEntries(session: SessionParts | null | undefined): CalibrationEntry[] {
  return entriesOf(session?.device_calibration, isCalibrationEntry);
}

export function axisCalibration(entries: readonly CalibrationEntry[], device: string, index: number): AxisCalibration | null {
  return entries.find((e) => e.device_guid === device)?.axes.find((a) => a.index === index) ?? null;
}

/** The list with the device's entry replaced by its new axes; an entry without axes is removed. */
export function withDeviceAxes(entries: readonly CalibrationEntry[], device: string, axes: readonly AxisCalibration[]): CalibrationEntry[] {
  const sorted = [...axes].sort((a, b) => a.index - b.index);
  const at = entries.findIndex((e) => e.device_guid === device);
  const next = [...entries];
  if (sorted.length === 0) {
    if (at >= 0) next.splice(at, 1);
    return next;
  }
  const entry = { device_guid: device, axes: sorted };
  if (at >= 0) next[at] = entry;
  else next.push(entry);
  return next;
}

function withAxis(entries: readonly CalibrationEntry[], device: string, index: number, change: (axis: AxisCalibration) => AxisCalibration): CalibrationEntry[] {
  const current = entries.find((e) => e.device_guid === device)?.axes ?? [];
  const axis = current.find((a) => a.index === index) ?? newAxisCalibration(index);
  return withDeviceAxes(entries, device, [...current.filter((a) => a.index !== index), change({ ...axis })]);
}

export type CaptureStep = "min" | "center" | "max";

export function captureAxis(entries: readonly CalibrationEntry[], device: string, index: number, step: CaptureStep, raw: number): CalibrationEntry[] {
  return withAxis(entries, device, index, (axis) => {
    if (step === "min") axis.min = raw;
    else if (step === "max") axis.max = raw;
    else {
      axis.center = raw;
      axis.sprung = Math.abs(raw) < SPRUNG_LIMIT;
    }
    axis.user_reviewed = true;
    return axis;
  });
}

export function invertAxis(entries: readonly CalibrationEntry[], device: string, index: number, inverted: boolean): CalibrationEntry[] {
  return withAxis(entries, device, index, (axis) => ({ ...axis, inverted, user_reviewed: true }));
}

export function resetAxis(entries: readonly CalibrationEntry[], device: string, index: number): CalibrationEntry[] {
  const current = entries.find((e) => e.device_guid === device)?.axes ?? [];
  return withDeviceAxes(entries, device, current.filter((a) => a.index !== index));
}

/** Whether a session holds a calibration with at least one axis for the device. */
export function hasCalibration(session: SessionParts | null | undefined, device: string): boolean {
  return calibrationEntries(session).some((e) => e.device_guid === device && e.axes.length > 0);
}

/**
 * The import from another session: this session's entries with the other's entry for each chosen
 * device in its place; the other's virtual inputs and rules replace this session's.
 */
export function importPatch(
  target: SessionParts,
  source: SessionParts,
  devices: readonly string[],
): Pick<GameSession, "device_calibration" | "virtual_inputs" | "input_rules"> {
  const from = calibrationEntries(source);
  let entries = calibrationEntries(target);
  for (const device of devices) {
    const entry = from.find((e) => e.device_guid === device);
    if (!entry) continue;
    const at = entries.findIndex((e) => e.device_guid === device);
    entries = [...entries];
    if (at >= 0) entries[at] = entry;
    else entries.push(entry);
  }
  return {
    device_calibration: entries,
    virtual_inputs: virtualInputEntries(source),
    input_rules: ruleEntries(source),
  };
}
