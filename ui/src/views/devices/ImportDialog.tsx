// Copies another session's device calibrations, virtual inputs and input rules into this one.
import { useEffect, useId, useMemo, useState } from "react";
import { listGameSessions } from "../../api/commands";
import { errorText } from "../../api/invoke";
import { useI18n } from "../../i18n/LanguageProvider";
import type { DeviceRecord } from "../../stores/deviceStore";
import type { GameSession, GameSessionSummary } from "../../../generated/records";
import { gameSessionSummariesOf } from "../../stores/gameSessionStore";
import { Dialog, DialogActions } from "../common/Dialog";
import type { SessionEdit } from "./edits";
import { hasCalibration, importPatch } from "./model";

export interface ImportDialogProps {
  session: GameSession;
  devices: DeviceRecord[];
  edit: SessionEdit;
  onClose(): void;
}

type Others = { state: "loading" } | { state: "done"; sessions: GameSessionSummary[] } | { state: "failed"; error: string };

export function ImportDialog({ session, devices, edit, onClose }: ImportDialogProps) {
  const { t } = useI18n();
  const id = useId();
  const [others, setOthers] = useState<Others>({ state: "loading" });
  const [sourceId, setSourceId] = useState<string>("");
  const [unchecked, setUnchecked] = useState<ReadonlySet<string>>(new Set());
  const [importing, setImporting] = useState(false);

  useEffect(() => {
    listGameSessions().then(
      (list) => {
        const rest = gameSessionSummariesOf(list).filter((s) => s.id !== session.id);
        setOthers({ state: "done", sessions: rest });
        setSourceId(rest.length ? rest[0].id : "");
      },
      (error) => setOthers({ state: "failed", error: errorText(error) }),
    );
  }, [session.id]);

  const source = others.state === "done" ? others.sessions.find((s) => s.id === sourceId) ?? null : null;
  const importable = useMemo(() => new Set(devices.filter((d) => hasCalibration(source, d.id)).map((d) => d.id)), [devices, source]);
  const chosen = [...importable].filter((d) => !unchecked.has(d));

  const run = async () => {
    if (!source || chosen.length === 0) return;
    setImporting(true);
    await edit((saved) => importPatch(saved, source, chosen));
    onClose();
  };

  return (
    <Dialog
      title={t("devices.importTitle")}
      onClose={onClose}
      busy={importing}
      name="device-import"
      footer={
        <DialogActions
          label={importing ? `${t("common.importing")}…` : t("common.import")}
          busy={importing}
          disabled={!source || chosen.length === 0}
          onConfirm={() => void run()}
          onCancel={onClose}
        />
      }
    >
      <p className="tessaly-hint">{t("devices.importHint")}</p>
      {others.state === "failed" && <p className="tessaly-error-line">{others.error}</p>}
      {others.state === "done" && others.sessions.length === 0 && <p className="tessaly-empty-note">{t("devices.noOtherSessions")}</p>}
      {others.state === "done" && others.sessions.length > 0 && (
        <label className="tessaly-field" htmlFor={`${id}-from`}>
          <span>{t("devices.copyFrom")}</span>
          <select
            id={`${id}-from`}
            value={sourceId}
            onChange={(e) => {
              setSourceId(e.target.value);
              setUnchecked(new Set());
            }}
          >
            {others.sessions.map((s) => (
              <option key={s.id} value={s.id}>
                {s.display_name}
              </option>
            ))}
          </select>
        </label>
      )}
      <h4 className="tessaly-group-heading">{t("nav.devices")}</h4>
      {devices.length === 0 ? (
        <p className="tessaly-empty-note">{t("devices.noDevicesConnected")}</p>
      ) : (
        <ul className="tessaly-check-list">
          {devices.map((d) => {
            const enabled = importable.has(d.id);
            return (
              <li key={d.id}>
                <label data-disabled={enabled ? "false" : "true"}>
                  <input
                    type="checkbox"
                    disabled={!enabled || importing}
                    checked={enabled && !unchecked.has(d.id)}
                    onChange={(e) =>
                      setUnchecked((u) => {
                        const next = new Set(u);
                        if (e.target.checked) next.delete(d.id);
                        else next.add(d.id);
                        return next;
                      })
                    }
                  />
                  <span>{d.display_name}</span>
                  {!enabled && <small className="tessaly-muted">{t("devices.nothingToImport")}</small>}
                </label>
              </li>
            );
          })}
        </ul>
      )}
      {source && devices.length > 0 && importable.size === 0 && (
        <p className="tessaly-note">{t("devices.noSavedCalibration")}</p>
      )}
    </Dialog>
  );
}
