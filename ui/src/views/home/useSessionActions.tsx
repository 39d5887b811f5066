// Launching, stopping, resetting and deleting a game session, with their confirmations. The home
// view's cards and the workspace header share them.
import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { deleteGameSession, getActiveGameSession, resetGameSession, startGameSession, stopGameSession } from "../../api/commands";
import { commandFailure, companionMode } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import { stopActiveSessionMessage, withSuffix } from "../../i18n/join";
import type { GameSession, GameSessionStatus } from "../../../generated/records";
import { gameSessionStatusOf, gameSessionStore } from "../../stores/gameSessionStore";
import { ConfirmDialog } from "../common/Dialog";
import { noticeFailure, noticeSuccess } from "../common/format";
import { toastStore } from "../../stores/toastStore";
import { deleteSessionMessage, linkFailureText, runningSessionId, runningSessionName } from "./model";

type Pending = { kind: "reset" | "delete"; session: GameSession } | { kind: "stopFirst"; session: GameSession };

const ignore = () => undefined;

export interface SessionActions {
  /** The id of the session whose command is under way; its buttons are disabled meanwhile. */
  busyId: string | null;
  launch(session: GameSession): void;
  stop(): void;
  askReset(session: GameSession): void;
  askDelete(session: GameSession): void;
  /** The pending confirmation, to be drawn by the caller. */
  confirmation: ReactNode;
}

function reloadSessions(): void {
  const store = gameSessionStore.getState();
  store.refreshSessions().catch(ignore);
  store.refreshActive().catch(ignore);
}

export function useSessionActions(): SessionActions {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [busyId, setBusyId] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const runningName = gameSessionStore(runningSessionName);
  const active = gameSessionStore((s) => s.active);

  const doLaunch = async (session: GameSession) => {
    const id = session.id;
    setBusyId(id);
    try {
      const status = await startGameSession(id, session.preferred_profile_id ?? null);
      const checked = gameSessionStatusOf(status);
      if (checked) gameSessionStore.getState().setActive(checked);
      noticeSuccess(withSuffix("home.sessionLaunchedSuffix", session.display_name, t));
      navigate(`/session/${id}`);
    } catch (error) {
      const failure = commandFailure(error);
      const refusedLink = linkFailureText(failure, t);
      if (failure?.code === "no_game_profiles") {
        toastStore.getState().show({
          kind: "error",
          title: withSuffix("home.noGameProfilesSuffix", session.display_name, t),
          action: { label: t("gameSession.manageProfiles"), run: () => navigate(`/session/${id}/profiles/manage`) },
        });
      } else if (refusedLink) {
        toastStore.getState().show({ kind: "error", title: refusedLink });
      } else {
        noticeFailure("home.launchFailedPrefix", error, t);
      }
    } finally {
      setBusyId(null);
    }
  };

  const doStop = async () => {
    setBusyId(runningSessionId(gameSessionStore.getState().active));
    try {
      const status = await stopGameSession();
      const checked = gameSessionStatusOf(status);
      if (checked) gameSessionStore.getState().setActive(checked);
      noticeSuccess(t("home.sessionStopped"));
    } catch (error) {
      noticeFailure("home.stopFailedPrefix", error, t);
    } finally {
      setBusyId(null);
    }
  };

  const askOrLaunch = (session: GameSession, active: GameSessionStatus | null) => {
    const running = runningSessionId(active);
    if (running && running !== session.id) {
      setPending({ kind: "stopFirst", session });
      return;
    }
    void doLaunch(session);
  };

  // A phone's copy of the session may be one the desktop has left: it asks the desktop what runs
  // before it asks the user, and launches nothing on a read that failed.
  const launchFromDesktopState = async (session: GameSession) => {
    setBusyId(session.id);
    let active: GameSessionStatus | null;
    try {
      active = gameSessionStatusOf(await getActiveGameSession());
    } catch (error) {
      noticeFailure("home.launchFailedPrefix", error, t);
      setBusyId(null);
      return;
    }
    if (active) gameSessionStore.setState({ active });
    setBusyId(null);
    askOrLaunch(session, active);
  };

  const launch = (session: GameSession) => {
    if (companionMode) void launchFromDesktopState(session);
    else askOrLaunch(session, gameSessionStore.getState().active);
  };

  const confirm = async () => {
    if (!pending) return;
    if (pending.kind === "stopFirst") {
      // The start stops the running session itself, and only once it knows it can begin: a launch
      // that cannot start leaves the running session as it was.
      setPending(null);
      await doLaunch(pending.session);
      return;
    }
    const { kind, session } = pending;
    const id = session.id;
    setBusyId(id);
    try {
      await (kind === "reset" ? resetGameSession(id) : deleteGameSession(id));
      noticeSuccess(withSuffix(kind === "reset" ? "home.resetSuccessSuffix" : "home.deleteSuccessSuffix", session.display_name, t));
      reloadSessions();
    } catch (error) {
      noticeFailure(kind === "reset" ? "profile.resetFailedPrefix" : "profile.deleteFailedPrefix", error, t);
    } finally {
      setBusyId(null);
      setPending(null);
    }
  };

  let confirmation: ReactNode = null;
  if (pending?.kind === "stopFirst") {
    confirmation = (
      <ConfirmDialog
        title={t("home.stopActiveSession")}
        message={stopActiveSessionMessage(runningName, t)}
        confirmLabel={t("common.stop")}
        onConfirm={() => void confirm()}
        onCancel={() => setPending(null)}
      />
    );
  } else if (pending) {
    const reset = pending.kind === "reset";
    confirmation = (
      <ConfirmDialog
        title={t(reset ? "home.resetGameSession" : "home.deleteGameSession")}
        message={reset ? t("home.resetGameSessionMessage") : deleteSessionMessage(pending.session.id, active, t)}
        confirmLabel={t(reset ? "common.confirm" : "common.delete")}
        danger={!reset}
        busy={busyId !== null}
        onConfirm={() => void confirm()}
        onCancel={() => setPending(null)}
      />
    );
  }

  return {
    busyId,
    launch,
    stop: () => void doStop(),
    askReset: (session) => setPending({ kind: "reset", session }),
    askDelete: (session) => setPending({ kind: "delete", session }),
    confirmation,
  };
}
