// The arrange controllers of the live custom dashboards, by session: the workspace header and the
// dashboard settings panel start, cancel and save arranging through them.
import { create } from "zustand";

export interface ArrangeController {
  canArrange: boolean;
  arranging: boolean;
  beginArrange(): void;
  cancelArrange(): void;
  saveArrange(): void;
  canSave: boolean;
  saveBlockedReason: string | null;
}

export interface ControllerRegistry {
  customDashboardControllers: Record<string, ArrangeController>;
  registerController(sessionId: string, controller: ArrangeController): void;
  unregisterController(sessionId: string): void;
}

export const customDashboardControllerStore = create<ControllerRegistry>()((set) => ({
  customDashboardControllers: {},
  registerController(sessionId, controller) {
    set((s) => ({ customDashboardControllers: { ...s.customDashboardControllers, [sessionId]: controller } }));
  },
  unregisterController(sessionId) {
    set((s) => {
      if (!(sessionId in s.customDashboardControllers)) return s;
      const next = { ...s.customDashboardControllers };
      delete next[sessionId];
      return { customDashboardControllers: next };
    });
  },
}));
