// The frame of a game session's workspace pages: the session's header above the page of the tab.
import { useContext, useEffect, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { useI18n } from "../i18n/LanguageProvider";
import { sessionUsesDashboard } from "../i18n/join";
import { rectAttr, shellLayoutFor } from "../shell/geometry";
import { AccelerometerContext } from "../shell/SecondaryPage";
import { gameSessionStore, sessionListError } from "../stores/gameSessionStore";
import type { GameSession } from "../../generated/records";
import { LoadingNote } from "./common/LoadingText";
import type { WorkspaceProps } from "./viewProps";
import { dashboardProviderLabel, isRunning, telemetryAllowed } from "./workspace/model";
import { WorkspaceHeader } from "./workspace/WorkspaceHeader";

/** What a page without content of its own shows. */
export function DashboardPlaceholder({ session, running }: { session: GameSession; running: boolean }) {
  const { t } = useI18n();
  return (
    <div className="tessaly-dashboard-placeholder">
      <h2>{t(running ? "gameSession.dashboardPlaceholderActive" : "gameSession.dashboardPlaceholderInactive")}</h2>
      <p>
        {running
          ? sessionUsesDashboard(session.display_name, dashboardProviderLabel(session.dashboard_provider, t), t)
          : t("gameSession.dashboardPlaceholderInactiveMessage")}
      </p>
    </div>
  );
}

export default function GameSessionWorkspace({ sessionId, tab, children }: WorkspaceProps) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const accelerometer = useContext(AccelerometerContext);
  const session = gameSessionStore((s) => s.sessions.find((x) => x.id === sessionId));
  const loaded = gameSessionStore((s) => s.sessionsLoaded);
  const active = gameSessionStore((s) => s.active);
  const loadError = gameSessionStore(sessionListError);

  const missing = !sessionId || (loaded && !session);
  const telemetryRefused = tab === "telemetry" && session !== undefined && active !== null && !telemetryAllowed(session, active);
  useEffect(() => {
    if (missing) navigate("/", { replace: true });
    else if (telemetryRefused) navigate(`/session/${sessionId}`, { replace: true });
  }, [missing, telemetryRefused, navigate, sessionId]);

  const running = session ? isRunning(active, sessionId) : false;
  const content: ReactNode = !session ? <LoadingNote text={t("gameSession.loadingSession")} error={loadError} /> : (children ?? <DashboardPlaceholder session={session} running={running} />);
  const header = session ? <WorkspaceHeader session={session} arrangeable={tab === "dashboard"} /> : null;

  if (tab === "dashboard") {
    return (
      <div className="tessaly-dashboard-page" data-view="GameSessionWorkspace" data-session-id={sessionId} data-tab={tab}>
        {header}
        <div className="tessaly-dashboard-page-body" data-onboarding-id="session-dashboard">
          {content}
        </div>
      </div>
    );
  }
  return (
    <section
      className="tessaly-secondary-page"
      data-view="GameSessionWorkspace"
      data-session-id={sessionId}
      data-tab={tab}
      data-zone="M"
      data-rect={rectAttr(shellLayoutFor(accelerometer).zones.M)}
      data-tsy-secondary-page={tab}
    >
      {header}
      <div className="tessaly-secondary-page-body" data-onboarding-id={tab === "devices" ? "session-devices" : tab === "profiles" ? "session-profiles" : undefined}>
        {content}
      </div>
    </section>
  );
}
