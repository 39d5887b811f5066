import { create } from "zustand";

export const LOG_LINE_LIMIT = 2000;

export interface LogLine {
  timestamp: string;
  level: string;
  target: string;
  message: string;
}

export interface LogLineState {
  lines: LogLine[];
  autoScroll: boolean;
  addLines(lines: LogLine[]): void;
  setLines(lines: LogLine[]): void;
  setAutoScroll(on: boolean): void;
  clear(): void;
}

const newest = (lines: LogLine[]) => (lines.length > LOG_LINE_LIMIT ? lines.slice(lines.length - LOG_LINE_LIMIT) : lines);

export const logLineStore = create<LogLineState>()((set) => ({
  lines: [],
  autoScroll: true,
  addLines(lines) {
    if (lines.length) set((s) => ({ lines: newest([...s.lines, ...lines]) }));
  },
  setLines(lines) {
    set({ lines: newest(lines) });
  },
  setAutoScroll(autoScroll) {
    set((s) => (s.autoScroll === autoScroll ? s : { autoScroll }));
  },
  clear() {
    set((s) => (s.lines.length ? { lines: [] } : s));
  },
}));
