// Game sessions, their game profiles, the active session status and game window detection.
import { create } from "zustand";
import { detectGameWindows, getActiveGameSession, listGameProfiles, listGameSessions } from "../api/commands";
import { errorText } from "../api/invoke";
import type {
  ActiveGameProcess,
  GameProfile,
  GameProfileSummary,
  GameSessionStatus,
  GameSessionSummary,
  GameWindowDetection,
  SessionState,
} from "../../generated/records";
import { absentOr, anything, bool, entriesOf, listOf, nullOr, num, oneOf, recordOf, recordOrNull, text, type Form } from "./recordForm";

const WINDOW_MATCH: Form = { title_contains: absentOr(text), executable_name: absentOr(text) };
const CAPABILITIES: Form = { keyboard_output: bool, window_detection: bool, endpoint_catalog: text, dashboard_provider: text };
const SESSION: Form = {
  id: text,
  kind: text,
  display_name: text,
  window_match: absentOr(recordOf(WINDOW_MATCH)),
  capabilities: recordOf(CAPABILITIES),
  dashboard_provider: text,
  output_backend: text,
  device_calibration: listOf(anything),
  virtual_inputs: listOf(anything),
  input_rules: listOf(anything),
  preferred_profile_id: absentOr(text),
  stock_id: absentOr(text),
  created_at: text,
  modified_at: text,
};
const CHORD = recordOf({ code: text, modifiers: absentOr(listOf(text)) });
const AXIS_KEYS: Form = { increase: CHORD, decrease: CHORD, increase_target: text, decrease_target: text, step_size: num, deadzone: num };
const CONTROL: Form = {
  id: text,
  name: text,
  control_type: text,
  endpoint: absentOr(text),
  key: absentOr(CHORD),
  behavior: absentOr(text),
  keys: absentOr(recordOf(AXIS_KEYS)),
};
const PROFILE: Form = {
  id: text,
  session_id: text,
  name: text,
  controls: listOf(recordOf(CONTROL)),
  stock_id: absentOr(text),
  based_on: absentOr(text),
  created_at: text,
  modified_at: text,
};
const LISTED: Form = { file_path: text, can_reset: bool, can_delete: bool };
const WINDOW: Form = { detected: bool, game_id: text, message: nullOr(text) };
const STATES: readonly SessionState[] = ["no_session", "starting", "waiting_for_window", "active", "stopping", "error"];
const STATUS: Form = {
  state: oneOf(STATES),
  session: nullOr(recordOf(SESSION)),
  profile: nullOr(recordOf(PROFILE)),
  capabilities: nullOr(recordOf(CAPABILITIES)),
  dashboard_provider: nullOr(text),
  output_backend: nullOr(text),
  window: nullOr(recordOf(WINDOW)),
  started_at: nullOr(text),
  state_changed_at: text,
  error: nullOr(text),
};

export const isGameSessionSummary = recordOf(SESSION, LISTED, { profile_count: num });
export const isGameProfile = recordOf(PROFILE);
export const isGameProfileSummary = recordOf(PROFILE, LISTED);
/** The session list of an answer or an event; an entry of another form is left out. */
export const gameSessionSummariesOf = (v: unknown): GameSessionSummary[] => entriesOf(v, isGameSessionSummary);
export const gameProfileSummariesOf = (v: unknown): GameProfileSummary[] => entriesOf(v, isGameProfileSummary);
export const gameProfileSummaryOf = (v: unknown): GameProfileSummary | null => recordOrNull(v, isGameProfileSummary);
export const gameProfileOf = (v: unknown): GameProfile | null => recordOrNull(v, isGameProfile);
export const gameSessionSummaryOf = (v: unknown): GameSessionSummary | null => recordOrNull(v, isGameSessionSummary);
export const isGameSessionStatus = recordOf(STATUS);
const SESSION_DETECTION: Form = { session_id: text, kind: text, display_name: text, detected: bool, status: text };
const isGameWindowDetection = recordOf({ active_game: text, running_games: listOf(text), sessions: listOf(recordOf(SESSION_DETECTION)) });
/** The game window detection of an answer, else null. */
export const gameWindowDetectionOf = (v: unknown): GameWindowDetection | null => recordOrNull(v, isGameWindowDetection);
const isActiveGameProcess = recordOf({ pid: num, executable_name: nullOr(text), executable_path: nullOr(text), window_title: text });
/** The running windows of an answer; a row of another form is left out. */
export const activeGameProcessesOf = (v: unknown): ActiveGameProcess[] => entriesOf(v, isActiveGameProcess);
/** The running session's status of an answer or an event, else null. */
export const gameSessionStatusOf = (v: unknown): GameSessionStatus | null => recordOrNull(v, isGameSessionStatus);

export interface GameSessionState {
  sessions: GameSessionSummary[];
  /** Whether a session list has arrived at all, so that an empty list means no sessions. */
  sessionsLoaded: boolean;
  /** The running session's entry in the last list that held it, once the library no longer does: it runs on as it was last called. */
  departed: GameSessionSummary | null;
  profilesBySession: Record<string, GameProfileSummary[]>;
  active: GameSessionStatus | null;
  detection: GameWindowDetection | null;
  loading: boolean;
  error: string | null;

  setSessions(sessions: GameSessionSummary[]): void;
  setProfiles(sessionId: string, profiles: GameProfileSummary[]): void;
  setActive(status: GameSessionStatus | null): void;
  /** Takes an answer or an event as it arrived: one of another form holds no detection. */
  setDetection(detection: unknown): void;
  refreshSessions(): Promise<void>;
  refreshProfiles(sessionId: string): Promise<void>;
  refreshActive(): Promise<void>;
  refreshDetection(): Promise<void>;
  hydrate(): Promise<void>;
}

const changedAt = (status: GameSessionStatus): number => Date.parse(status.state_changed_at);

/**
 * Whether a new active status must be ignored: only one that is older than the held one. Two
 * statuses of the same instant keep their order of arrival, so a session that starts and becomes
 * active within one clock tick ends up active.
 */
export function isStaleStatus(held: GameSessionStatus | null, next: GameSessionStatus | null): boolean {
  if (!held || !next) return false;
  const a = changedAt(held);
  const b = changedAt(next);
  return Number.isFinite(a) && Number.isFinite(b) && b < a;
}

export const gameSessionStore = create<GameSessionState>()((set, get) => ({
  sessions: [],
  sessionsLoaded: false,
  departed: null,
  profilesBySession: {},
  active: null,
  detection: null,
  loading: false,
  error: null,

  setSessions(sessions) {
    set((s) => {
      if (s.sessions === sessions && s.sessionsLoaded) return s;
      const running = s.active && s.active.state !== "no_session" ? s.active.session?.id : undefined;
      const gone = running !== undefined && !sessions.some((x) => x.id === running);
      const departed = gone ? (s.sessions.find((x) => x.id === running) ?? (s.departed?.id === running ? s.departed : null)) : null;
      return { sessions, sessionsLoaded: true, departed };
    });
  },
  setProfiles(sessionId, profiles) {
    set((s) => (s.profilesBySession[sessionId] === profiles ? s : { profilesBySession: { ...s.profilesBySession, [sessionId]: profiles } }));
  },
  setActive(status) {
    set((s) => (s.active === status || isStaleStatus(s.active, status) ? s : { active: status }));
  },
  setDetection(arrived) {
    const detection = gameWindowDetectionOf(arrived);
    set((s) => (s.detection === detection ? s : { detection }));
  },
  async refreshSessions() {
    get().setSessions(gameSessionSummariesOf(await listGameSessions()));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async refreshProfiles(sessionId) {
    get().setProfiles(sessionId, gameProfileSummariesOf(await listGameProfiles(sessionId)));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async refreshActive() {
    get().setActive(gameSessionStatusOf(await getActiveGameSession()));
    set((s) => (s.error === null ? s : { error: null }));
  },
  async refreshDetection() {
    get().setDetection(await detectGameWindows());
    set((s) => (s.error === null ? s : { error: null }));
  },
  async hydrate() {
    set({ loading: true });
    // Each read that answered is kept: a failed game detection must not cost the session list.
    const [sessions, active, detection] = await Promise.allSettled([listGameSessions(), getActiveGameSession(), detectGameWindows()]);
    if (sessions.status === "fulfilled") get().setSessions(gameSessionSummariesOf(sessions.value));
    if (active.status === "fulfilled") get().setActive(gameSessionStatusOf(active.value));
    if (detection.status === "fulfilled") get().setDetection(detection.value);
    const failed = [sessions, active, detection].find((r): r is PromiseRejectedResult => r.status === "rejected");
    set({ loading: false, error: failed ? errorText(failed.reason) : null });
  },
}));

/** The store's error while no session list has arrived: the failure of that list. */
export const sessionListError = (s: GameSessionState): string | null => (s.sessionsLoaded ? null : s.error);

export function isActiveTswSession(active: GameSessionStatus | null): boolean {
  return active?.state === "active" && active.session?.kind === "tsw6";
}
