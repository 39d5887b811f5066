import { create } from "zustand";

export type ToastKind = "error" | "warning" | "success" | "info";

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  description?: string;
  durationMs: number;
  action?: { label: string; run: () => void };
}

export interface ToastState {
  toasts: Toast[];
  show(toast: Omit<Toast, "id" | "durationMs"> & { durationMs?: number }): number;
  dismiss(id: number): void;
}

export const DEFAULT_TOAST_MS = 5000;
let nextId = 1;

export const toastStore = create<ToastState>()((set) => ({
  toasts: [],
  show(toast) {
    const id = nextId++;
    set((s) => ({ toasts: [...s.toasts, { durationMs: DEFAULT_TOAST_MS, ...toast, id }] }));
    return id;
  },
  dismiss(id) {
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s));
  },
}));

export const toastKind = (kind: unknown): ToastKind => (kind === "error" || kind === "warning" || kind === "success" ? kind : "info");
