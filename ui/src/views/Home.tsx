// The home view: the game sessions with launching, stopping, editing, resetting and deleting.
import { Coffee, Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { companionMode } from "../api/invoke";
import { openSupportPage } from "../api/supportPage";
import { useI18n } from "../i18n/LanguageProvider";
import { SecondaryPage } from "../shell/SecondaryPage";
import { gameSessionStore } from "../stores/gameSessionStore";
import type { GameSessionSummary } from "../../generated/records";
import AppUpdateNotice from "./AppUpdateNotice";
import { LoadingNote } from "./common/LoadingText";
import { SessionCard } from "./home/SessionCard";
import { SessionEditor } from "./home/SessionEditor";
import { keptRunningSession } from "./home/model";
import { useSessionActions } from "./home/useSessionActions";

export const DETECTION_POLL_MS = 2500;

const ignore = () => undefined;

export default function Home() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const sessions = gameSessionStore((s) => s.sessions);
  const active = gameSessionStore((s) => s.active);
  const detection = gameSessionStore((s) => s.detection);
  const error = gameSessionStore((s) => s.error);
  const loaded = gameSessionStore((s) => s.sessionsLoaded);
  const kept = gameSessionStore(keptRunningSession);
  const actions = useSessionActions();
  const [editing, setEditing] = useState<{ session: GameSessionSummary | null } | null>(null);

  useEffect(() => {
    const store = gameSessionStore.getState();
    if (store.sessions.length === 0 && !store.loading) void store.hydrate();
    const timer = setInterval(() => gameSessionStore.getState().refreshDetection().catch(ignore), DETECTION_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const support = t("settings.supportKoFi");
  return (
    <SecondaryPage name="home" header={false}>
      <div className="tessaly-home" data-view="Home">
        <AppUpdateNotice />
        <header className="tessaly-page-heading">
          <div>
            <h1>{t("home.gameSessions")}</h1>
            <p>{t("home.gameSessionsSubtitle")}</p>
          </div>
          <button type="button" className="tessaly-button" title={support} onClick={openSupportPage}>
            <Coffee size={12} aria-hidden="true" />
            {support}
          </button>
        </header>
        {(error || !loaded) && <LoadingNote text={t("app.loading")} error={error} />}
        <div className="tessaly-session-list" data-onboarding-id="home-game-sessions">
          {sessions.map((session) => (
            <SessionCard
              key={session.id}
              session={session}
              active={active}
              detection={detection}
              actions={actions}
              onEdit={(s) => setEditing({ session: s })}
            />
          ))}
          {kept && <SessionCard key={kept.id} session={kept} deleted active={active} detection={detection} actions={actions} />}
          <button type="button" className="tessaly-add-card" disabled={companionMode} onClick={() => setEditing({ session: null })}>
            <Plus size={16} aria-hidden="true" />
            <span>
              <strong>{t("home.addGameSession")}</strong>
              <small>{t("home.addGameSessionHint")}</small>
            </span>
          </button>
        </div>
        {actions.confirmation}
        {editing && (
          <SessionEditor
            session={editing.session}
            onClose={() => setEditing(null)}
            onSaved={(id) => {
              setEditing(null);
              navigate(`/session/${id}`);
            }}
          />
        )}
      </div>
    </SecondaryPage>
  );
}
