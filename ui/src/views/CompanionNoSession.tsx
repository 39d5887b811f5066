// What a companion page shows at "/": the desktop's session while the page moves to it, or a hint
// to start one on the desktop.
import { useI18n } from "../i18n/LanguageProvider";
import type { GameSessionStatus } from "../../generated/records";
import { appStore, type ConnectionStatus } from "../stores/appStore";
import { gameSessionStore, isActiveTswSession } from "../stores/gameSessionStore";

const STATE_TEXT: Record<string, string> = {
  starting: "companion.stateStarting",
  waiting_for_window: "companion.stateWaitingForWindow",
  stopping: "companion.stateStopping",
  error: "companion.stateError",
};

/**
 * A running session's state as the desktop words it: an active session is active, once its
 * game's link is connected where the session has one (Train Sim World's).
 */
export function runningStateKey(active: GameSessionStatus, connection: ConnectionStatus): string {
  if (active.state === "active") return isActiveTswSession(active) && connection !== "connected" ? "companion.stateConnecting" : "common.active";
  return STATE_TEXT[active.state] ?? "companion.stateConnecting";
}

export default function CompanionNoSession() {
  const { t } = useI18n();
  const active = gameSessionStore((s) => s.active);
  const connection = appStore((s) => s.status);
  const running = active !== null && active.state !== "no_session" && active.session !== null;
  const title = running ? (active.session?.display_name ?? "") : t("companion.noActiveSession");
  const detail = t(running ? runningStateKey(active, connection) : "companion.startOnDesktop");
  return (
    <div className="view-slot companion-no-session" data-view="CompanionNoSession" data-session={running ? "running" : "none"}>
      <div style={{ display: "grid", placeItems: "center", height: "100%", textAlign: "center" }}>
        <div>
          <div className="companion-no-session-title" style={{ fontSize: 15, fontWeight: 700 }}>
            {title}
          </div>
          <div className="companion-no-session-detail" style={{ fontSize: 12, color: "var(--color-text-muted)" }}>
            {detail}
          </div>
        </div>
      </div>
    </div>
  );
}
