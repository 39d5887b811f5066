// The home view's rules: session status texts, the game types, the running-windows picker and
// what a save in the session editor sends.
import type { CommandFailure } from "../../api/invoke";
import { withPrefix } from "../../i18n/join";
import type { TranslationKey } from "../../i18n/en";
import { englishT, type TranslateFn } from "../../i18n/translator";
import { GAME_ROWS, type GameRow } from "../../../generated/games";
import type { ActiveGameProcess, GameSession, GameSessionPatch, GameSessionStatus, GameWindowDetection } from "../../../generated/records";
import { activeGameProcessesOf, type GameSessionState } from "../../stores/gameSessionStore";
import { shortDay } from "../common/format";

export type GameType = GameRow;

export const GAME_TYPES: readonly GameType[] = GAME_ROWS;

export const CUSTOM_TYPE = GAME_TYPES[GAME_TYPES.length - 1];

export function gameType(kind: unknown): GameType {
  return GAME_TYPES.find((g) => g.kind === kind) ?? CUSTOM_TYPE;
}

// The games' names are proper names and read the same in every language; a generic type's words
// are the page's own, with the engine's as the fallback.
const TYPE_TEXT_KEYS: Partial<Record<string, { label: TranslationKey; displayName: TranslationKey }>> = {
  custom: { label: "gameType.custom", displayName: "gameType.customDisplayName" },
};

/** The type's entry in the game type list. */
export function typeLabel(type: GameType, t: TranslateFn = englishT): string {
  const keys = TYPE_TEXT_KEYS[type.kind];
  return keys ? t(keys.label) : type.label;
}

/** The display name a new session of the type is offered. */
export function typeDisplayName(type: GameType, t: TranslateFn = englishT): string {
  const keys = TYPE_TEXT_KEYS[type.kind];
  return keys ? t(keys.displayName) : type.displayName;
}

/** Whether a display name may follow the type: blank, the one offered, or the engine's that an older session keeps. */
function isTypeName(name: string, type: GameType, t: TranslateFn): boolean {
  return name.trim() === "" || name === typeDisplayName(type, t) || name === type.displayName;
}

/** The session the active status holds while its state is not no_session, else null. */
export function runningSessionId(active: GameSessionStatus | null): string | null {
  return active?.state && active.state !== "no_session" && active.session ? active.session.id : null;
}

/** The delete confirmation's message: a running session is deleted too, and runs on until it is stopped. */
export function deleteSessionMessage(id: string, active: GameSessionStatus | null, t: TranslateFn = englishT): string {
  return t(runningSessionId(active) === id ? "home.deleteRunningGameSessionMessage" : "home.deleteGameSessionMessage");
}

type SessionListState = Pick<GameSessionState, "sessions" | "sessionsLoaded" | "departed" | "active">;

/**
 * The running session when the library no longer holds it: it runs on with the copy its status
 * keeps until it is stopped, so the list keeps it too, as it was last listed. Null until the list
 * has loaded.
 */
export function keptRunningSession({ sessions, sessionsLoaded, departed, active }: SessionListState): GameSession | null {
  const id = runningSessionId(active);
  if (!sessionsLoaded || !id || sessions.some((s) => s.id === id)) return null;
  return departed?.id === id ? departed : (active?.session ?? null);
}

/** The running session's name as it is called now (it may have been renamed since its launch), else null. */
export function runningSessionName(state: SessionListState): string | null {
  const id = runningSessionId(state.active);
  if (!id) return null;
  const listed = state.sessions.find((s) => s.id === id) ?? (state.departed?.id === id ? state.departed : state.active?.session);
  return listed?.display_name ?? null;
}

/** The window title a session waits for, or null when it names none. */
export function awaitedWindowTitle(session: GameSession | null | undefined): string | null {
  if (!session) return null;
  if (session.kind === "custom") return session.window_match?.title_contains?.trim() || null;
  return gameType(session.kind).windowTitle;
}

const STATE_KEYS: Record<string, string> = {
  active: "common.active",
  starting: "home.statusStarting",
  waiting_for_window: "home.statusWaitingForWindow",
  stopping: "home.statusStopping",
  error: "home.statusError",
};

// The launch failures that name the address of the game's link, by their code; a game that
// answered with an error status by that status, 503 saying it is not ready yet.
const LINK_FAILURE_KEYS: Partial<Record<string, TranslationKey>> = {
  game_not_answering: "home.gameNotAnsweringPrefix",
  game_answered_error: "home.gameAnsweredErrorPrefix",
  game_link_unavailable: "home.gameLinkUnavailablePrefix",
};
const SERVICE_UNAVAILABLE = 503;

/**
 * "Launch failed: the game's web interface does not answer at 127.0.0.1:2150." for a launch refused because its game's link would not open,
 * "... is not ready at 127.0.0.1:2150 (HTTP 503)." for one whose game answered with an error status; null for every other failure.
 */
export function linkFailureText(failure: CommandFailure | null, t: TranslateFn = englishT): string | null {
  let key = failure ? LINK_FAILURE_KEYS[failure.code] : undefined;
  if (!key || typeof failure?.host !== "string" || typeof failure.port !== "number") return null;
  let where = `${failure.host}:${failure.port}`;
  if (failure.code === "game_answered_error") {
    if (typeof failure.status !== "number") return null;
    if (failure.status === SERVICE_UNAVAILABLE) key = "home.gameNotReadyPrefix";
    where = `${where} (HTTP ${failure.status})`;
  }
  return `${withPrefix("home.launchFailedPrefix", withPrefix(key, where, t), t)}.`;
}

export interface CardStatus {
  text: string;
  /** While the session waits for its game's window: the title that window is found by. */
  waitingFor?: string;
  /** Drawn as a warning badge: the game of a session that is not running is detected. */
  warning: boolean;
  running: boolean;
}

export function detectionStatus(detection: GameWindowDetection | null, sessionId: string): string | undefined {
  return detection?.sessions.find((r) => r.session_id === sessionId)?.status;
}

export function cardStatus(session: GameSession, active: GameSessionStatus | null, detection: GameWindowDetection | null, t: TranslateFn = englishT): CardStatus {
  if (runningSessionId(active) === session.id) {
    const state = active?.state ?? "";
    const key = STATE_KEYS[state];
    const text = key ? t(key) : state.replace(/_/g, " ");
    const title = state === "waiting_for_window" ? awaitedWindowTitle(active?.session) : null;
    if (title) return { text, waitingFor: withPrefix("home.waitingForTitlePrefix", `"${title}"`, t), warning: false, running: true };
    return { text, warning: false, running: true };
  }
  const status = detectionStatus(detection, session.id);
  if (status === undefined || status === "not_detected") return { text: t("home.notDetected"), warning: false, running: false };
  if (status === "running_now") return { text: t("home.runningNow"), warning: true, running: false };
  return { text: status.replace(/_/g, " "), warning: false, running: false };
}

/** " / Last active " and the day the running session started, or "not running" for the others. */
export function lastActiveText(running: boolean, active: GameSessionStatus | null, locale: string, t: TranslateFn = englishT): string {
  if (!running) return `${t("home.lastActive")} ${t("home.notRunning")}`;
  const when = active?.started_at ?? active?.state_changed_at;
  return `${t("home.lastActive")} ${shortDay(when, locale, t("common.unknown"))}`;
}

// ---- Running windows --------------------------------------------------------------------------

export type ProcessRow = ActiveGameProcess;

/** The row's executable name, else the last part of its path, else null. */
export function executableOf(row: ProcessRow): string | null {
  if (row.executable_name) return row.executable_name;
  const path = row.executable_path;
  if (!path) return null;
  const last = path.split(/[\\/]/).pop();
  return last ? last : null;
}

/** The second line of a running window: its executable and process id. */
export function processDetail(row: ProcessRow, t: TranslateFn = englishT): string {
  return `${executableOf(row) ?? t("home.unknownExecutable")} - PID ${row.pid}`;
}

export function filterProcesses(rows: readonly ProcessRow[], filter: string): ProcessRow[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...rows];
  return rows.filter((r) =>
    [r.executable_name, r.executable_path, r.window_title, String(r.pid)].some((v) => typeof v === "string" && v.toLowerCase().includes(needle)),
  );
}

/**
 * The display name a picked row suggests: the window's title, which names the game as the user
 * sees it; else the executable without ".exe" and its dashes.
 */
export function displayNameFromRow(row: ProcessRow, t: TranslateFn = englishT): string {
  const title = row.window_title.trim();
  if (title) return title;
  const exe = executableOf(row) ?? "";
  const name = exe.replace(/\.exe$/i, "").replace(/[-_]+/g, " ").trim();
  return name || typeDisplayName(CUSTOM_TYPE, t);
}

export const processRows = activeGameProcessesOf;

// ---- Session editor -----------------------------------------------------------------------------

export interface EditorDraft {
  kind: string;
  displayName: string;
  title: string;
  executable: string;
}

export function newDraft(t: TranslateFn = englishT): EditorDraft {
  return { kind: CUSTOM_TYPE.kind, displayName: typeDisplayName(CUSTOM_TYPE, t), title: "", executable: "" };
}

export function draftOf(session: GameSession): EditorDraft {
  return {
    kind: gameType(session.kind).kind,
    displayName: session.display_name,
    title: session.window_match?.title_contains ?? "",
    executable: session.window_match?.executable_name ?? "",
  };
}

/**
 * A new session's display name follows its type until the user names it: it changes with the type
 * while it is empty or still the previous type's name.
 */
export function withType(draft: EditorDraft, kind: string, isNew: boolean, t: TranslateFn = englishT): EditorDraft {
  const next = { ...draft, kind };
  if (isNew && isTypeName(draft.displayName, gameType(draft.kind), t)) next.displayName = typeDisplayName(gameType(kind), t);
  return next;
}

export function withRow(draft: EditorDraft, row: ProcessRow, t: TranslateFn = englishT): EditorDraft {
  const next = { ...draft };
  const exe = executableOf(row);
  if (exe) next.executable = exe;
  // The rule matches the picked window by its title as well as by its program.
  const title = row.window_title.trim();
  if (title) next.title = title;
  if (isTypeName(draft.displayName, gameType(draft.kind), t)) next.displayName = displayNameFromRow(row, t);
  return next;
}

/** The window rule a save sends: a blank part as null, which the engine reads as none. */
export interface WindowMatchArgument {
  title_contains: string | null;
  executable_name: string | null;
}

export function windowMatchRule(draft: EditorDraft): WindowMatchArgument | null {
  const title = draft.title.trim();
  const exe = draft.executable.trim();
  if (!title && !exe) return null;
  return { title_contains: title || null, executable_name: exe || null };
}

export type SaveRequest =
  | { command: "create_game_session"; displayName: string; kind: string; windowMatch: ReturnType<typeof windowMatchRule> }
  | { command: "update_game_session"; id: string; patch: SessionPatch };

/** What an edit sends to update_game_session: the name, the kind when it changed, the window rule. */
export type SessionPatch = Pick<GameSessionPatch, "display_name" | "kind"> & { window_match: WindowMatchArgument | null };

/**
 * What Save sends, or null when the display name is blank. An edit sends the kind only when the
 * user changed it: a kind in the patch resets the session's capabilities, dashboard provider and
 * output back end to that kind's defaults.
 */
export function saveRequest(draft: EditorDraft, existing: GameSession | null): SaveRequest | null {
  const displayName = draft.displayName.trim();
  if (!displayName) return null;
  const windowMatch = windowMatchRule(draft);
  if (!existing) return { command: "create_game_session", displayName, kind: gameType(draft.kind).slug, windowMatch };
  const kind = gameType(draft.kind).kind;
  const patch: SessionPatch = kind === draftOf(existing).kind ? { display_name: displayName, window_match: windowMatch } : { display_name: displayName, kind, window_match: windowMatch };
  return { command: "update_game_session", id: existing.id, patch };
}
