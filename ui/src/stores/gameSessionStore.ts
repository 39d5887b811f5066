// Game sessions, their game profiles, the active session status and game window detection.
import { create } from "zustand";
import { detectGameWindows, getActiveGameSession, listGameProfiles, listGameSessions } from "../api/commands";
import { errorText } from "../api/invoke";
import { field, type JsonRecord } from "./json";

export interface GameSessionState {
  sessions: JsonRecord[];
  /** Whether a session list has arrived at all, so that an empty list means no sessions. */
  sessionsLoaded: boolean;
  profilesBySession: Record<string, JsonRecord[]>;
  active: JsonRecord | null;
  detection: JsonRecord | null;
  loading: boolean;
  error: string | null;

  setSessions(sessions: JsonRecord[]): void;
  setProfiles(sessionId: string, profiles: JsonRecord[]): void;
  setActive(status: JsonRecord | null): void;
  setDetection(detection: JsonRecord | null): void;
  refreshSessions(): Promise<void>;
  refreshProfiles(sessionId: string): Promise<void>;
  refreshActive(): Promise<void>;
  refreshDetection(): Promise<void>;
  hydrate(): Promise<void>;
}

const changedAt = (status: JsonRecord | null): number => {
  const text = field(status, "state_changed_at");
  return typeof text === "string" ? Date.parse(text) : NaN;
};

/**
 * Whether a new active status must be ignored: only one that is older than the held one. Two
 * statuses of the same instant keep their order of arrival, so a session that starts and becomes
 * active within one clock tick ends up active.
 */
export function isStaleStatus(held: JsonRecord | null, next: JsonRecord | null): boolean {
  if (!held || !next) return false;
  const a = changedAt(held);
  const b = changedAt(next);
  return Number.isFinite(a) && Number.isFinite(b) && b < a;
}

const list = (v: unknown): JsonRecord[] => (Array.isArray(v) ? (v as JsonRecord[]) : []);
const recordOrNull = (v: unknown): JsonRecord | null => (v && typeof v === "object" ? (v as JsonRecord) : null);

export const gameSessionStore = create<GameSessionState>()((set, get) => ({
  sessions: [],
  sessionsLoaded: false,
  profilesBySession: {},
  active: null,
  detection: null,
  loading: false,
  error: null,

  setSessions(sessions) {
    set((s) => (s.sessions === sessions && s.sessionsLoaded ? s : { sessions, sessionsLoaded: true }));
  },
  setProfiles(sessionId, profiles) {
    set((s) => (s.profilesBySession[sessionId] === profiles ? s : { profilesBySession: { ...s.profilesBySession, [sessionId]: profiles } }));
  },
  setActive(status) {
    set((s) => (s.active === status || isStaleStatus(s.active, status) ? s : { active: status }));
  },
  setDetection(detection) {
    set((s) => (s.detection === detection ? s : { detection }));
  },
  async refreshSessions() {
    get().setSessions(list(await listGameSessions()));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async refreshProfiles(sessionId) {
    get().setProfiles(sessionId, list(await listGameProfiles(sessionId)));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async refreshActive() {
    get().setActive(recordOrNull(await getActiveGameSession()));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async refreshDetection() {
    get().setDetection(recordOrNull(await detectGameWindows()));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async hydrate() {
    set({ loading: true });
    // Each read that answered is kept: a failed game detection must not cost the session list.
    const [sessions, active, detection] = await Promise.allSettled([listGameSessions(), getActiveGameSession(), detectGameWindows()]);
    if (sessions.status === "fulfilled") get().setSessions(list(sessions.value));
    if (active.status === "fulfilled") get().setActive(recordOrNull(active.value));
    if (detection.status === "fulfilled") get().setDetection(recordOrNull(detection.value));
    const failed = [sessions, active, detection].find((r): r is PromiseRejectedResult => r.status === "rejected");
    set({ loading: false, error: failed ? errorText(failed.reason) : null });
  },
}));

/** The store's error while no session list has arrived: the failure of that list. */
export const sessionListError = (s: GameSessionState): string | null => (s.sessionsLoaded ? null : s.error);

export function isActiveTswSession(active: JsonRecord | null): boolean {
  return field(active, "state") === "active" && field(active, "session", "kind") === "tsw6";
}
