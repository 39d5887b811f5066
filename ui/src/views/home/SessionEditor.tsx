// The dialog that adds a game session or edits one, with the running-windows picker.
import { FolderOpen, RefreshCw } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { createGameSession, listActiveGameProcesses, updateGameSession } from "../../api/commands";
import { errorText } from "../../api/invoke";
import { shellInvoke } from "../../api/shellBridge";
import { useI18n } from "../../i18n/LanguageProvider";
import { withPrefix } from "../../i18n/join";
import type { GameSession } from "../../../generated/records";
import { gameSessionStore, gameSessionSummaryOf } from "../../stores/gameSessionStore";
import { toastStore } from "../../stores/toastStore";
import { Dialog, DialogActions } from "../common/Dialog";
import { noticeFailure } from "../common/format";
import {
  GAME_TYPES,
  draftOf,
  executableOf,
  filterProcesses,
  newDraft,
  processDetail,
  processRows,
  saveRequest,
  typeLabel,
  withRow,
  withType,
  type EditorDraft,
  type ProcessRow,
} from "./model";

export interface SessionEditorProps {
  /** The session to edit, or null for a new one. */
  session: GameSession | null;
  onClose(): void;
  onSaved(id: string): void;
}

type Scan = { state: "scanning" } | { state: "done"; rows: ProcessRow[] } | { state: "failed"; error: string };

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function SessionEditor({ session, onClose, onSaved }: SessionEditorProps) {
  const { t } = useI18n();
  const ids = useId();
  const [draft, setDraft] = useState<EditorDraft>(() => (session ? draftOf(session) : newDraft(t)));
  const [scan, setScan] = useState<Scan>({ state: "scanning" });
  const [filter, setFilter] = useState("");
  const [saving, setSaving] = useState(false);

  const rescan = () => {
    setScan({ state: "scanning" });
    listActiveGameProcesses().then(
      (rows) => setScan({ state: "done", rows: processRows(rows) }),
      (error) => setScan({ state: "failed", error: errorText(error) }),
    );
  };
  useEffect(rescan, []);

  const rows = useMemo(() => (scan.state === "done" ? filterProcesses(scan.rows, filter) : []), [scan, filter]);

  const browse = async () => {
    try {
      const chosen = await shellInvoke("plugin:dialog|open", { filters: [{ name: t("common.filterExecutable"), extensions: ["exe"] }] });
      if (typeof chosen === "string" && chosen) setDraft((d) => ({ ...d, executable: baseName(chosen) }));
    } catch {
      // A dialog that cannot open leaves the field as it was.
    }
  };

  const save = async () => {
    const request = saveRequest(draft, session);
    if (!request) {
      toastStore.getState().show({ kind: "error", title: t("home.displayNameRequired") });
      return;
    }
    setSaving(true);
    try {
      const saved =
        request.command === "create_game_session"
          ? await createGameSession(request.displayName, request.kind, request.windowMatch)
          : await updateGameSession(request.id, request.patch);
      const id = gameSessionSummaryOf(saved)?.id ?? session?.id ?? "";
      await gameSessionStore.getState().refreshSessions().catch(() => undefined);
      onSaved(id);
    } catch (error) {
      noticeFailure("home.saveFailedPrefix", error, t);
      setSaving(false);
    }
  };

  const field = (id: string) => `${ids}-${id}`;
  return (
    <Dialog
      title={t(session ? "home.editGameSession" : "home.addGameSession")}
      onClose={onClose}
      busy={saving}
      wide
      name="session-editor"
      footer={<DialogActions label={t("common.save")} busy={saving} onConfirm={() => void save()} onCancel={onClose} />}
    >
      <div className="tessaly-form-grid">
        <label className="tessaly-field" htmlFor={field("type")}>
          <span>{t("gameSession.gameType")}</span>
          <select id={field("type")} value={draft.kind} onChange={(e) => setDraft((d) => withType(d, e.target.value, !session, t))}>
            {GAME_TYPES.map((g) => (
              <option key={g.kind} value={g.kind}>
                {typeLabel(g, t)}
              </option>
            ))}
          </select>
        </label>
        <label className="tessaly-field" htmlFor={field("name")}>
          <span>{t("gameSession.displayName")}</span>
          <input id={field("name")} value={draft.displayName} onChange={(e) => setDraft((d) => ({ ...d, displayName: e.target.value }))} />
        </label>
      </div>

      <section className="tessaly-form-section">
        <h3>{t("gameSession.gameWindowDetection")}</h3>
        <p className="tessaly-hint">{t("gameSession.gameWindowDetectionBody")}</p>

        <div className="tessaly-process-picker">
          <div className="tessaly-process-picker-head">
            <div>
              <h4>{t("home.runningWindows")}</h4>
              <p className="tessaly-hint">{t("home.runningWindowsHint")}</p>
            </div>
            <button type="button" className="tessaly-button tessaly-button-icon" onClick={rescan} disabled={scan.state === "scanning"}>
              <RefreshCw size={12} aria-hidden="true" />
              {t("common.refresh")}
            </button>
          </div>
          <input
            className="tessaly-process-filter"
            aria-label={t("home.filterProcesses")}
            placeholder={t("home.filterProcesses")}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
          <ul className="tessaly-process-list" aria-label={t("home.runningWindows")}>
            {scan.state === "scanning" && <li className="tessaly-list-note">{t("home.scanningWindows")}</li>}
            {scan.state === "failed" && <li className="tessaly-list-note tessaly-error-text">{withPrefix("home.processScanFailedPrefix", scan.error, t)}</li>}
            {scan.state === "done" && rows.length === 0 && <li className="tessaly-list-note">{t("home.noMatchingWindows")}</li>}
            {rows.map((row, i) => {
              const exe = executableOf(row);
              const chosen = exe !== null && exe === draft.executable.trim();
              return (
                <li key={`${row.pid}-${i}`}>
                  <button type="button" className="tessaly-pick-row tessaly-process-row" data-selected={chosen ? "true" : "false"} aria-pressed={chosen} onClick={() => setDraft((d) => withRow(d, row, t))}>
                    <strong>{row.window_title}</strong>
                    <span>{processDetail(row, t)}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </div>

        <div className="tessaly-field">
          <label htmlFor={field("title")}>{t("gameSession.gameWindowTitle")}</label>
          <input
            id={field("title")}
            placeholder={t("home.titleContainsPlaceholder")}
            value={draft.title}
            onChange={(e) => setDraft((d) => ({ ...d, title: e.target.value }))}
          />
          <small className="tessaly-hint">{t("gameSession.gameWindowTitleHint")}</small>
        </div>
        <div className="tessaly-field">
          <label htmlFor={field("exe")}>{t("home.gameExecutable")}</label>
          <div className="tessaly-input-row">
            <input
              id={field("exe")}
              placeholder={t("home.executablePlaceholder")}
              value={draft.executable}
              onChange={(e) => setDraft((d) => ({ ...d, executable: e.target.value }))}
            />
            <button type="button" className="tessaly-button tessaly-button-icon" onClick={() => void browse()}>
              <FolderOpen size={12} aria-hidden="true" />
              {t("common.browse")}
            </button>
          </div>
          <small className="tessaly-hint">{t("home.gameExecutableHint")}</small>
        </div>
      </section>
    </Dialog>
  );
}
