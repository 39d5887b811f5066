// One game session on the home view: its name, status, buttons and menu.
import { EllipsisVertical, Play, Square, SquareArrowOutUpRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { companionMode } from "../../api/invoke";
import { withSuffix } from "../../i18n/join";
import { useI18n } from "../../i18n/LanguageProvider";
import type { GameSession, GameSessionStatus, GameSessionSummary, GameWindowDetection } from "../../../generated/records";
import { cardStatus, lastActiveText } from "./model";
import type { SessionActions } from "./useSessionActions";

interface CardState {
  active: GameSessionStatus | null;
  detection: GameWindowDetection | null;
  actions: SessionActions;
}

interface ListedCard extends CardState {
  session: GameSessionSummary;
  onEdit(session: GameSessionSummary): void;
}

/** The running session that the library no longer holds: its Stop only, nothing to open or edit. */
interface DeletedCard extends CardState {
  session: GameSession;
  deleted: true;
}

export type SessionCardProps = ListedCard | DeletedCard;

export function SessionMenu({ session, onEdit, actions }: Pick<ListedCard, "session" | "onEdit" | "actions">) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const name = session.display_name;

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const choose = (run: () => void) => () => {
    setOpen(false);
    run();
  };
  return (
    <div className="tessaly-menu" ref={root}>
      <button
        type="button"
        className="tessaly-button tessaly-button-square"
        aria-label={withSuffix("home.sessionMenuSuffix", name, t)}
        title={withSuffix("home.sessionMenuSuffix", name, t)}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <EllipsisVertical size={14} aria-hidden="true" />
      </button>
      {open && (
        <div className="tessaly-menu-list" role="menu" aria-label={withSuffix("home.sessionMenuSuffix", name, t)}>
          <button type="button" role="menuitem" onClick={choose(() => navigate(`/session/${session.id}`))}>
            {t("common.open")}
          </button>
          <button type="button" role="menuitem" disabled={companionMode} onClick={choose(() => onEdit(session))}>
            {t("common.edit")}
          </button>
          {session.can_reset && (
            <button type="button" role="menuitem" disabled={companionMode} onClick={choose(() => actions.askReset(session))}>
              {t("common.reset")}
            </button>
          )}
          {session.can_delete && (
            <button type="button" role="menuitem" data-danger="true" disabled={companionMode} onClick={choose(() => actions.askDelete(session))}>
              {t("common.delete")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

export function SessionCard(props: SessionCardProps) {
  const { session, active, detection, actions } = props;
  const deleted = "deleted" in props;
  const { t, language } = useI18n();
  const navigate = useNavigate();
  const status = cardStatus(session, active, detection, t);
  const busy = actions.busyId === session.id;
  const id = session.id;
  return (
    <article className="tessaly-session-card" data-session-id={id} data-running={status.running ? "true" : "false"} data-deleted={deleted ? "true" : undefined}>
      <div className="tessaly-session-card-copy">
        <h3>{session.display_name}</h3>
        <p className="tessaly-session-card-status">
          <span className="tessaly-badge" data-tone={status.warning ? "warning" : status.running ? "accent" : "muted"}>
            {status.text}
          </span>
          <span>
            {" / "}
            {lastActiveText(status.running, active, language, t)}
          </span>
        </p>
        {status.waitingFor && <p className="tessaly-session-waiting">{status.waitingFor}</p>}
        {deleted && <p className="tessaly-session-waiting">{t("home.deletedWhileRunning")}</p>}
      </div>
      <div className="tessaly-session-card-actions">
        {status.running ? (
          <>
            <button type="button" className="tessaly-button" disabled={busy} onClick={actions.stop}>
              <Square size={11} aria-hidden="true" />
              {t("common.stop")}
            </button>
            {!deleted && (
              <button type="button" className="tessaly-button tessaly-button-primary" disabled={busy} onClick={() => navigate(`/session/${id}`)}>
                <SquareArrowOutUpRight size={11} aria-hidden="true" />
                {t("common.open")}
              </button>
            )}
          </>
        ) : (
          <button type="button" className="tessaly-button tessaly-button-primary" disabled={busy} onClick={() => actions.launch(session)}>
            <Play size={11} aria-hidden="true" />
            {t("home.launch")}
          </button>
        )}
        {!("deleted" in props) && <SessionMenu session={props.session} onEdit={props.onEdit} actions={actions} />}
      </div>
    </article>
  );
}
