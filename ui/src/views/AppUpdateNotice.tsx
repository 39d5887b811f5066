// The update notice at the top of the home view: it checks by itself shortly after the view
// opens, shows what the check found and, for a newer release, opens a dialog with its notes
// that offers to install it. The check it makes by itself shows nothing until it is answered, so
// a build whose updates are off never shows, and then takes back, a notice over the cards.
import { ArrowDownToLine, RefreshCw } from "lucide-react";
import { useId, useState } from "react";
import { INTERFACE_VERSION, updateStatusText, useAppUpdater } from "../api/appUpdater";
import { companionMode } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";

export default function AppUpdateNotice() {
  const { t } = useI18n();
  const { updateState, pendingInstall, installUpdate } = useAppUpdater({ autoCheck: true });
  const [dismissed, setDismissed] = useState<string | null>(null);
  const titleId = useId();
  const { status } = updateState;
  if (companionMode || status === "idle" || status === "checking" || status === "off") return null;

  const downloading = status === "downloading";
  const dialogOpen = status === "available" && pendingInstall !== null && dismissed !== (updateState.version ?? "");
  return (
    <>
      <aside className="app-update-notice" data-state={status} aria-live="polite">
        <RefreshCw size={14} aria-hidden="true" className={downloading ? "animate-spin" : undefined} />
        <div className="app-update-notice-copy">
          <span>{t("settings.updates")}</span>
          <strong>{updateStatusText(updateState, t)}</strong>
          {status === "error" && <small>{updateState.message}</small>}
          {status === "current" && <small>{`${t("settings.currentVersion")} ${INTERFACE_VERSION}`}</small>}
        </div>
        {pendingInstall && (
          <button type="button" className="app-update-notice-button" disabled={downloading} onClick={() => void installUpdate()}>
            <ArrowDownToLine size={12} aria-hidden="true" />
            {t("settings.installUpdate")}
          </button>
        )}
      </aside>
      {dialogOpen && (
        <div className="app-update-dialog-backdrop">
          <div className="app-update-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
            <div className="app-update-dialog-copy">
              <span>{`${t("settings.currentVersion")} ${INTERFACE_VERSION}`}</span>
              <h2 id={titleId} className="app-update-dialog-title">
                {t("settings.updateReadyTitle")}
              </h2>
              <p>{`${t("settings.updateReadyBody")} ${updateState.version ?? ""}`}</p>
            </div>
            {updateState.body && (
              <section className="app-update-dialog-notes">
                <h3>{t("settings.releaseNotes")}</h3>
                <div>{updateState.body}</div>
              </section>
            )}
            <div className="app-update-dialog-actions">
              <button type="button" className="app-update-dialog-button app-update-dialog-button-secondary" onClick={() => setDismissed(updateState.version ?? "")}>
                {t("common.dismiss")}
              </button>
              <button type="button" className="app-update-dialog-button app-update-dialog-button-primary" onClick={() => void installUpdate()}>
                <ArrowDownToLine size={12} aria-hidden="true" />
                {t("settings.installUpdate")}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
