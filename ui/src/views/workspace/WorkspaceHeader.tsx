// The head of a game session's workspace: the session, its state, launching or stopping it,
// editing it, and arranging its custom dashboard.
import { Pencil, Play, Square } from "lucide-react";
import { useState } from "react";
import { companionMode } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import type { GameSessionSummary } from "../../../generated/records";
import { gameSessionStore } from "../../stores/gameSessionStore";
import { customDashboardControllerStore } from "../customDashboard/controllers";
import { cardStatus } from "../home/model";
import { SessionEditor } from "../home/SessionEditor";
import { useSessionActions } from "../home/useSessionActions";
import { ArrangeButtons } from "../customDashboard/ArrangeButtons";

export function WorkspaceHeader({ session, arrangeable }: { session: GameSessionSummary; arrangeable: boolean }) {
  const { t } = useI18n();
  const active = gameSessionStore((s) => s.active);
  const detection = gameSessionStore((s) => s.detection);
  const id = session.id;
  const controller = customDashboardControllerStore((s) => (arrangeable ? s.customDashboardControllers[id] : undefined));
  const actions = useSessionActions();
  const [editing, setEditing] = useState(false);
  const status = cardStatus(session, active, detection, t);
  const busy = actions.busyId === id;

  return (
    <header className="tessaly-workspace-header">
      <h1>{session.display_name}</h1>
      <span className="tessaly-badge" data-tone={status.warning ? "warning" : status.running ? "accent" : "muted"}>
        {status.text}
      </span>
      {status.waitingFor && <span className="tessaly-session-waiting">{status.waitingFor}</span>}
      <div className="tessaly-workspace-actions">
        {controller?.canArrange && <ArrangeButtons controller={controller} className="tessaly-button" primaryClassName="tessaly-button tessaly-button-primary" />}
        <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => setEditing(true)}>
          <Pencil size={11} aria-hidden="true" />
          {t("common.edit")}
        </button>
        {status.running ? (
          <button type="button" className="tessaly-button" disabled={busy} onClick={actions.stop}>
            <Square size={11} aria-hidden="true" />
            {t("common.stop")}
          </button>
        ) : (
          <button type="button" className="tessaly-button tessaly-button-primary" disabled={busy} onClick={() => actions.launch(session)}>
            <Play size={11} aria-hidden="true" />
            {t("home.launch")}
          </button>
        )}
      </div>
      {actions.confirmation}
      {editing && (
        <SessionEditor
          session={session}
          onClose={() => setEditing(false)}
          onSaved={() => setEditing(false)}
        />
      )}
    </header>
  );
}
