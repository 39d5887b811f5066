import { create } from "zustand";

export interface DeviceRecord {
  id: string;
  display_name: string;
  vendor_id: number;
  product_id: number;
  axis_count: number;
  button_count: number;
  hat_count: number;
}

export interface DeviceState {
  devices: DeviceRecord[];
  monitorTick: unknown;
  setDevices(devices: DeviceRecord[]): void;
  addDevice(id: string, displayName: string): void;
  removeDevice(id: string): void;
  setMonitorTick(tick: unknown): void;
}

export const deviceStore = create<DeviceState>()((set) => ({
  devices: [],
  monitorTick: null,
  setDevices(devices) {
    set((s) => (s.devices === devices ? s : { devices }));
  },
  addDevice(id, displayName) {
    set((s) =>
      s.devices.some((d) => d.id === id)
        ? s
        : { devices: [...s.devices, { id, display_name: displayName, vendor_id: 0, product_id: 0, axis_count: 0, button_count: 0, hat_count: 0 }] },
    );
  },
  removeDevice(id) {
    set((s) => (s.devices.some((d) => d.id === id) ? { devices: s.devices.filter((d) => d.id !== id) } : s));
  },
  setMonitorTick(monitorTick) {
    set((s) => (s.monitorTick === monitorTick ? s : { monitorTick }));
  },
}));
