// The update flow of the page: a check through the shell's updater, the offered release, its
// download with progress and its install, then a restart. Each place that shows the flow keeps
// its own state. A companion client never checks.
import { useCallback, useEffect, useRef, useState } from "react";
import { companionMode, errorText } from "./invoke";
import { shellInvoke, shellListen, updatesOff } from "./shellBridge";

// "off": the build carries no release key, so the shell never checks.
export type UpdateStatus = "idle" | "checking" | "current" | "available" | "downloading" | "installed" | "error" | "off";

export interface UpdateState {
  status: UpdateStatus;
  version?: string;
  body?: string;
  downloadedBytes?: number;
  totalBytes?: number;
  message?: string;
}

/** The shell's refusal of every check in a build without a release key. */
export const NO_RELEASE_KEY = "Updates are off: this build carries no release key";
/** How the shell's failure begins when the update server cannot be reached. */
export const UNREACHABLE_PREFIX = "The update server cannot be reached: ";

export const UPDATE_CHECK_TIMEOUT_MS = 30_000;
export const AUTO_CHECK_DELAY_MS = 500;
export const INTERFACE_VERSION = "3.3.6";
/** The notes of the running version, shown by the changelog when no offered release has any. */
export const RUNNING_RELEASE_NOTES = `Kestrelink ${INTERFACE_VERSION}

- Signed updates: the settings view checks for a new release, shows its notes and installs it.
- Companion mode on phones and tablets recovers its event stream without a reload.`;

type Translate = (key: string) => string;

/** What a successful check hands over when a newer release exists. */
interface UpdateRecord {
  rid: number;
  version: string;
  body?: string | null;
}

interface DownloadEvent {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number; chunkLength?: number };
}

export function normalizeReleaseNotes(text?: string | null): string | undefined {
  if (typeof text !== "string") return undefined;
  const notes = text
    .replace(/\r\n/g, "\n")
    .split("\n")
    .map((line) => line.replace(/\s+$/u, ""))
    .join("\n")
    .trim();
  return notes === "" ? undefined : notes;
}

export function updateDownloadingText(state: UpdateState, t: Translate): string {
  const text = t("settings.updateDownloading");
  const { downloadedBytes: done, totalBytes: total } = state;
  if (!done || !total) return text;
  return `${text} ${Math.min(100, Math.round((done / total) * 100))}%`;
}

export function updateStatusText(state: UpdateState, t: Translate, companion: boolean = companionMode): string {
  if (companion) return t("common.desktopOnly");
  switch (state.status) {
    case "idle":
      return t("settings.updateIdle");
    case "checking":
      return t("settings.updateChecking");
    case "current":
      return t("settings.updateCurrent");
    case "available":
      return state.version ? `${t("settings.updateAvailable")} ${state.version}` : t("settings.updateAvailable");
    case "downloading":
      return updateDownloadingText(state, t);
    case "installed":
      return t("settings.updateInstalled");
    case "error":
      return t("common.error");
    case "off":
      return t("common.off");
  }
}

let nextChannel = 1;

/** Runs the shell's download and install, passing its events on; resolves once installed. */
async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = `updater:download:${nextChannel++}`;
  const stop = await shellListen(channel, (payload) => onEvent(payload as DownloadEvent));
  try {
    await shellInvoke("plugin:updater|download_and_install", { onEvent: channel, rid });
  } finally {
    stop();
  }
}

export interface AppUpdater {
  updateState: UpdateState;
  pendingInstall: (() => Promise<void>) | null;
  checkForUpdates(): Promise<void>;
  installUpdate(): Promise<void>;
}

export function useAppUpdater({ autoCheck = false }: { autoCheck?: boolean } = {}): AppUpdater {
  // The shell (or, on a phone, the companion server's page) tells a build without a release key
  // as the page loads, so a place that waits for the user is off from its first drawing. A place
  // that checks by itself still asks, and shows nothing until the shell's refusal comes.
  const [updateState, setUpdateState] = useState<UpdateState>(() => ({ status: !autoCheck && updatesOff() ? "off" : "idle" }));
  const [pendingInstall, setPendingInstall] = useState<(() => Promise<void>) | null>(null);
  // The guards read the latest state, also between two clicks of one render.
  const current = useRef<UpdateState>(updateState);
  const pending = useRef<(() => Promise<void>) | null>(null);
  const setState = useCallback((next: UpdateState | ((prev: UpdateState) => UpdateState)) => {
    current.current = typeof next === "function" ? next(current.current) : next;
    setUpdateState(current.current);
  }, []);
  const setPending = useCallback((step: (() => Promise<void>) | null) => {
    pending.current = step;
    setPendingInstall(() => step);
  }, []);

  const checkForUpdates = useCallback(async () => {
    const { status } = current.current;
    if (companionMode || status === "checking" || status === "downloading" || status === "off") return;
    setPending(null);
    setState({ status: "checking" });
    try {
      const record = (await shellInvoke("plugin:updater|check", { timeout: UPDATE_CHECK_TIMEOUT_MS })) as UpdateRecord | null;
      if (record === null || record === undefined) {
        setState({ status: "current" });
        return;
      }
      const notes = normalizeReleaseNotes(record.body);
      const offer: UpdateState = notes ? { status: "available", version: record.version, body: notes } : { status: "available", version: record.version };
      const install = async () => {
        if (current.current.status === "downloading") return;
        const { version, body } = offer;
        let received = 0;
        setState({ status: "downloading", version, body, downloadedBytes: 0 });
        try {
          await downloadAndInstall(record.rid, (event) => {
            if (event.event === "Started") {
              received = 0;
              const total = event.data?.contentLength;
              setState({ status: "downloading", version, body, downloadedBytes: 0, ...(typeof total === "number" ? { totalBytes: total } : {}) });
            } else if (event.event === "Progress") {
              received += event.data?.chunkLength ?? 0;
              setState((prev) => ({ ...prev, status: "downloading", downloadedBytes: received }));
            }
            // "Finished" comes before the signature check: "installed" waits for the answer.
          });
          setPending(null);
          setState({ status: "installed", version, body });
          await shellInvoke("plugin:process|restart");
        } catch (error) {
          setState({ status: "error", message: errorText(error) });
        }
      };
      setPending(install);
      setState(offer);
    } catch (error) {
      setPending(null);
      const message = errorText(error);
      if (message === NO_RELEASE_KEY) setState({ status: "off" });
      // A check made by itself at every start stays quiet while the server is out of reach.
      else if (autoCheck && message.startsWith(UNREACHABLE_PREFIX)) setState({ status: "idle" });
      else setState({ status: "error", message });
    }
  }, [autoCheck, setPending, setState]);

  const installUpdate = useCallback(async () => {
    const step = pending.current;
    if (!step || current.current.status === "downloading") return;
    await step();
  }, []);

  useEffect(() => {
    if (!autoCheck || companionMode) return;
    const timer = setTimeout(() => void checkForUpdates(), AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [autoCheck, checkForUpdates]);

  return { updateState, pendingInstall, checkForUpdates, installUpdate };
}
