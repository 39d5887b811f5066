import { create } from "zustand";
import type { DeviceMonitorSnapshot, DeviceSummary } from "../../generated/records";
import { entriesOf, num, recordOf, text } from "./recordForm";

export type DeviceRecord = DeviceSummary;

const isDevice = recordOf({ id: text, display_name: text, vendor_id: num, product_id: num, axis_count: num, button_count: num, hat_count: num });
/** The device list of an answer; an entry of another form is left out. */
export const deviceListOf = (v: unknown): DeviceRecord[] => entriesOf(v, isDevice);

export interface DeviceState {
  devices: DeviceRecord[];
  /** The name of every device listed since the start, kept when it is unplugged. */
  seenNames: Record<string, string>;
  /** The last monitor tick or snapshot, as checked where it arrived. */
  monitorTick: DeviceMonitorSnapshot | null;
  setDevices(devices: DeviceRecord[]): void;
  addDevice(id: string, displayName: string): void;
  removeDevice(id: string): void;
  setMonitorTick(tick: DeviceMonitorSnapshot | null): void;
}

const withNames = (names: Record<string, string>, devices: readonly DeviceRecord[]): Record<string, string> =>
  devices.every((d) => names[d.id] === d.display_name) ? names : { ...names, ...Object.fromEntries(devices.map((d) => [d.id, d.display_name])) };

export const deviceStore = create<DeviceState>()((set) => ({
  devices: [],
  seenNames: {},
  monitorTick: null,
  setDevices(devices) {
    set((s) => (s.devices === devices ? s : { devices, seenNames: withNames(s.seenNames ?? {}, devices) }));
  },
  addDevice(id, displayName) {
    set((s) => {
      if (s.devices.some((d) => d.id === id)) return s;
      const devices = [...s.devices, { id, display_name: displayName, vendor_id: 0, product_id: 0, axis_count: 0, button_count: 0, hat_count: 0 }];
      return { devices, seenNames: withNames(s.seenNames ?? {}, devices) };
    });
  },
  removeDevice(id) {
    set((s) => (s.devices.some((d) => d.id === id) ? { devices: s.devices.filter((d) => d.id !== id) } : s));
  },
  setMonitorTick(monitorTick) {
    set((s) => (s.monitorTick === monitorTick ? s : { monitorTick }));
  },
}));
