// Keeps the stores current: the reads at start-up, the polls during a Train Sim World session and
// the reaction to every engine event.
import * as api from "../api/commands";
import { LINK_EVENT, UNAVAILABLE_TEXT } from "../api/companionEventStream";
import { companionLinkStore, isStreamEnd } from "../api/companionLink";
import { getCompanionCredential } from "../api/credential";
import { subscribeEngineEvents, type EngineEvent } from "../api/events";
import { companionMode, errorText } from "../api/invoke";
import { crashToast, multipleGamesMessage, withPrefix } from "../i18n/join";
import { onSessionActive, onSettingsKnown } from "../onboarding/tour";
import { isSupportedLanguage, type LanguageCode } from "../i18n/languages";
import { englishT, type TranslateFn } from "../i18n/translator";
import type { CrashReportSummary } from "../shell/alerts";
import type { CompanionUiState, CompanionUiStatePayload, DashboardSnapshot, DmiSnapshot, Settings } from "../../generated/records";
import { dmiSnapshotOf } from "../dmi/snapshot";
import { appStore, connectionUpdateOf, currentLocoOf, dashboardSnapshotOf, healthOf, runtimeGameOf } from "./appStore";
import { deviceListOf, deviceStore } from "./deviceStore";
import { gameSessionStatusOf, gameSessionStore, gameSessionSummariesOf, isActiveTswSession } from "./gameSessionStore";
import { field, isRecord } from "./json";
import { logLineStore, type LogLine } from "./logLineStore";
import { profileEntriesOf, profileEntryOf, profileLibraryStore } from "./profileLibraryStore";
import { settingsOf } from "./settings";
import { companionDisplayStatusOf, selectionsFromSettings, shellStore, type ProfileMessage } from "./shellStore";
import { clearSnapshots, queueSnapshot, snapshotOf } from "./snapshotBatcher";
import { telemetryValueStore } from "./telemetryValueStore";
import { toastKind, toastStore } from "./toastStore";

export const DEVICE_RETRY_MS = 2000;
export const COMPANION_STATUS_RETRY_MS = 1500;
export const CRASH_TOAST_MS = 12_000;
export const TSW_POLL_MS = 2000;
export const LOCO_WAIT_STEP_MS = 750;
export const LOCO_WAIT_LIMIT_MS = 20_000;

const ignore = () => undefined;
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export interface SyncHooks {
  translate(): TranslateFn;
  setLanguage(code: LanguageCode): void;
}
let hooks: SyncHooks = { translate: () => englishT, setLanguage: ignore };

/** This page's origin in the shared interface state. */
export function pageOrigin(): string {
  if (!companionMode) return "desktop";
  try {
    return `companion:${getCompanionCredential().deviceId}`;
  } catch {
    return "companion:";
  }
}

export function applySettings(settings: Settings | null): void {
  appStore.getState().setSettings(settings);
  shellStore.setState(selectionsFromSettings(settings));
  onSettingsKnown(settings);
  const autoStart = settings?.companion_display.auto_start === true;
  if (autoStart && shellStore.getState().companionStatus?.state !== "active") scheduleCompanionStatusRetry();
}

let companionRetry: ReturnType<typeof setTimeout> | null = null;
function scheduleCompanionStatusRetry(): void {
  if (companionRetry !== null) return;
  companionRetry = setTimeout(() => {
    companionRetry = null;
    api
      .getCompanionDisplayStatus()
      .then((status) => shellStore.getState().setCompanionStatus(companionDisplayStatusOf(status)))
      .catch(ignore);
  }, COMPANION_STATUS_RETRY_MS);
}

function readDevices(retry: boolean): void {
  api
    .listDevices()
    .then((devices) => {
      const found = deviceListOf(devices);
      deviceStore.getState().setDevices(found);
      if (retry && found.length === 0) setTimeout(() => readDevices(false), DEVICE_RETRY_MS);
    })
    .catch(() => {
      if (retry) setTimeout(() => readDevices(false), DEVICE_RETRY_MS);
    });
}

function refreshLibrary(): void {
  const library = profileLibraryStore.getState();
  api.listProfiles().then((l) => library.setLibrary(profileEntriesOf(l)), ignore);
  api.getActiveProfileId().then((id) => profileLibraryStore.getState().setActive(typeof id === "string" ? id : null), ignore);
  api
    .getActiveHardwareLayoutId()
    .then((id) => profileLibraryStore.getState().setActiveHardwareLayoutId(typeof id === "string" ? id : null), ignore);
}

/** Discards the pending crash reports of these ids, one by one without waiting; each leaves the list once the engine has removed it. One the engine keeps stays listed, and the page says why. */
export function discardCrashReports(ids: readonly string[]): void {
  void Promise.allSettled(ids.map((id) => api.discardCrashReport(id))).then((results) => {
    const gone = new Set(ids.filter((_, i) => results[i].status === "fulfilled"));
    const shell = shellStore.getState();
    shell.setCrashReports(shell.crashReports.filter((r) => !gone.has(r.id)));
    const refused = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (refused) toastStore.getState().show({ kind: "error", title: withPrefix("crash.discardFailedPrefix", errorText(refused.reason), hooks.translate()) });
  });
}

function showCrashToast(reports: CrashReportSummary[]): void {
  const t = hooks.translate();
  toastStore.getState().show({
    kind: "warning",
    title: crashToast(reports.length, t),
    description: reports[0]?.summary,
    durationMs: CRASH_TOAST_MS,
    action: {
      label: t("common.dismiss"),
      run: () => discardCrashReports(reports.map((r) => r.id)),
    },
  });
}

/**
 * The reads of the desktop's state, all started at once; each applies its own answer. Resolves
 * once the session reads have answered.
 */
function readDesktopState(): Promise<void> {
  api.getSettings().then((s) => applySettings(settingsOf(s)), ignore);
  Promise.allSettled([api.getDmiSnapshot(), companionMode ? Promise.reject(new Error("desktop only")) : api.getDashboardSnapshot()]).then(
    ([dmi, dashboard]) => {
      const update: { dmiSnapshot?: DmiSnapshot | null; dashboardSnapshot?: DashboardSnapshot | null } = {};
      if (dmi.status === "fulfilled") update.dmiSnapshot = dmiSnapshotOf(dmi.value);
      if (dashboard.status === "fulfilled" && dashboard.value !== null) update.dashboardSnapshot = dashboardSnapshotOf(dashboard.value);
      if (Object.keys(update).length) appStore.getState().setSnapshots(update);
    },
  );
  api.getLogTail(200).then((lines) => logLineStore.getState().setLines(list<LogLine>(lines)), ignore);
  readDevices(true);
  refreshLibrary();
  const sessions = gameSessionStore.getState().hydrate();
  api
    .getCompanionDisplayStatus()
    .then((status) => {
      const known = companionDisplayStatusOf(status);
      shellStore.getState().setCompanionStatus(known);
      const autoStart = appStore.getState().settings?.companion_display.auto_start === true;
      if (autoStart && known?.state !== "active") scheduleCompanionStatusRetry();
    })
    .catch(ignore);
  return sessions;
}

/** The reads of start-up, all started at once; each applies its own answer. */
export function runStartup(): void {
  void readDesktopState();
  api.listPendingCrashReports().then((r) => {
    const reports = list<CrashReportSummary>(r);
    shellStore.getState().setCrashReports(reports);
    if (reports.length) showCrashToast(reports);
  }, ignore);
}

// While a Train Sim World session is active: engine status and locomotive polls.
let pollTimer: ReturnType<typeof setInterval> | null = null;
let locoWait: ReturnType<typeof setTimeout> | null = null;
let locoWaitDeadline = 0;

function endLocoWait(): void {
  if (locoWait !== null) clearTimeout(locoWait);
  locoWait = null;
}

// Connection events seen so far. Every change of the link comes as one, so a status read that
// was sent before the latest event has nothing newer to say, and its answer, read before the
// event, would put back what the event replaced: a stopped session's link shown connected, with
// no poll left to mend it.
let connectionEvents = 0;

function readEngineStatus(): void {
  const sent = connectionEvents;
  api
    .getEngineStatus()
    .then((status) => {
      if (sent !== connectionEvents) return;
      const connection = connectionUpdateOf(field(status, "connection"));
      if (connection) appStore.getState().setConnectionUpdate(connection);
    })
    .catch(ignore);
}

function readLoco(): Promise<boolean> {
  return api.getCurrentLoco().then(
    (loco) => {
      if (pollTimer === null) return true;
      appStore.getState().setCurrentLoco(currentLocoOf(loco));
      return true;
    },
    () => false,
  );
}

function waitForLoco(): void {
  locoWait = setTimeout(() => {
    locoWait = null;
    if (appStore.getState().currentLoco || Date.now() >= locoWaitDeadline || pollTimer === null) return;
    void readLoco().then((ok) => {
      if (ok && !appStore.getState().currentLoco && pollTimer !== null) waitForLoco();
    });
  }, LOCO_WAIT_STEP_MS);
}

function startTswPolls(): void {
  if (pollTimer !== null) return;
  pollTimer = setInterval(() => {
    readEngineStatus();
    void readLoco();
  }, TSW_POLL_MS);
  readEngineStatus();
  locoWaitDeadline = Date.now() + LOCO_WAIT_LIMIT_MS;
  void readLoco().then((ok) => {
    if (ok && !appStore.getState().currentLoco) waitForLoco();
  });
}

function stopTswPolls(): void {
  if (pollTimer === null) return;
  clearInterval(pollTimer);
  pollTimer = null;
  endLocoWait();
  appStore.getState().setCurrentLoco(null);
}

function followActiveSession(): () => void {
  const check = () => (isActiveTswSession(gameSessionStore.getState().active) ? startTswPolls() : stopTswPolls());
  check();
  return gameSessionStore.subscribe((s, prev) => {
    if (s.active !== prev.active) check();
  });
}

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The shared interface state of an event, its values checked as they arrive. */
export function companionUiStateOf(event: EngineEvent): CompanionUiStatePayload {
  const state: CompanionUiStatePayload = { app_messages: [] };
  const target = textOrNull(event.selected_planning_target_id);
  if (target !== null) state.selected_planning_target_id = target;
  const scale = finite(event.selected_planning_distance_scale_m);
  if (scale !== null) state.selected_planning_distance_scale_m = scale;
  const range = finite(event.selected_speed_dial_range_kph);
  if (range !== null) state.selected_speed_dial_range_kph = range;
  const language = textOrNull(event.language);
  if (language !== null) state.language = language;
  const origin = textOrNull(event.origin);
  if (origin !== null) state.origin = origin;
  for (const m of list<unknown>(event.app_messages)) {
    if (!isRecord(m)) continue;
    const message = { id: String(m.id ?? ""), text: String(m.text ?? ""), type: String(m.type ?? "info") };
    state.app_messages.push(typeof m.timestamp_ms === "number" ? { ...message, timestamp_ms: m.timestamp_ms } : message);
  }
  return state;
}

function takeCompanionUiState(event: EngineEvent): void {
  const state = companionUiStateOf(event);
  const origin = state.origin ?? null;
  if (origin === pageOrigin()) return;
  if (isSupportedLanguage(state.language)) hooks.setLanguage(state.language);
  const shell = shellStore.getState();
  shell.setSelectedPlanningTargetId(state.selected_planning_target_id ?? null);
  shell.setPlanningDistanceScaleM(state.selected_planning_distance_scale_m ?? null);
  shell.setSpeedDialRangeKph(state.selected_speed_dial_range_kph ?? null);
  if (origin === null || origin === "desktop") {
    const messages: ProfileMessage[] = state.app_messages.map((m) => ({
      id: m.id,
      text: m.text,
      type: m.type,
      source: "backend:companion_ui_state.app_messages",
      timestampMs: m.timestamp_ms ?? null,
    }));
    shell.setProfileMessages(messages);
  }
}

/** The companion stream gave up: no snapshots, no session, no locomotive until it opens again. */
function showCompanionUnavailable(): void {
  clearSnapshots();
  gameSessionStore.setState({
    active: {
      state: "no_session",
      session: null,
      profile: null,
      capabilities: null,
      dashboard_provider: null,
      output_backend: null,
      window: null,
      started_at: null,
      state_changed_at: new Date().toISOString(),
      error: UNAVAILABLE_TEXT,
    },
  });
  appStore.getState().setCurrentLoco(null);
}

export const RESYNC_RETRY_MS = 2000;
let resyncRound = 0;
let resyncTimer: ReturnType<typeof setTimeout> | null = null;

function cancelResync(): void {
  resyncRound += 1;
  if (resyncTimer !== null) clearTimeout(resyncTimer);
  resyncTimer = null;
}

/**
 * The stream is open again after it ended: the page reads the whole of the desktop's state
 * afresh, its session too, whatever its last copy says and whatever time the phone's clock tells,
 * and acts again once it holds the desktop's session.
 */
function resyncWithDesktop(): void {
  cancelResync();
  const round = resyncRound;
  gameSessionStore.setState({ active: null });
  void readDesktopState().then(() => {
    if (round !== resyncRound || companionLinkStore.getState().link.state !== "resyncing") return;
    if (gameSessionStore.getState().active !== null) {
      companionLinkStore.setState({ link: { state: "live" } });
      return;
    }
    // The session read failed: the page holds nothing to act on yet.
    resyncTimer = setTimeout(resyncWithDesktop, RESYNC_RETRY_MS);
  });
}

function followCompanionLink(event: EngineEvent): void {
  if (event.state === "ended") {
    cancelResync();
    companionLinkStore.setState({ link: { state: "ended", reason: isStreamEnd(event.reason) ? event.reason : "dropped" } });
  } else if (event.state === "open") {
    const held = companionLinkStore.getState().link;
    companionLinkStore.setState({ link: { state: "resyncing", reason: held.state === "live" ? "dropped" : held.reason } });
    resyncWithDesktop();
  }
}

export function handleEngineEvent(event: EngineEvent): void {
  const app = appStore.getState();
  switch (event.type) {
    case "connection": {
      connectionEvents += 1;
      if (companionMode && event.error === UNAVAILABLE_TEXT) showCompanionUnavailable();
      const connection = connectionUpdateOf(event);
      if (connection) app.setConnectionUpdate(connection);
      if (event.status !== "connected") {
        telemetryValueStore.getState().clearValues();
      } else {
        if (isActiveTswSession(gameSessionStore.getState().active)) void readLoco();
        readDevices(false);
        refreshLibrary();
      }
      break;
    }
    case "loco_changed":
      app.markConnectionAlive();
      telemetryValueStore.getState().clearValues();
      app.setCurrentLoco(currentLocoOf(snapshotOf(event)));
      endLocoWait();
      break;
    case "health_snapshot":
      app.setHealth(healthOf(snapshotOf(event)));
      break;
    case "runtime_game_changed": {
      const game = runtimeGameOf(snapshotOf(event));
      app.setRuntimeGame(game);
      // The multiple-games warning stands only while several games run.
      if (game && game.active_game !== "multiple" && shellStore.getState().appAlert?.code === "multiple_games") shellStore.getState().setAppAlert(null);
      break;
    }
    case "game_sessions_changed":
      gameSessionStore.getState().setSessions(gameSessionSummariesOf(event.sessions));
      break;
    case "game_detection_changed":
      gameSessionStore.getState().setDetection(snapshotOf(event));
      break;
    case "game_session_starting":
    case "game_session_waiting_for_window":
    case "game_session_stopped":
    case "game_session_error":
      gameSessionStore.getState().setActive(gameSessionStatusOf(event.status));
      break;
    case "game_session_active": {
      const status = gameSessionStatusOf(event.status);
      gameSessionStore.getState().setActive(status);
      if (status) onSessionActive(status);
      break;
    }
    case "telemetry_changed":
      app.markConnectionAlive();
      if (typeof event.endpoint === "string") telemetryValueStore.getState().setValue(event.endpoint, event.value);
      break;
    case "device_added":
      readDevices(false);
      break;
    case "device_removed":
      if (typeof event.id === "string") deviceStore.getState().removeDevice(event.id);
      break;
    case "profile_added":
    case "profile_modified": {
      const entry = profileEntryOf(event.entry);
      if (entry) profileLibraryStore.getState().upsertEntry(entry);
      break;
    }
    case "profile_removed":
      if (typeof event.id === "string") profileLibraryStore.getState().removeEntry(event.id);
      break;
    case "active_profile_changed":
      profileLibraryStore.getState().setActive(typeof event.id === "string" ? event.id : null);
      break;
    case "active_hardware_layout_changed":
      profileLibraryStore.getState().setActiveHardwareLayoutId(typeof event.layout_id === "string" ? event.layout_id : null);
      break;
    case "control_resolution_changed":
      profileLibraryStore.getState().setControlResolution(snapshotOf(event));
      break;
    case "dmi_snapshot": {
      const snapshot = dmiSnapshotOf(snapshotOf(event));
      if (snapshot) queueSnapshot("dmiSnapshot", snapshot);
      break;
    }
    case "dashboard_snapshot": {
      const snapshot = dashboardSnapshotOf(snapshotOf(event));
      if (snapshot) queueSnapshot("dashboardSnapshot", snapshot);
      break;
    }
    case "settings_changed":
      applySettings(settingsOf(snapshotOf(event)));
      break;
    case "companion_ui_state_changed":
      takeCompanionUiState(event);
      break;
    case LINK_EVENT:
      if (companionMode) followCompanionLink(event);
      break;
    case "companion_display_status_changed":
      shellStore.getState().setCompanionStatus(companionDisplayStatusOf(snapshotOf(event)));
      break;
    case "notification": {
      const kind = toastKind(event.kind);
      // A notification with a code is worded here, in the window's language.
      const multipleGames = event.code === "multiple_games";
      const t = hooks.translate();
      const title = multipleGames ? t("shell.multipleGamesTitle") : String(event.title ?? "");
      const message = multipleGames ? multipleGamesMessage(list<unknown>(event.games).filter((g): g is string => typeof g === "string"), t) : String(event.message ?? "");
      if (kind === "error" || kind === "warning") shellStore.getState().setAppAlert({ kind, title, message, ...(typeof event.code === "string" ? { code: event.code } : {}) });
      toastStore.getState().show({ kind, title, description: message });
      break;
    }
    default:
      break;
  }
}

let started = false;

/** Starts the synchronisation once for the page's life. */
export function startEngineSync(nextHooks: SyncHooks): void {
  hooks = nextHooks;
  if (started) return;
  started = true;
  if (companionMode) {
    try {
      getCompanionCredential();
    } catch (error) {
      toastStore.getState().show({ kind: "error", title: errorText(error), durationMs: Number.POSITIVE_INFINITY });
    }
  }
  subscribeEngineEvents(handleEngineEvent);
  runStartup();
  followActiveSession();
}

/** What the desktop publishes, in the form of the state's event: an absent value as null. */
export function companionUiStatePayload(language: LanguageCode): CompanionUiState {
  const s = shellStore.getState();
  return {
    selected_planning_target_id: s.selectedPlanningTargetId,
    selected_planning_distance_scale_m: s.planningDistanceScaleM,
    selected_speed_dial_range_kph: finite(s.speedDialRangeKph),
    language,
    origin: "desktop",
    app_messages: s.profileMessages.map((m) => ({ id: m.id, text: m.text, type: m.type, timestamp_ms: m.timestampMs })),
  };
}

/** The desktop publishes its shared interface state now and after each change; companions never. */
export function publishCompanionUiStateOnChange(language: () => LanguageCode): () => void {
  if (companionMode) return ignore;
  const publish = () => {
    api.publishCompanionUiState(companionUiStatePayload(language())).catch(ignore);
  };
  publish();
  return shellStore.subscribe((s, prev) => {
    if (
      s.selectedPlanningTargetId !== prev.selectedPlanningTargetId ||
      s.planningDistanceScaleM !== prev.planningDistanceScaleM ||
      s.speedDialRangeKph !== prev.speedDialRangeKph ||
      s.profileMessages !== prev.profileMessages
    ) {
      publish();
    }
  });
}
